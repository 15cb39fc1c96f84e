// The application without a window, for benchmarks that time commands through the command
// channel and the dispatcher as the page sends them: a scratch folder, the App with its managed
// state and its loop on a thread of its own, and a call that waits for the answer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/run.hpp"

namespace quillstow::bench {

class NoWindow : public app::Shell {
 public:
  void create_main_window(app::App&) override {}
  void destroy_window(std::string_view) override {}
  void emit_to_page(std::string_view, std::uint64_t, std::string_view, const std::string&) override {}
  void show_dialog(const commands::DialogOptions&, app::DialogDone done) override { done(std::nullopt); }
};

class CommandApp {
 public:
  // `prefix` names the scratch folder under the temporary folder.
  explicit CommandApp(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    app = std::make_unique<app::App>(window_, "quillstow://localhost", context_);
    app::manage_initial_state(*app);
    app->set_app_data_dir(dir / "data");
    loop_ = std::thread([this] { app->run_loop(); });
  }

  ~CommandApp() {
    app->request_exit(0);
    loop_.join();
    app.reset();
    g_main_context_unref(context_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  CommandApp(const CommandApp&) = delete;
  CommandApp& operator=(const CommandApp&) = delete;

  // The command's answer, through the channel as the page sends it.
  commands::Answer call(std::string name, std::string args) {
    auto answered = std::make_shared<std::promise<commands::Answer>>();
    auto future = answered->get_future();
    app->post([this, name = std::move(name), args = std::move(args), answered]() mutable {
      app->receive(app::ChannelRequest{
          std::move(name), std::move(args), app->own_origin(), "main",
          commands::ReplyHandle([answered](commands::Answer a) { answered->set_value(std::move(a)); })});
    });
    return future.get();
  }

  // Runs `work` on the App's loop thread and waits for it.
  template <typename F>
  void on_loop(F work) {
    std::promise<void> done;
    app->post([&] {
      work();
      done.set_value();
    });
    done.get_future().get();
  }

  std::filesystem::path dir;
  std::unique_ptr<app::App> app;

 private:
  NoWindow window_;
  GMainContext* context_ = g_main_context_new();
  std::thread loop_;
};

}  // namespace quillstow::bench
