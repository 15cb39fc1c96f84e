/*
 * Stands in for the window host without a screen: page events go to a callback, and dialogs meet
 * their answers through two first-in, first-out queues, whichever side comes first.
 */
#include "shell/headless_host.hpp"

namespace quillstow::test {

void HeadlessHost::create_main_window(app::App& app) {
  app_ = &app;
  window_alive_ = true;
}

void HeadlessHost::destroy_window(std::string_view label) {
  if (label != "main" || !window_alive_) return;
  // Cleared before the app is told, so a repeated or nested call returns early.
  window_alive_ = false;
  app_->window_destroyed(label);
}

void HeadlessHost::emit_to_page(std::string_view label, std::uint64_t listener, std::string_view event,
                                const std::string& payload_json) {
  if (on_page_event) on_page_event(PageEvent{std::string(label), listener, std::string(event), payload_json});
}

void HeadlessHost::show_dialog(const commands::DialogOptions&, app::DialogDone done) {
  if (!scripted_.empty()) {
    auto answer = std::move(scripted_.front());
    scripted_.pop_front();
    done(std::move(answer));
    return;
  }
  waiting_.push_back(std::move(done));
}

std::expected<void, std::string> HeadlessHost::open_url(std::string_view url) {
  if (on_open_url) {
    on_open_url(url);
    return {};
  }
  return commands::launch_url(url);
}

void HeadlessHost::answer_next_dialog(app::DialogAnswer answer) {
  if (waiting_.empty()) {
    scripted_.push_back(std::move(answer));
    return;
  }
  // Taken off the queue before it runs, so a callback that opens or answers another dialog finds
  // the queue already up to date.
  auto done = std::move(waiting_.front());
  waiting_.pop_front();
  done(std::move(answer));
}

}  // namespace quillstow::test
