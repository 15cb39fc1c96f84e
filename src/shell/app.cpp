// The channel runs on the main thread; plugin commands that wait (the dialogs) answer later from
// the host's callback, and tasks answer from their worker threads through their reply handles.
#include "shell/app.hpp"

#include <algorithm>
#include <future>

#include "json/codec.hpp"
#include "json/writer.hpp"
#include "protocol/reply.hpp"
#include "shell/dispatcher.hpp"
#include "shell/permissions.hpp"

namespace quillstow::app {
namespace {

// Requests from the page enter through `receive`, which checks permission, decodes the body, then
// answers a plugin command here or passes a `commands::Request` to `invoke_handler`. Events travel
// the other way: `emit` finds the listeners registered under a window label and hands the matching
// ones to the shell. The listener map has no lock, so code that touches it must stay on the main
// thread, while the data directory has its own mutex. Other threads get in through `post`, on
// which `request_exit` and `open_file_dialog` rely.
const json::Value* member(const json::Value& args, std::string_view key) { return args.find(key); }

// An absent or non-boolean value counts as false, so the string "true" does not set a flag.
bool flag(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_bool() && v->as_bool();
}

std::string text(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// No answer and an empty list both give the null reply. With `multiple`, one chosen path still
// comes back as an array of one; without it the first path is sent as a bare string.
std::string dialog_reply(const DialogAnswer& answer, bool multiple) {
  if (!answer || answer->empty()) return std::string(command_dto::null_reply);
  return command_dto::encode_reply([&](json::Writer& out) {
    if (!multiple) {
      out.string(answer->front().string());
      return;
    }
    out.begin_array();
    for (const auto& p : *answer) out.string(p.string());
    out.end_array();
  });
}

}  // namespace

// Both ways of getting the context return an owned reference, so the destructor can release it
// without knowing which was taken.
App::App(Shell& shell, std::string own_origin, GMainContext* context, runtime::RuntimeOptions runtime)
    : shell_(shell),
      own_origin_(std::move(own_origin)),
      context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_, FALSE)),
      runtime_(std::make_unique<runtime::Runtime>(std::move(runtime))) {}

App::~App() {
  // The workers must stop before the two releases below, which run ahead of member destruction: a
  // task still running could call `post` on a freed context.
  runtime_.reset();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::optional<std::filesystem::path> App::app_data_dir() {
  std::lock_guard lock(data_dir_mutex_);
  return data_dir_;
}

void App::set_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(data_dir_mutex_);
  data_dir_ = std::move(dir);
}

void App::post(std::move_only_function<void()> fn) {
  // A thread owns the context while it runs the loop, so a call made from a callback runs at once,
  // ahead of work already queued. Before `run_loop` even the main thread's calls are queued.
  if (g_main_context_is_owner(context_)) {
    fn();
    return;
  }
  // Always through a source, so that nothing runs before the loop does, and always on its thread.
  using Fn = std::move_only_function<void()>;
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where steady default-priority work could hold posted
  // calls back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns the heap copy of the function: the destroy notify deletes it when the source
  // goes, whether or not it ever ran.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void App::request_exit(int code) {
  // Quitting a loop that is not yet running has no effect, so posting keeps an early request from
  // being lost. It also confines `exit_code_` to the loop's thread, which is why it needs no lock.
  post([this, code] {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  });
}

int App::run_loop() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
  return exit_code_;
}

// Must not be called on the main thread: `post` would run inline and the wait would then block the
// loop that the dialog needs to close.
DialogAnswer App::open_file_dialog(const commands::DialogOptions& options) {
  // Blocks this worker until the dialog, shown on the main thread, is closed.
  std::promise<DialogAnswer> answered;
  // Taken before the promise moves into the posted function, since the moved-from promise has no
  // future to give.
  auto future = answered.get_future();
  post([this, options, answered = std::move(answered)]() mutable {
    shell_.show_dialog(options, [answered = std::move(answered)](DialogAnswer a) mutable {
      answered.set_value(std::move(a));
    });
  });
  return future.get();
}

void App::receive(ChannelRequest request) {
  const Caller caller{request.origin == own_origin_, request.window_label};
  if (!request_allowed(request.name, caller)) {
    request.reply.fail(not_allowed_text(request.name));
    return;
  }
  command_dto::ArgumentPayload payload;
  if (auto* bytes = std::get_if<command_dto::BytesPayload>(&request.body)) {
    payload = std::move(*bytes);
  } else {
    const std::string& body = std::get<std::string>(request.body);
    // An empty body stands for an object without arguments.
    auto parsed = json::parse(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!parsed) {
      request.reply.fail(parsed.error().to_string());
      return;
    }
    payload = std::move(*parsed);
  }
  if (request.name.starts_with(plugin_command::prefix)) {
    // A raw byte body carries no JSON arguments, so a plugin command then sees this default value.
    static const json::Value none;
    const auto* args = std::get_if<json::Value>(&payload);
    plugin_command(request.name, args ? *args : none, request.window_label, std::move(request.reply));
    return;
  }
  commands::Request command{std::move(request.name),   std::move(payload),
                            std::move(request.origin), std::move(request.window_label),
                            std::move(request.reply),  {}};
  // The name and the reply are read from `command`, because the moves above have emptied
  // `request`.
  if (!invoke_handler(*this, command)) command.reply.fail(not_found_text(command.name));
}

void App::plugin_command(std::string_view name, const json::Value& args, std::string_view label,
                         commands::ReplyHandle reply) {
  if (name == plugin_command::event_listen) {
    const std::uint64_t id = next_listener_++;
    listeners_[std::string(label)].push_back({id, text(args, "event")});
    reply.ok(std::to_string(id));
  } else if (name == plugin_command::event_unlisten) {
    const json::Value* id = member(args, "eventId");
    auto it = listeners_.find(label);
    if (id && it != listeners_.end()) {
      // Listener ids start at 1, so 0 matches nothing: an `eventId` of -3 or "7" leaves it at 0,
      // no listener is removed, and the reply is still null.
      std::uint64_t wanted = 0;
      if (id->type() == json::Value::Type::UInt) wanted = id->as_uint();
      if (id->type() == json::Value::Type::Int && id->as_int() > 0)
        wanted = static_cast<std::uint64_t>(id->as_int());
      std::erase_if(it->second, [&](const Listener& l) { return l.id == wanted; });
    }
    reply.ok(std::string(command_dto::null_reply));
  } else if (name == plugin_command::window_destroy) {
    shell_.destroy_window(label);
    reply.ok(std::string(command_dto::null_reply));
  } else if (name == plugin_command::resources_close) {
    reply.ok(std::string(command_dto::null_reply));  // the page holds no shell resources
  } else if (name == plugin_command::dialog_open || name == plugin_command::dialog_save) {
    commands::DialogOptions options;
    options.kind = name == plugin_command::dialog_save ? commands::DialogOptions::Kind::save
                                                       : commands::DialogOptions::Kind::open;
    options.directory = flag(args, "directory");
    // A save dialog ignores `multiple`, so its answer is a bare string or null.
    options.multiple = options.kind == commands::DialogOptions::Kind::open && flag(args, "multiple");
    options.title = text(args, "title");
    options.default_path = text(args, "defaultPath");
    const bool multiple = options.multiple;
    shell_.show_dialog(options, [reply = std::move(reply), multiple](DialogAnswer a) mutable {
      reply.ok(dialog_reply(a, multiple));
    });
  } else {
    reply.fail(not_found_text(name));
  }
}

void App::emit(std::string_view label, std::string_view event, const std::string& payload_json) {
  auto it = listeners_.find(label);
  if (it == listeners_.end()) return;
  // Iterates over a copy because the shell may re-enter and add or remove listeners, which would
  // invalidate the iterators. A listener removed meanwhile still gets this event.
  for (const Listener& l : std::vector<Listener>(it->second)) {
    if (l.event == event) shell_.emit_to_page(label, l.id, event, payload_json);
  }
}

void App::on_window_event(const WindowEvent& event) {
  // The hook comes first, so it has handled the drop before the page can react to it. It is
  // skipped when no such state is registered.
  if (auto* drops = states_.get<DropEventAllowList>()) drop_allow_list::on_drag_drop(*drops, event);
  emit_drop_to_page(event);
}

void App::emit_drop_to_page(const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::drag_drop) return;
  const std::string payload = command_dto::encode_reply([&](json::Writer& out) {
    out.begin_object();
    out.key("paths");
    out.begin_array();
    for (const auto& p : event.paths) out.string(p);
    out.end_array();
    out.key("position");
    out.begin_object();
    out.key("x");
    out.number(event.x);
    out.key("y");
    out.number(event.y);
    out.end_object();
    out.end_object();
  });
  emit("main", "drag-drop", payload);
}

// A page that listens takes over the decision: nothing here destroys the window afterwards, so it
// stays open until the page sends the destroy command.
bool App::close_requested(std::string_view label) {
  auto it = listeners_.find(label);
  const bool listened =
      it != listeners_.end() && std::any_of(it->second.begin(), it->second.end(),
                                            [](const Listener& l) { return l.event == "close-requested"; });
  if (!listened) {
    shell_.destroy_window(label);
    return false;
  }
  emit(label, "close-requested", std::string(command_dto::null_reply));
  return true;
}

// Ids are not reused after a reset, so a late unlisten with an old id cannot remove a listener of
// the new page.
void App::page_reset(std::string_view label) {
  if (auto it = listeners_.find(label); it != listeners_.end()) listeners_.erase(it);
}

void App::window_destroyed(std::string_view label) {
  page_reset(label);
  if (label == "main") request_exit(0);
}

}  // namespace quillstow::app
