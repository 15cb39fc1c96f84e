// Ranked search on a notebook of a million pages as the search screen sends it: `search_query`
// through the command channel and the dispatcher (limit 200, offset 0), against the floor of the
// same answer: fixed SQL a person would write with the SQLite library to show the same 200 results
// (their items, snippets, scores, fields, pages and notebooks), run in a process of its own on the
// same file with the store's PRAGMAs. Each floor is written in the forms SQLite runs fastest (the
// snippets inside the ranked statement, or one scan after it); the fastest counts. Before any
// timing, both answers are made once and must be the same bytes (the floor's encoded as the reply
// is): a row whose two answers differ compares different work and fails the benchmark. After one
// warm-up, nine short rounds alternate ours and the floor (which goes first alternates too); each
// row prints both medians and the ratio, the median of the rounds' own ratios: a round's two sides
// ran within a fraction of a second of each other, on a processor whose speed changes over seconds.
// Then this process's memory after the searches. Then the same searches as the window calls them:
// the program in a process of its own (`qs_invoke`, after its setup with the audit trail written to
// files), each request a line of JSON text on a pipe answered before the next goes, against the
// floor again; its answers must be the same bytes too.
//
// Both sections time only once the open-time work of the notebook's opener (the App's, then the
// program's: the index check and any fill) has ended, and say so: that work would otherwise run
// beside the floor's timing in the one section and not in the other. Each row says how much
// processor time ours used while the floor was timed, and the program's section compares each
// floor's processor time with the App's section's, both taken in units of a fixed reference work
// timed in the floor's process at every round: the processors' speed changes over a run. Each
// section has a floor process of its own, forked at the start, so that its floor runs each row
// after the same searches in both.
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/memory_policy.hpp"
#include "command_app.hpp"
#include "dispatch/notebook_handle.hpp"
#include "dispatch/notebook_state.hpp"
#include "dispatch/search_dispatch.hpp"
#include "invoke_child.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"
#include "notebook/db.hpp"
#include "protocol/search_query_tree.hpp"
#include "protocol/search_reply.hpp"
#include "search/plain.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

// The answer's floor: what a person would write with the SQLite library to show the same first
// page of 200 results as the search screen shows them, each a fixed text. One statement gives the
// page's rows in their order (`kind`, `id`, and for a ranked row its field, weighted score, index
// row and, in the forms that make it there, its snippet); where it gives no snippet, the snippets of
// its rows come from one more statement (`kSnippetsSql`); then the node rows that place the hits
// on their page and notebook, in one statement (`kPlacesSql`). A row may be written in several
// forms (the snippets inside the ranked statement, or after it): the fastest counts.

// A row of the index as an item: a tag's row names its item in its id, any other row is its kind
// and id.
#define QS_FLOOR_KEY \
  "CASE s.source_kind WHEN 'tag' THEN s.source_id ELSE s.source_kind || ':' || s.source_id END"
// The field weights of the search screen.
#define QS_FLOOR_SCORE                                                                                    \
  "bm25(search_index_fts) * CASE s.field WHEN 'name' THEN 2.5 WHEN 'title' THEN 2.5 WHEN 'tag' THEN 2.0 " \
  "WHEN 'caption' THEN 1.5 ELSE 1.0 END"
#define QS_FLOOR_SNIPPET "snippet(search_index_fts, 3, '[', ']', '\u2026', 10)"
// The matching rows of ?1, each with its item's key, weighted score and row id (`SNIP` adds the
// snippet column).
#define QS_FLOOR_ROWS(SNIP)                                                                  \
  "SELECT " QS_FLOOR_KEY " AS key, s.field AS field, " QS_FLOOR_SCORE                        \
  " AS score, "                                                                              \
  "search_index_fts.rowid AS rid" SNIP                                                       \
  " FROM search_index_fts CROSS JOIN search_index s ON s.id = search_index_fts.rowid WHERE " \
  "search_index_fts MATCH ?1"
#define QS_FLOOR_WITH_SNIPPET ", " QS_FLOOR_SNIPPET " AS snip"
// The search ranks at most 5,000 items, each by its best row (the first read of equal ones): a
// lone word or phrase the items it meets first in the rows' order, a union of the plain mode's
// words the items of the smallest keys. `OUTER` hands the snippet column on.
#define QS_FLOOR_FIRST_MET(OUTER, SNIP) \
  "WITH r AS MATERIALIZED (" QS_FLOOR_ROWS(SNIP) "), m AS (SELECT DISTINCT key FROM r LIMIT 5000) "     \
  "SELECT key, field, min(score) AS score, rid" OUTER " FROM r WHERE key IN m GROUP BY key "             \
  "ORDER BY score, key LIMIT 200"
#define QS_FLOOR_SMALLEST(OUTER, SNIP)                                                            \
  "WITH r AS MATERIALIZED (" QS_FLOOR_ROWS(SNIP) ") SELECT key, field, score, rid" OUTER          \
                                                 " FROM (SELECT "                                 \
                                                 "key, field, min(score) AS score, rid" OUTER     \
                                                 " FROM r GROUP BY key ORDER BY key LIMIT 5000) " \
                                                 "ORDER BY score, key LIMIT 200"

// The same without keeping the rows: read twice (first met), or each handed to the grouping as it
// is read (smallest keys; "LIMIT -1" keeps the rows' statement apart, whose bm25() the grouping
// could not run).
#define QS_FLOOR_FIRST_MET_TWICE \
  "SELECT key, field, min(score) AS score, rid FROM (" QS_FLOOR_ROWS("") " LIMIT -1) WHERE key IN "     \
  "(SELECT DISTINCT key FROM (" QS_FLOOR_ROWS("") " LIMIT -1) LIMIT 5000) GROUP BY key "                \
  "ORDER BY score, key LIMIT 200"
#define QS_FLOOR_SMALLEST_STREAMED                                                                        \
  "SELECT key, field, score, rid FROM (SELECT key, field, min(score) AS score, rid FROM (" QS_FLOOR_ROWS( \
      "") " LIMIT -1) GROUP BY key ORDER BY key LIMIT 5000) ORDER BY score, key LIMIT 200"

constexpr std::string_view kFirstMetSplit = QS_FLOOR_FIRST_MET("", "");
constexpr std::string_view kFirstMetTwice = QS_FLOOR_FIRST_MET_TWICE;
constexpr std::string_view kSmallestStreamed = QS_FLOOR_SMALLEST_STREAMED;
constexpr std::string_view kFirstMetInline = QS_FLOOR_FIRST_MET(", snip", QS_FLOOR_WITH_SNIPPET);
constexpr std::string_view kSmallestSplit = QS_FLOOR_SMALLEST("", "");
constexpr std::string_view kSmallestInline = QS_FLOOR_SMALLEST(", snip", QS_FLOOR_WITH_SNIPPET);
// The items of the tag named ?1 (folded), in key order.
constexpr std::string_view kTagItems =
    "SELECT source_kind || ':' || source_id FROM item_tags WHERE tag_id IN (SELECT id FROM tags WHERE "
    "name_folded = ?1) ORDER BY source_kind, source_id LIMIT 200";
// The nodes of kind ?1, in key order.
constexpr std::string_view kKindNodes =
    "SELECT 'node:' || id FROM nodes WHERE kind = ?1 ORDER BY id LIMIT 200";
// The same in the order of the ids' own index, the kind asked of each row ("+" keeps the planner off
// the kind's index): fast where most nodes are of the kind, as here.
constexpr std::string_view kKindNodesById =
    "SELECT 'node:' || id FROM nodes WHERE +kind = ?1 ORDER BY id LIMIT 200";

#undef QS_FLOOR_SMALLEST_STREAMED
#undef QS_FLOOR_FIRST_MET_TWICE
#undef QS_FLOOR_SMALLEST
#undef QS_FLOOR_FIRST_MET
#undef QS_FLOOR_WITH_SNIPPET
#undef QS_FLOOR_ROWS
#undef QS_FLOOR_SNIPPET
#undef QS_FLOOR_SCORE
#undef QS_FLOOR_KEY

// The snippets of the ranked rows (?2 their ids as a JSON list, ?3 and ?4 the least and the
// greatest): one scan of the match bounded by the rows' ids.
constexpr std::string_view kSnippetsSql =
    "SELECT search_index_fts.rowid, snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM "
    "search_index_fts "
    "WHERE search_index_fts MATCH ?1 AND search_index_fts.rowid BETWEEN ?3 AND ?4 "
    "AND +search_index_fts.rowid IN (SELECT value FROM json_each(?2))";
// The hits' node rows and those of the nodes above them up to their notebook (?1 the hits' node
// ids as a JSON list): a page is its own page, the notebook is the first notebook up the tree.
constexpr std::string_view kPlacesSql =
    "WITH RECURSIVE up(id, parent_id, kind) AS (SELECT id, parent_id, kind FROM nodes WHERE id IN "
    "(SELECT value FROM json_each(?1)) UNION SELECT n.id, n.parent_id, n.kind FROM up JOIN nodes n ON "
    "n.id = up.parent_id WHERE up.kind <> 'notebook') SELECT id, parent_id, kind FROM up";

// The store's own settings of a connection.
constexpr const char* kStorePragmas =
    "PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; PRAGMA synchronous=NORMAL; "
    "PRAGMA busy_timeout=5000; PRAGMA cache_size=-16384; PRAGMA journal_mode=WAL;";

constexpr int kRounds = 9;
// Ours against the floor of its answer.
constexpr double kGoal = 1.25;
// A round repeats a search until it has run this long, and counts the mean.
constexpr double kRoundMs = 100;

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

// The processor time this process has used, in milliseconds: on a loaded machine the time the
// other programs take from the one processor both sides share is not counted against either.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A side's time for one run: wall clock and processor time, in milliseconds.
struct Took {
  double wall = 0, cpu = 0;
};

// Every form of a floor's statement, by number.
constexpr std::string_view kForms[] = {kFirstMetSplit, kFirstMetInline, kFirstMetTwice,
                                       kSmallestSplit, kSmallestInline, kSmallestStreamed,
                                       kTagItems,      kKindNodes,      kKindNodesById};
enum Form : std::size_t {
  FirstMetSplit,
  FirstMetInline,
  FirstMetTwice,
  SmallestSplit,
  SmallestInline,
  SmallestStreamed,
  TagItems,
  KindNodes,
  KindNodesById
};

// --- the floor, in a process of its own ----------------------------------------------------------

// One answer as the floor reads it: its rows' items, places, fields, scores and snippets.
struct FloorAnswer {
  command_dto::SearchQueryReply reply;
  std::vector<std::int64_t> rowids;  // of the ranked rows, in the reply's order
};

// The floor's statements of one form on its connection: the form's list, then (unless it made
// them) the snippets of its ranked rows, then the places of its hits.
class FloorStatements {
 public:
  FloorStatements(sqlite3* db, std::string_view list) : db_(db) {
    prepare(list, &list_);
    prepare(kSnippetsSql, &snippets_);
    prepare(kPlacesSql, &places_);
  }
  ~FloorStatements() {
    for (sqlite3_stmt* s : {list_, snippets_, places_}) sqlite3_finalize(s);
  }
  FloorStatements(const FloorStatements&) = delete;
  FloorStatements& operator=(const FloorStatements&) = delete;

  // The answer for `param` (the MATCH text, the folded tag name or the kind), as the search
  // screen receives it.
  void run(const std::string& param, FloorAnswer& out) {
    out.reply.hits.clear();
    out.rowids.clear();
    bind(list_, 1, param);
    const int columns = sqlite3_column_count(list_);
    const bool ranked = columns >= 4, inline_snippets = columns >= 5;
    std::string node_ids = "[";
    int rc;
    while ((rc = sqlite3_step(list_)) == SQLITE_ROW) {
      command_dto::SearchHit& hit = out.reply.hits.emplace_back();
      const std::string_view key = text(list_, 0);
      const std::size_t colon = key.find(':');
      hit.item_kind = key.substr(0, colon);
      hit.item_id = key.substr(colon + 1);
      if (hit.item_kind == "node") {
        if (node_ids.size() > 1) node_ids += ',';
        json::append_quoted(node_ids, hit.item_id);
      }
      if (!ranked) continue;
      hit.matched_field = std::string(text(list_, 1));
      hit.score = sqlite3_column_double(list_, 2);
      out.rowids.push_back(sqlite3_column_int64(list_, 3));
      if (inline_snippets && sqlite3_column_type(list_, 4) != SQLITE_NULL)
        hit.snippet = std::string(text(list_, 4));
    }
    sqlite3_reset(list_);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    node_ids += ']';
    if (ranked && !inline_snippets && !out.rowids.empty()) add_snippets(param, out);
    place(node_ids, out.reply.hits);
    out.reply.returned = static_cast<std::uint32_t>(out.reply.hits.size());
  }

 private:
  void add_snippets(const std::string& match, FloorAnswer& out) {
    std::string rowids = "[";
    for (const std::int64_t id : out.rowids) {
      if (rowids.size() > 1) rowids += ',';
      rowids += std::to_string(id);
    }
    rowids += ']';
    const auto [least, greatest] = std::minmax_element(out.rowids.begin(), out.rowids.end());
    bind(snippets_, 1, match);
    bind(snippets_, 2, rowids);
    sqlite3_bind_int64(snippets_, 3, *least);
    sqlite3_bind_int64(snippets_, 4, *greatest);
    std::unordered_map<std::int64_t, std::string> made;
    while (sqlite3_step(snippets_) == SQLITE_ROW)
      if (sqlite3_column_type(snippets_, 1) != SQLITE_NULL)
        made.emplace(sqlite3_column_int64(snippets_, 0), std::string(text(snippets_, 1)));
    sqlite3_reset(snippets_);
    for (std::size_t i = 0; i < out.rowids.size(); ++i)
      if (auto it = made.find(out.rowids[i]); it != made.end())
        out.reply.hits[i].snippet = std::move(it->second);
  }

  // A node hit's page is itself when it is a page; its notebook the first notebook up the tree.
  void place(const std::string& node_ids, std::vector<command_dto::SearchHit>& hits) {
    struct Link {
      std::optional<std::string> parent;
      std::string kind;
    };
    std::unordered_map<std::string, Link> links;
    bind(places_, 1, node_ids);
    while (sqlite3_step(places_) == SQLITE_ROW) {
      Link link;
      if (sqlite3_column_type(places_, 1) != SQLITE_NULL) link.parent = std::string(text(places_, 1));
      link.kind = text(places_, 2);
      links.emplace(std::string(text(places_, 0)), std::move(link));
    }
    sqlite3_reset(places_);
    for (command_dto::SearchHit& hit : hits) {
      if (hit.item_kind != "node") continue;
      auto it = links.find(hit.item_id);
      if (it == links.end()) continue;
      if (it->second.kind == "page") hit.page_id = hit.item_id;
      for (int steps = 0; it != links.end() && steps < 64; ++steps) {
        if (it->second.kind == "notebook") {
          hit.notebook_id = it->first;
          break;
        }
        if (!it->second.parent) break;
        it = links.find(*it->second.parent);
      }
    }
  }

  void prepare(std::string_view sql, sqlite3_stmt** stmt) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
  }
  static void bind(sqlite3_stmt* stmt, int at, const std::string& text) {
    sqlite3_bind_text(stmt, at, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  static std::string_view text(sqlite3_stmt* stmt, int at) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, at));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)))
             : std::string_view();
  }

  sqlite3* db_;
  sqlite3_stmt* list_ = nullptr;
  sqlite3_stmt* snippets_ = nullptr;
  sqlite3_stmt* places_ = nullptr;
};

std::string read_line(std::FILE* in) {
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, in)) {
    line += buf;
    if (line.back() == '\n') {
      line.pop_back();
      return line;
    }
  }
  throw std::runtime_error("end of input");
}

// Work of fixed size on the floor's connection that reads no page of the notebook: SQLite's own
// engine counting, whose processor time tells the speed the processor runs at just then.
constexpr std::string_view kReferenceSql =
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000) SELECT sum(i) FROM c";

// Forked before anything else starts (no thread, no connection yet): reads "open <path>",
// "time <form> <count> <param>" (the milliseconds `count` runs of the form took in all),
// "reference" (the processor time of `kReferenceSql`, in milliseconds) and "answer <form> <param>"
// (its answer as the reply's JSON) lines, each answered with one line.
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
  // The total time of `count` runs of the form `form`.
  Took time(std::size_t form, int count, const std::string& param) {
    const std::string took = ask("time " + std::to_string(form) + " " + std::to_string(count) + " " + param);
    const std::size_t space = took.find(' ');
    return {std::stod(took.substr(0, space)), std::stod(took.substr(space + 1))};
  }
  // The processor time of the fixed reference work, in milliseconds.
  double reference() { return std::stod(ask("reference")); }
  // The answer of the form `form`, as the reply's JSON.
  std::string answer(std::size_t form, const std::string& param) {
    return ask("answer " + std::to_string(form) + " " + param);
  }

 private:
  std::string ask(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    std::string answer = read_line(in_);
    must(!answer.starts_with("error"), answer);
    return answer;
  }

  static void serve(int in_fd, int out_fd) {
    std::FILE* in = ::fdopen(in_fd, "r");
    std::FILE* out = ::fdopen(out_fd, "w");
    sqlite3* db = nullptr;
    std::vector<std::unique_ptr<FloorStatements>> forms;
    for (;;) {
      std::string line;
      try {
        line = read_line(in);
      } catch (const std::exception&) {
        break;
      }
      std::string answer = "error: unknown request";
      try {
        if (line.starts_with("open ")) {
          const std::string path = line.substr(5);
          if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
              sqlite3_exec(db, kStorePragmas, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
          for (std::string_view form : kForms) forms.push_back(std::make_unique<FloorStatements>(db, form));
          answer = "ok";
        } else if (line == "reference") {
          sqlite3_stmt* stmt = nullptr;
          if (sqlite3_prepare_v2(db, kReferenceSql.data(), static_cast<int>(kReferenceSql.size()), &stmt,
                                 nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
          const double start = cpu_ms();
          while (sqlite3_step(stmt) == SQLITE_ROW) {
          }
          answer = std::to_string(cpu_ms() - start);
          sqlite3_finalize(stmt);
        } else if (line.starts_with("time ") || line.starts_with("answer ")) {
          const bool timing = line.starts_with("time ");
          std::size_t at = line.find(' ') + 1;
          auto word = [&] {
            const std::size_t space = line.find(' ', at);
            std::string w = line.substr(at, space - at);
            at = space + 1;
            return w;
          };
          const std::size_t form = std::stoul(word());
          const int count = timing ? std::stoi(word()) : 1;
          const std::string param = line.substr(at);
          FloorAnswer got;
          const double start = now_ms(), start_cpu = cpu_ms();
          for (int i = 0; i < count; ++i) forms.at(form)->run(param, got);
          const std::string took =
              std::to_string(now_ms() - start) + " " + std::to_string(cpu_ms() - start_cpu);
          if (got.reply.hits.empty())
            answer = "error: no rows for " + param;
          else
            answer = timing ? took : json::encode(command_dto::search_query_reply(), got.reply);
        }
      } catch (const std::exception& e) {
        answer = std::string("error: ") + e.what();
      }
      std::fprintf(out, "%s\n", answer.c_str());
      std::fflush(out);
    }
    forms.clear();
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

// Made in a process of its own, forked while this one runs no thread yet: the memory the making
// takes (the index rebuilt over a million rows) stays out of the memory counted after the searches.
fs::path pages_notebook() {
  const fs::path path = data_dir() / ("pages-" + std::to_string(kPages) + "-tagged.quillstow");
  if (fs::exists(path / "bench-complete")) return path;
  std::fflush(nullptr);
  const pid_t maker = ::fork();
  must(maker >= 0, "fork");
  if (maker == 0) {
    int code = 0;
    try {
      make_pages_notebook(path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_search_query: making the notebook: %s\n", e.what());
      code = 1;
    }
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int status = 0;
  must(::waitpid(maker, &status, 0) == maker && WIFEXITED(status) && WEXITSTATUS(status) == 0,
       "the notebook could not be made");
  return path;
}

// --- the searches ----------------------------------------------------------------------------

struct Search {
  std::string name;  // what the page sends
  search::QueryNode tree;
  std::vector<Form> forms;  // the floor's forms that give this answer
  std::string param;        // what the floor binds: the MATCH text, the folded tag name or the kind
};

search::QueryNode plain(std::string_view typed) {
  search::ParseOutcome parsed = search::plain::parse_plain(typed);
  must(parsed.query.has_value(), std::string(typed));
  return std::move(*parsed.query);
}

// Up to 5,000 matching items every form gives the same answer; past them a lone word or phrase
// ranks the first met, a union of the plain mode's words the smallest keys.
const std::vector<Form> kAnyRanked{FirstMetSplit, FirstMetInline, FirstMetTwice,
                                   SmallestSplit, SmallestInline, SmallestStreamed};
const std::vector<Form> kFirstMet{FirstMetSplit, FirstMetInline, FirstMetTwice};
const std::vector<Form> kSmallest{SmallestSplit, SmallestInline, SmallestStreamed};

std::vector<Search> searches() {
  std::vector<Search> out;
  out.push_back({"rare word: w123 (plain, 1,000)", plain("w123"), kAnyRanked, "w123"});
  out.push_back({"common word: a3 (plain, 100,000)", plain("a3"), kSmallest, "a3"});
  out.push_back({"common word: a3 (advanced, 100,000)", search::leaf::Text{"a3", false}, kFirstMet, "a3"});
  out.push_back(
      {"phrase \"a3 b2\" (advanced, 9,091)", search::leaf::Phrase{{"a3", "b2"}}, kFirstMet, "\"a3 b2\""});
  out.push_back(
      {"phrase \"a3 b4\" (advanced, 9,091)", search::leaf::Phrase{{"a3", "b4"}}, kFirstMet, "\"a3 b4\""});
  // The plain mode's `weekly OR tag:weekly`: the tag's items are the pages its rows rank.
  out.push_back({"tag: weekly (plain, 1,000)", plain("weekly"), kAnyRanked, "weekly"});
  out.push_back({"tag: archive (advanced, 10,000)", search::leaf::Tag{"archive"}, {TagItems}, "archive"});
  // The plain mode reads "page" as the kind: the pages in key order.
  out.push_back({"word: page (plain, 1,000,000)", plain("page"), {KindNodes, KindNodesById}, "page"});
  return out;
}

constexpr std::string_view form_name(Form f) {
  switch (f) {
    case FirstMetSplit:
      return "first met, snippets after";
    case FirstMetInline:
      return "first met, snippets inside";
    case FirstMetTwice:
      return "first met, rows read twice";
    case SmallestSplit:
      return "smallest keys, snippets after";
    case SmallestInline:
      return "smallest keys, snippets inside";
    case SmallestStreamed:
      return "smallest keys, rows streamed";
    case TagItems:
      return "the tag's items";
    case KindNodes:
      return "the kind's nodes";
    case KindNodesById:
      return "the kind's nodes in id order";
  }
  return "";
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

// The machine's load, as `uptime` gives it.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return "load " + one + " " + five + " " + fifteen;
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
  // A floor for each section, both forked now (before any thread): each section's floor then
  // meets its rows with the same history, the rows before them in that section, rather than the
  // program's section timing a floor that has run every search of the App's section already.
  FloorProcess app_floor, program_floor;
  FloorProcess* floor = &app_floor;
  fs::create_directories(data_dir());
  const fs::path notebook = pages_notebook();
  app_floor.open(notebook / "notebook.db");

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
  std::printf("the App's open-time work (the index check and any fill) has ended: the timing starts\n");

  std::ofstream answers;
  if (const char* path = std::getenv("QS_SEARCH_BENCH_ANSWERS"); path && *path) answers.open(path);

  std::printf(
      "the notebook of %llu pages, first page of 200: ours (search_query through the command channel) / the "
      "floor (the same answer by fixed SQL: the page's rows, their snippets, the node rows that place them; "
      "its fastest form), ms, median of %d rounds (the ratio: the median of the rounds' own ratios)\n",
      static_cast<unsigned long long>(kPages), kRounds);
  std::vector<double> ratios, cpu_ratios;
  int unequal = 0;
  // What shows that both sections time the floor under the same conditions: the processor time
  // ours used while the floor was timed (its share of the floor's own, the largest of a section's
  // rows), and each row's floor in the App's section (its processor time in units of a fixed
  // reference work's, which the processor's changing speed leaves alone), against which the
  // program's section prints its floor's.
  double beside_app = 0, beside_program = 0;
  std::unordered_map<std::string, double> app_floor_in_reference;
  std::vector<double> floor_drift;
  // QS_SEARCH_BENCH_ONLY=<text> runs only the searches whose name holds the text.
  const char* only = std::getenv("QS_SEARCH_BENCH_ONLY");
  // One row: ours (`ours_once` answers the reply's JSON; `ours_cpu` is the processor time ours has
  // used so far) against the floor's forms that give the same answer. `program` is true in the
  // section through the program.
  auto row = [&](const Search& s, const std::string& label, const std::function<std::string()>& ours_once,
                 const std::function<double()>& ours_cpu_ms, bool program) {
    // Warm-up: the pages both read are in their caches before the clock runs. Both answers must be
    // the same, or the row compares different work.
    const std::string first = ours_once();
    if (answers.is_open()) answers << label << '\t' << first << '\n';
    std::vector<Form> forms;
    for (const Form f : s.forms) {
      const std::string theirs = floor->answer(f, s.param);
      if (theirs == first) {
        forms.push_back(f);
        continue;
      }
      std::size_t at = 0;
      while (at < theirs.size() && at < first.size() && theirs[at] == first[at]) ++at;
      const std::size_t from = at > 80 ? at - 80 : 0;
      std::printf(
          "  FAIL %s: the floor (%s) answers differently from byte %zu:\n    ours  %.200s\n    floor "
          "%.200s\n",
          label.c_str(), std::string(form_name(f)).c_str(), at, first.c_str() + from,
          theirs.c_str() + std::min(from, theirs.size()));
      ++unequal;
    }
    if (forms.empty()) return;
    double t0 = now_ms();
    ours_once();
    const double once = std::max(0.01, now_ms() - t0);
    const int count = std::max(1, static_cast<int>(kRoundMs / once));
    std::vector<int> floor_counts;
    for (const Form f : forms)
      floor_counts.push_back(
          std::max(1, static_cast<int>(kRoundMs / std::max(0.01, floor->time(f, 1, s.param).wall))));
    std::vector<double> ours_ms, ours_cpu;
    std::vector<std::vector<double>> floor_ms(forms.size()), floor_cpu(forms.size());
    // Ours' processor time while the floor ran, and the floor's own: ours waits for its next
    // request then, and what it still used (a background task, a thread's late wake-up) would run
    // beside the floor on the one processor.
    double beside = 0, floor_total = 0;
    // The processor's speed at each round, by the reference work's time in the floor's process.
    std::vector<double> reference;
    for (int r = 0; r < kRounds; ++r) {
      const auto ours_round = [&] {
        const double w0 = now_ms(), c0 = ours_cpu_ms();
        for (int i = 0; i < count; ++i) ours_once();
        ours_ms.push_back((now_ms() - w0) / count);
        ours_cpu.push_back((ours_cpu_ms() - c0) / count);
      };
      if (r % 2 == 0) ours_round();
      for (std::size_t f = 0; f < forms.size(); ++f) {
        const double b0 = ours_cpu_ms();
        const Took took = floor->time(forms[f], floor_counts[f], s.param);
        beside += ours_cpu_ms() - b0;
        floor_total += took.cpu;
        floor_ms[f].push_back(took.wall / floor_counts[f]);
        floor_cpu[f].push_back(took.cpu / floor_counts[f]);
      }
      if (r % 2 == 1) ours_round();
      reference.push_back(floor->reference());
    }
    const double ours = median(ours_ms), ours_c = median(ours_cpu);
    std::size_t best = 0;
    for (std::size_t f = 1; f < forms.size(); ++f)
      if (median(floor_cpu[f]) < median(floor_cpu[best])) best = f;
    const double bare = median(floor_ms[best]), bare_c = median(floor_cpu[best]);
    std::vector<double> round_ratios, round_cpu_ratios;
    for (int r = 0; r < kRounds; ++r) {
      round_ratios.push_back(ours_ms[r] / floor_ms[best][r]);
      round_cpu_ratios.push_back(ours_cpu[r] / floor_cpu[best][r]);
    }
    const double ratio = median(round_ratios), cpu_ratio = median(round_cpu_ratios);
    ratios.push_back(ratio);
    cpu_ratios.push_back(cpu_ratio);
    const double beside_share = floor_total > 0 ? beside / floor_total : 0;
    double& largest_beside = program ? beside_program : beside_app;
    largest_beside = std::max(largest_beside, beside_share);
    // The floor's processor time in units of the reference work's: the same in both sections when
    // the floor runs under the same conditions, whatever the processor's speed.
    const double in_reference = bare_c / median(reference);
    std::string drift;
    if (!program) {
      app_floor_in_reference[s.name] = in_reference;
    } else if (auto it = app_floor_in_reference.find(s.name); it != app_floor_in_reference.end()) {
      floor_drift.push_back(in_reference / it->second);
      char text[160];
      std::snprintf(
          text, sizeof text,
          "; the floor's processor time %.2fx that beside the App, at the processor's speed of each",
          in_reference / it->second);
      drift = text;
    }
    std::printf(
        "  %-44s ours %8.2f  floor %8.2f  ratio %5.2f%-7s | processor time: ours %8.2f  floor %8.2f  ratio "
        "%5.2f%-7s "
        "(floor: %s; answers equal; ours used %.1f%% of the floor's processor time beside it%s; memory %.1f "
        "MiB; %s)\n",
        label.c_str(), ours, bare, ratio, ratio > kGoal ? " MISSED" : "", ours_c, bare_c, cpu_ratio,
        cpu_ratio > kGoal ? " MISSED" : "", std::string(form_name(forms[best])).c_str(), 100 * beside_share,
        drift.c_str(), memory_mib().first, load().c_str());
    std::fflush(stdout);
  };
  for (const Search& s : searches()) {
    if (only && *only && s.name.find(only) == std::string::npos) continue;
    const std::string args = request(s.tree);
    row(
        s, s.name,
        [&] {
          auto answer = harness.call("search_query", args);
          must(answer.ok, s.name + ": " + answer.json);
          return std::move(answer.json);
        },
        cpu_ms, false);
  }
  const auto [rss, peak] = memory_mib();

  // The same searches as the window calls them: the program, in a process of its own, opens the
  // notebook the App has let go; its processor time is the program's and this process's together.
  harness.on_loop([&] { notebook_state::record_shutdown(*harness.app->states().get<NotebookHandle>(), {}); });
  {
    program_floor.open(notebook / "notebook.db");
    floor = &program_floor;
    bench::InvokeChild program(harness.dir / "program-data");
    bench::InvokeChild::ok_json(
        program.call("open_notebook", R"({"req":{"path":")" + notebook.string() + R"("}})"));
    // Its open-time work (the index check and any fill) runs in its background as in the App's:
    // the floor is timed beside the program only once it has ended, as in the section above.
    program.wait_open_work();
    std::printf("the program's open-time work (the index check and any fill) has ended: the timing starts\n");
    std::vector<double> bare;
    for (int i = 0; i < 200; ++i) {
      const double t0 = now_ms();
      program.bare();
      bare.push_back(now_ms() - t0);
    }
    std::printf(
        "through the program as the window calls it (qs_invoke: a line of JSON on a pipe, the audit trail in "
        "files; a line the program answers without the dispatcher takes %.3f ms):\n",
        median(bare));
    for (const Search& s : searches()) {
      if (only && *only && s.name.find(only) == std::string::npos) continue;
      const std::string args = request(s.tree);
      row(
          s, s.name + " (program)",
          [&] { return bench::InvokeChild::ok_json(program.call("search_query", args)); },
          [&] { return cpu_ms() + program.cpu_ms(); }, true);
    }
  }
  const double largest = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  const double largest_cpu = cpu_ratios.empty() ? 0 : *std::max_element(cpu_ratios.begin(), cpu_ratios.end());
  std::printf(
      "  largest ratio %.2f, of processor time %.2f (goal at most %.2f)%s; memory after the searches %.1f "
      "MiB, peak "
      "%.1f MiB (goal at most 64)%s\n",
      largest, largest_cpu, kGoal, largest > kGoal || largest_cpu > kGoal ? " MISSED" : "", rss, peak,
      rss > 64 ? " MISSED" : "");
  // The floor's conditions in the two sections: alone on its processor in both (ours idle beside it),
  // and the same work taking the same time unless the processor's own speed changed between them.
  std::printf(
      "  the floor beside the App and beside the program: ours used at most %.1f%% and %.1f%% of the floor's "
      "processor time while it ran (both timed once the open-time work had ended)",
      100 * beside_app, 100 * beside_program);
  if (!floor_drift.empty())
    std::printf(
        "; the floor's processor time beside the program %.2f-%.2fx that beside the App, each at the "
        "processor's speed of its row (a fixed reference work's time)",
        *std::min_element(floor_drift.begin(), floor_drift.end()),
        *std::max_element(floor_drift.begin(), floor_drift.end()));
  std::printf("\n");
  if (unequal > 0) {
    std::printf("FAIL: %d floor answer(s) differ from ours: those rows compare different work\n", unequal);
    return 1;
  }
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
