// qs_invoke: the application without a display, driven by JSON lines on standard input.
//   {"id":…,"cmd":"name","args":{…}}          one request (args as JSON; "bytes":"<base64>" instead
//                                             sends a raw-bytes payload)
//   {"ctl":"drop","paths":[…],"x":1,"y":2}     a file drop on the window
//   {"ctl":"dialog","answer":"/p"|[…]|null}    the answer of the next native dialog
//   {"ctl":"hold","cmd":"name","ms":N}         holds the next call of a command before it runs
//   {"ctl":"exit","id":…}                      the loop ends (the exit event); input is still read;
//                                             with an id, {"id":…,"ok":null} once the event is done
//   {"ctl":"derivations","id":…}               {"id":…,"ok":N}: the key derivations (Argon2id) this
//                                             process has started when the line is read
//   {"ctl":"open_work","id":…}                 {"id":…,"ok":true} once the open notebook's open-time
//                                             work (the index check and any fill) has ended
// Each answer is printed as {"id":…,"ok":…} or {"id":…,"err":…}, in input order, with the answer's
// JSON text embedded as it was given. Options: --open PATH (open or create a notebook first),
// --user-db-home DIR (what the user database answers for the home folder; none otherwise),
// --fail-context TEXT, --report-context-stack.
// For the object-store stand-ins (a self-signed certificate, made-up host names), two variables
// read by this harness only set the HTTPS client's test seams for the run: QS_TEST_EXTRA_CA (a
// PEM file trusted besides the system's authorities) and QS_TEST_LOOPBACK_HOSTS (host names,
// separated by commas, sent to 127.0.0.1). The product program has no such switch.
#include <glib-unix.h>
#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "backup/envelope/key_derivation.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/notebook_handle.hpp"
#include "dispatch/notebook_state.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"
#include "shell/headless_host.hpp"
#include "shell/run.hpp"
#include "shell/stand_in_seams.hpp"
#include "shell/test_commands.hpp"

namespace {

using namespace quillstow;

// Prints answers in input order, whichever thread answers first.
class Printer {
 public:
  std::size_t reserve(std::string id_json) {
    std::lock_guard lock(mutex_);
    ids_.emplace(next_, std::move(id_json));
    return next_++;
  }
  void answer(std::size_t slot, const commands::Answer& a) {
    std::lock_guard lock(mutex_);
    done_[slot] = "{\"id\":" + ids_[slot] + (a.ok ? ",\"ok\":" : ",\"err\":") + a.json + "}\n";
    while (done_.contains(printed_)) {
      std::fputs(done_[printed_].c_str(), stdout);
      done_.erase(printed_);
      ids_.erase(printed_);
      ++printed_;
    }
    std::fflush(stdout);
    changed_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return printed_ == next_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, std::string> ids_;
  std::map<std::size_t, std::string> done_;
  std::size_t next_ = 0;
  std::size_t printed_ = 0;
};

std::string compact_text(const json::Value& v) {
  json::Writer out;
  out.value(v);
  return out.take();
}

app::DialogAnswer dialog_answer(const json::Value* v) {
  if (!v || v->is_null()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  if (v->is_string()) paths.emplace_back(v->as_string());
  if (v->is_array()) {
    for (const auto& p : v->as_array()) {
      if (p.is_string()) paths.emplace_back(p.as_string());
    }
  }
  return paths;
}

struct Harness;
extern Harness* the_harness;

struct Harness {
  test::HeadlessHost host;
  Printer printer;
  std::mutex mutex;
  bool exited = false;                   // through an exit line
  std::optional<std::size_t> exit_slot;  // an exit line with an id is answered once the exit event is done
  // Main thread: standard input read so far, how much of it has been handled, and whether it ended.
  std::string input;
  std::size_t consumed = 0;
  bool input_closed = false;
  bool end_handled = false;
};

Harness* the_harness = nullptr;

void handle_line(Harness& h, app::App& app, const std::string& line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "qs_invoke: not a JSON object line: %s\n", line.c_str());
    return;
  }
  const json::Value& v = *parsed;
  if (const json::Value* ctl = v.find("ctl")) {
    const std::string what = ctl->is_string() ? ctl->as_string() : "";
    if (what == "exit") {
      {
        std::lock_guard lock(h.mutex);
        h.exited = true;
      }
      if (const json::Value* id = v.find("id")) h.exit_slot = h.printer.reserve(compact_text(*id));
      app.request_exit(0);
    } else if (what == "dialog") {
      h.host.answer_next_dialog(dialog_answer(v.find("answer")));
    } else if (what == "drop") {
      WindowEvent e{WindowEvent::Kind::drag_drop, {}, 0, 0};
      if (const auto* paths = v.find("paths"); paths && paths->is_array()) {
        for (const auto& p : paths->as_array()) {
          if (p.is_string()) e.paths.push_back(p.as_string());
        }
      }
      if (const auto* x = v.find("x"); x && x->is_number())
        e.x = x->type() == json::Value::Type::Float  ? x->as_float()
              : x->type() == json::Value::Type::UInt ? static_cast<double>(x->as_uint())
                                                     : static_cast<double>(x->as_int());
      app.on_window_event(e);
    } else if (what == "derivations") {
      const json::Value* id = v.find("id");
      const std::size_t slot = h.printer.reserve(id ? compact_text(*id) : "null");
      h.printer.answer(slot, commands::Answer{true, std::to_string(envelope::derivations_started())});
    } else if (what == "open_work") {
      const json::Value* id = v.find("id");
      const std::size_t slot = h.printer.reserve(id ? compact_text(*id) : "null");
      auto& work = app.states().get<NotebookHandle>()->maintenance();
      // Watched beside the loop, which goes on answering; the answer waits for its turn in order.
      std::thread([&h, &work, slot] {
        for (;;) {
          {
            std::lock_guard lock(work.mutex);
            if (!work.running) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        h.printer.answer(slot, commands::Answer{true, "true"});
      }).detach();
    } else if (what == "hold") {
      const auto* cmd = v.find("cmd");
      const auto* ms = v.find("ms");
      test::test_commands(app).hold_next(
          cmd && cmd->is_string() ? cmd->as_string() : "",
          std::chrono::milliseconds(ms && ms->type() == json::Value::Type::UInt ? ms->as_uint() : 0));
    }
    return;
  }
  const json::Value* id = v.find("id");
  const std::size_t slot = h.printer.reserve(id ? compact_text(*id) : "null");
  app::ChannelRequest request;
  const json::Value* cmd = v.find("cmd");
  request.name = cmd && cmd->is_string() ? cmd->as_string() : "";
  if (const json::Value* b = v.find("bytes"); b && b->is_string()) {
    std::vector<std::uint8_t> bytes(b->as_string().size() + 1);  // never empty: sodium wants a buffer
    std::size_t len = 0;
    sodium_base642bin(bytes.data(), bytes.size(), b->as_string().data(), b->as_string().size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(len);
    request.body = command_dto::BytesPayload{std::move(bytes)};
  } else {
    const json::Value* args = v.find("args");
    request.body = args ? compact_text(*args) : std::string("{}");
  }
  request.origin = app.own_origin();
  request.window_label = "main";
  request.reply = commands::ReplyHandle([&h, slot](commands::Answer a) { h.printer.answer(slot, a); });
  app.receive(std::move(request));
}

// Main thread, once the input has ended and every line before the end has been handled: after an
// exit line, end at once (tasks may still be blocked); otherwise wait for every answer, then end the
// run.
void end_of_input(Harness& h, app::App& app) {
  bool exited = false;
  {
    std::lock_guard lock(h.mutex);
    exited = h.exited;
  }
  if (exited) {
    std::fflush(stdout);
    _exit(0);
  }
  std::thread([&h, &app] {
    h.printer.wait_all();
    app.request_exit(0);
  }).detach();
}

// Main thread: handles every whole line read so far, in order. A line that ends the loop ends this
// turn too: the lines after it are taken up on a later turn of the context, after the exit event.
void drain_input(Harness& h, app::App& app) {
  for (;;) {
    const std::size_t end = h.input.find('\n', h.consumed);
    std::string line;
    if (end != std::string::npos) {
      line = h.input.substr(h.consumed, end - h.consumed);
      h.consumed = end + 1;
    } else if (h.input_closed && h.consumed < h.input.size()) {
      line = h.input.substr(h.consumed);  // the last line, without its line feed
      h.consumed = h.input.size();
    } else {
      break;
    }
    if (line.empty()) continue;
    const bool exited_before = h.exited;
    handle_line(h, app, line);
    if (!exited_before && h.exited) {
      GSource* later = g_idle_source_new();
      g_source_set_callback(
          later,
          [](gpointer data) -> gboolean {
            auto* app = static_cast<app::App*>(data);
            drain_input(*the_harness, *app);
            return G_SOURCE_REMOVE;
          },
          &app, nullptr);
      g_source_attach(later, app.main_context());
      g_source_unref(later);
      return;
    }
  }
  h.input.erase(0, h.consumed);
  h.consumed = 0;
  if (h.input_closed && !h.end_handled) {
    h.end_handled = true;
    end_of_input(h, app);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> open_path, fail_context;
  std::optional<std::filesystem::path> user_db_home;
  bool report_stack = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--open" && i + 1 < argc) {
      open_path = argv[++i];
    } else if (a == "--user-db-home" && i + 1 < argc) {
      user_db_home = argv[++i];
    } else if (a == "--fail-context" && i + 1 < argc) {
      fail_context = argv[++i];
    } else if (a == "--report-context-stack") {
      report_stack = true;
    } else {
      std::fprintf(stderr, "qs_invoke: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  static Harness h;
  the_harness = &h;
  app::RunOptions options;
  options.own_origin = "quillstow://localhost";
  options.environment.user_database_home = [user_db_home] { return user_db_home; };
  options.build_context = [fail_context, report_stack]() -> std::expected<void, std::string> {
    if (report_stack) {
      pthread_attr_t attr;
      std::size_t size = 0;
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
      std::fprintf(stderr, "context stack: %zu\n", size);
    }
    if (fail_context) return std::unexpected(*fail_context);
    return {};
  };
  options.on_ready = [open_path](app::App& app) {
    test::test_commands(app);  // before the first request
    test::set_stand_in_seams(app);
    if (open_path) {
      auto opened =
          notebook_state::open_or_create(*app.states().get<NotebookHandle>(),
                                         *app.states().get<ValidatedBundleRegistry>(), *open_path, true);
      if (!opened) {
        std::fprintf(stderr, "qs_invoke: cannot open %s: %s\n", open_path->c_str(), opened.error().c_str());
        std::fflush(stderr);
        _exit(2);
      }
    }
    // Standard input is read on the main loop, as the window's channel receives the page's messages:
    // a request is dispatched from the same wake-up that brings its line in.
    GSource* source = g_unix_fd_source_new(
        STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL));
    GUnixFDSourceFunc on_input = [](gint fd, GIOCondition, gpointer data) -> gboolean {
      auto& app = *static_cast<app::App*>(data);
      char chunk[1 << 16];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
      if (n > 0) {
        h.input.append(chunk, static_cast<std::size_t>(n));
      } else {
        h.input_closed = true;
      }
      drain_input(h, app);
      return h.input_closed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    };
    g_source_set_callback(source, G_SOURCE_FUNC(on_input), &app, nullptr);
    g_source_attach(source, app.main_context());
    g_source_unref(source);
  };
  const int code = app::run(h.host, std::move(options));
  // The run ended; without an exit line it ended because the input closed and everything answered.
  bool exited = false;
  {
    std::lock_guard lock(h.mutex);
    exited = h.exited;
  }
  if (!exited) {
    std::fflush(stdout);
    _exit(code);
  }
  if (h.exit_slot) h.printer.answer(*h.exit_slot, commands::Answer{true, "null"});
  // After an exit line the harness stays, still answering, until its input closes (the reader
  // thread ends it).
  for (;;) g_main_context_iteration(app::running_app()->main_context(), TRUE);
}
