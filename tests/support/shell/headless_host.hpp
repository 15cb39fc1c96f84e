// A `Shell` without a display for the test tools: the window `main` exists only as a flag, page
// events are handed to a sink, and native dialogs are answered by script (waiting until an answer
// is given when none is queued).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace quillstow::test {

class HeadlessHost : public app::Shell {
 public:
  struct PageEvent {
    std::string label;
    std::uint64_t listener;
    std::string event;
    std::string payload_json;
  };
  // Main thread.
  std::function<void(const PageEvent&)> on_page_event;
  std::function<void(std::string_view url)> on_open_url;  // records links instead of opening them

  void create_main_window(app::App& app) override;
  void destroy_window(std::string_view label) override;
  void emit_to_page(std::string_view label, std::uint64_t listener, std::string_view event,
                    const std::string& payload_json) override;
  void show_dialog(const commands::DialogOptions& options, app::DialogDone done) override;
  std::expected<void, std::string> open_url(std::string_view url) override;

  // Main thread: the answer of the next dialog (the oldest waiting one first).
  void answer_next_dialog(app::DialogAnswer answer);
  // Dialogs shown and not answered yet.
  std::size_t waiting_dialogs() const { return waiting_.size(); }
  bool window_alive() const { return window_alive_; }

 private:
  app::App* app_ = nullptr;
  bool window_alive_ = false;
  std::deque<app::DialogDone> waiting_;
  std::deque<app::DialogAnswer> scripted_;
};

}  // namespace quillstow::test
