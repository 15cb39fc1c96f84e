// The in-process test application: the real App, managed state and dispatcher over a headless host
// whose main loop runs on a thread of its own, a data folder in a scratch folder, a recording link
// opener and scripted dialogs. A call hands back the answer's raw JSON text.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "seams/base_seams.hpp"
#include "seams/shell_seams.hpp"
#include "shell/app.hpp"
#include "shell/headless_host.hpp"
#include "shell/test_commands.hpp"
#include "test_support.hpp"

namespace quillstow::test {

struct TestApplicationOptions {
  // Called with the app's managed state before the initial state goes in (see `leave_unmanaged`).
  std::function<void(app::StateRegistry&)> before_initial_state;
};

class TestApplication {
 public:
  explicit TestApplication(TestApplicationOptions options = {});
  ~TestApplication();

  app::App& app() { return *app_; }
  // The harness's command table of the app.
  TestCommands& commands() { return test_commands(*app_); }
  const fs::path& data_dir() const { return scratch_.path(); }

  // Sends one request through the channel (own origin, window `main`) and waits for its answer.
  commands::Answer call(std::string name, std::string args_json = "{}");
  commands::Answer call_bytes(std::string name, std::vector<std::uint8_t> bytes);
  // Starts one request and returns at once; many may run together on the worker threads.
  std::future<commands::Answer> start(std::string name, std::string args_json = "{}");

  // Runs `fn` on the main thread and waits for it.
  void on_main(std::function<void()> fn);
  // The next native dialog's answer (given to the oldest waiting dialog, or kept for the next).
  void answer_next_dialog(app::DialogAnswer answer);
  std::size_t waiting_dialogs();
  std::vector<std::string> opened_urls();
  // The events handed to the page's listeners: "<event> <payload>".
  std::vector<std::string> page_events();

  // While set, every job handed to the blocking pool faults (it is dropped unrun).
  void fault_blocking_pool(bool fault) { blocking_fault_.set(fault); }

 private:
  std::future<commands::Answer> send(std::string name,
                                     std::variant<std::string, command_dto::BytesPayload> body);

  TempDir scratch_;
  BlockingPoolFault blocking_fault_;
  HeadlessHost host_;
  GMainContext* context_;
  std::unique_ptr<app::App> app_;
  std::thread main_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::string> events_;
};

}  // namespace quillstow::test
