// Loading a large group in the tree: `get_children` of a group with 10,000 pages through the
// command channel and the dispatcher (decode, body, the NodeDto list), against the sqlite3 shell
// printing the same rows with -json (the whole process: start, open, query, print). Prints both
// times and the ratio (command / shell).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/uuid.hpp"
#include "command_app.hpp"
#include "dispatch/notebook_state.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

using namespace quillstow;

namespace {

constexpr int kChildren = 10000;

void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

struct Fixture {
  bench::CommandApp app{"qs-bench-children"};
  std::filesystem::path bundle = app.dir / "Large.quillstow";
  std::string group;

  Fixture() {
    const auto opened =
        app.call("open_or_create_notebook", R"({"req":{"path":")" + bundle.string() + R"("}})");
    if (!opened.ok) throw std::runtime_error(opened.json);
    const std::string root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
    const auto made =
        app.call("insert_node", R"({"req":{"kind":"group","parent_id":")" + root +
                                    R"(","name":"Archive 2020–2026","position":{"type":"append"}}})");
    if (!made.ok) throw std::runtime_error(made.json);
    group = made.json.substr(std::string_view(R"({"id":")").size(), 36);
    // The pages as inserts leave them: position keys of growing length, names with a quote now
    // and then, a page in ten with settings.
    auto& handle = *app.app->states().get<NotebookHandle>();
    auto active = notebook_state::lock_active(handle);
    auto g = db::lock_connection(*active->database());
    const sqlite::Database& db = **g;
    must(db.exec("BEGIN IMMEDIATE"));
    auto page = db.prepare(
        "INSERT INTO nodes(id, kind, parent_id, name, position, settings, created_at, updated_at) "
        "VALUES (?1, 'page', ?2, ?3, printf('%x80', ?4 + 4096), ?5, 1700000000 + ?4, 1700000000 + ?4)");
    if (!page) throw std::runtime_error(page.error().message);
    for (int i = 0; i < kChildren; ++i) {
      page->reset();
      const std::string name =
          (i % 7 == 0 ? "Meeting \"" : "Week ") + std::to_string(i) + (i % 7 == 0 ? "\"" : "");
      const std::optional<std::string> settings =
          i % 10 == 0 ? std::optional<std::string>(R"({"layoutMode":"free","formTabOrder":[]})")
                      : std::nullopt;
      must(page->bind_all(uuid::new_v7(), group, name, i, settings));
      must(page->run());
    }
    must(db.exec("COMMIT"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetChildrenCommand(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string args = R"({"req":{"parent_id":")" + f.group + R"("}})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto answer = f.app.call("get_children", args);
    if (!answer.ok || answer.json.size() < kChildren * 200) {
      state.SkipWithError(answer.json.substr(0, 200).c_str());
      return;
    }
    bytes = answer.json.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The same rows and members, in the NodeDto's order, as the shell prints them.
void BM_Sqlite3Json(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command =
      "sqlite3 -json '" + (f.bundle / "notebook.db").string() +
      "' \"SELECT id, kind, parent_id, name, position, child_count, is_template = 1 AS is_template, "
      "is_archived = 1 AS is_archived, settings, created_at, updated_at FROM nodes WHERE parent_id = '" +
      f.group + "' ORDER BY position\" >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 -json failed");
      return;
    }
  }
}

BENCHMARK(BM_GetChildrenCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_Sqlite3Json)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.ms.find("BM_GetChildrenCommand");
  const auto cli = reporter.ms.find("BM_Sqlite3Json");
  if (ours != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf("get_children of %d pages: command %.2f ms, sqlite3 -json %.2f ms, ratio %.2f (at most 2)\n",
                kChildren, ours->second, cli->second, ours->second / cli->second);
  }
  benchmark::Shutdown();
}
