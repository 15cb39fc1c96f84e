// Ranked search as the search screen sends it (limit 200, offset 0, warm cache) over generated
// notebooks whose index holds about 100,000, 250,000, 500,000 and 1,000,000 rows, against the
// same SQL run bare through the SQLite C API: the membership statement, the ranking statement
// with its per-row key lookups, and the per-hit snippet, page, notebook and cell statements,
// each prepared once and stepped with nothing done in between. Also printed, not gated: the lone
// ranking statement and two floors, bm25 of the matching rows alone and the kind and id of every
// matching row (what ordering items by their best row must read, whatever else it skips). The
// bare ranking statement maps rows to keys in SQL, as the ranked path once did; ours now maps
// them in a registered function, so "bare" is the older form run bare.
//
// The notebooks are made once through our own backfill from generated source tables (nodes,
// notes, pictures with captions, calendars, tables with hidden ones among them, tags, text
// metadata; words drawn from a seeded 50,000-word vocabulary with Zipf frequencies) and kept in
// the build folder (bench_search_query_data/); delete that folder to make them again.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/notebook_state.hpp"
#include "dispatch/search_dispatch.hpp"
#include "dispatch/search_dispatch_query.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"
#include "search/backfill.hpp"
#include "search/membership_tree.hpp"
#include "search/plain.hpp"
#include "search/query_run.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

constexpr int kVocabulary = 50000;
constexpr std::uint32_t kLimit = 200;
const std::vector<std::uint64_t> kAllSizes = {100000, 250000, 500000, 1000000};

// QS_SEARCH_BENCH_SIZES (index rows, comma-separated) makes and runs only those notebooks, so one
// question about one size does not build all four.
std::vector<std::uint64_t> chosen_sizes() {
  const char* env = std::getenv("QS_SEARCH_BENCH_SIZES");
  if (!env || !*env) return kAllSizes;
  std::vector<std::uint64_t> out;
  for (const char* p = env; *p;) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p) break;
    if (v > 0) out.push_back(v);
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return out.empty() ? kAllSizes : out;
}
const std::vector<std::uint64_t> kSizes = chosen_sizes();

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

// --- generated text --------------------------------------------------------------------------

class Words {
 public:
  explicit Words(std::uint64_t seed) : rng_(seed) {
    std::mt19937_64 gen(20261213);
    std::set<std::string> seen;
    std::uniform_int_distribution<int> len(3, 9), letter(0, 25);
    while (static_cast<int>(words_.size()) < kVocabulary) {
      std::string w;
      for (int i = len(gen); i > 0; --i) w += static_cast<char>('a' + letter(gen));
      if (seen.insert(w).second) words_.push_back(w);
    }
    // Zipf: the word of rank r (from 1) is drawn with weight 1 / r.
    double sum = 0;
    for (int r = 1; r <= kVocabulary; ++r) cumulative_.push_back(sum += 1.0 / r);
  }
  const std::string& pick() {
    const double u = std::uniform_real_distribution<double>(0, cumulative_.back())(rng_);
    const auto i = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return words_[static_cast<std::size_t>(i)];
  }
  std::string text(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += pick();
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

std::string id(char kind, std::uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%07x-0000-4000-8000-%012llx", kind, 0u,
                static_cast<unsigned long long>(n));
  return buf;
}

// Fills the source tables of an open notebook: per unit of about 100 index rows, 7 pages and a
// group (8 names), 10 notes (title and body), 6 pictures (caption and alt), a calendar of 5
// events (title and body), a table of 3 columns and 9 rows (every fifth table hidden), 10 tagged
// items and 10 text metadata entries (notes among them, tagged and described as instances).
void generate_sources(const sqlite::Database& db, const std::string& root, std::uint64_t units,
                      Words& words) {
  must(db.exec("BEGIN IMMEDIATE"));
  auto prep = [&](const char* sql) {
    auto s = db.prepare(sql);
    must(s.has_value(), sql);
    return std::move(*s);
  };
  auto node = prep(
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?1, 1000, 1000)");
  auto instance = prep(
      "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
      "schema_version, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 10, 10, ?5, 1, 1000, 1000)");
  auto doc = prep(
      "INSERT INTO rich_text_instances(instance_id, data, schema_version, created_at, updated_at) "
      "VALUES (?1, ?2, 1, 1000, 1000)");
  auto dataset = prep(
      "INSERT INTO datasets(id, instance_id, source_kind, schema_version, created_at, updated_at) "
      "VALUES (?1, ?2, 'csv', 1, 1000, 1000)");
  auto column = prep(
      "INSERT INTO dataset_columns(id, dataset_id, col_key, name, position, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1000, 1000)");
  auto row = prep(
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 1000, 1000)");
  auto event = prep(
      "INSERT INTO calendar_events(id, instance_id, summary, location, description, start_utc, end_utc, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 1000, 1000)");
  auto tag =
      prep("INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES (?1, ?2, ?2, 1000, 1000)");
  auto item_tag = prep(
      "INSERT OR IGNORE INTO item_tags(id, tag_id, source_kind, source_id, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 1000)");
  auto meta = prep(
      "INSERT INTO item_meta(id, source_kind, source_id, key, value_text, value_folded, created_at, "
      "updated_at) VALUES (?1, 'instance', ?2, 'place', ?3, ?3, 1000, 1000)");
  auto run = [](sqlite::Statement& s, const auto&... args) {
    s.reset();
    must(s.bind_all(args...));
    must(s.run());
  };
  const std::string blob(64, 'a');
  must(db.execute(
      "INSERT OR IGNORE INTO blobs(hash, size_bytes, created_at, updated_at) VALUES (?1, 1, 1000, 1000)",
      blob));
  constexpr int kTags = 300;
  std::vector<std::string> tags;
  std::set<std::string> tag_names;
  for (int i = 0; tags.size() < kTags; ++i) {
    const std::string name = words.pick();
    if (!tag_names.insert(name).second) continue;
    tags.push_back(id('t', static_cast<std::uint64_t>(i)));
    run(tag, tags.back(), name);
  }
  std::geometric_distribution<int> tag_rank(0.05);
  std::mt19937_64 tag_rng(7);
  auto some_tag = [&] { return tags[static_cast<std::size_t>(std::min(tag_rank(tag_rng), kTags - 1))]; };

  std::uint64_t n = 0;
  for (std::uint64_t u = 0; u < units; ++u) {
    const std::string group = id('g', u);
    run(node, group, "group", root, words.text(2));
    std::vector<std::string> pages;
    for (int p = 0; p < 7; ++p) {
      pages.push_back(id('p', u * 7 + p));
      run(node, pages.back(), "page", group, words.text(3));
    }
    std::vector<std::string> taggable(pages.begin(), pages.begin() + 4);
    std::vector<std::string> notes;
    for (int i = 0; i < 10; ++i) {
      const std::string inst = id('n', u * 10 + i);
      run(instance, inst, pages[i % 7], "rich_text", blob, "{}");
      run(doc, inst,
          R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":")" + words.text(4) +
              R"("}]},{"type":"paragraph","content":[{"type":"text","text":")" + words.text(25) +
              R"("}]}]})");
      notes.push_back(inst);
    }
    std::vector<std::string> pictures;
    for (int i = 0; i < 6; ++i) {
      pictures.push_back(id('i', u * 6 + i));
      run(instance, pictures.back(), pages[i % 7], "picture", blob,
          R"({"caption":")" + words.text(6) + R"(","alt":")" + words.text(4) + R"("})");
    }
    const std::string calendar = id('c', u);
    run(instance, calendar, pages[u % 7], "calendar", blob, "{}");
    for (int e = 0; e < 5; ++e)
      run(event, id('e', u * 5 + e), calendar, words.text(4), words.text(2), words.text(6));
    const std::string table = id('s', u), ds = id('d', u);
    run(instance, table, pages[(u + 3) % 7], "spreadsheet", blob, u % 5 == 4 ? R"({"hidden":1})" : "{}");
    run(dataset, ds, table);
    for (int c = 0; c < 3; ++c) {
      std::string key = "c";
      key += std::to_string(c);
      run(column, id('k', u * 3 + c), ds, key, words.pick(), c);
    }
    for (int r = 0; r < 9; ++r) {
      run(row, id('r', u * 9 + r), ds, r,
          R"({"c0":")" + words.text(2) + R"(","c1":")" + words.text(2) + R"(","c2":")" + words.text(2) +
              R"("})");
    }
    for (int i = 0; i < 10; ++i) {
      const bool picture = i < 6;
      const std::string& item = picture ? pictures[i] : taggable[i - 6];
      for (int k = 0; k < 1 + i % 2; ++k)
        run(item_tag, id('x', n++), some_tag(), picture ? "instance" : "node", item);
    }
    for (int i = 0; i < 10; ++i)
      run(meta, id('m', u * 10 + i), i < 6 ? pictures[i] : notes[i - 6], words.text(3));
  }
  must(db.exec("COMMIT"));
}

// --- the notebooks ---------------------------------------------------------------------------

// Next to the program, in the build folder.
fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "bench_search_query_data"; }

struct Notebook {
  std::uint64_t size = 0;
  fs::path path;
  ValidatedBundleRegistry registry;
  std::unique_ptr<NotebookHandle> handle;
  NotebookConnection conn;
  std::uint64_t index_rows = 0;
};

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

void make_notebook(const fs::path& path, std::uint64_t size) {
  make_bundle(
      path, std::to_string(size) + " index rows",
      [size](const sqlite::Database& db, const std::string& root) {
        Words words(size);
        generate_sources(db, root, size / 100, words);
        must(db.exec("DELETE FROM search_index"));
        search::index::BackfillCursor cursor;
        for (;;) {
          auto step = search::index::backfill(db, cursor, 5000);
          must(step.has_value(), step ? "" : step.error().message);
          if (step->done) break;
        }
      },
      [](NotebookHandle&) {});
}

// Opens the made notebook at `nb.path` in its own handle and counts its index rows.
void open_made(Notebook& nb) {
  nb.handle = std::make_unique<NotebookHandle>(nb.registry);
  auto opened = notebook_state::open_notebook(*nb.handle, nb.registry, nb.path.string());
  must(opened.has_value(), opened ? "" : opened.error());
  auto active = nb.handle->lock_active();
  nb.conn = *active->database();
  auto guard = db::lock_connection(nb.conn);
  nb.index_rows =
      static_cast<std::uint64_t>(*(*guard)->query_value<std::int64_t>("SELECT count(*) FROM search_index"));
  // QS_SEARCH_BENCH_PRAGMA (for instance "mmap_size=2000000000" or "cache_size=-262144") is run
  // on the notebook's connection, to show what a setting of the connection would change.
  if (const char* pragma = std::getenv("QS_SEARCH_BENCH_PRAGMA"); pragma && *pragma)
    must((*guard)->exec(std::string("PRAGMA ") + pragma));
}

Notebook& notebook(std::uint64_t size) {
  static std::map<std::uint64_t, std::unique_ptr<Notebook>> open;
  auto& slot = open[size];
  if (slot) return *slot;
  slot = std::make_unique<Notebook>();
  Notebook& nb = *slot;
  nb.size = size;
  nb.path = data_dir() / ("notebook-" + std::to_string(size) + ".quillstow");
  if (!fs::exists(nb.path / "bench-complete")) make_notebook(nb.path, size);
  open_made(nb);
  return nb;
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

Notebook& pages_notebook() {
  static std::unique_ptr<Notebook> slot;
  if (slot) return *slot;
  slot = std::make_unique<Notebook>();
  Notebook& nb = *slot;
  nb.size = kPages;
  nb.path = data_dir() / ("pages-" + std::to_string(kPages) + "-tagged.quillstow");
  if (!fs::exists(nb.path / "bench-complete")) make_pages_notebook(nb.path);
  open_made(nb);
  return nb;
}

// --- the query set ---------------------------------------------------------------------------

struct Query {
  std::string name;
  search::QueryNode tree;
};

search::QueryNode text(std::string t, bool prefix = false) {
  return search::leaf::Text{std::move(t), prefix};
}

// Words (and a prefix) whose row counts lie nearest to the targets, read from the word table.
std::vector<Query> query_set(const sqlite::Database& db) {
  must(db.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_vocab USING fts5vocab(main, search_index_fts, 'row')"));
  auto nearest = [&](std::int64_t target, const char* sql) {
    auto s = db.prepare(sql);
    must(s.has_value(), sql);
    must(s->bind(1, target));
    auto r = s->step();
    must(r.has_value() && *r, sql);
    return std::pair{s->column<std::string>(0), s->column<std::int64_t>(1)};
  };
  const char* word_sql = "SELECT term, doc FROM temp.bench_vocab ORDER BY abs(doc - ?1), term LIMIT 1";
  std::vector<Query> out;
  for (std::int64_t target : {10, 100, 300, 1000, 3000, 10000, 100000}) {
    auto [w, count] = nearest(target, word_sql);
    out.push_back({"word~" + std::to_string(target) + "(" + std::to_string(count) + ")", text(w)});
  }
  auto [prefix, pcount] = nearest(
      1000,
      "SELECT substr(term, 1, 4) AS p, sum(doc) FROM temp.bench_vocab WHERE length(term) > 4 GROUP BY p "
      "ORDER BY abs(sum(doc) - ?1), p LIMIT 1");
  out.push_back({"prefix~1000(" + std::to_string(pcount) + ")", text(prefix, true)});
  auto [a, acount] = nearest(500, word_sql);
  auto [b, bcount] =
      nearest(500, "SELECT term, doc FROM temp.bench_vocab ORDER BY abs(doc - ?1), term LIMIT 1 OFFSET 1");
  out.push_back({"or~1000(" + std::to_string(acount + bcount) + ")",
                 search::QueryNode::make(search::QueryOp::Or, text(a), text(b))});
  auto top = db.prepare("SELECT term FROM temp.bench_vocab ORDER BY doc DESC, term LIMIT 2");
  must(top.has_value(), "top");
  std::vector<std::string> common;
  while (*top->step()) common.push_back(top->column<std::string>(0));
  out.push_back({"phrase", search::leaf::Phrase{{common[0], common[1]}}});
  auto [k, kcount] = nearest(1000, word_sql);
  out.push_back(
      {"and-picture", search::QueryNode::make(search::QueryOp::And, text(k), search::leaf::Kind{"picture"})});
  const std::string tag = *db.query_value<std::string>(
      "SELECT t.name FROM tags t JOIN item_tags it ON it.tag_id = t.id GROUP BY t.id ORDER BY count(*) DESC "
      "LIMIT 1");
  out.push_back({"and-tag", search::QueryNode::make(search::QueryOp::And, text(k), search::leaf::Tag{tag})});
  return out;
}

// --- the bare run of the same SQL --------------------------------------------------------------

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, std::string_view sql) {
    must(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) == SQLITE_OK,
         sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  void text(int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void steps() {
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
  }
};

// What one page needs, worked out once outside the timing.
struct PageHit {
  std::string kind, id, page;
  std::optional<std::int64_t> rowid;
  std::optional<search::query::HitCell> cell;
};

struct Bare {
  sqlite3* db;
  std::string match;
  search::MembershipSql membership;
  std::unique_ptr<Stmt> members, rank, floor, map, fts, event, note, snippet, node_page, ancestors, column,
      row_place;
  std::map<std::string, std::unique_ptr<Stmt>> page_lookups;
  std::vector<PageHit> page;
  bool keyed = false;

  Bare(const sqlite::Database& conn, const search::QueryNode& tree,
       const std::vector<search::query::Hit>& hits)
      : db(conn.handle()), match(search::query::fts_match_text(tree).value_or("")) {
    membership = *search::query::leaf_sql(conn, tree);
    // A tree without text (a tag alone) lists its first page of keys in key order.
    keyed = match.empty();
    members = std::make_unique<Stmt>(db, keyed ? search::query::ordered_members_sql(membership)
                                               : search::query::ranked_members_sql(membership));
    if (keyed) {
      for (const auto& h : hits)
        page.push_back({h.item_kind, h.item_id, h.page_id.value_or(h.item_id), {}, {}});
      event = std::make_unique<Stmt>(db, "SELECT instance_id FROM calendar_events WHERE id = ?1");
      node_page = std::make_unique<Stmt>(db, "SELECT id FROM nodes WHERE id = ?1 AND kind = 'page'");
      ancestors = std::make_unique<Stmt>(
          db,
          "WITH RECURSIVE up(id, parent_id, kind) AS ( SELECT id, parent_id, kind FROM nodes WHERE id = ?1 "
          "UNION SELECT n.id, n.parent_id, n.kind FROM nodes n JOIN up ON n.id = up.parent_id ) "
          "SELECT id FROM up WHERE kind = 'notebook' LIMIT 1");
      return;
    }
    rank = std::make_unique<Stmt>(
        db,
        "SELECT search_index_fts.rowid AS rid, bm25(search_index_fts) AS b, field AS fld, source_kind AS "
        "skind, "
        "(SELECT source_id FROM search_index s WHERE s.id = search_index_fts.rowid) AS sid "
        "FROM search_index_fts WHERE search_index_fts MATCH ?1");
    floor = std::make_unique<Stmt>(
        db, "SELECT rowid, bm25(search_index_fts) FROM search_index_fts WHERE search_index_fts MATCH ?1");
    // What an order by each item's best row cannot do without: every matching row's kind and
    // id, read from the index table.
    map = std::make_unique<Stmt>(
        db,
        "SELECT search_index_fts.rowid, s.source_kind, s.source_id FROM search_index_fts CROSS JOIN "
        "search_index s ON s.id = search_index_fts.rowid WHERE search_index_fts MATCH ?1");
    fts = std::make_unique<Stmt>(
        db,
        "SELECT rowid, snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM search_index_fts "
        "WHERE search_index_fts MATCH ?1 ORDER BY bm25(search_index_fts) LIMIT 200");
    event = std::make_unique<Stmt>(db, "SELECT instance_id FROM calendar_events WHERE id = ?1");
    note = std::make_unique<Stmt>(db, "SELECT 1 FROM canvas_instances WHERE id = ?1 AND kind = 'rich_text'");
    snippet = std::make_unique<Stmt>(
        db,
        "SELECT snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM search_index_fts "
        "WHERE search_index_fts.rowid = ?1 AND search_index_fts MATCH ?2");
    node_page = std::make_unique<Stmt>(db, "SELECT id FROM nodes WHERE id = ?1 AND kind = 'page'");
    ancestors = std::make_unique<Stmt>(
        db,
        "WITH RECURSIVE up(id, parent_id, kind) AS ( SELECT id, parent_id, kind FROM nodes WHERE id = ?1 "
        "UNION SELECT n.id, n.parent_id, n.kind FROM nodes n JOIN up ON n.id = up.parent_id ) "
        "SELECT id FROM up WHERE kind = 'notebook' LIMIT 1");
    column = std::make_unique<Stmt>(
        db, "SELECT name, position FROM dataset_columns WHERE dataset_id = ?1 AND col_key = ?2");
    row_place = std::make_unique<Stmt>(
        db,
        "SELECT COUNT(*) FROM dataset_rows r WHERE r.dataset_id = ?1 AND ( r.seq < (SELECT seq FROM "
        "dataset_rows "
        "WHERE id = ?2) OR ( r.seq = (SELECT seq FROM dataset_rows WHERE id = ?2) AND r.id <= ?2 ) )");
    page_lookups["canvas"] = std::make_unique<Stmt>(
        db, "SELECT page_id FROM canvas_instances WHERE id = ?1 AND kind = 'rich_text'");
    page_lookups["instance"] =
        std::make_unique<Stmt>(db, "SELECT page_id FROM canvas_instances WHERE id = ?1");
    page_lookups["dataset"] =
        std::make_unique<Stmt>(db,
                               "SELECT ci.page_id FROM datasets d JOIN canvas_instances ci ON ci.id = "
                               "d.instance_id WHERE d.id = ?1");
    page_lookups["dataset_row"] =
        std::make_unique<Stmt>(db,
                               "SELECT ci.page_id FROM dataset_rows dr JOIN datasets d ON d.id = "
                               "dr.dataset_id JOIN canvas_instances ci "
                               "ON ci.id = d.instance_id WHERE dr.id = ?1");
    auto ranked = search::query::rank_fts_hits(conn, match);
    must(ranked.has_value(), "ranking");
    const auto& ranks = *ranked;
    for (const auto& h : hits) {
      PageHit p{h.item_kind, h.item_id, h.page_id.value_or(h.item_id), std::nullopt, h.cell};
      if (auto it = ranks.find(h.item_kind + ":" + h.item_id); it != ranks.end()) p.rowid = it->second.rowid;
      page.push_back(std::move(p));
    }
  }

  void run_members() {
    Stmt& m = *members;
    int i = 0;
    for (const auto& v : membership.params) {
      ++i;
      if (const auto* s = std::get_if<std::string>(&v))
        m.text(i, *s);
      else if (const auto* n = std::get_if<std::int64_t>(&v))
        sqlite3_bind_int64(m.s, i, *n);
      else
        sqlite3_bind_double(m.s, i, std::get<double>(v));
    }
    if (keyed) {
      sqlite3_bind_int64(m.s, i + 1, kLimit);
      sqlite3_bind_int64(m.s, i + 2, 0);
    } else {
      sqlite3_bind_int64(m.s, i + 1, search::query::max_ranked_members);
    }
    m.steps();
  }
  // The ranking statement with the lookups its rows need (calendar events, tags and metadata of
  // instances), as the ranking runs them.
  void run_rank(bool lookups) {
    if (keyed) return;
    rank->text(1, match);
    while (sqlite3_step(rank->s) == SQLITE_ROW) {
      if (!lookups) continue;
      const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(rank->s, 3));
      const auto* sid = reinterpret_cast<const char*>(sqlite3_column_text(rank->s, 4));
      if (!kind || !sid) continue;
      const std::string_view k(kind), s(sid);
      if (k == "calendar_event") {
        event->text(1, s);
        event->steps();
      } else if ((k == "tag" || k == "meta") && s.starts_with("instance:")) {
        note->text(1, s.substr(9, 36));
        note->steps();
      }
    }
    sqlite3_reset(rank->s);
  }
  void run_floor() {
    if (keyed) return;
    floor->text(1, match);
    floor->steps();
  }
  void run_map() {
    if (keyed) return;
    map->text(1, match);
    map->steps();
  }
  // The same FTS5 query run bare: the matching rows by bm25, the first page with snippets.
  void run_fts() {
    if (keyed) return;
    fts->text(1, match);
    fts->steps();
  }
  void run_page() {
    for (const PageHit& p : page) {
      if (p.kind == "node") {
        node_page->text(1, p.id);
        node_page->steps();
      } else {
        Stmt& s = *page_lookups[p.kind];
        s.text(1, p.id);
        s.steps();
      }
      ancestors->text(1, p.page);
      ancestors->steps();
      if (p.rowid) {
        sqlite3_bind_int64(snippet->s, 1, *p.rowid);
        snippet->text(2, match);
        snippet->steps();
      }
      if (p.cell) {
        column->text(1, p.cell->dataset_id);
        column->text(2, p.cell->column);
        column->steps();
        row_place->text(1, p.cell->dataset_id);
        row_place->text(2, p.cell->row_id);
        row_place->steps();
      }
    }
  }
};

// --- benchmarks ------------------------------------------------------------------------------

std::string key(const char* variant, std::uint64_t size, const std::string& query) {
  return std::string(variant) + "/" + std::to_string(size) + "/" + query;
}

struct Registered {
  std::uint64_t size;
  std::string query;
};
std::vector<Registered> registered;

// The queries of the million-page notebook, registered beside the generated notebooks' ones.
std::vector<std::string> page_queries;

void register_queries(Notebook& nb, std::uint64_t size, const std::vector<Query>& queries,
                      std::vector<std::string>& names) {
  for (const Query& q : queries) {
    names.push_back(q.name);
    auto tree = std::make_shared<search::QueryNode>(q.tree);
    // Built on first use, from our own reply of the same query.
    auto bare = std::make_shared<std::unique_ptr<Bare>>();
    auto prepare_bare = [&nb, tree, bare] {
      if (*bare) return;
      command_dto::SearchQueryRequest req{*tree, kLimit, 0};
      auto reply = search_dispatch::search_query(*nb.handle, req);
      must(reply.has_value(), reply ? "" : reply.error());
      std::vector<search::query::Hit> hits;
      for (const auto& h : reply->hits) {
        search::query::Hit x;
        x.item_kind = h.item_kind;
        x.item_id = h.item_id;
        x.page_id = h.page_id;
        if (h.cell)
          x.cell = search::query::HitCell{h.cell->dataset_id,  h.cell->row_id,       h.cell->column,
                                          h.cell->column_name, h.cell->column_index, h.cell->row_index};
        hits.push_back(std::move(x));
      }
      auto guard = db::lock_connection(nb.conn);
      *bare = std::make_unique<Bare>(**guard, *tree, hits);
    };
    benchmark::RegisterBenchmark(key("ours", size, q.name).c_str(),
                                 [&nb, tree](benchmark::State& state) {
                                   command_dto::SearchQueryRequest req{*tree, kLimit, 0};
                                   std::size_t hits = 0;
                                   // Warm: the pages this query reads are in the cache before the clock runs.
                                   (void)search_dispatch::search_query(*nb.handle, req);
                                   for (auto _ : state) {
                                     auto reply = search_dispatch::search_query(*nb.handle, req);
                                     if (!reply) {
                                       state.SkipWithError(reply.error().c_str());
                                       return;
                                     }
                                     hits = reply->hits.size();
                                   }
                                   state.counters["hits"] = static_cast<double>(hits);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.3);
    benchmark::RegisterBenchmark(key("bare", size, q.name).c_str(),
                                 [&nb, bare, prepare_bare](benchmark::State& state) {
                                   prepare_bare();
                                   auto guard = db::lock_connection(nb.conn);
                                   Bare& b = **bare;
                                   b.run_members();
                                   b.run_rank(true);
                                   b.run_page();
                                   for (auto _ : state) {
                                     b.run_members();
                                     b.run_rank(true);
                                     b.run_page();
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.3);
    benchmark::RegisterBenchmark(key("rank", size, q.name).c_str(),
                                 [&nb, bare, prepare_bare](benchmark::State& state) {
                                   prepare_bare();
                                   auto guard = db::lock_connection(nb.conn);
                                   (*bare)->run_rank(false);
                                   for (auto _ : state) (*bare)->run_rank(false);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2);
    benchmark::RegisterBenchmark(key("fts", size, q.name).c_str(),
                                 [&nb, bare, prepare_bare](benchmark::State& state) {
                                   prepare_bare();
                                   auto guard = db::lock_connection(nb.conn);
                                   (*bare)->run_fts();
                                   for (auto _ : state) (*bare)->run_fts();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2);
    benchmark::RegisterBenchmark(key("floor", size, q.name).c_str(),
                                 [&nb, bare, prepare_bare](benchmark::State& state) {
                                   prepare_bare();
                                   auto guard = db::lock_connection(nb.conn);
                                   (*bare)->run_floor();
                                   for (auto _ : state) (*bare)->run_floor();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2);
    benchmark::RegisterBenchmark(key("map", size, q.name).c_str(),
                                 [&nb, bare, prepare_bare](benchmark::State& state) {
                                   prepare_bare();
                                   auto guard = db::lock_connection(nb.conn);
                                   (*bare)->run_map();
                                   for (auto _ : state) (*bare)->run_map();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2);
  }
}

void register_size(std::uint64_t size) {
  Notebook& nb = notebook(size);
  std::vector<Query> queries;
  {
    auto guard = db::lock_connection(nb.conn);
    queries = query_set(**guard);
  }
  std::vector<std::string> names;
  register_queries(nb, size, queries, names);
  for (std::string& name : names) registered.push_back({size, std::move(name)});
}

// QS_SEARCH_BENCH_PAGES=0 leaves the million-page notebook out.
bool with_pages() {
  const char* env = std::getenv("QS_SEARCH_BENCH_PAGES");
  return !env || std::string_view(env) != "0";
}

void register_pages() {
  std::vector<Query> queries;
  queries.push_back({"pages:w123(1000)", text("w123")});
  queries.push_back({"pages:a3(100000)", text("a3")});
  queries.push_back({"pages:page(1000000)", text("page")});
  // What the page sends: the plain mode reads a word as "its tag or the word"; a phrase and a tag
  // come from the advanced mode as one leaf each.
  auto plain = [](std::string_view typed) {
    search::ParseOutcome parsed = search::plain::parse_plain(typed);
    must(parsed.query.has_value(), std::string(typed));
    return std::move(*parsed.query);
  };
  queries.push_back({"plain:w123(1000)", plain("w123")});
  queries.push_back({"plain:weekly(tag 1000)", plain("weekly")});
  queries.push_back({"plain:a3(100000)", plain("a3")});
  queries.push_back({"phrase:a3 b4(9091)", search::leaf::Phrase{{"a3", "b4"}}});
  queries.push_back({"tag:archive(10000)", search::leaf::Tag{"archive"}});
  register_queries(pages_notebook(), kPages, queries, page_queries);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::create_directories(data_dir());
  try {
    for (std::uint64_t size : kSizes) register_size(size);
    if (with_pages()) register_pages();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search_query: %s\n", e.what());
    return 1;
  }
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\nranked search, limit 200 (ms): ours / same SQL bare; ours / the FTS5 query bare (bm25 order, "
      "first 200 with snippets); lone ranking statement; bm25 floor; row map floor (every matching row's "
      "kind "
      "and id)\n");
  std::vector<double> all_ratios;
  for (std::uint64_t size : kSizes) {
    std::vector<double> ratios, ours_ms;
    if (!std::any_of(registered.begin(), registered.end(), [&](const Registered& r) {
          return r.size == size && reporter.ms.contains(key("ours", size, r.query));
        }))
      continue;
    std::printf("%llu rows (index holds %llu):\n", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(notebook(size).index_rows));
    for (const Registered& r : registered) {
      if (r.size != size) continue;
      const auto get = [&](const char* v) {
        auto it = reporter.ms.find(key(v, size, r.query));
        return it == reporter.ms.end() ? 0.0 : it->second;
      };
      const double ours = get("ours"), bare = get("bare");
      if (ours <= 0 || bare <= 0) continue;
      ratios.push_back(ours / bare);
      ours_ms.push_back(ours);
      std::printf(
          "  %-22s ours %8.2f  bare %8.2f  ratio %5.2f   fts %8.2f  ratio %5.2f   ranking %8.2f  floor "
          "%8.2f  row map %8.2f\n",
          r.query.c_str(), ours, bare, ours / bare, get("fts"), get("fts") > 0 ? ours / get("fts") : 0.0,
          get("rank"), get("floor"), get("map"));
    }
    all_ratios.insert(all_ratios.end(), ratios.begin(), ratios.end());
    std::printf("  median ratio %.2f, p50 of ours %.2f ms\n", median(ratios), median(ours_ms));
  }
  std::printf("median ratio over every size and query: %.2f (target at most 1.5)\n", median(all_ratios));
  std::vector<double> largest;
  for (const Registered& r : registered)
    if (r.size == kSizes.back()) largest.push_back(reporter.ms[key("ours", r.size, r.query)]);
  std::printf("p50 of ours at %llu rows: %.2f ms (target under 30)\n",
              static_cast<unsigned long long>(kSizes.back()), median(largest));
  // The fixed set of about 1,000 matches each (words, prefix, or, and with a kind and a tag).
  std::vector<double> set;
  for (const Registered& r : registered) {
    if (r.size != kSizes.back()) continue;
    const bool thousand = r.query.starts_with("word~1000(") || r.query.starts_with("prefix~") ||
                          r.query.starts_with("or~") || r.query.starts_with("and-");
    if (thousand) set.push_back(reporter.ms[key("ours", r.size, r.query)]);
  }
  std::sort(set.begin(), set.end());
  if (!set.empty())
    std::printf("the ~1,000-match set at %llu rows: p50 %.2f ms (target 30), p95 %.2f ms (target 60)\n",
                static_cast<unsigned long long>(kSizes.back()), median(set), set.back());
  for (const Registered& r : registered) {
    if (r.size == kSizes.back() && r.query.starts_with("word~100000("))
      std::printf("first page of %s at %llu rows: %.2f ms (target 100)\n", r.query.c_str(),
                  static_cast<unsigned long long>(r.size), reporter.ms[key("ours", r.size, r.query)]);
  }
  if (!page_queries.empty()) {
    std::printf("\nthe notebook of %llu pages (index holds %llu rows), first page of 200:\n",
                static_cast<unsigned long long>(kPages),
                static_cast<unsigned long long>(pages_notebook().index_rows));
    for (const std::string& q : page_queries) {
      const auto get = [&](const char* v) {
        auto it = reporter.ms.find(key(v, kPages, q));
        return it == reporter.ms.end() ? 0.0 : it->second;
      };
      const double ours = get("ours"), bare = get("bare"), fts = get("fts");
      std::printf("  %-22s ours %8.2f  bare %8.2f  ratio %5.2f   fts %8.2f  ratio %5.2f%s\n", q.c_str(), ours,
                  bare, bare > 0 ? ours / bare : 0.0, fts, fts > 0.001 ? ours / fts : 0.0,
                  q.starts_with("pages:w123") ? "  (target: at most 1.5 x the closer bare statement)" : "");
    }
  }
  benchmark::Shutdown();
  return 0;
}
