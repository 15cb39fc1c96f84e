/*
 * Examines an open notebook and reports what it finds as a list of findings, each critical or a
 * warning. One group of checks asks SQLite about the database itself; the other compares three
 * views of the blobs: the references counted in the tables, the refcounts stored in `blobs`, and
 * the content files on disk. run_checks drives both groups under the connection lock. A check that
 * cannot do its reading adds a critical finding instead of stopping the run, so later checks still
 * get their turn.
 */
#include "notebook/health.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "notebook/check_cache.hpp"

namespace quillstow {

namespace health {
namespace {

void critical(HealthFindings& findings, std::string_view check, std::string detail) {
  findings.push_back({std::string(check), Severity::Critical, std::move(detail)});
}
void warning(HealthFindings& findings, std::string_view check, std::string detail) {
  findings.push_back({std::string(check), Severity::Warning, std::move(detail)});
}

bool is_plain_identifier(std::string_view name) {
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The names in one folder, "." and ".." left out.
std::expected<std::vector<std::string>, IoError> list_names(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(IoError::last());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end of the folder and on an error; only errno tells them
    // apart, so it must be zero before the call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      // Saved first, because closedir may overwrite errno.
      const int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(IoError::from_errno(err));
      return names;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

bool is_directory_following_links(const std::filesystem::path& p) {
  struct stat st;
  // A path that cannot be examined, such as a broken link, counts as no directory and is passed
  // over by the walk.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stems of the blob files three levels below `blobs_dir`/sha256.
std::expected<std::set<std::string>, IoError> walk_blob_files(const std::filesystem::path& blobs_dir) {
  std::set<std::string> stems;
  const std::filesystem::path root = blobs_dir / "sha256";
  // A store without this folder is an empty set, not an error; any blob records then show up as
  // missing files.
  if (!is_directory_following_links(root)) return stems;
  auto first = list_names(root);
  if (!first) return std::unexpected(first.error());
  for (const std::string& a : *first) {
    const std::filesystem::path level1 = root / a;
    if (!is_directory_following_links(level1)) continue;
    auto second = list_names(level1);
    // One unreadable folder fails the whole walk: with a partial set, files that exist would be
    // reported as missing.
    if (!second) return std::unexpected(second.error());
    for (const std::string& b : *second) {
      const std::filesystem::path level2 = level1 / b;
      if (!is_directory_following_links(level2)) continue;
      auto third = list_names(level2);
      if (!third) return std::unexpected(third.error());
      for (const std::string& name : *third) {
        // Only the file's own name counts. The two folder names above it are not compared with the
        // stem, and a stem found in two folders is held once.
        if (auto stem = blob_file_stem(name)) stems.emplace(*stem);
      }
    }
  }
  return stems;
}

// "{count} ... ({sample})" for a list that is not empty.
std::string counted(std::size_t count, std::string_view middle, std::span<const std::string> sample) {
  return std::to_string(count) + std::string(middle) + "(" + format_sample(sample) + ")";
}

}  // namespace

bool answered_ok(std::string_view text) { return text.size() == 2 && equals_ignoring_ascii_case(text, "ok"); }

void check_integrity(const sqlite::Database& db, bool full, HealthFindings& findings) {
  // Declared first, so that it goes away last and the old cache size returns after the check's
  // results are gone.
  const sqlite::CheckCache cache(db);
  // The quick form leaves out the comparison of indexes with their tables and stops at the first
  // problem; the full form is slower but covers both.
  auto text = sqlite::first_text(db, full ? "PRAGMA integrity_check" : "PRAGMA quick_check(1)");
  if (!text) {
    critical(findings, "integrity", "the integrity check could not be run: " + text.error().message);
    return;
  }
  if (answered_ok(*text)) return;
  critical(findings, "integrity", "the database failed its integrity check (" + *text + ")");
}

void check_foreign_keys(const sqlite::Database& db, HealthFindings& findings) {
  const sqlite::CheckCache cache(db);
  auto stmt = db.prepare("PRAGMA foreign_key_check");
  sqlite::Result<bool> row = stmt ? stmt->step() : std::unexpected(stmt.error());
  if (!row) {
    critical(findings, "foreign_key", "the foreign-key check could not be run: " + row.error().message);
  } else if (*row) {
    critical(findings, "foreign_key", "the database has foreign-key violations");
  }
}

void check_schema_version(const sqlite::Database& db, std::uint32_t expected, HealthFindings& findings) {
  auto version = db.query_value<std::int64_t>("PRAGMA user_version");
  if (!version) {
    critical(findings, "schema_version",
             "could not read the database's schema version: " + version.error().message);
  } else if (*version != static_cast<std::int64_t>(expected)) {
    critical(findings, "schema_version",
             "the database is at schema version " + std::to_string(*version) + ", expected " +
                 std::to_string(expected));
  }
}

// Covers a case the integrity check lets through: to SQLite, a database with nothing in it is
// well-formed.
void check_table_presence(const sqlite::Database& db, HealthFindings& findings) {
  auto count = db.query_value<std::int64_t>("SELECT count(*) FROM sqlite_schema WHERE type='table'");
  if (!count) {
    critical(findings, "table_presence", "could not read the database's schema: " + count.error().message);
  } else if (*count <= 0) {
    critical(findings, "table_presence", "the database contains no tables");
  }
}

// Finds the columns that refer to `blobs` from the foreign keys in the schema, so a new table is
// counted without a change here, provided it declares the key and has a plain name of ASCII
// letters, digits and underscores. A table with two such columns gives two entries.
std::expected<std::vector<BlobReferrer>, sqlite::Error> discover_blob_referrers(const sqlite::Database& db) {
  std::vector<std::string> tables;
  {
    auto stmt = db.prepare("SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      tables.push_back(stmt->column<std::string>(0));
    }
  }
  std::vector<BlobReferrer> referrers;
  // The table name is bound, never pasted into the statement.
  auto fk = db.prepare("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?1)");
  if (!fk) return std::unexpected(fk.error());
  for (const std::string& table : tables) {
    if (!is_plain_identifier(table)) continue;
    // The one prepared statement serves all the tables; SQLite refuses to bind a statement that
    // has been stepped and not reset.
    fk->reset();
    if (auto b = fk->bind(1, table); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = fk->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // SQLite reports the parent table as the child's declaration spells it, so "Blobs" must
      // match too.
      if (equals_ignoring_ascii_case(fk->column<std::string>(0), "blobs"))
        referrers.emplace_back(table, fk->column<std::string>(1));
    }
  }
  std::ranges::sort(referrers);
  return referrers;
}

std::expected<ReferenceCounts, sqlite::Error> count_blob_references(const sqlite::Database& db,
                                                                    std::span<const BlobReferrer> referrers) {
  ReferenceCounts counts;
  for (const auto& [table, column] : referrers) {
    // Identifiers cannot be bound as parameters, so both names are quoted before they go into the
    // statement.
    const std::string col = sqlite::quote_identifier(column);
    auto stmt = db.prepare("SELECT " + col + ", count(*) FROM " + sqlite::quote_identifier(table) +
                           " WHERE " + col + " IS NOT NULL GROUP BY " + col);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // Adds up over the referrers: a hash used by 2 rows of one table and 3 of another ends at 5.
      // NULL is no reference, and a hash no row uses gets no entry at all.
      counts[stmt->column<std::string>(0)] += stmt->column<std::int64_t>(1);
    }
  }
  return counts;
}

// Shows at most five texts, cut to eight characters each; seven texts give five pieces and " and 2
// more".
std::string format_sample(std::span<const std::string> texts) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(texts.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    const std::string& t = texts[i];
    std::size_t pos = 0;
    for (int chars = 0; chars < 8 && pos < t.size(); ++chars) {
      const auto d = utf8::decode(t, pos);
      // Moves by whole characters so that the cut never splits one; an ill-formed byte counts as
      // one character, which also keeps the loop moving.
      pos += d ? d->len : 1;
    }
    out.append(t, 0, pos);
  }
  if (texts.size() > 5) out += " and " + std::to_string(texts.size() - 5) + " more";
  return out;
}

// Splits at the last dot: "ab.bin" gives "ab" and "a.b.bin" gives "a.b", while ".bin" and
// "ab.bin.tmp" give nothing, so such files appear neither as content nor as orphans.
std::optional<std::string_view> blob_file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "bin") return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  if (!utf8::is_valid(stem)) return std::nullopt;
  return stem;
}

// Works in two stages. The first reads references and records completely and compares their
// counts; the second compares the same records with the files. Failing to read the database ends
// the check before either comparison, while failing to read the files loses only the second.
void check_blob_references(const sqlite::Database& db, const std::filesystem::path& blobs_dir,
                           HealthFindings& findings) {
  auto referrers = discover_blob_referrers(db);
  if (!referrers) {
    critical(findings, "blob_refcount",
             "the blob referrers could not be discovered: " + referrers.error().message);
    return;
  }
  auto counted_refs = count_blob_references(db, *referrers);

  std::map<std::string, std::int64_t> stored;
  sqlite::Result<void> stored_read;
  if (auto stmt = db.prepare("SELECT hash, refcount FROM blobs"); !stmt) {
    stored_read = std::unexpected(stmt.error());
  } else {
    for (;;) {
      auto row = stmt->step();
      if (!row) {
        stored_read = std::unexpected(row.error());
        break;
      }
      if (!*row) break;
      stored[stmt->column<std::string>(0)] = stmt->column<std::int64_t>(1);
    }
  }
  // Both sides must be complete before they are compared, since a partial read would look like
  // wrong counts. When both failed, the error of the reference count is the one reported.
  if (!counted_refs || !stored_read) {
    const sqlite::Error& e = !counted_refs ? counted_refs.error() : stored_read.error();
    critical(findings, "blob_refcount", "the blob reference counts could not be read: " + e.message);
    return;
  }

  std::vector<std::string> too_low, too_high, dangling;
  for (const auto& [hash, n] : *counted_refs) {
    // With 3 references counted, a stored refcount of 1 is too low, 4 is too high, and no record
    // at all makes the hash dangling.
    const auto it = stored.find(hash);
    if (it == stored.end())
      dangling.push_back(hash);
    else if (it->second < n)
      too_low.push_back(hash);
    else if (it->second > n)
      too_high.push_back(hash);
  }
  for (const auto& [hash, refcount] : stored) {
    // The loop above sees only hashes that are referenced. A record nobody refers to is found
    // here: a refcount of 2 is too high, while 0 is correct.
    if (!counted_refs->contains(hash) && refcount != 0) too_high.push_back(hash);
  }
  // The list was filled by two loops; sorting it as a whole makes the sample show the lowest
  // hashes of both.
  std::ranges::sort(too_high);
  too_high.erase(std::unique(too_high.begin(), too_high.end()), too_high.end());

  if (!too_low.empty())
    critical(findings, "blob_refcount",
             counted(too_low.size(),
                     " blob(s) claim FEWER references than exist, so cleanup could delete content that is "
                     "still in use ",
                     too_low));
  if (!too_high.empty())
    warning(
        findings, "blob_refcount",
        counted(too_high.size(),
                " blob(s) claim MORE references than exist, so their space is never reclaimed ", too_high));
  if (!dangling.empty())
    critical(findings, "blob_dangling_ref",
             counted(dangling.size(), " reference(s) point at content with no blob record ", dangling));

  // Under run_checks the connection lock is still held here, so no other user of this connection
  // changes the records while the files are listed.
  auto files = walk_blob_files(blobs_dir);
  if (!files) {
    critical(findings, "blob_missing_file", "the blob store could not be read: " + files.error().to_string());
    return;
  }
  std::vector<std::string> missing, orphans;
  for (const auto& [hash, refcount] : stored) {
    // The refcount plays no part: a record at 0 must still have its file for as long as the row
    // exists.
    if (!files->contains(hash)) missing.push_back(hash);
  }
  for (const std::string& hash : *files) {
    if (!stored.contains(hash)) orphans.push_back(hash);
  }
  if (!missing.empty())
    critical(findings, "blob_missing_file",
             counted(missing.size(),
                     " blob record(s) have no content file \u2014 the notebook believes this content exists ",
                     missing));
  if (!orphans.empty())
    warning(
        findings, "blob_orphan_file",
        counted(orphans.size(), " content file(s) have no blob record and are taking up space ", orphans));
}

HealthFindings run_checks(const NotebookConnection& conn, const std::filesystem::path& blobs_dir,
                          std::uint32_t expected_version) {
  HealthFindings findings;
  if (auto guard = db::lock_connection(conn)) {
    check_integrity(**guard, true, findings);
    check_foreign_keys(**guard, findings);
    check_schema_version(**guard, expected_version, findings);
    check_table_presence(**guard, findings);
  }
  // The first guard ends with its own `if`, and must: the lock is not re-entrant, so taking it
  // again inside that block would hang. Other holders may run between the two, so the two groups
  // can see different states of the database.
  if (auto guard = db::lock_connection(conn)) check_blob_references(**guard, blobs_dir, findings);
  return findings;
}

// Warnings alone, or an empty list, give false.
bool any_critical(std::span<const HealthFinding> findings) {
  return std::ranges::any_of(findings,
                             [](const HealthFinding& f) { return f.severity == Severity::Critical; });
}

}  // namespace health
}  // namespace quillstow
