// A command's round trip page -> native -> page through the real window's channel: p50 and p95 of
// 2,000 invoke("list_all_tags", {req: {}}) calls timed in the page with performance.now(), with no
// notebook open and with an empty notebook, against a bare echo in the same run (a bench-only
// message handler that answers at once with webkit_web_view_evaluate_javascript). Needs a
// display; without one it runs itself again under xvfb-run.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "ratio_reporter.hpp"
#include "shell/run.hpp"
#include "shell/webview/gtk_shell.hpp"

namespace {

using namespace quillstow;

// Runs the GTK main loop until `done` holds or five minutes have passed, and returns whether it
// held. The iteration blocks until some event arrives, so the 5 ms timer is there to wake it;
// without the timer, neither the condition nor the deadline would be checked on an idle loop.
bool spin_until(const std::function<bool()>& done) {
  const guint tick = g_timeout_add(
      5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

struct Bench {
  app::AppContext context;
  app::GtkShell shell;
  std::unique_ptr<app::App> app;
  std::string data_dir;
};
// Lets the benchmark functions and the captureless callbacks reach the window; `main` sets it
// before any of them runs.
Bench* the_bench = nullptr;
// p50 and p95 in milliseconds by run name, kept aside because the time handed to the framework is
// the mean.
std::map<std::string, std::pair<double, double>> percentiles;

// Runs `body` in the page as the body of an async function, so it can use `await` and must
// `return` its result. The call looks synchronous but spins the main loop until the finish
// callback has filled `result`. A script failure comes back as text starting with "error: ".
std::string page_call(const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      the_bench->shell.view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* r, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &error);
        // A null value means that `error` is set. Otherwise both the value and its string belong
        // to the caller and are released here, after the text has been copied.
        if (v) {
          gchar* s = jsc_value_to_string(v);
          out->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return result.text;
}

// 2,000 calls in the page, one after the other; "p50 p95 mean" in milliseconds.
constexpr std::string_view measure = R"JS(
const times = [];
for (let i = 0; i < 2000; i++) {
  const t0 = performance.now();
  try { await call(i); } catch (e) { }
  times.push(performance.now() - t0);
}
const total = times.reduce((a, b) => a + b, 0);
times.sort((a, b) => a - b);
return times[999] + ' ' + times[1899] + ' ' + total / times.length;
)JS";

// `call` is JavaScript source for a function taking the index i, which the measuring loop awaits
// 2,000 times. After sorting, times[999] and times[1899] are the 1,000th and 1,900th smallest. The
// loop swallows rejections, so a call answered with an error is timed like any other.
void report(benchmark::State& state, const std::string& name, const std::string& call) {
  double p50 = 0, p95 = 0, mean = 0;
  for (auto _ : state) {
    const std::string text = page_call("const call = " + call + ";" + std::string(measure));
    // An error text from the page doesn't parse as three numbers, so it ends up as the skip
    // message.
    if (std::sscanf(text.c_str(), "%lf %lf %lf", &p50, &p95, &mean) != 3) {
      state.SkipWithError(text.c_str());
      return;
    }
    // The reported time is the mean: WebKit coarsens performance.now() to whole milliseconds, so
    // single calls read 0 or 1 ms, while the mean over 2,000 of them keeps its resolution.
    state.SetIterationTime(mean / 1e3);
  }
  state.counters["p50_ms"] = p50;
  state.counters["p95_ms"] = p95;
  state.counters["mean_ms"] = mean;
  percentiles[name] = {p50, p95};
}

void BM_Echo(benchmark::State& state) { report(state, "BM_Echo", "(i) => window.__echo(i)"); }
void BM_ListAllTagsNoNotebook(benchmark::State& state) {
  report(state, "BM_ListAllTagsNoNotebook", "(i) => __quillstow.invoke('list_all_tags', { req: {} })");
}
void BM_ListAllTagsEmptyNotebook(benchmark::State& state) {
  // Both outcomes are turned into a string: success becomes 'ok' and a rejection becomes the error
  // itself. JSON.stringify adds quotes, which is why the comparison below expects them.
  const std::string opened = page_call(
      "return JSON.stringify(await __quillstow.invoke('open_or_create_notebook', { req: { path: " +
      std::string("'") + the_bench->data_dir + "/bench.quillstow' } }).then(() => 'ok', (e) => e))");
  if (opened != "\"ok\"") {
    state.SkipWithError(("no notebook could be opened: " + opened).c_str());
    return;
  }
  report(state, "BM_ListAllTagsEmptyNotebook", "(i) => __quillstow.invoke('list_all_tags', { req: {} })");
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    // `-a` lets xvfb-run choose a free display number, so parallel runs don't collide.
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    args.push_back(const_cast<char*>("/proc/self/exe"));
    char self[4096];
    // The link is resolved now because after the exec /proc/self/exe would name another program.
    // readlink writes no terminating zero, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      args.back() = self;
    }
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // Returns only on failure, so the lines after it are the error path.
    execvp("xvfb-run", args.data());
    std::perror("bench_command_round_trip: xvfb-run");
    return 1;
  }
  // Comes after the restart above because Initialize removes the flags it knows from argv, and the
  // restarted process needs them all.
  benchmark::Initialize(&argc, argv);
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  static Bench b;
  the_bench = &b;
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/qs-bench-XXXXXX";
  b.data_dir = mkdtemp(dir_template);
  b.context = *app::generate_context(app::embedded_assets());
  b.shell.set_context(b.context);
  b.app = std::make_unique<app::App>(b.shell, b.context.origin);
  app::manage_initial_state(*b.app);
  // Set before the window is created, so the run keeps its data in the temporary directory.
  b.app->set_app_data_dir(b.data_dir);
  b.shell.create_main_window(*b.app);
  spin_until([] { return !webkit_web_view_is_loading(the_bench->shell.view()); });
  // A bare page of the application's origin (the front end's own boot would add its commands to the
  // measurement), and the echo: a second handler that answers at once.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(b.shell.view());
  // Connected before the handler is registered, so that no message can arrive without a listener.
  // The part after the double colon is the handler name the page posts to.
  g_signal_connect(content, "script-message-received::quillstowEcho",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* m, gpointer) {
                     // The page posts the numeric index, so its text can be pasted into the script
                     // as a literal; the reply then resolves the promise waiting under that
                     // number.
                     gchar* id = jsc_value_to_string(webkit_javascript_result_get_js_value(m));
                     const std::string script = std::string("window.__echoReply(") + id + ");";
                     g_free(id);
                     webkit_web_view_evaluate_javascript(the_bench->shell.view(), script.data(),
                                                         static_cast<gssize>(script.size()), nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "quillstowEcho");
  webkit_web_view_load_html(b.shell.view(), R"(<!doctype html><script>
const waiting = new Map();
window.__echoReply = (id) => { const r = waiting.get(id); waiting.delete(id); r(id); };
window.__echo = (id) => new Promise((resolve) => { waiting.set(id, resolve); window.webkit.messageHandlers.quillstowEcho.postMessage(id); });
</script>)",
                            "quillstow://app/");
  spin_until([] { return !webkit_web_view_is_loading(the_bench->shell.view()); });

  // Manual time takes the value given to SetIterationTime, and one iteration is enough because it
  // already holds 2,000 calls. The order matters: the last benchmark opens a notebook and doesn't
  // close it, so the case without one has to run before it.
  benchmark::RegisterBenchmark("BM_Echo", BM_Echo)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ListAllTagsNoNotebook", BM_ListAllTagsNoNotebook)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ListAllTagsEmptyNotebook", BM_ListAllTagsEmptyNotebook)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double echo = reporter.ms["BM_Echo"];
  for (const char* name : {"BM_ListAllTagsNoNotebook", "BM_ListAllTagsEmptyNotebook"}) {
    // The subscript above yields 0 for an echo that did not run, and this check then prevents a
    // division by zero.
    if (!reporter.ms.count(name) || echo <= 0) continue;
    double p50 = 0, p95 = 0, echo_p50 = 0;
    // Matched by prefix, so a run name with a suffix added to the registered name is still found.
    for (const auto& [run, p] : percentiles) {
      if (run.starts_with(name)) std::tie(p50, p95) = p;
      if (run.starts_with("BM_Echo")) echo_p50 = p.first;
    }
    std::printf(
        "%s: mean %.3f ms = %.2f x the bare echo's mean (%.3f ms); p50 %.0f ms, p95 %.0f ms, echo p50 %.0f ms"
        " (whole milliseconds: the page's clock); goal: p50 under 1 ms and at most 2 x the echo\n",
        name, reporter.ms[name], reporter.ms[name] / echo, echo, p50, p95, echo_p50);
  }
  // `_exit` does not flush stdio, so without this the summary could be lost when the output is a
  // pipe or a file.
  std::fflush(stdout);
  std::system(("rm -rf " + b.data_dir).c_str());
  // Leaves without running destructors or exit handlers, so the window and the application are not
  // torn down.
  _exit(0);
}
