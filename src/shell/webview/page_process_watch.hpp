// The end of the page's process as the kernel tells it, at once. WebKitGTK tells the window from its
// own dispatch, which runs only after every input event already waiting: behind steady typing on a
// loaded machine that is up to a second late, and the keys typed meanwhile went to a process that
// was gone. Each page process below this one is watched through a pidfd on the main loop, at a
// priority above input events.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <vector>

namespace quillstow::app {

// The live page processes of this program: the engine's web processes below it in the process tree
// (also inside the engine's sandbox, below its bubblewrap helpers).
std::vector<pid_t> page_processes();

class PageProcessWatch {
 public:
  // `ended` runs on the main loop when a watched process has ended, before any input event that
  // waits with it.
  explicit PageProcessWatch(std::function<void()> ended) : ended_(std::move(ended)) {}
  PageProcessWatch(const PageProcessWatch&) = delete;
  PageProcessWatch& operator=(const PageProcessWatch&) = delete;
  ~PageProcessWatch();

  // Watches every live page process not watched yet (main thread). The engine gives no process id,
  // so a process that is not this window's page may be among them: `ended` then only asks.
  void watch_new();

 private:
  struct Watched;
  static gboolean on_ended(gint fd, GIOCondition, gpointer data);

  std::function<void()> ended_;
  std::map<pid_t, Watched*> watched_;
};

}  // namespace quillstow::app
