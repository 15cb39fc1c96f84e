// The tree commands as a person meets them, through the command channel and the dispatcher (the
// store call, the index upkeep, the reply), each beside the bare statements on the same database
// in the same run:
//   move     `move_node` (append) of the section's first page to its end, in sections of 1,000
//            and 10,000 pages, against the bare UPDATE of the same row plus the bare rescope of its
//            index row (two prepared statements, each its own transaction, as the command's two
//            steps are; the rescope leaves a row already in its scope alone, as the command does);
//            the move's time must not grow with its siblings;
//   insert   `insert_node` (append) into a section of 100 pages, in notebooks of 10,000 and 100,000
//            nodes, against the bare INSERT of the node plus the bare INSERT of its index row;
//   one gap  10,000 moves of two pages in turn to "after A" and 10,000 clones of A, each into the
//            one gap after A, beside 10,000 appends: every call must succeed.
// The notebooks are made for each run by our own `open_or_create_notebook`, then filled by bulk SQL
// (nodes, and one name row per node in the index, as the node indexer writes it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "command_app.hpp"
#include "dispatch/notebook_state.hpp"
#include "notebook/db.hpp"
#include "notebook/nodes.hpp"
#include "notebook/position_key.hpp"
#include "search/index_upkeep.hpp"

using namespace quillstow;

namespace {

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void must(const sqlite::Result<void>& r) { must(r.has_value(), r ? "" : r.error().message); }

std::string id_of(const std::string& reply) {
  return reply.substr(std::string_view(R"({"id":")").size(), 36);
}

// A notebook open in its own App: the root, then `sections` sections of `pages` pages each, and
// one index row per node.
struct Notebook {
  bench::CommandApp app{"qs-bench-tree"};
  std::string root;
  std::vector<std::string> sections;
  std::vector<std::deque<std::string>> pages;  // per section, in key order

  Notebook(std::int64_t sections_count, std::int64_t pages_per_section) {
    const auto opened = app.call("open_or_create_notebook",
                                 R"({"req":{"path":")" + (app.dir / "Bench.quillstow").string() + R"("}})");
    must(opened.ok, opened.json);
    root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
    with_db([&](const sqlite::Database& db) {
      must(db.exec("BEGIN IMMEDIATE"));
      auto insert = db.prepare(
          "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 1000, 1000)");
      must(insert.has_value(), "prepare");
      std::string section_key(nodes::first_position);
      for (std::int64_t s = 0; s < sections_count; ++s) {
        sections.push_back(uuid::new_v7());
        insert->reset();
        must(insert->bind_all(sections.back(), "group", root, "Section " + std::to_string(s), section_key));
        must(insert->run());
        section_key = *nodes::position_after(section_key);
        pages.emplace_back();
        for (std::int64_t p = 0; p < pages_per_section; ++p) {
          pages.back().push_back(uuid::new_v7());
          // Keys of one length, as a re-spacing leaves them: "1000" + 4 hex digits + "80".
          char key[32];
          std::snprintf(key, sizeof key, "10%04llx80", static_cast<unsigned long long>(p));
          insert->reset();
          must(insert->bind_all(pages.back().back(), "page", sections.back(), "Page " + std::to_string(p),
                                key));
          must(insert->run());
        }
      }
      // The root's row is there already.
      must(
          db.execute("INSERT OR IGNORE INTO search_index(source_kind, source_id, scope, field, text) "
                     "SELECT 'node', id, ?1, 'name', name FROM nodes ORDER BY id",
                     root));
      must(db.exec("COMMIT"));
      must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    });
  }

  template <class F>
  void with_db(F&& work) {
    auto& handle = *app.app->states().get<NotebookHandle>();
    auto active = notebook_state::lock_active(handle);
    auto g = db::lock_connection(*active->database());
    must(g.has_value(), "lock");
    work(**g);
  }
};

// One notebook per shape, made once and shared.
Notebook& notebook(std::int64_t sections_count, std::int64_t pages_per_section) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<Notebook>> made;
  auto& nb = made[{sections_count, pages_per_section}];
  if (!nb) nb = std::make_unique<Notebook>(sections_count, pages_per_section);
  return *nb;
}

// A section of `siblings` pages (and a small one beside it).
Notebook& move_notebook(std::int64_t siblings) { return notebook(1, siblings); }
// Sections of 100 pages adding up to `nodes` nodes.
Notebook& insert_notebook(std::int64_t nodes) { return notebook(nodes / 101, 100); }

// Untimed first calls: a notebook just written is still being written back by the system.
constexpr int kWarmUp = 200;

// `one` (which answers a failure's text, or nothing) untimed `kWarmUp` times, then timed.
void warm_then_time(benchmark::State& state, const std::function<std::string()>& one) {
  for (int i = 0; i < kWarmUp; ++i) must(one().empty(), "a warm-up call failed");
  for (auto _ : state) {
    if (const std::string failed = one(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
}

void BM_MoveCommand(benchmark::State& state) {
  Notebook& nb = move_notebook(state.range(0));
  auto& section = nb.pages[0];
  const std::string tail = R"(","new_parent_id":")" + nb.sections[0] + R"(","position":{"type":"append"}}})";
  // The first page to the end; the answer's text when it is not a move.
  auto one = [&]() -> std::string {
    const std::string page = section.front();
    const auto answer = nb.app.call("move_node", R"({"req":{"node_id":")" + page + tail);
    if (!answer.ok || answer.json.find(R"("status":"moved")") == std::string::npos)
      return answer.json.substr(0, 200);
    section.pop_front();
    section.push_back(page);
    return {};
  };
  warm_then_time(state, one);
}

void BM_MoveBare(benchmark::State& state) {
  Notebook& nb = move_notebook(state.range(0));
  auto& section = nb.pages[0];
  nb.with_db([&](const sqlite::Database& db) {
    auto last = db.query_value<std::string>(
        "SELECT position FROM nodes WHERE parent_id = ?1 ORDER BY position DESC LIMIT 1", nb.sections[0]);
    must(last.has_value(), "last key");
    std::string key = *last;
    auto update =
        db.prepare("UPDATE nodes SET parent_id = ?1, position = ?2, updated_at = unixepoch() WHERE id = ?3");
    auto rescope = db.prepare(
        "UPDATE search_index SET scope = ?1 WHERE source_kind = 'node' AND source_id = ?2 AND scope IS NOT "
        "?1");
    must(update.has_value() && rescope.has_value(), "prepare");
    for (auto _ : state) {
      const std::string page = section.front();
      auto next = nodes::position_after(key);
      if (!next) {
        state.SkipWithError("key cap");
        return;
      }
      key = std::move(*next);
      update->reset();
      must(update->bind_all(nb.sections[0], key, page));
      must(update->run());
      rescope->reset();
      must(rescope->bind_all(nb.root, page));
      must(rescope->run());
      section.pop_front();
      section.push_back(page);
    }
  });
}

void BM_InsertCommand(benchmark::State& state) {
  Notebook& nb = insert_notebook(state.range(0));
  std::size_t at = 0;
  // A page appended to the next section; the answer's text when it failed.
  auto one = [&]() -> std::string {
    const std::string& section = nb.sections[at++ % nb.sections.size()];
    const auto answer =
        nb.app.call("insert_node", R"({"req":{"kind":"page","parent_id":")" + section +
                                       R"(","name":"New page","position":{"type":"append"}}})");
    return answer.ok ? std::string() : answer.json.substr(0, 200);
  };
  warm_then_time(state, one);
}

void BM_InsertBare(benchmark::State& state) {
  Notebook& nb = insert_notebook(state.range(0));
  nb.with_db([&](const sqlite::Database& db) {
    auto insert = db.prepare(
        "INSERT INTO nodes(id, kind, parent_id, name, position, child_count, is_template, created_at, "
        "updated_at) VALUES (?1, 'page', ?2, 'New page', ?3, 0, 0, unixepoch(), unixepoch())");
    auto index = db.prepare(
        "INSERT INTO search_index(source_kind, source_id, scope, field, text) "
        "VALUES ('node', ?1, ?2, 'name', 'New page')");
    must(insert.has_value() && index.has_value(), "prepare");
    std::size_t at = 0;
    static std::int64_t n = 0;  // across the runs the library makes of this function
    for (auto _ : state) {
      const std::string& section = nb.sections[at++ % nb.sections.size()];
      const std::string id = uuid::new_v7();
      // A key no append of the command takes ("f0" and a running number).
      char key[32];
      std::snprintf(key, sizeof key, "f0%08llx80", static_cast<unsigned long long>(n++));
      insert->reset();
      must(insert->bind_all(id, section, key));
      must(insert->run());
      index->reset();
      must(index->bind_all(id, nb.root));
      must(index->run());
    }
  });
}

// Where an insert's time goes: the store's insert and the index upkeep of the node, timed apart
// (not through the command channel).
void BM_InsertSplit(benchmark::State& state) {
  Notebook& nb = insert_notebook(state.range(0));
  auto& handle = *nb.app.app->states().get<NotebookHandle>();
  auto active = notebook_state::lock_active(handle);
  const NotebookConnection& conn = *active->database();
  double store = 0, index = 0;
  std::size_t at = 0;
  for (auto _ : state) {
    const std::string& section = nb.sections[at++ % nb.sections.size()];
    auto t0 = std::chrono::steady_clock::now();
    auto row =
        nodes::insert_node(conn, NewNode{NodeKind::Page, section, "New page", node_position::Append{}});
    if (!row) {
      state.SkipWithError(row.error().message().c_str());
      return;
    }
    auto t1 = std::chrono::steady_clock::now();
    search_index::index_node(conn, row->id, row->name);
    auto t2 = std::chrono::steady_clock::now();
    store += std::chrono::duration<double, std::milli>(t1 - t0).count();
    index += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["store_ms"] = store / static_cast<double>(state.iterations());
  state.counters["index_ms"] = index / static_cast<double>(state.iterations());
}

// 10,000 calls into one gap (or appended), in one timed iteration; any failure stops the run.
constexpr int kGapCalls = 10000;

struct GapNotebook {
  Notebook nb{0, 0};
  std::string group, a, b, x, y;

  GapNotebook() {
    group = add(nb.root, "group", "Gap", R"({"type":"append"})");
    a = add(group, "page", "A", R"({"type":"append"})");
    b = add(group, "page", "B", R"({"type":"append"})");
    x = add(group, "page", "X", R"({"type":"append"})");
    y = add(group, "page", "Y", R"({"type":"append"})");
  }
  std::string add(const std::string& parent, const char* kind, const char* name,
                  const std::string& position) {
    const auto answer =
        nb.app.call("insert_node", std::string(R"({"req":{"kind":")") + kind + R"(","parent_id":")" + parent +
                                       R"(","name":")" + name + R"(","position":)" + position + "}}");
    must(answer.ok, answer.json);
    return id_of(answer.json);
  }
  // The names of the group's children in key order, as one text.
  std::string order() {
    std::string out;
    nb.with_db([&](const sqlite::Database& db) {
      auto names = db.query_value<std::string>(
          "SELECT group_concat(name, ',') FROM (SELECT name FROM nodes WHERE parent_id = ?1 ORDER BY "
          "position)",
          group);
      out = names ? *names : "";
    });
    return out;
  }
};

void BM_GapMoves(benchmark::State& state) {
  GapNotebook g;
  const std::string tail =
      R"(","new_parent_id":")" + g.group + R"(","position":{"type":"after","sibling_id":")" + g.a + R"("}}})";
  for (auto _ : state) {
    for (int i = 0; i < kGapCalls; ++i) {
      const auto answer = g.nb.app.call("move_node", R"({"req":{"node_id":")" + (i % 2 ? g.y : g.x) + tail);
      if (!answer.ok || answer.json.find(R"("status":"moved")") == std::string::npos) {
        state.SkipWithError(("move " + std::to_string(i) + ": " + answer.json.substr(0, 200)).c_str());
        return;
      }
    }
  }
  if (g.order() != "A,Y,X,B") state.SkipWithError(("order after the moves: " + g.order()).c_str());
  state.counters["calls"] = kGapCalls;
}

void BM_GapClones(benchmark::State& state) {
  GapNotebook g;
  const std::string args = R"({"req":{"node_id":")" + g.a + R"("}})";
  for (auto _ : state) {
    for (int i = 0; i < kGapCalls; ++i) {
      const auto answer = g.nb.app.call("clone_node", args);
      if (!answer.ok) {
        state.SkipWithError(("clone " + std::to_string(i) + ": " + answer.json.substr(0, 200)).c_str());
        return;
      }
    }
  }
  std::string want = "A";
  for (int i = 0; i < kGapCalls; ++i) want += ",A (copy)";
  if (g.order() != want + ",B,X,Y") state.SkipWithError("the copies are not all right after A");
  state.counters["calls"] = kGapCalls;
}

void BM_GapAppends(benchmark::State& state) {
  GapNotebook g;
  const std::string args =
      R"({"req":{"kind":"page","parent_id":")" + g.group + R"(","name":"N","position":{"type":"append"}}})";
  for (auto _ : state) {
    for (int i = 0; i < kGapCalls; ++i) {
      const auto answer = g.nb.app.call("insert_node", args);
      if (!answer.ok) {
        state.SkipWithError(("append " + std::to_string(i) + ": " + answer.json.substr(0, 200)).c_str());
        return;
      }
    }
  }
  state.counters["calls"] = kGapCalls;
}

// A fixed count, so that the appends of both (about 4,000 per section) stay below the key length
// at which the command would re-space the section and the bare loop could not go on.
BENCHMARK(BM_MoveCommand)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000);
BENCHMARK(BM_MoveBare)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_InsertCommand)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000);
BENCHMARK(BM_InsertBare)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000);
BENCHMARK(BM_InsertSplit)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1000);
BENCHMARK(BM_GapMoves)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GapClones)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GapAppends)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The mean time of each run in milliseconds, keyed by its name with its argument
// ("BM_MoveCommand/1000").
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations <= 0 || r.run_type != Run::RT_Iteration) continue;
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      ms[name] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, double> ms;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ms = [&](const std::string& name) {
    auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\n");
  for (const char* n : {"1000", "10000"}) {
    const double ours = ms(std::string("BM_MoveCommand/") + n), bare = ms(std::string("BM_MoveBare/") + n);
    std::printf(
        "move_node, %5s siblings: command %.3f ms, bare UPDATE + index row %.3f ms, ratio %.2f (at most 3)\n",
        n, ours, bare, ratio(ours, bare));
  }
  std::printf("move_node 10,000 / 1,000 siblings: %.2f (at most 1.5)\n",
              ratio(ms("BM_MoveCommand/10000"), ms("BM_MoveCommand/1000")));
  for (const char* n : {"10000", "100000"}) {
    const double ours = ms(std::string("BM_InsertCommand/") + n),
                 bare = ms(std::string("BM_InsertBare/") + n);
    std::printf(
        "insert_node, %6s nodes: command %.3f ms, bare INSERT + index row %.3f ms, ratio %.2f (at most 3)\n",
        n, ours, bare, ratio(ours, bare));
  }
  std::printf("insert_node 100,000 / 10,000 nodes: %.2f (flat: about 1)\n",
              ratio(ms("BM_InsertCommand/100000"), ms("BM_InsertCommand/10000")));
  const double appends = ms("BM_GapAppends") / kGapCalls;
  std::printf(
      "one gap, %d calls each: move %.3f ms, clone %.3f ms, append %.3f ms per call; move / append %.2f, "
      "clone / append %.2f\n",
      kGapCalls, ms("BM_GapMoves") / kGapCalls, ms("BM_GapClones") / kGapCalls, appends,
      ratio(ms("BM_GapMoves") / kGapCalls, appends), ratio(ms("BM_GapClones") / kGapCalls, appends));
  benchmark::Shutdown();
}
