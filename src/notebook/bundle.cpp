/*
 * Opens, creates and lists notebook bundles: directories that hold a `format.json` manifest beside
 * an SQLite database. Opening and creating both take the bundle lock first, deal with the
 * manifest, resolve the real path, and only then touch the database; on success root, manifest,
 * lock and connection leave together in one `OpenedBundle`. Opening never creates a file it
 * expects to find, and the database's own schema version decides whether it is migrated, opened
 * read-only or refused. Creating records what it has written, so that a failed attempt can be
 * undone without harming older files. Listing takes no lock and opens no database; it reads
 * manifests alone.
 */
#include "notebook/bundle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "audit/audit_emit.hpp"
#include "audit/event.hpp"
#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/random.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "notebook/bundle_version.hpp"
#include "notebook/migrations.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow::bundle {
namespace {

namespace fs = std::filesystem;

// Target of the plain `audit::event` records; the two below are passed to `audit_emit` for schema
// outcomes, one for successes and one for refusals.
constexpr std::string_view kTarget = "quillstow_svc_file::bundle";
constexpr std::string_view kLifecycle = "quillstow.bundle_lifecycle";
constexpr std::string_view kLifecycleFailed = "quillstow.bundle_lifecycle_failed";
// Concerns the manifest's `format_version` only. The schema version inside the database is judged
// separately, by `classify_version`.
constexpr std::uint32_t kSupportedMajor = 0;
// The `max_supported` of the read-only and too-new events: how many versions past the latest
// can still be read.
constexpr std::uint32_t kForwardCompatVersions = 1;

FileServiceError io_error(std::string_view op, IoError e) {
  return fse::NotebookIo{std::string(op), std::move(e)};
}
FileServiceError invalid(std::string reason) { return fse::NotebookFormatInvalid{std::move(reason)}; }

std::expected<fs::path, FileServiceError> canonical_root(const fs::path& path) {
  // With a null buffer `realpath` allocates the result itself, hence the `free` once the path has
  // been copied. It needs the path to exist, so `create_recording` calls this only after the
  // manifest has been written into it.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(io_error("canonicalize", IoError::last()));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// A link counts by its target, so a dangling link reads as absent, as does anything else `stat`
// fails on.
bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Records the last path component of what the caller passed, not the full or resolved path.
void record_open(std::string_view outcome, const std::string& notebook_id, const fs::path& passed_in) {
  audit::event(audit::Level::Info, kTarget,
               {{"event", "notebook_open"},
                {"outcome", outcome},
                {"notebook_id", notebook_id},
                {"basename", basename(passed_in)}});
}

// An SQLite URI for an existing database file that SQLite must never create ("mode=rw").
std::string uri_for_existing(const fs::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // The bytes are taken as unsigned so that those from 0x80 up give valid indexes into `hex`
  // rather than negative ones.
  for (unsigned char c : file.native()) {
    // Everything else is escaped, since a raw `?`, `#` or `%` would change how the URI is parsed.
    // A file under `a b?` gives `a%20b%3F`: the space is 0x20, the question mark 0x3F.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  // Added after the escaping, so this `?` is the only one in the URI. Should the file vanish after
  // the caller's existence check, the open fails instead of making an empty database.
  return uri + "?mode=rw";
}

// Brings the freshly opened database to the schema this build writes, or marks it read-only,
// or refuses it.
std::expected<void, FileServiceError> settle_schema(NotebookConnection& conn, const fs::path& root,
                                                    const std::string& notebook_id) {
  auto state = classify_schema(conn);
  if (!state) return std::unexpected(state.error());
  switch (state->kind) {
    case SchemaState::Kind::Current: {
      // The version pair is ignored and no event is emitted here, but a failure still refuses the
      // open.
      if (auto r = migrations::migrate_to_latest(conn); !r) return std::unexpected(r.error());
      return {};
    }
    case SchemaState::Kind::NeedsMigration: {
      // The copy must come before the migration changes anything; if it fails, the database stays
      // at its old version and the open is refused.
      if (auto r = take_pre_migration_copy(conn, root, notebook_id, state->observed); !r)
        return std::unexpected(r.error());
      auto versions = migrations::migrate_to_latest(conn);
      if (!versions) return std::unexpected(versions.error());
      audit_emit::emit(kLifecycle, "schema_migrated",
                       {{"notebook_id", notebook_id},
                        {"from_version", versions->first},
                        {"to_version", versions->second}});
      return {};
    }
    case SchemaState::Kind::ReadOnly: {
      audit_emit::emit(kLifecycle, "bundle_opened_read_only",
                       {{"notebook_id", notebook_id},
                        {"observed", state->observed},
                        {"max_supported", kForwardCompatVersions}});
      // This is the one branch that succeeds without running migrations: the schema is newer than
      // this build's, so it is left as found.
      conn.set_read_only(true);
      return {};
    }
    case SchemaState::Kind::TooNew: {
      audit_emit::emit_failed(kLifecycleFailed, "schema_rejected_too_new",
                              {{"notebook_id", notebook_id},
                               {"observed", state->observed},
                               {"max_supported", kForwardCompatVersions}});
      return std::unexpected(fse::SchemaTooNew{state->observed});
    }
  }
  return {};
}

// What a create wrote, so that a clean-up removes nothing that was there before.
struct Written {
  // Set only once `write_manifest` has succeeded, so a manifest that already stood there leaves it
  // false.
  bool manifest = false;
  // Set before the database is opened, from whether the path was free at that moment.
  bool database = false;
};

std::string random_alnum(std::size_t n) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  // `sizeof` counts the terminating NUL, so one is taken off: indexes run from 0 to 61 and the NUL
  // is never picked.
  for (std::size_t i = 0; i < n; ++i) out += alphabet[random_u64() % (sizeof alphabet - 1)];
  return out;
}

// Writes `format.json` through a temporary file and a rename that never replaces one.
std::expected<void, FileServiceError> write_manifest(const fs::path& root,
                                                     const records::FormatManifest& manifest) {
  fs::path temp;
  UniqueFd fd;
  // Only a name collision (EEXIST) is worth another try with a new name; any other error ends the
  // loop at once, and `errno` from the last `open` is what gets reported.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    // The temporary file sits in the bundle itself because a rename cannot cross file systems.
    temp = root / (".tmp" + random_alnum(6));
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return std::unexpected(io_error("tempfile_in_root", IoError::last()));
  // From here on each failure removes the temporary file. The `IoError` is built by the caller
  // before this runs, so the `unlink` cannot overwrite the `errno` being reported.
  auto fail = [&](std::string_view op, IoError e) {
    ::unlink(temp.c_str());
    return std::unexpected(io_error(op, std::move(e)));
  };
  const std::string text = manifest_text(manifest);
  if (auto r = file_ops::write_all(fd.get(), text); !r) return fail("write_manifest", r.error());
  // Synced before the rename, so that `format.json` does not become visible ahead of its contents
  // reaching the disk.
  if (auto r = file_ops::fsync_fd(fd.get()); !r) return fail("fsync_manifest", r.error());
  fd.reset();
  const fs::path target = root / kManifestFileName;
  // RENAME_NOREPLACE makes an existing `format.json` an error, and this is what stops a create on
  // a bundle that already has one.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return fail("persist_manifest", IoError::last());
  (void)file_ops::fsync_dir(root);
  // A failed directory sync is not reported: the manifest is already in place, and an error here
  // would leave `written.manifest` false and the file behind.
  return {};
}

// Does the work of both create functions. `written` is filled in step by step and stays valid on
// every early return, which is how `create_or_clean_up` knows what to undo.
std::expected<OpenedBundle, FileServiceError> create_recording(const fs::path& path, Written& written) {
  auto lock = lock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  records::FormatManifest manifest{
      .format = "quillstow",
      .format_version = "0." + std::to_string(migrations::latest_version) + ".0",
      .notebook_id = uuid::new_v7(),
      .created_at = Clock::system().unix_seconds(),
      .created_by = kCreatedBy,
  };
  // Comes before any database work, so a bundle with an existing manifest is refused with its
  // database untouched.
  if (auto r = write_manifest(path, manifest); !r) return std::unexpected(r.error());
  written.manifest = true;
  auto root = canonical_root(path);
  if (!root) return std::unexpected(root.error());
  lock->set_notebook_id(manifest.notebook_id);

  const fs::path db_path = *root / kDatabaseFileName;
  // Whatever stands at the path now and did not before is this create's, even after a failed open.
  written.database = !exists_following_links(db_path);
  // The database is made here, empty and private to its owner, before SQLite opens it: SQLite
  // would create it 0644, and its -wal and -shm files take the database file's mode.
  if (written.database) {
    // O_EXCL and O_NOFOLLOW keep this from opening a file or link that appeared since the check.
    // The descriptor closes at the end of this block, before SQLite opens the file.
    UniqueFd made(::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    (void)made;  // a failure is left to SQLite's own open, which reports it
  }
  auto conn = db::open_connection(db_path.string());
  if (!conn) return std::unexpected(conn.error());
  // The new database is empty, so this builds the whole schema.
  if (auto r = migrations::migrate_to_latest(*conn); !r) return std::unexpected(r.error());

  // Must precede the return, which moves the manifest and its id away.
  record_open("created", manifest.notebook_id, path);
  return OpenedBundle{std::move(*root), std::move(manifest), std::move(*lock), std::move(*conn)};
}

// Full Unicode lower case for ordering names, as the C.UTF-8 locale maps single characters,
// plus the two context rules that a character table cannot give: U+0130 becomes "i" with a
// combining dot, and a capital sigma that ends a word becomes the final form.
class LowerCaser {
 public:
  // `newlocale` gives a null handle when the system lacks this locale; the methods below then
  // handle ASCII letters only, and other characters keep their case.
  LowerCaser() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
  ~LowerCaser() {
    if (locale_) ::freelocale(locale_);
  }
  // A copy would free the same locale handle twice.
  LowerCaser(const LowerCaser&) = delete;
  LowerCaser& operator=(const LowerCaser&) = delete;

  std::string lower(std::string_view text) const {
    std::u32string cps;
    for (std::size_t pos = 0; pos < text.size();) {
      const auto d = utf8::decode(text, pos);
      cps.push_back(d ? d->cp : U'\uFFFD');
      // An ill-formed sequence becomes one U+FFFD and is skipped whole, so bad input still moves
      // the loop forward.
      pos += d ? d->len : utf8::ill_formed_length(text, pos);
    }
    std::string out;
    for (std::size_t i = 0; i < cps.size(); ++i) {
      const char32_t c = cps[i];
      if (c == U'\u0130') {
        out += "i\xCC\x87";
      } else if (c == U'\u03A3') {
        // The sigma rule needs the neighbours on both sides, which is why the text is decoded in
        // full before any output is made.
        utf8::append(out, ends_word(cps, i) ? U'\u03C2' : U'\u03C3');
      } else {
        utf8::append(out, to_lower(c));
      }
    }
    return out;
  }

 private:
  char32_t to_lower(char32_t c) const {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (!locale_) return c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale_));
  }
  bool is_cased(char32_t c) const {
    if (!locale_) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const auto w = static_cast<wint_t>(c);
    // Characters classed as neither upper nor lower case still count when they have a case
    // mapping.
    return ::iswupper_l(w, locale_) || ::iswlower_l(w, locale_) || ::towlower_l(w, locale_) != w ||
           ::towupper_l(w, locale_) != w;
  }
  // Covers apostrophes, a few punctuation marks, the soft hyphen and the combining marks U+0300 to
  // U+036F, which may stand inside or after a word without ending it.
  static bool is_case_ignorable(char32_t c) {
    return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`' || c == 0xAD || c == 0xB7 ||
           c == 0x2019 || (c >= 0x300 && c <= 0x36F);
  }
  // Preceded by a cased letter and not followed by one, case-ignorable characters skipped.
  bool ends_word(const std::u32string& cps, std::size_t i) const {
    std::size_t j = i;
    while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
    // A sigma with no cased letter before it, such as one standing alone, takes the ordinary small
    // form.
    if (j == 0 || !is_cased(cps[j - 1])) return false;
    std::size_t k = i + 1;
    while (k < cps.size() && is_case_ignorable(cps[k])) ++k;
    // In "ΟΔΟΣ. Α" the sigma is at 3: the letter before it is cased, the full stop is skipped, and
    // the space at 5 is not cased, so the final form is chosen.
    return k == cps.size() || !is_cased(cps[k]);
  }

  locale_t locale_;
};

}  // namespace

std::string manifest_text(const records::FormatManifest& manifest) {
  return json::encode(records::format_manifest_codec(), manifest, json::Style::Pretty);
}

std::expected<records::FormatManifest, FileServiceError> read_manifest(const fs::path& bundle) {
  // The bundle may come from anywhere: its manifest must be a plain file, not a link or a FIFO.
  auto fd = file_ops::open_regular_nofollow(bundle / kManifestFileName);
  if (!fd) return std::unexpected(io_error("read_manifest", fd.error()));
  auto bytes = file_ops::read_to_end(fd->get());
  if (!bytes) return std::unexpected(io_error("read_manifest", bytes.error()));
  // Failing to read the file is reported as `NotebookIo`, while readable bytes that do not parse
  // give `NotebookFormatInvalid`.
  auto manifest = records::read_format_manifest(*bytes);
  if (!manifest) return std::unexpected(invalid("malformed_manifest: " + manifest.error().to_string()));
  return std::move(*manifest);
}

// Only the major number decides: "0.99.3" passes and "1.0.0" is refused as too new. The
// discriminator is checked first, so a foreign manifest is not reported as a version problem.
std::expected<void, FileServiceError> validate_manifest(const records::FormatManifest& manifest) {
  if (manifest.format != "quillstow") return std::unexpected(invalid("wrong_format_discriminator"));
  const auto version = parse_semantic_version(manifest.format_version);
  if (!version) return std::unexpected(invalid("unparseable_format_version"));
  if (version->major != kSupportedMajor) {
    const std::string supported = "0.x.y or " + std::to_string(kSupportedMajor) + ".x.y";
    return std::unexpected(fse::NotebookFormatTooNew{manifest.format_version, supported});
  }
  return {};
}

SchemaState classify_version(std::uint32_t v) {
  using K = SchemaState::Kind;
  constexpr std::uint32_t latest = migrations::latest_version;
  // The order matters, because `v - latest` is unsigned and would wrap if `v` were smaller. With
  // `latest` at 5, version 4 needs migration, 5 is current, 6 is read-only and 7 is too new.
  const K kind = v == latest                            ? K::Current
                 : v < latest                           ? K::NeedsMigration
                 : v - latest <= kForwardCompatVersions ? K::ReadOnly
                                                        : K::TooNew;
  return {kind, v};
}

std::expected<SchemaState, FileServiceError> classify_schema(const NotebookConnection& conn) {
  // The guard lasts until this function returns, so it covers the version read but is gone before
  // `settle_schema` goes on to migrate.
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  auto version = db::read_user_version(**guard);
  if (!version) return std::unexpected(version.error());
  return classify_version(*version);
}

std::expected<OpenedBundle, FileServiceError> open(const fs::path& path) {
  // Taken before anything is read, so the manifest and schema checks run under the lock that the
  // returned bundle keeps.
  auto lock = lock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  if (!exists_following_links(path / kManifestFileName)) return std::unexpected(invalid("missing_manifest"));
  auto manifest = read_manifest(path);
  if (!manifest) return std::unexpected(manifest.error());
  // Has to pass before the database is touched: a bundle of another format must not be migrated.
  if (auto r = validate_manifest(*manifest); !r) return std::unexpected(r.error());
  auto root = canonical_root(path);
  if (!root) return std::unexpected(root.error());
  lock->set_notebook_id(manifest->notebook_id);

  // Only create makes a database: opening a bundle that lost its database must not quietly
  // start an empty notebook in its place.
  const fs::path db_path = *root / kDatabaseFileName;
  if (!exists_following_links(db_path)) return std::unexpected(invalid("missing_database"));
  auto conn = db::open_connection(uri_for_existing(db_path));
  if (!conn) return std::unexpected(conn.error());
  if (auto r = settle_schema(*conn, *root, manifest->notebook_id); !r) return std::unexpected(r.error());

  // Logged only after the schema is settled, so a refused bundle leaves no "opened" record, and
  // before the manifest is moved from.
  record_open("opened", manifest->notebook_id, path);
  return OpenedBundle{std::move(*root), std::move(*manifest), std::move(*lock), std::move(*conn)};
}

// Discards the record of what was written, so a failure leaves partial files for the caller to
// deal with.
std::expected<OpenedBundle, FileServiceError> create(const fs::path& path) {
  Written written;
  return create_recording(path, written);
}

std::expected<OpenedBundle, FileServiceError> create_or_clean_up(const fs::path& path) {
  Written written;
  auto opened = create_recording(path, written);
  if (!opened) {
    // Only what this create wrote: a manifest or database that was already there belongs to
    // someone else (another process that holds the lock, or a bundle being repaired by hand).
    if (written.manifest) ::unlink((path / kManifestFileName).c_str());
    if (written.database) ::unlink((path / kDatabaseFileName).c_str());
  }
  return opened;
}

// Removes the whole directory tree whatever made it, unlike `create_or_clean_up`, so it suits only
// a directory that the failed create owned entirely. A path that does not exist is no error, and a
// real failure is logged, not returned.
void cleanup_failed_create(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    audit::event(audit::Level::Warn, kTarget,
                 {{"event", "notebook_create_cleanup_failed"},
                  {"basename", basename(path)},
                  {"error", IoError::from_errno(ec.value()).to_string()}});
  }
}

std::vector<NotebookListEntry> list_notebooks_in_root(const fs::path& root) {
  std::vector<NotebookListEntry> entries;
  DIR* d = ::opendir(root.c_str());
  // An unreadable or absent root gives the same empty list as one without notebooks.
  if (!d) return entries;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);

  for (const std::string& name : names) {
    const fs::path folder = root / name;
    struct stat st;
    // `lstat` does not follow links, so a link to a bundle directory is not listed.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!utf8::is_valid(name) || !has_bundle_extension(name)) continue;
    if (!exists_following_links(folder / kManifestFileName)) continue;
    auto manifest = read_manifest(folder);
    // One damaged or unsupported bundle is passed over silently rather than failing the whole
    // listing. The schema version is not looked at, so a listed notebook may still be refused by
    // `open`.
    if (!manifest || !validate_manifest(*manifest)) continue;
    const std::size_t cut = name.size() - kBundleExtension.size();
    // The extension is cut off by length in bytes, and the full name is kept if the cut would
    // split a character.
    entries.push_back({utf8::is_boundary(name, cut) ? name.substr(0, cut) : name,
                       utf8::decode_lossy(folder.native()), std::move(manifest->notebook_id)});
  }

  const LowerCaser caser;
  std::vector<std::pair<std::string, NotebookListEntry>> keyed;
  // The keys are computed once here, not in every comparison. `std::move(e)` is only a cast until
  // the pair is built, so `lower` still reads an intact name.
  for (auto& e : entries) keyed.emplace_back(caser.lower(e.name), std::move(e));
  // Names that differ only in case share a key, so the original name breaks the tie: "Notes" comes
  // before "notes". This keeps the result independent of the directory's own order.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  std::vector<NotebookListEntry> out;
  for (auto& [key, e] : keyed) out.push_back(std::move(e));
  return out;
}

}  // namespace quillstow::bundle
