// Backups of a notebook of 20,000 pages of text (one rich-text document each, indexed for
// search) and 2,000 attachments (blobs from 4 KiB to 4 MiB, about 500 MB, half random and half
// compressible text), against restic 0.14 on the same bundle folder, same disk, same run: the
// first backup, an incremental after 1 % of the pages and attachments changed, verify (against
// `restic check --read-data`) and restore (against `restic restore`), each for a plain and an
// encrypted destination (restic always encrypts). Each side runs as its own process (this
// program re-executed, or restic), timed from fork to exit, with its peak resident set from
// wait4. Beside the incremental it prints the floor the stored format sets (the bytes a
// generation must write at the disk's measured write speed) and what a snapshot without the
// search index would weigh. Everything lives under QS_BENCH_DIR (else TMPDIR, else /var/tmp);
// QS_BENCH_BACKUP_SCALE=n divides the notebook by n for a quicker run (the factor is printed).
//
// Then the same for a notebook shaped like a heavy user's (plain destination only, verify too): the pages and
// attachments above and 200 imported tables of 1,000 rows each, stored through the import's own
// steps (ingest, blob, instance, table, search rows), about 1.7 GB with a 1.2 GB database at full
// size; QS_BENCH_BACKUP_SCALE divides its number of tables too. Beside each notebook's incremental
// it prints what outside tools take for the steps every generation runs on the whole database
// (quick check, compacted copy, digest, copy to the destination), so that their share in our
// time can be read off.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "bench_dir.hpp"
#include "canvas/blob_store.hpp"
#include "canvas/instances.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/ingest.hpp"
#include "notebook/bundle.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"
#include "search/backfill.hpp"
#include "search/canvas_upkeep.hpp"
#include "search/extract.hpp"
#include "search/index_write.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

constexpr int kPages = 20'000;
constexpr int kAttachments = 2'000;
constexpr std::uint64_t kAttachmentBytes = 500'000'000;
constexpr std::size_t kPageText = 1'600;  // about 250 words a page
constexpr std::uint32_t kChunkBytes = 1048576;
constexpr int kTables = 200;  // of the heavy notebook only
constexpr int kTableRows = 1'000;
const char* const kPassphrase = "bench passphrase";

// The children re-executed from this program find the parent's folder in this variable, and the
// notebook they work on in the next.
constexpr const char* kDirVariable = "QS_BENCH_BACKUP_FOLDER";
constexpr const char* kShapeVariable = "QS_BENCH_BACKUP_SHAPE";

// Which notebook the current case (or child) works on: the standard one or the heavy one.
bool heavy = false;

int scale() {
  static const int n = [] {
    const char* set = std::getenv("QS_BENCH_BACKUP_SCALE");
    const int v = set ? std::atoi(set) : 1;
    return v > 0 ? v : 1;
  }();
  return n;
}
int pages() { return kPages / scale(); }
int attachments() { return kAttachments / scale(); }
int tables() { return heavy ? std::max(1, kTables / scale()) : 0; }

fs::path bench_dir() {
  static const fs::path dir = [] {
    if (const char* set = std::getenv(kDirVariable); set && *set) return fs::path(set);
    fs::path p = bench::make_bench_dir("backup");
    ::setenv(kDirVariable, p.c_str(), 1);
    return p;
  }();
  return dir;
}
std::string shape_prefix() { return heavy ? "heavy-" : ""; }
fs::path bundle_path() { return bench_dir() / (heavy ? "Heavy.quillstow" : "Bench.quillstow"); }
fs::path ours_dest(bool sealed) {
  return bench_dir() / (shape_prefix() + (sealed ? "ours-sealed" : "ours-plain"));
}
fs::path restic_repo(bool sealed) {
  return bench_dir() / (shape_prefix() + (sealed ? "restic-b" : "restic-a"));
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  for (std::size_t i = n - n % 8; i < n; ++i) out[i] = static_cast<char>(rng());
  return out;
}

// Text of words drawn from a vocabulary of 4,096 made-up words, so that it compresses like
// prose and its trigrams repeat as a language's do.
std::string random_text(std::mt19937_64& rng, std::size_t n) {
  static const std::vector<std::string> vocabulary = [] {
    std::mt19937_64 r(7);
    std::vector<std::string> words;
    for (int i = 0; i < 4096; ++i) {
      std::string w;
      const int len = 2 + static_cast<int>(r() % 9);
      for (int k = 0; k < len; ++k) w += static_cast<char>('a' + r() % 26);
      words.push_back(std::move(w));
    }
    return words;
  }();
  std::string out;
  out.reserve(n + 16);
  while (out.size() < n) {
    if (!out.empty()) out += ' ';
    out += vocabulary[rng() % vocabulary.size()];
  }
  out.resize(n);
  return out;
}

// An attachment's bytes: random for even ones, text for odd ones.
std::string attachment_bytes(std::mt19937_64& rng, std::size_t n, int i) {
  return i % 2 == 0 ? random_bytes(rng, n) : random_text(rng, n);
}

std::string rich_text_document(std::mt19937_64& rng) {
  return R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":")" +
         random_text(rng, 40) + R"("}]},{"type":"paragraph","content":[{"type":"text","text":")" +
         random_text(rng, kPageText) + R"("}]}]})";
}

// Ids of the form the schema takes (36 characters).
std::string item_id(int kind, int i) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-7000-800%d-%012d", kind, i);
  return id;
}
std::string page_id(int i) { return item_id(1, i); }
std::string text_id(int i) { return item_id(2, i); }

// A table as a person exports it from another program: a number, a date, an amount, a status
// word and three columns of free text (names, notes, descriptions).
std::string table_csv(std::mt19937_64& rng) {
  static const char* const statuses[] = {"open", "closed", "pending", "paid", "late"};
  std::string out = "number,date,amount,status";
  for (int c = 0; c < 3; ++c) out += ",note " + std::to_string(c);
  out += '\n';
  for (int r = 0; r < kTableRows; ++r) {
    char head[96];
    std::snprintf(head, sizeof head, "%d,20%02d-%02d-%02d,%llu.%02d,%s", r, static_cast<int>(rng() % 25),
                  static_cast<int>(1 + rng() % 12), static_cast<int>(1 + rng() % 28),
                  static_cast<unsigned long long>(rng() % 100000), static_cast<int>(rng() % 100),
                  statuses[rng() % 5]);
    out += head;
    for (int c = 0; c < 3; ++c) out += ",\"" + random_text(rng, 10 + rng() % 50) + "\"";
    out += '\n';
  }
  return out;
}

// One table stored on a page as the import stores a dropped file's bytes: ingest, the file as a
// blob, a `database` instance, the table, and its cells in the search index.
int import_table(const NotebookConnection& conn, const BlobStore& blobs, const std::string& page,
                 const std::string& csv) {
  auto outcome = localdb::ingest::ingest_csv(csv, true);
  if (!outcome || outcome->rows.size() != kTableRows) return 10;
  auto blob = blob_store::put_bytes(blobs, csv);
  if (!blob) return 11;
  auto instance = instances::create_in_txn(conn, page, "database", blob->hash,
                                           InstancePlacement{0, 20, 400, 300, 0}, "{}", 1);
  if (!instance) return 12;
  {
    auto guard = db::lock_connection(conn);
    if (!guard) return 13;
    auto stored = localdb::create_dataset(guard->database(), instance->id, outcome->shape, "csv",
                                          outcome->columns, outcome->rows);
    if (!stored) {
      std::fprintf(stderr, "table store failed: %s\n", stored.error().message().c_str());
      return 13;
    }
  }
  search_index::index_dataset(conn, instance->id);
  return 0;
}

// Child commands -------------------------------------------------------------------------------

int build_notebook() {
  std::mt19937_64 rng(49);
  fs::create_directories(bundle_path());
  auto bundle = bundle::create(bundle_path());
  if (!bundle) return 2;
  auto store = blob_store::open(bundle_path() / "blobs", bundle->connection);
  if (!store) return 3;
  // Log-uniform sizes from 4 KiB to 4 MiB, the largest halved until the whole is the target.
  std::vector<std::uint64_t> sizes;
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < attachments(); ++i)
    sizes.push_back(static_cast<std::uint64_t>(4096.0 * std::pow(1024.0, u(rng))));
  std::uint64_t total = 0;
  for (auto s : sizes) total += s;
  std::make_heap(sizes.begin(), sizes.end());
  while (total > kAttachmentBytes / static_cast<std::uint64_t>(scale())) {
    std::pop_heap(sizes.begin(), sizes.end());
    const std::uint64_t half = std::max<std::uint64_t>(sizes.back() / 2, 4096);
    total -= sizes.back() - half;
    sizes.back() = half;
    std::push_heap(sizes.begin(), sizes.end());
  }
  std::string some_blob;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto put = blob_store::put_bytes(*store, attachment_bytes(rng, sizes[i], static_cast<int>(i)));
    if (!put) return 4;
    some_blob = put->hash;
  }
  {
    auto guard = db::lock_connection(bundle->connection);
    if (!guard) return 5;
    const auto& db = guard->database();
    if (!db.execute("BEGIN")) return 6;
    const std::string root = item_id(0, 0);
    if (!db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                    "VALUES (?1, 'notebook', NULL, 'Bench', 'a', 1700000000, 1700000000)",
                    root))
      return 7;
    for (int i = 0; i < pages(); ++i) {
      char position[16];
      std::snprintf(position, sizeof position, "a%08d", i);
      if (!db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                      "VALUES (?1, 'page', ?2, ?3, ?4, 1700000000, 1700000000)",
                      page_id(i), root, random_text(rng, 30), std::string(position)))
        return 7;
      if (!db.execute(
              "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
              "schema_version, created_at, updated_at) "
              "VALUES (?1, ?2, 'rich_text', ?3, 0, 0, 10, 10, '{}', 1, 1700000000, 1700000000)",
              text_id(i), page_id(i), some_blob))
        return 7;
      if (!db.execute(
              "INSERT INTO rich_text_instances(instance_id, data, schema_version, created_at, updated_at) "
              "VALUES (?1, ?2, 1, 1700000000, 1700000000)",
              text_id(i), rich_text_document(rng)))
        return 7;
    }
    if (!db.execute("COMMIT")) return 8;
    search::index::BackfillCursor cursor;
    for (;;) {
      auto step = search::index::backfill(db, cursor, 2000);
      if (!step) {
        std::fprintf(stderr, "index fill failed: %s\n", step.error().message.c_str());
        return 9;
      }
      if (step->done) break;
    }
  }
  for (int t = 0; t < tables(); ++t) {
    const int page = static_cast<int>((static_cast<long>(t) * pages()) / tables());
    if (const int failed = import_table(bundle->connection, *store, page_id(page), table_csv(rng)))
      return failed;
  }
  {
    auto guard = db::lock_connection(bundle->connection);
    if (!guard || !guard->database().execute("PRAGMA wal_checkpoint(TRUNCATE)")) return 9;
  }
  fs::create_directories(bundle_path() / "attachments/json");
  fs::create_directories(bundle_path() / ".settings");
  for (int i = 0; i < 3; ++i) {
    FILE* f =
        std::fopen((bundle_path() / ("attachments/json/form-" + std::to_string(i) + ".json")).c_str(), "w");
    std::fprintf(f, "{\"answer\":%d,\"note\":\"%s\"}", i, random_text(rng, 200).c_str());
    std::fclose(f);
  }
  FILE* f = std::fopen((bundle_path() / ".settings/settings.json").c_str(), "w");
  std::fprintf(f, "{\"zoom\":1}");
  std::fclose(f);
  return 0;
}

// Changes 1 % of the pages (their text, and its search rows as the editor's upkeep would) and
// adds 1 % new attachments of the mean size, plus one settings file.
int change_notebook() {
  std::mt19937_64 rng(4949);
  auto conn = db::open_connection((bundle_path() / "notebook.db").string());
  if (!conn) return 2;
  auto store = blob_store::open(bundle_path() / "blobs", *conn);
  if (!store) return 3;
  const int new_attachments = std::max(1, attachments() / 100);
  for (int i = 0; i < new_attachments; ++i)
    if (!blob_store::put_bytes(*store, attachment_bytes(rng, kAttachmentBytes / kAttachments, i))) return 3;
  auto guard = db::lock_connection(*conn);
  if (!guard) return 4;
  const auto& db = guard->database();
  // The texts in one transaction, then their search rows, each replacement in the transaction
  // of its own that the index writer opens (it cannot run inside another).
  if (!db.execute("BEGIN")) return 5;
  const int changed = std::max(1, pages() / 100);
  std::vector<std::pair<int, std::string>> documents;
  for (int k = 0; k < changed; ++k) {
    const int i = static_cast<int>((static_cast<long>(k) * 9973) % pages());
    const std::string document = rich_text_document(rng);
    if (!db.execute(
            "UPDATE rich_text_instances SET data = ?1, updated_at = 1700000100 WHERE instance_id = ?2",
            document, text_id(i)))
      return 5;
    if (!db.execute("UPDATE canvas_instances SET updated_at = 1700000100 WHERE id = ?1", text_id(i)))
      return 5;
    documents.emplace_back(i, document);
  }
  if (!db.execute("COMMIT")) return 7;
  for (const auto& [i, document] : documents) {
    const auto rows = search::extract::rich_text(page_id(i), text_id(i), document);
    if (rows.empty()) continue;
    if (auto replaced = search::index::replace_rows(db, rows.front().source_kind, text_id(i), rows);
        !replaced) {
      std::fprintf(stderr, "search rows of a changed page failed: %s\n", replaced.error().message.c_str());
      return 6;
    }
  }
  if (!db.execute("PRAGMA wal_checkpoint(TRUNCATE)")) return 8;
  FILE* f = std::fopen((bundle_path() / ".settings/settings.json").c_str(), "w");
  std::fprintf(f, "{\"zoom\":2}");
  std::fclose(f);
  return 0;
}

std::unique_ptr<backup::BackupTransport> open_ours(bool sealed, const std::string& key_hex) {
  auto folder = backup::filesystem::open_destination(ours_dest(sealed));
  if (!folder) return nullptr;
  std::unique_ptr<backup::BackupTransport> t =
      std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder));
  if (sealed) {
    std::vector<std::uint8_t> bytes(32);
    for (int i = 0; i < 32; ++i)
      bytes[i] = static_cast<std::uint8_t>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
    t = std::make_unique<backup::EnvelopeTransport>(std::move(t), envelope::SecretKey(bytes), kChunkBytes);
  }
  return t;
}

// Verifies the newest generation.
int verify_ours(bool sealed, const std::string& key_hex) {
  auto t = open_ours(sealed, key_hex);
  if (!t) return 3;
  auto scope = backup::engine::RunScope::bind(*t, "bench-verify");
  auto r = backup::engine::verify_with_events(*t, std::nullopt);
  if (!r) {
    std::fprintf(stderr, "verify failed: %s\n", r.error().message().c_str());
    return 4;
  }
  return 0;
}

int run_ours(bool sealed, const std::string& key_hex) {
  auto conn = db::open_connection((bundle_path() / "notebook.db").string());
  if (!conn) return 2;
  auto t = open_ours(sealed, key_hex);
  if (!t) return 3;
  auto r = backup_dispatch::run_backup(*conn, bundle_path(), *t);
  if (!r) {
    std::fprintf(stderr, "backup failed: %s\n", r.error().message().c_str());
    return 4;
  }
  return 0;
}

fs::path restore_parent(bool ours, bool sealed) {
  return bench_dir() /
         (shape_prefix() + (ours ? "restore-ours" : "restore-restic") + (sealed ? "-sealed" : "-plain"));
}

// Restores the newest generation of our destination into a new folder.
int restore_ours(bool sealed, const std::string& key_hex) {
  auto t = open_ours(sealed, key_hex);
  if (!t) return 3;
  auto scope = backup::engine::RunScope::bind(*t, "bench-list");
  auto summaries = backup::engine::list_generation_summaries(*t);
  if (!summaries || summaries->empty()) return 4;
  const std::string generation = *summaries->back().generation_id;
  const fs::path parent = restore_parent(true, sealed);
  command_dto::RestoreRequest request{
      command_dto::DestinationRef{command_dto::destination_ref::Path{ours_dest(sealed).string()}}, generation,
      parent.string(), "Restored"};
  auto r = backup_dispatch::restore_opened(*t, request, generation, parent, "Restored");
  if (!r) {
    std::fprintf(stderr, "restore failed: %s\n", r.error().message.c_str());
    return 5;
  }
  return 0;
}

// Parent side ---------------------------------------------------------------------------------

std::string self_exe;
std::string data_key_hex;
std::map<std::string, long> peak_kib;
std::map<std::string, double> cpu_ms;
std::map<std::string, std::uint64_t> stored_bytes;

struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long max_rss_kib = 0;
  int status = -1;
};

ChildRun run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kShapeVariable, heavy ? "heavy" : "standard", 1);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ChildRun out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.max_rss_kib = usage.ru_maxrss;
  out.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::map<std::string, std::string> restic_env(bool sealed) {
  return {{"RESTIC_REPOSITORY", restic_repo(sealed).string()},
          {"RESTIC_PASSWORD", kPassphrase},
          {"RESTIC_CACHE_DIR", (bench_dir() / "restic-cache").string()}};
}

// Each notebook is built once, and changed once, before the first case that needs it: the child
// step `mode` ("build" or "change") run once per notebook.
void once_per_notebook(const std::string& mode) {
  static std::map<std::pair<std::string, bool>, bool> done;
  if (std::exchange(done[{mode, heavy}], true)) return;
  const ChildRun r = run_child({self_exe, "--" + mode});
  if (r.status != 0)
    std::fprintf(stderr, "the %s step of the notebook failed (%d)\n", mode.c_str(), r.status);
  sh("sync");
}
void ensure_notebook() { once_per_notebook("build"); }
void ensure_changed() { once_per_notebook("change"); }

void fresh_ours(bool sealed) {
  std::error_code ec;
  fs::remove_all(ours_dest(sealed), ec);
  auto folder = backup::filesystem::open_destination(ours_dest(sealed));
  if (!folder || !sealed) return;
  envelope::SecretKey key = envelope::SecretKey::random();
  data_key_hex = to_hex(key.data(), 32);
  (void)backup::engine::establish_encryption(
      std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)),
      as_bytes(std::string_view(kPassphrase)), key, {19456, 2, 1});
}

void fresh_restic(bool sealed) {
  std::error_code ec;
  fs::remove_all(restic_repo(sealed), ec);
  run_child({"restic", "init", "--quiet"}, restic_env(sealed));
}

ChildRun time_child(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {}) {
  const ChildRun r = run_child(argv, env);
  if (r.status != 0) state.SkipWithError("the child failed");
  state.SetIterationTime(r.seconds);
  peak_kib[name] = std::max(peak_kib[name], r.max_rss_kib);
  cpu_ms[name] = r.cpu_seconds * 1e3;
  return r;
}

std::vector<std::string> ours_argv(bool sealed) {
  return {self_exe, sealed ? "--ours-sealed" : "--ours-plain", sealed ? data_key_hex : "-"};
}
std::vector<std::string> restic_argv() { return {"restic", "backup", "--quiet", bundle_path().string()}; }

// Bytes per second of 256 MiB written in 1 MiB pieces to a new file in the bench folder and
// flushed with one fdatasync: what the disk takes when nothing else is in the way.
double disk_write_bytes_per_second() {
  const fs::path probe = bench_dir() / "write-speed.bin";
  std::mt19937_64 rng(3);
  const std::string piece = random_bytes(rng, 1 << 20);
  constexpr int kPieces = 256;
  const auto start = std::chrono::steady_clock::now();
  FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) return 1;
  for (int i = 0; i < kPieces; ++i) std::fwrite(piece.data(), 1, piece.size(), f);
  std::fflush(f);
  ::fdatasync(::fileno(f));
  std::fclose(f);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  fs::remove(probe, ec);
  return static_cast<double>(kPieces) * static_cast<double>(piece.size()) / seconds;
}

// The size of a compacted copy of the notebook's database as a snapshot takes it, and of the
// same copy without the search tables, measured with the sqlite3 shell; and what the steps every
// generation runs on the whole database cost when outside tools run them one after another: the
// quick check of the notebook, the compacted copy (synced), its digest and its copy to the
// destination's disk (synced).
struct Snapshots {
  std::uint64_t whole = 0, without_index = 0;
  double check_ms = -1, copy_ms = -1, digest_ms = -1, store_ms = -1;
  double steps_ms() const { return check_ms + copy_ms + digest_ms + store_ms; }
};
double timed_sh(const std::string& cmd) {
  const auto start = std::chrono::steady_clock::now();
  if (sh(cmd) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3;
}
Snapshots snapshot_sizes() {
  const fs::path copy = bench_dir() / "floor.db", stored = bench_dir() / "floor-stored.db";
  std::error_code ec;
  fs::remove(copy, ec);
  Snapshots out;
  const std::string notebook = (bundle_path() / "notebook.db").string();
  out.check_ms = timed_sh("sqlite3 '" + notebook + "' 'PRAGMA quick_check(1)' > /dev/null");
  out.copy_ms = timed_sh("sqlite3 '" + notebook + "' \"VACUUM INTO '" + copy.string() + "'\" && sync");
  if (out.copy_ms < 0) return out;
  out.whole = fs::file_size(copy, ec);
  out.digest_ms = timed_sh("sha256sum '" + copy.string() + "' > /dev/null");
  out.store_ms = timed_sh("cp '" + copy.string() + "' '" + stored.string() + "' && sync");
  fs::remove(stored, ec);
  if (sh("sqlite3 '" + copy.string() +
         "' 'DROP TABLE search_index_fts; DROP TABLE search_index_trgm; DROP TABLE search_index; VACUUM' > "
         "/dev/null") == 0)
    out.without_index = fs::file_size(copy, ec);
  fs::remove(copy, ec);
  return out;
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

std::string case_prefix() { return heavy ? "heavy_" : ""; }
std::string case_name(bool ours, bool first, bool sealed) {
  return case_prefix() + (ours ? "ours" : "restic") + (first ? "_first" : "_incremental") +
         (sealed ? "_encrypted" : "_plain");
}
std::string verify_name(bool ours, bool sealed) {
  return case_prefix() + (ours ? "ours" : "restic") + "_verify" + (sealed ? "_encrypted" : "_plain");
}
std::string restore_name(bool ours, bool sealed) {
  return case_prefix() + (ours ? "ours" : "restic") + "_restore" + (sealed ? "_encrypted" : "_plain");
}

// The destinations each notebook is measured on: the heavy one on a plain folder only.
std::vector<bool> sealings() { return heavy ? std::vector<bool>{false} : std::vector<bool>{false, true}; }

// One case that runs once (the cases build on each other's state), on the given notebook.
template <class Body>
void register_once(const std::string& name, bool shape, Body body) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [=](benchmark::State& state) {
                                 heavy = shape;
                                 body(state);
                               })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// The first backups leave the state the incremental ones start from, so the order of
// registration is the order of the work, one iteration each.
void register_cases(bool shape) {
  heavy = shape;
  for (bool first : {true, false})
    for (bool sealed : sealings())
      for (bool ours : {true, false}) {
        const std::string name = case_name(ours, first, sealed);
        register_once(name, shape, [=](benchmark::State& state) {
          if (first)
            ensure_notebook();
          else
            ensure_changed();
          for (auto _ : state) {
            if (first) ours ? fresh_ours(sealed) : fresh_restic(sealed);
            if (ours)
              time_child(state, name, ours_argv(sealed));
            else
              time_child(state, name, restic_argv(), restic_env(sealed));
          }
          stored_bytes[name] = folder_bytes(ours ? ours_dest(sealed) : restic_repo(sealed));
        });
      }
}

// Verifies of the newest generation, after the backup cases: ours re-reads what its verify
// reads, restic reads every pack.
void register_verify_cases(bool shape) {
  heavy = shape;
  for (bool sealed : sealings())
    for (bool ours : {true, false}) {
      const std::string name = verify_name(ours, sealed);
      register_once(name, shape, [=](benchmark::State& state) {
        for (auto _ : state) {
          if (ours)
            time_child(state, name, {self_exe, "--verify", sealed ? data_key_hex : "-"});
          else
            time_child(state, name, {"restic", "check", "--read-data", "--quiet"}, restic_env(sealed));
        }
      });
    }
}

// Restores of the newest generation into an empty folder, after the backup cases.
void register_restore_cases(bool shape) {
  heavy = shape;
  for (bool sealed : sealings())
    for (bool ours : {true, false}) {
      const std::string name = restore_name(ours, sealed);
      register_once(name, shape, [=](benchmark::State& state) {
        for (auto _ : state) {
          const fs::path parent = restore_parent(ours, sealed);
          std::error_code ec;
          fs::remove_all(parent, ec);
          fs::create_directories(parent);
          if (ours)
            time_child(state, name, {self_exe, "--restore", sealed ? data_key_hex : "-"});
          else
            time_child(state, name, {"restic", "restore", "latest", "--quiet", "--target", parent.string()},
                       restic_env(sealed));
        }
      });
    }
}

// The figures of one notebook (the one `heavy` names), when its cases ran.
void report(quillstow::bench::RatioReporter& reporter, double disk_speed) {
  if (!reporter.ms.contains(case_name(true, true, false))) return;
  std::printf(
      "\n%s notebook: %d pages, %d attachments, %d imported tables of %d rows; database %.1f MB, "
      "bundle %.1f MB\n",
      heavy ? "heavy" : "standard", pages(), attachments(), tables(), kTableRows,
      static_cast<double>(fs::file_size(bundle_path() / "notebook.db")) / 1e6,
      static_cast<double>(folder_bytes(bundle_path())) / 1e6);
  const auto row = [&](const std::string& what, const std::string& ours, const std::string& theirs) {
    const double a = reporter.ms[ours], b = reporter.ms[theirs];
    std::printf(
        "%s: ours %.0f ms, restic %.0f ms: ratio %.2f (goal: at most 1.0); peak RSS ours %ld KiB, restic %ld "
        "KiB (ratio %.2f); CPU (user+sys) ours %.0f ms, restic %.0f ms\n",
        what.c_str(), a, b, b > 0 ? a / b : 0.0, peak_kib[ours], peak_kib[theirs],
        peak_kib[theirs] > 0 ? static_cast<double>(peak_kib[ours]) / static_cast<double>(peak_kib[theirs])
                             : 0.0,
        cpu_ms[ours], cpu_ms[theirs]);
  };
  for (bool first : {true, false})
    for (bool sealed : sealings())
      row(std::string(first ? "first" : "incremental") + " backup, " + (sealed ? "encrypted" : "plain"),
          case_name(true, first, sealed), case_name(false, first, sealed));
  for (bool sealed : sealings())
    if (reporter.ms.contains(verify_name(true, sealed)))
      row(std::string("verify, ") + (sealed ? "encrypted" : "plain"), verify_name(true, sealed),
          verify_name(false, sealed));
  for (bool sealed : sealings())
    row(std::string("restore, ") + (sealed ? "encrypted" : "plain"), restore_name(true, sealed),
        restore_name(false, sealed));

  // What an incremental generation adds at each destination, and the floor of the stored format:
  // every generation holds a whole snapshot of the database, so it must write at least that
  // and the changed attachments, at the disk's own write speed.
  const Snapshots sizes = snapshot_sizes();
  const std::uint64_t new_attachment_bytes =
      static_cast<std::uint64_t>(std::max(1, attachments() / 100)) * (kAttachmentBytes / kAttachments);
  std::printf("snapshot of the database: %.1f MB; without the search index (rebuilt at open): %.1f MB\n",
              static_cast<double>(sizes.whole) / 1e6, static_cast<double>(sizes.without_index) / 1e6);
  std::printf(
      "the whole-database steps of a generation, by outside tools: quick check %.0f ms (sqlite3), compacted "
      "copy %.0f ms (sqlite3 VACUUM INTO, synced), digest %.0f ms (sha256sum), copy to the destination %.0f "
      "ms "
      "(cp, synced): %.0f ms together\n",
      sizes.check_ms, sizes.copy_ms, sizes.digest_ms, sizes.store_ms, sizes.steps_ms());
  for (bool sealed : sealings()) {
    const std::string ours = case_name(true, false, sealed), theirs = case_name(false, false, sealed);
    const std::uint64_t grew_ours = stored_bytes[ours] - stored_bytes[case_name(true, true, sealed)];
    const std::uint64_t grew_theirs = stored_bytes[theirs] - stored_bytes[case_name(false, true, sealed)];
    const double floor_ms = static_cast<double>(sizes.whole + new_attachment_bytes) / disk_speed * 1e3;
    const double floor_small_ms =
        static_cast<double>(sizes.without_index + new_attachment_bytes) / disk_speed * 1e3;
    std::printf(
        "incremental, %s: destination grew ours %.1f MB, restic %.1f MB; format floor %.0f ms (%.1f MB at "
        "disk speed): ours/floor %.2f (goal: at most 1.3), restic/floor %.2f; floor without the search index "
        "%.0f ms; the whole-database steps by outside tools are %.0f%% of our time\n",
        sealed ? "encrypted" : "plain", static_cast<double>(grew_ours) / 1e6,
        static_cast<double>(grew_theirs) / 1e6, floor_ms,
        static_cast<double>(sizes.whole + new_attachment_bytes) / 1e6, reporter.ms[ours] / floor_ms,
        reporter.ms[theirs] / floor_ms, floor_small_ms,
        reporter.ms[ours] > 0 ? 100.0 * sizes.steps_ms() / reporter.ms[ours] : 0.0);
  }
  for (bool sealed : sealings()) {
    // Our restored folder holds the bundle's files with the same digests, and a sound database.
    const std::string restored = (restore_parent(true, sealed) / "Restored.quillstow").string();
    const std::string files =
        " && find . -type f ! -name 'notebook.db*' ! -name '.quillstow.lock' -print0 | LC_ALL=C sort -z"
        " | xargs -0 -r sha256sum";
    const int same = sh("bash -c 'diff <(cd \"" + bundle_path().string() + "\"" + files + ") <(cd \"" +
                        restored + "\"" + files + ") > /dev/null && test \"$(sqlite3 \"" + restored +
                        "/notebook.db\" \"PRAGMA integrity_check\")\" = ok'");
    std::printf("restore, %s: round trip %s\n", sealed ? "encrypted" : "plain",
                same == 0 ? "passes" : "FAILS");
  }
  const std::string audit =
      "/usr/bin/python3 " QS_SOURCE_DIR "/tests/support/backup_audit.py --reclaimed --folder ";
  for (bool sealed : sealings()) {
    const std::string key = sealed ? " --data-key " + data_key_hex : "";
    std::printf(
        "auditor, %s destination: %s\n", sealed ? "encrypted" : "plain",
        sh(audit + "'" + ours_dest(sealed).string() + "'" + key + " > /dev/null") == 0 ? "passed" : "FAILED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    if (const char* shape = std::getenv(kShapeVariable)) heavy = std::string_view(shape) == "heavy";
    const std::string mode = argv[1];
    if (mode == "--build") return build_notebook();
    if (mode == "--change") return change_notebook();
    if (mode == "--ours-plain") return run_ours(false, "");
    if (mode == "--ours-sealed" && argc >= 3) return run_ours(true, argv[2]);
    if (mode == "--verify" && argc >= 3) return verify_ours(std::string(argv[2]) != "-", argv[2]);
    if (mode == "--restore" && argc >= 3) return restore_ours(std::string(argv[2]) != "-", argv[2]);
  }
  self_exe = fs::read_symlink("/proc/self/exe").string();
  (void)bench_dir();
  benchmark::Initialize(&argc, argv);
  register_cases(false);
  register_verify_cases(false);
  register_restore_cases(false);
  register_cases(true);
  register_verify_cases(true);
  register_restore_cases(true);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (scale() != 1) std::printf("the notebooks are scaled down by a factor of %d\n", scale());
  const double speed = disk_write_bytes_per_second();
  std::printf("disk write speed (1 MiB writes, one fdatasync): %.0f MB/s\n", speed / 1e6);
  for (bool shape : {false, true}) {
    heavy = shape;
    report(reporter, speed);
  }
  if (const char* keep = std::getenv("QS_BENCH_KEEP"); keep && *keep) {
    // For timing the restores again by hand: QS_BENCH_BACKUP_FOLDER=<folder>
    // QS_BENCH_BACKUP_SHAPE=<standard or heavy> <this program> --restore <key or ->, into the
    // emptied restore-ours-* folder.
    std::printf("kept %s; data key %s\n", bench_dir().c_str(), data_key_hex.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
