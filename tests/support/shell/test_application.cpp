/*
 * Runs an App on a main loop in a thread of its own and lets test threads drive it through posted
 * closures. Requests and dialog calls are posted to that loop, and the caller either blocks on a
 * promise or gets a future. Opened URLs and page events come back through host callbacks into
 * vectors that one mutex guards. The callbacks must be in place before the loop starts, and the
 * loop must have ended before the app is destroyed.
 */
#include "shell/test_application.hpp"

#include "shell/run.hpp"
#include "shell/test_commands.hpp"

namespace quillstow::test {

TestApplication::TestApplication(TestApplicationOptions options) : context_(g_main_context_new()) {
  host_.on_open_url = [this](std::string_view url) {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
  };
  host_.on_page_event = [this](const HeadlessHost::PageEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e.event + " " + e.payload_json);
  };
  app_ = std::make_unique<app::App>(host_, "quillstow://localhost", context_, blocking_fault_.options());
  test_commands(*app_);
  if (options.before_initial_state) options.before_initial_state(app_->states());
  app::manage_initial_state(*app_);
  app_->set_app_data_dir(scratch_.path());
  // Posted before the thread starts, so the window is created on the loop's own thread; the wait
  // below keeps the constructor from returning before it exists.
  std::promise<void> ready;
  app_->post([this, &ready] {
    host_.create_main_window(*app_);
    ready.set_value();
  });
  main_ = std::thread([this] { app_->run_loop(); });
  ready.get_future().wait();
}

TestApplication::~TestApplication() {
  // The join returns only once the loop has been told to exit.
  app_->request_exit(0);
  main_.join();
  app_.reset();  // joins the runtime's threads before the state goes
  g_main_context_unref(context_);
}

// Must not be called from the main thread: the wait would block the loop that has to run the
// closure.
void TestApplication::on_main(std::function<void()> fn) {
  std::promise<void> done;
  app_->post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

std::future<commands::Answer> TestApplication::send(
    std::string name, std::variant<std::string, command_dto::BytesPayload> body) {
  // Shared because a promise cannot be copied and must outlive this call until the reply arrives.
  auto answered = std::make_shared<std::promise<commands::Answer>>();
  auto future = answered->get_future();
  app_->post([this, name = std::move(name), body = std::move(body), answered]() mutable {
    app_->receive(app::ChannelRequest{
        std::move(name), std::move(body), app_->own_origin(), "main",
        commands::ReplyHandle([answered](commands::Answer a) { answered->set_value(std::move(a)); })});
  });
  return future;
}

commands::Answer TestApplication::call(std::string name, std::string args_json) {
  return send(std::move(name), std::move(args_json)).get();
}

commands::Answer TestApplication::call_bytes(std::string name, std::vector<std::uint8_t> bytes) {
  return send(std::move(name), command_dto::BytesPayload{std::move(bytes)}).get();
}

std::future<commands::Answer> TestApplication::start(std::string name, std::string args_json) {
  return send(std::move(name), std::move(args_json));
}

void TestApplication::answer_next_dialog(app::DialogAnswer answer) {
  on_main([&] { host_.answer_next_dialog(std::move(answer)); });
}

std::size_t TestApplication::waiting_dialogs() {
  std::size_t n = 0;
  on_main([&] { n = host_.waiting_dialogs(); });
  return n;
}

std::vector<std::string> TestApplication::opened_urls() {
  std::lock_guard lock(mutex_);
  return urls_;
}

std::vector<std::string> TestApplication::page_events() {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace quillstow::test
