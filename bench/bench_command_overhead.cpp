// What a trivial command costs above the store call it wraps: `get_node` of one page through the
// command channel and the dispatcher (JSON decode, the task on a worker, the reply written and
// handed back), one at a time (p50 and p95 of single calls) and pipelined (1,000 calls in flight,
// time per call), against `nodes::get_node` on the same connection and the dispatch body alone.
// Printed: each figure, the overhead per call and the ratio to the store call.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_app.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "dispatch/notebook_state.hpp"
#include "notebook/nodes.hpp"
#include "ratio_reporter.hpp"

using namespace quillstow;

namespace {

// Holds one notebook with one page, both made through the command channel, plus the page id and
// the ready argument JSON that the in-process benchmarks share. `app` is declared before `bundle`
// because the bundle path is built from `app.dir` and members are initialised in declaration
// order. A failed setup command throws with the answer's JSON as its message.
struct Fixture {
  bench::CommandApp app{"qs-bench-overhead"};
  std::filesystem::path bundle = app.dir / "Small.quillstow";
  std::string page;
  std::string args;

  Fixture() {
    const auto opened =
        app.call("open_or_create_notebook", R"({"req":{"path":")" + bundle.string() + R"("}})");
    if (!opened.ok) throw std::runtime_error(opened.json);
    // The id is cut out by position, not parsed: the prefix is 22 characters long and the 36
    // characters after it are the id. This holds as long as `root_nodes` is the first key of the
    // answer and `id` the first key of a node.
    const std::string root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
    const auto made =
        app.call("insert_node", R"({"req":{"kind":"page","parent_id":")" + root +
                                    R"(","name":"Weekly notes","position":{"type":"append"}}})");
    if (!made.ok) throw std::runtime_error(made.json);
    // Same cut with a 7-character prefix, so `id` has to stay the first field of the inserted
    // node's answer.
    page = made.json.substr(std::string_view(R"({"id":")").size(), 36);
    // Built once here so that the timed loops don't pay for putting the request together.
    args = R"({"req":{"node_id":")" + page + R"("}})";
  }
  NotebookHandle& handle() { return *app.app->states().get<NotebookHandle>(); }
};

// The static is built on the first call, which each benchmark makes before its timed loop, so the
// setup is not measured. If the constructor throws, the static stays unbuilt and the next call
// tries again.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Sorts its own copy, so the caller's samples keep their order. The index is p times the size,
// rounded down: 5,000 samples give index 2500 for p = 0.5. The `min` keeps p = 1 on the last
// element, and an empty list gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Filled by BM_CommandOneAtATime and read by `main` after the run; they stay 0 when that benchmark
// is filtered out.
double single_p50_us = 0, single_p95_us = 0;

// The store call the command wraps, on the open notebook's connection.
void BM_StoreGetNode(benchmark::State& state) {
  Fixture& f = fixture();
  NotebookConnection conn;
  {
    // The lock lasts for this block alone. The connection is assigned to a local that outlives it,
    // so the loop runs without holding the active notebook.
    auto active = notebook_state::lock_active(f.handle());
    conn = *active->database();
  }
  for (auto _ : state) {
    auto row = nodes::get_node(conn, f.page);
    // Two checks: the call itself may have failed, or it may have succeeded without finding a row.
    // SkipWithError does not leave a range-based loop by itself, hence the return.
    if (!row || !*row) {
      state.SkipWithError("get_node");
      return;
    }
    benchmark::DoNotOptimize(row);
  }
}

// The reference: a prepared select of the same row through the SQLite C API, its columns read.
void BM_BareSelectNode(benchmark::State& state) {
  Fixture& f = fixture();
  NotebookConnection conn;
  {
    auto active = notebook_state::lock_active(f.handle());
    conn = *active->database();
  }
  // Taken once and held to the end of the function, so the raw handle is used under the lock and
  // no iteration pays for locking.
  auto guard = db::lock_connection(conn);
  sqlite3* db = (*guard)->handle();
  sqlite3_stmt* stmt = nullptr;
  // Prepared outside the loop, which keeps SQL parsing out of the reference figure.
  if (sqlite3_prepare_v2(
          db,
          "SELECT id, kind, parent_id, name, position, child_count, is_template, settings, created_at, "
          "updated_at FROM nodes WHERE id = ?1",
          -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text; the fixture's page
    // id outlives the statement. Binding is allowed here because the statement is either new or
    // was reset at the end of the previous pass.
    sqlite3_bind_text(stmt, 1, f.page.data(), static_cast<int>(f.page.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      state.SkipWithError("no row");
      // A break instead of a return, so that the statement is still finalized below.
      break;
    }
    // The bound 10 matches the columns in the select list. Asking for the byte count makes SQLite
    // fetch each value and turn numbers into text, and the sum keeps the reads in use.
    for (int i = 0; i < 10; ++i) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
    sqlite3_reset(stmt);
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(stmt);
}

// The dispatch body: the open-notebook frame around the store call.
void BM_BodyGetNode(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Takes the handle, not a connection, so reaching the open notebook is part of every
    // iteration; the difference from BM_StoreGetNode is the cost of that frame.
    auto row = hierarchy_dispatch::get_node(f.handle(), f.page);
    if (!row || !*row) {
      state.SkipWithError("get_node body");
      return;
    }
    benchmark::DoNotOptimize(row);
  }
}

// One call at a time through the channel, as `qs_invoke` sends them: each waits for its answer.
void BM_CommandOneAtATime(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto answer = f.app.call("get_node", f.args);
    // The clock is read before the sample is stored, so growth of the vector counts in the
    // benchmark's mean but not in the percentiles.
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!answer.ok) {
      state.SkipWithError(answer.json.c_str());
      return;
    }
  }
  single_p50_us = percentile(us, 0.5);
  single_p95_us = percentile(us, 0.95);
  state.counters["p50_us"] = single_p50_us;
  state.counters["p95_us"] = single_p95_us;
}

// One call at a time through the `qs_invoke` test tool (a child process fed JSON lines on a pipe,
// answering one line each), when the build has it: the whole tool's way, pipes included.
double invoke_p50_us = 0, invoke_p95_us = 0;
void BM_QsInvokeOneAtATime(benchmark::State& state) {
  // Goes two directories up from the running binary: /b/bench/x gives /b, and the tool is then
  // looked for at /b/tests/support/qs_invoke.
  const std::filesystem::path tool =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests/support/qs_invoke";
  if (!std::filesystem::exists(tool)) {
    state.SkipWithError("qs_invoke is not built");
    return;
  }
  bench::CommandApp scratch{"qs-bench-invoke"};
  const std::filesystem::path bundle = scratch.dir / "Invoke.quillstow";
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  // The child makes the pipe ends its standard input and output, points its data directory into
  // the scratch directory and becomes the tool. `_exit(127)` is reached when execl fails, and
  // leaves without running the exit handlers inherited from the parent.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::setenv("XDG_DATA_HOME", (scratch.dir / "xdg").c_str(), 1);
    ::execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent has just closed its copies of the child's ends. With the write end of `from_child`
  // still open here, fgets would never see end of file after the child has gone.
  std::FILE* out = ::fdopen(to_child[1], "w");
  std::FILE* in = ::fdopen(from_child[0], "r");
  char line[1 << 16];
  // Sends one request line and blocks for one reply line; end of file gives an empty string. A
  // reply has to fit in `line`, because fgets would leave the rest to be read as the next answer.
  auto ask = [&](const std::string& request) -> std::string {
    std::fputs(request.c_str(), out);
    std::fputc('\n', out);
    // A stream on a pipe is fully buffered, so without the flush the request could stay here while
    // both processes wait for each other.
    std::fflush(out);
    return std::fgets(line, sizeof line, in) ? std::string(line) : std::string();
  };
  const std::string root_reply =
      ask(R"({"id":1,"cmd":"open_or_create_notebook","args":{"req":{"path":")" + bundle.string() + R"("}}})");
  constexpr std::string_view roots = R"("root_nodes":[{"id":")";
  const auto at = root_reply.find(roots);
  std::string page;
  if (at != std::string::npos) {
    const std::string root = root_reply.substr(at + roots.size(), 36);
    const std::string made = ask(R"({"id":2,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" +
                                 root + R"(","name":"Weekly notes","position":{"type":"append"}}}})");
    // The marker is 12 characters long, which is the offset added to reach the id. If it is
    // missing, `page` stays empty.
    if (made.find(R"("ok":{"id":")") != std::string::npos)
      page = made.substr(made.find(R"("ok":{"id":")") + 12, 36);
  }
  std::vector<double> us;
  // An empty page means that opening or inserting failed. This branch doesn't return, so the pipes
  // are still closed and the child is still waited for.
  if (page.empty()) {
    state.SkipWithError(("qs_invoke did not answer: " + root_reply).c_str());
  } else {
    const std::string request = R"({"id":3,"cmd":"get_node","args":{"req":{"node_id":")" + page + R"("}}})";
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::string reply = ask(request);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      if (reply.find(R"("ok":{)") == std::string::npos) {
        state.SkipWithError(reply.c_str());
        break;
      }
    }
  }
  // Closing `out` ends the child's input, and the waitpid below relies on the tool exiting then.
  // Waiting before closing would block both sides.
  std::fclose(out);
  std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  invoke_p50_us = percentile(us, 0.5);
  invoke_p95_us = percentile(us, 0.95);
  state.counters["p50_us"] = invoke_p50_us;
  state.counters["p95_us"] = invoke_p95_us;
}

// 1,000 calls posted at once; the time is per call.
constexpr int kInFlight = 1000;
void BM_CommandPipelined(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Made anew in each iteration because a promise can be fulfilled once. The reply callbacks
    // hold references to these three locals.
    std::promise<void> all;
    std::atomic<int> left{kInFlight};
    std::atomic<bool> failed{false};
    // One posted task hands over all the requests back to back, without waiting for any answer in
    // between.
    f.app.app->post([&] {
      for (int i = 0; i < kInFlight; ++i) {
        f.app.app->receive(app::ChannelRequest{"get_node", f.args, f.app.app->own_origin(), "main",
                                               commands::ReplyHandle([&](commands::Answer a) {
                                                 // Set before the counter goes down, so a failure is
                                                 // visible by the time the last reply wakes the
                                                 // waiting thread.
                                                 if (!a.ok) failed = true;
                                                 // fetch_sub returns the value before the
                                                 // subtraction, so exactly one callback, the one that
                                                 // takes the count from 1 to 0, fulfils the promise.
                                                 if (left.fetch_sub(1) == 1) all.set_value();
                                               })});
      }
    });
    all.get_future().get();
    if (failed) {
      state.SkipWithError("a pipelined call failed");
      return;
    }
  }
  // Makes the reported rate count calls, not batches; the time shown by the framework is still
  // that of a whole batch.
  state.SetItemsProcessed(state.iterations() * kInFlight);
}

// Real time is used because the command benchmarks wait for work done on other threads, which the
// CPU time of this thread would miss.
BENCHMARK(BM_BareSelectNode)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_StoreGetNode)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_BodyGetNode)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
// A fixed count gives the percentiles 5,000 samples; at p95 that leaves about 250 slower calls.
BENCHMARK(BM_CommandOneAtATime)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5000);
BENCHMARK(BM_QsInvokeOneAtATime)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5000);
BENCHMARK(BM_CommandPipelined)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Turns the reporter's milliseconds into microseconds per call: a pipelined batch of 20 ms with
  // scale 1000 gives 20 us. A benchmark that did not run gives 0.
  auto us = [&](const char* name, double scale) {
    auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second * 1e3 / scale;
  };
  const double store = us("BM_StoreGetNode", 1), body = us("BM_BodyGetNode", 1);
  const double bare = us("BM_BareSelectNode", 1);
  const double piped = us("BM_CommandPipelined", kInFlight), single = us("BM_CommandOneAtATime", 1);
  // The store call is the divisor and the base of the goal, so without its figure the whole
  // summary is left out.
  if (store > 0) {
    std::printf("get_node: store call %.1f us, dispatch body %.1f us\n", store, body);
    std::printf(
        "  pipelined %.1f us per call: overhead %.1f us, ratio %.2f to the store call (goal: at most 2x "
        "store + 20 us = %.1f us)\n",
        piped, piped - store, piped / store, 2 * store + 20);
    std::printf("  one at a time in process: mean %.1f us, p50 %.1f us, p95 %.1f us\n", single, single_p50_us,
                single_p95_us);
    std::printf("  one at a time through qs_invoke: p50 %.1f us, p95 %.1f us (goal: p50 at most 100 us)\n",
                invoke_p50_us, invoke_p95_us);
    std::printf(
        "  against the prepared bare select (%.1f us): one at a time in process p50 %.1f us, ratio %.1f; "
        "through qs_invoke p50 ratio %.1f (goal: p50 at most 60 us)\n",
        bare, single_p50_us, bare > 0 ? single_p50_us / bare : 0.0, bare > 0 ? invoke_p50_us / bare : 0.0);
  }
  benchmark::Shutdown();
}
