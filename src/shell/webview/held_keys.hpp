// The keys typed while the window has no page that can take them: its page is loading, or loading
// again after its process ended, and has not yet put the caret back where it was. The engine drops
// key events while its page's process is gone, so the window keeps them, in the order they came,
// and hands them on once the page is ready for them.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <deque>

namespace quillstow::app {

class HeldKeys {
 public:
  HeldKeys() = default;
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys();

  bool holding() const { return holding_; }
  // No page can take keys from now on: the next ones are held.
  void hold() { holding_ = true; }
  // Keeps a copy of `event` while holding; answers whether it did (then nothing else may see it).
  bool take(const GdkEventKey& event);
  // The page is ready: stops holding and hands each held event to `window` in turn, as if it had
  // just come from the keyboard. Events a new hold meets on the way stay held for the next page.
  void hand_over(GtkWidget* window);
  // How many key presses wait, neither modifiers nor the quit key counted.
  std::size_t held_presses() const;

 private:
  bool holding_ = true;
  std::deque<GdkEvent*> events_;
};

}  // namespace quillstow::app
