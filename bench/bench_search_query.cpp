// Ranked search on a notebook of a million pages as the search screen sends it: `search_query`
// through the command channel and the dispatcher (limit 200, offset 0), against the statement a
// person would write instead: the FTS5 ranked statement joined to `search_index` with the field
// weight, ordered by the weighted score, LIMIT 200 (`kFloorSql`, a fixed text), run by the SQLite
// library in a process of its own on the same file with the store's PRAGMAs. After one warm-up of
// each, three rounds alternate ours and the floor; each row prints both medians and the ratio.
// Beside it, the floor of the answer itself: the same statement, then what a person would add
// to show its 200 rows as the page shows them, each a fixed text too: the snippets of those rows
// (`kSnippetsSql`) and the node rows that place them (`kNodesSql`). Then the program's memory
// after the searches.
//
// Both sides run on the one processor the benchmark starts on (the floor's process and every
// thread of ours): on a shared machine the processors differ in speed by up to 2.5x from one to
// the next, and the floor's lone thread kept the one it was given while ours moved between them,
// which made the ratio a matter of where each landed.
//
// The notebook is made once through our own rebuild of the index and kept in the build folder
// (bench_search_query_data/); delete that folder to make it again. QS_SEARCH_BENCH_ANSWERS=<file>
// writes every reply (the JSON the page receives) to the file, one line per search, so that two
// builds' answers can be compared.
#include <sched.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/memory_policy.hpp"
#include "command_app.hpp"
#include "dispatch/notebook_handle.hpp"
#include "dispatch/notebook_state.hpp"
#include "dispatch/search_dispatch.hpp"
#include "json/writer.hpp"
#include "notebook/db.hpp"
#include "protocol/search_query_tree.hpp"
#include "search/plain.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

// What a person would run for the first page: every matching row with its item's kind and id,
// weighted as the search screen weighs fields, the best 200.
constexpr std::string_view kFloorSql =
    "SELECT s.source_kind, s.source_id, s.field, s.id, bm25(search_index_fts) * CASE s.field WHEN 'name' "
    "THEN 2.5 "
    "WHEN 'title' THEN 2.5 WHEN 'tag' THEN 2.0 WHEN 'caption' THEN 1.5 ELSE 1.0 END AS score "
    "FROM search_index_fts JOIN search_index s ON s.id = search_index_fts.rowid "
    "WHERE search_index_fts MATCH ?1 ORDER BY score LIMIT 200";

// The snippets of the rows the statement above gave (?2 their ids as a JSON list, ?3 and ?4 the
// least and the greatest), as the search screen shows them.
constexpr std::string_view kSnippetsSql =
    "SELECT search_index_fts.rowid, snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM "
    "search_index_fts "
    "WHERE search_index_fts MATCH ?1 AND search_index_fts.rowid BETWEEN ?3 AND ?4 "
    "AND +search_index_fts.rowid IN (SELECT value FROM json_each(?2))";
// The node rows of those rows' pages (?1 their ids as a JSON list), which say where each is.
constexpr std::string_view kNodesSql =
    "SELECT id, parent_id, kind, is_archived FROM nodes WHERE id IN (SELECT value FROM json_each(?1))";

// The store's own settings of a connection.
constexpr const char* kStorePragmas =
    "PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; PRAGMA synchronous=NORMAL; "
    "PRAGMA busy_timeout=5000; PRAGMA cache_size=-16384; PRAGMA journal_mode=WAL;";

constexpr int kRounds = 3;
// A round repeats a search until it has run this long, and counts the mean.
constexpr double kRoundMs = 300;

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- the floor, in a process of its own ----------------------------------------------------------

// Forked before anything else starts (no thread, no connection yet): reads "open <path>",
// "run <count> <match>" and "answer <count> <match>" lines and answers each with one line, the
// milliseconds a run took in all.
class FloorProcess {
 public:
  FloorProcess() {
    int to[2], from[2];
    must(::pipe(to) == 0 && ::pipe(from) == 0, "pipe");
    pid_ = ::fork();
    must(pid_ >= 0, "fork");
    if (pid_ == 0) {
      // Its own name, so that a profile tells its work from ours.
      ::prctl(PR_SET_NAME, "floor");
      ::close(to[1]);
      ::close(from[0]);
      serve(to[0], from[1]);
      std::_Exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    out_ = ::fdopen(to[1], "w");
    in_ = ::fdopen(from[0], "r");
  }
  ~FloorProcess() {
    if (out_) std::fclose(out_);
    if (in_) std::fclose(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FloorProcess(const FloorProcess&) = delete;
  FloorProcess& operator=(const FloorProcess&) = delete;

  void open(const fs::path& db) { ask("open " + db.string()); }
  // The total time of `count` runs of the ranked statement, in milliseconds.
  double run(int count, const std::string& match) {
    return std::stod(ask("run " + std::to_string(count) + " " + match));
  }
  // The same for the answer's floor: the ranked statement, its rows' snippets and node rows.
  double answer(int count, const std::string& match) {
    return std::stod(ask("answer " + std::to_string(count) + " " + match));
  }

 private:
  std::string ask(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    char buf[256];
    must(std::fgets(buf, sizeof buf, in_) != nullptr, "the floor process ended");
    std::string answer(buf);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    must(!answer.starts_with("error"), answer);
    return answer;
  }

  // The floor's statements on its own connection.
  struct Statements {
    sqlite3_stmt* floor = nullptr;
    sqlite3_stmt* snippets = nullptr;
    sqlite3_stmt* nodes = nullptr;
  };

  static bool prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** stmt) {
    return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), stmt, nullptr) == SQLITE_OK;
  }

  static void bind(sqlite3_stmt* stmt, int at, const std::string& text) {
    sqlite3_bind_text(stmt, at, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
  }

  // Runs the ranked statement once; with `answer`, then the snippets and the node rows of the rows
  // it gave. The rows the ranked statement gave.
  static int run_once(const Statements& s, const std::string& match, bool answer) {
    int rows = 0;
    std::string rowids = "[", node_ids = "[";
    sqlite3_int64 least = 0, greatest = 0;
    bind(s.floor, 1, match);
    while (sqlite3_step(s.floor) == SQLITE_ROW) {
      ++rows;
      if (!answer) continue;
      const sqlite3_int64 rowid = sqlite3_column_int64(s.floor, 3);
      least = rows == 1 ? rowid : std::min(least, rowid);
      greatest = rows == 1 ? rowid : std::max(greatest, rowid);
      if (rows > 1) rowids += ',';
      rowids += std::to_string(rowid);
      // The page a row is of: a page's own row names it, a tag's row names the page it tags.
      const std::string_view kind(reinterpret_cast<const char*>(sqlite3_column_text(s.floor, 0)));
      std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(s.floor, 1)));
      if (kind == "tag" && id.starts_with("node:")) id.remove_prefix(5);
      if (node_ids.size() > 1) node_ids += ',';
      node_ids += '"';
      node_ids += id;
      node_ids += '"';
    }
    sqlite3_reset(s.floor);
    if (!answer) return rows;
    rowids += ']';
    node_ids += ']';
    bind(s.snippets, 1, match);
    bind(s.snippets, 2, rowids);
    sqlite3_bind_int64(s.snippets, 3, least);
    sqlite3_bind_int64(s.snippets, 4, greatest);
    while (sqlite3_step(s.snippets) == SQLITE_ROW) {
    }
    sqlite3_reset(s.snippets);
    bind(s.nodes, 1, node_ids);
    while (sqlite3_step(s.nodes) == SQLITE_ROW) {
    }
    sqlite3_reset(s.nodes);
    return rows;
  }

  static void serve(int in_fd, int out_fd) {
    std::FILE* in = ::fdopen(in_fd, "r");
    std::FILE* out = ::fdopen(out_fd, "w");
    sqlite3* db = nullptr;
    Statements s;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, in)) {
      std::string line(buf);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      std::string answer = "error: unknown request";
      const bool whole_answer = line.starts_with("answer ");
      if (line.starts_with("open ")) {
        const std::string path = line.substr(5);
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, kStorePragmas, nullptr, nullptr, nullptr) == SQLITE_OK &&
            prepare(db, kFloorSql, &s.floor) && prepare(db, kSnippetsSql, &s.snippets) &&
            prepare(db, kNodesSql, &s.nodes))
          answer = "ok";
        else
          answer = std::string("error: ") + sqlite3_errmsg(db);
      } else if ((line.starts_with("run ") || whole_answer) && s.floor) {
        const std::size_t first = line.find(' ');
        const std::size_t space = line.find(' ', first + 1);
        const int count = std::stoi(line.substr(first + 1, space - first - 1));
        const std::string match = line.substr(space + 1);
        int rows = 0;
        const double start = now_ms();
        for (int i = 0; i < count; ++i) rows = run_once(s, match, whole_answer);
        answer = std::to_string(now_ms() - start);
        if (rows == 0) answer = "error: no rows for " + match;
      }
      std::fprintf(out, "%s\n", answer.c_str());
      std::fflush(out);
    }
    for (sqlite3_stmt* stmt : {s.floor, s.snippets, s.nodes}) sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
};

// --- the notebook ----------------------------------------------------------------------------

// Next to the program, in the build folder.
fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "bench_search_query_data"; }

// Makes the notebook at `path` afresh: `fill` writes on its locked connection (with the root's
// id), `then` runs with the lock let go; the log is then folded in, the notebook closed and marked
// complete.
void make_bundle(const fs::path& path, const std::string& what,
                 const std::function<void(const sqlite::Database&, const std::string&)>& fill,
                 const std::function<void(NotebookHandle&)>& then) {
  std::printf("making the notebook of %s in %s ...\n", what.c_str(), path.c_str());
  std::fflush(stdout);
  fs::remove_all(path);
  ValidatedBundleRegistry registry;
  NotebookHandle handle(registry);
  auto roots = notebook_state::open_or_create_notebook(handle, registry, path.string());
  must(roots.has_value(), roots ? "" : roots.error());
  auto with_db = [&](const auto& work) {
    auto active = handle.lock_active();
    auto guard = db::lock_connection(*active->database());
    must(guard.has_value(), "lock");
    work(**guard);
  };
  with_db([&](const sqlite::Database& db) { fill(db, roots->front().id); });
  then(handle);
  with_db([](const sqlite::Database& db) { must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)")); });
  notebook_state::record_shutdown(handle, {});
  std::FILE* done = std::fopen((path / "bench-complete").c_str(), "w");
  if (done) std::fclose(done);
}

// The notebook of a million pages: ten sections of 100,000 pages named
// "Page 0000123 w123 x26 y123 a3 b2" (the page's number, then its number modulo 1,000, 97,
// 1,009, 10 and 11), one index row per node, written by the real rebuild of the index. Each wN
// names 1,000 pages, each aN 100,000 and "page" every one.
constexpr std::uint64_t kPages = 1000000;

void make_pages_notebook(const fs::path& path) {
  make_bundle(
      path, std::to_string(kPages) + " pages",
      [](const sqlite::Database& db, const std::string& root) {
        must(db.exec("BEGIN IMMEDIATE"));
        must(
            db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                       "WITH RECURSIVE c(g) AS (SELECT 0 UNION ALL SELECT g + 1 FROM c WHERE g + 1 < 10) "
                       "SELECT printf('g0000000-0000-4000-8000-%012x', g), 'group', ?1, 'Section ' || g, "
                       "printf('%02x80', g + 16), 1000, 1000 FROM c",
                       root));
        must(db.execute(
            "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
            "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?1) "
            "SELECT printf('p0000000-0000-4000-8000-%012x', i), 'page', "
            "printf('g0000000-0000-4000-8000-%012x', i / 100000), "
            "printf('Page %07d w%d x%d y%d a%d b%d', i, i % 1000, i % 97, i % 1009, i % 10, i % 11), "
            "printf('%06x80', i % 100000 + 65536), 1000, 1000 FROM c",
            static_cast<std::int64_t>(kPages)));
        // Two tags: "Weekly" on the 1,000 pages of w123, "Archive" on the 10,000 whose number ends
        // in 07.
        must(
            db.exec("INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES "
                    "('t0000000-0000-4000-8000-000000000001', 'Weekly', 'weekly', 1000, 1000), "
                    "('t0000000-0000-4000-8000-000000000002', 'Archive', 'archive', 1000, 1000)"));
        must(db.execute(
            "INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) "
            "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?1) "
            "SELECT printf('i0000000-0000-4000-8000-%012x', i), CASE WHEN i % 1000 = 123 THEN "
            "'t0000000-0000-4000-8000-000000000001' ELSE 't0000000-0000-4000-8000-000000000002' END, 'node', "
            "printf('p0000000-0000-4000-8000-%012x', i), 1000 FROM c WHERE i % 1000 = 123 OR i % 100 = 7",
            static_cast<std::int64_t>(kPages)));
        must(db.exec("COMMIT"));
      },
      [](NotebookHandle& handle) {
        auto rebuilt = search_dispatch::rebuild_search_index(handle);
        must(rebuilt.has_value(), rebuilt ? "" : rebuilt.error());
      });
}

fs::path pages_notebook() {
  const fs::path path = data_dir() / ("pages-" + std::to_string(kPages) + "-tagged.quillstow");
  if (!fs::exists(path / "bench-complete")) make_pages_notebook(path);
  return path;
}

// --- the searches ----------------------------------------------------------------------------

struct Search {
  std::string name;  // what the page sends
  search::QueryNode tree;
  std::string floor_match;  // what a person would write after MATCH
};

search::QueryNode plain(std::string_view typed) {
  search::ParseOutcome parsed = search::plain::parse_plain(typed);
  must(parsed.query.has_value(), std::string(typed));
  return std::move(*parsed.query);
}

std::vector<Search> searches() {
  std::vector<Search> out;
  out.push_back({"rare word: w123 (plain, 1,000)", plain("w123"), "w123"});
  out.push_back({"common word: a3 (plain, 100,000)", plain("a3"), "a3"});
  out.push_back({"common word: a3 (advanced, 100,000)", search::leaf::Text{"a3", false}, "a3"});
  out.push_back({"phrase \"a3 b2\" (advanced, 9,091)", search::leaf::Phrase{{"a3", "b2"}}, "\"a3 b2\""});
  out.push_back({"phrase \"a3 b4\" (advanced, 9,091)", search::leaf::Phrase{{"a3", "b4"}}, "\"a3 b4\""});
  out.push_back({"tag: weekly (plain, 1,000)", plain("weekly"), "weekly"});
  out.push_back({"tag: archive (advanced, 10,000)", search::leaf::Tag{"archive"}, "archive"});
  out.push_back({"word: page (plain, 1,000,000)", plain("page"), "page"});
  return out;
}

std::string request(const search::QueryNode& tree) {
  json::Writer w;
  w.begin_object();
  w.key("req");
  w.begin_object();
  w.key("query");
  command_dto::serialize_search_ast(w, tree);
  w.key("limit");
  w.unsigned_integer(200);
  w.key("offset");
  w.unsigned_integer(0);
  w.end_object();
  w.end_object();
  return w.take();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The resident and peak memory of this process, in MiB.
std::pair<double, double> memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) / 1024;
  }
  return {rss, peak};
}

int run() {
  FloorProcess floor;
  fs::create_directories(data_dir());
  const fs::path notebook = pages_notebook();
  floor.open(notebook / "notebook.db");

  bench::CommandApp harness("qs-bench-search");
  const auto opened = harness.call("open_notebook", R"({"req":{"path":")" + notebook.string() + R"("}})");
  must(opened.ok, "open_notebook: " + opened.json);
  // The open-time check of the index runs in the background: wait for it to end.
  {
    auto& slot = harness.app->states().get<NotebookHandle>()->maintenance();
    for (;;) {
      {
        std::lock_guard lock(slot.mutex);
        if (!slot.running) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::ofstream answers;
  if (const char* path = std::getenv("QS_SEARCH_BENCH_ANSWERS"); path && *path) answers.open(path);

  std::printf(
      "the notebook of %llu pages, first page of 200: ours (search_query through the command channel) "
      "/ the floor (the bare ranked statement, ORDER BY the weighted score LIMIT 200), and / the "
      "answer's floor (that statement, then its 200 rows' snippets and node rows), ms, median of %d rounds\n",
      static_cast<unsigned long long>(kPages), kRounds);
  std::vector<double> ratios;
  // QS_SEARCH_BENCH_ONLY=<text> runs only the searches whose name holds the text.
  const char* only = std::getenv("QS_SEARCH_BENCH_ONLY");
  for (const Search& s : searches()) {
    if (only && *only && s.name.find(only) == std::string::npos) continue;
    const std::string args = request(s.tree);
    auto ours_once = [&] {
      const auto answer = harness.call("search_query", args);
      must(answer.ok, s.name + ": " + answer.json);
      return answer;
    };
    // Warm-up: the pages both read are in their caches before the clock runs.
    const auto first = ours_once();
    if (answers.is_open()) answers << s.name << '\t' << first.json << '\n';
    double t0 = now_ms();
    ours_once();
    const double once = std::max(0.01, now_ms() - t0);
    const int count = std::max(1, static_cast<int>(kRoundMs / once));
    const double floor_once = std::max(0.01, floor.run(1, s.floor_match));
    const int floor_count = std::max(1, static_cast<int>(kRoundMs / floor_once));
    const double answer_once = std::max(0.01, floor.answer(1, s.floor_match));
    const int answer_count = std::max(1, static_cast<int>(kRoundMs / answer_once));
    std::vector<double> ours_ms, floor_ms, answer_ms;
    for (int r = 0; r < kRounds; ++r) {
      t0 = now_ms();
      for (int i = 0; i < count; ++i) ours_once();
      ours_ms.push_back((now_ms() - t0) / count);
      floor_ms.push_back(floor.run(floor_count, s.floor_match) / floor_count);
      answer_ms.push_back(floor.answer(answer_count, s.floor_match) / answer_count);
    }
    const double ours = median(ours_ms), bare = median(floor_ms), answer = median(answer_ms);
    ratios.push_back(ours / bare);
    std::printf(
        "  %-40s ours %9.2f  floor %9.2f  ratio %5.2f  |  answer floor %9.2f (%4.2f x floor)  ratio %5.2f  "
        "|  memory %6.1f MiB (sqlite %.1f, hw %.1f)  (MATCH '%s')\n",
        s.name.c_str(), ours, bare, ours / bare, answer, answer / bare, ours / answer, memory_mib().first,
        sqlite3_memory_used() / 1048576.0, sqlite3_memory_highwater(0) / 1048576.0, s.floor_match.c_str());
    std::fflush(stdout);
  }
  const auto [rss, peak] = memory_mib();
  std::printf(
      "  largest ratio %.2f (target at most 1.5); memory after the searches %.1f MiB, peak %.1f MiB "
      "(target at most 64)\n",
      *std::max_element(ratios.begin(), ratios.end()), rss, peak);
  return 0;
}

}  // namespace

// Keeps this process, the floor's forked from it and every thread started after on the processor
// it runs on now; returns that processor, or -1 where it could not be kept.
int stay_on_this_processor() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

int main() {
  // As the program sets it at start, before any thread runs.
  (void)memory_policy::apply();
  if (const int cpu = stay_on_this_processor(); cpu >= 0) std::printf("both sides on processor %d\n", cpu);
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search_query: %s\n", e.what());
    return 1;
  }
}
