// The running application: managed state, the runtime, GLib's main loop on the main thread, the
// command channel with its permission check and the page's plugin commands, over a `Shell` that a
// headless host and the GTK window both implement.
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime.hpp"
#include "commands/application.hpp"
#include "commands/task_frame.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "shell/dispatcher.hpp"
#include "shell/state_registry.hpp"

namespace quillstow::app {

class App;

using DialogAnswer = std::optional<std::vector<std::filesystem::path>>;
using DialogDone = std::move_only_function<void(DialogAnswer)>;

// What hosts the page: the window (or a test host standing in for it).
class Shell {
 public:
  virtual ~Shell() = default;
  // Main thread, once, when the loop is ready and before setup: creates the window `main`.
  virtual void create_main_window(App& app) = 0;
  // Main thread: destroys the window; the host then reports `App::window_destroyed`.
  virtual void destroy_window(std::string_view label) = 0;
  // Main thread: hands one event to one page listener.
  virtual void emit_to_page(std::string_view label, std::uint64_t listener, std::string_view event,
                            const std::string& payload_json) = 0;
  // Main thread: shows a native dialog and answers through `done` (on the main thread) when closed.
  virtual void show_dialog(const commands::DialogOptions& options, DialogDone done) = 0;
  // Any thread: opens a link with the desktop's handler.
  virtual std::expected<void, std::string> open_url(std::string_view url) {
    return commands::launch_url(url);
  }
};

// One request as the channel receives it: JSON text or raw bytes.
struct ChannelRequest {
  std::string name;
  std::variant<std::string, command_dto::BytesPayload> body;
  std::string origin;
  std::string window_label;
  commands::ReplyHandle reply;
};

class App final : public commands::Application {
 public:
  // `own_origin`: the origin of the application's own pages. The main loop runs on `context` (the
  // calling thread's default context when null), on the thread that calls `run_loop`. The runtime
  // is made with `runtime`.
  App(Shell& shell, std::string own_origin, GMainContext* context = nullptr,
      runtime::RuntimeOptions runtime = {});
  ~App() override;

  StateRegistry& states() { return states_; }
  Shell& host() { return shell_; }
  const std::string& own_origin() const { return own_origin_; }

  // commands::Application
  void* find_state(std::type_index type) override { return states_.find(type); }
  runtime::Runtime& runtime() override { return *runtime_; }
  std::optional<std::filesystem::path> app_data_dir() override;
  DialogAnswer open_file_dialog(const commands::DialogOptions& options) override;
  std::expected<void, std::string> open_url(std::string_view url) override { return shell_.open_url(url); }

  void set_app_data_dir(std::optional<std::filesystem::path> dir);

  // The main loop.
  GMainContext* main_context() const { return context_; }
  // Runs `fn` on the main thread (at once when called there).
  void post(std::move_only_function<void()> fn);
  // Ends the loop with `code`; the exit event follows.
  void request_exit(int code);
  // Runs the loop until `request_exit`; returns its code.
  int run_loop();

  // The command channel (main thread): the permission check, then the page's plugin commands or
  // the dispatcher; a refused or unknown command is answered here.
  void receive(ChannelRequest request);
  // The window-event hook (main thread): every event goes to the drop hook; a file drop also goes
  // to the page's `drag-drop` listeners.
  void on_window_event(const WindowEvent& event);
  // Hands a file drop to the page's `drag-drop` listeners only (main thread).
  void emit_drop_to_page(const WindowEvent& event);
  // The window's close request (main thread): to the page's `close-requested` listeners, or, when
  // it has none, the window is destroyed. Answers whether the page was asked.
  bool close_requested(std::string_view label);
  // The page was reloaded or went away: its listeners are gone.
  void page_reset(std::string_view label);
  // The host reports a destroyed window; the loop ends with the last one (`main`).
  void window_destroyed(std::string_view label);

  // The table the dispatcher finds commands in: the command table, unless a harness installed its own
  // (before the first request).
  std::shared_ptr<const Commands> commands() const { return commands_; }
  void use_commands(std::shared_ptr<const Commands> table) { commands_ = std::move(table); }

 private:
  void plugin_command(std::string_view name, const json::Value& args, std::string_view label,
                      commands::ReplyHandle reply);
  void emit(std::string_view label, std::string_view event, const std::string& payload_json);

  Shell& shell_;
  std::string own_origin_;
  StateRegistry states_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;

  std::mutex data_dir_mutex_;
  std::optional<std::filesystem::path> data_dir_;

  struct Listener {
    std::uint64_t id;
    std::string event;
  };
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;  // main thread only
  std::uint64_t next_listener_ = 1;

  std::shared_ptr<const Commands> commands_ = std::make_shared<const Commands>();

  // Last, so that its threads stop before the state they use goes.
  std::unique_ptr<runtime::Runtime> runtime_;
};

}  // namespace quillstow::app
