#include "backup_ops/ops/restore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "audit/audit_emit.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/restore_folder.hpp"
#include "backup/engine/restore_spool.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/registry/damaged_objects.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/notebook_refusal.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "base/io_error.hpp"
#include "base/parallel_each.hpp"
#include "base/unique_fd.hpp"
#include "dispatch/active_notebook.hpp"
#include "dispatch/notebook_paths.hpp"
#include "file_errors/backup_errors.hpp"
#include "notebook/free_space.hpp"

namespace quillstow::backup_dispatch {
namespace {

namespace fs = std::filesystem;

FileServiceError restore_io(const IoError& error) { return fse::BackupIo{"restore", error.to_string()}; }

std::string_view name_message(std::string_view word) {
  if (word == "empty_name") return "enter a name for the restored folder";
  if (word == "too_long") return "that name is too long for a folder";
  if (word == "separator") return "a folder name cannot contain / or \\";
  if (word == "control_char") return "that name contains characters a folder cannot have";
  return "a folder name cannot start with a dot";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::string restore_run_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return "restore-" + std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns);
}

bool remove_tree(const fs::path& target) {
  const int parent = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  const bool gone = backup::engine::remove_tree_at(parent, target.filename().string());
  ::close(parent);
  return gone;
}

// The folder's entries, or the error of reading them (for a file, "not a directory").
std::expected<bool, IoError> folder_is_empty(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return std::unexpected(IoError::last());
  bool empty = true;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// What the leased part of a restore leaves for the failure path: the temporary folder it was
// filling beside the target, while there is one.
struct TargetState {
  fs::path filling;
};

// Whether the destination is a folder on a file system mounted read-only.
bool on_read_only_medium(backup::BackupTransport& transport) {
  backup::BackupTransport* plain = &transport;
  if (auto* view = dynamic_cast<backup::EnvelopeTransport*>(plain)) plain = &view->inner();
  auto* folder = dynamic_cast<backup::filesystem::FilesystemTransport*>(plain);
  if (!folder) return false;
  struct statvfs vfs {};
  return ::statvfs(folder->root().c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Renames the filled folder `filling` (in the open parent folder) to the target's name: into an
// absent name without replacing anything that appeared there since, or over a folder that is
// still empty. Anything else at the name answers `RestoreTargetNotEmpty`.
std::expected<void, FileServiceError> move_into_place(int parent_fd, const std::string& filling,
                                                      const std::string& name) {
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::unexpected(restore_io(IoError::last()));
    if (::renameat2(parent_fd, filling.c_str(), parent_fd, name.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return std::unexpected(fse::RestoreTargetNotEmpty{});
    // A file system without the no-replace rename: the look above stands for it.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(restore_io(IoError::last()));
  } else if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fse::RestoreTargetNotEmpty{});
  }
  if (::renameat(parent_fd, filling.c_str(), parent_fd, name.c_str()) == 0) return {};
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR)
    return std::unexpected(fse::RestoreTargetNotEmpty{});
  return std::unexpected(restore_io(IoError::last()));
}

struct Outcome {
  BackupManifest manifest;
};

struct Failure {
  FileServiceError error;
  bool inner = false;  // after `restore_started`: the inner `restore_failed` is due
  std::string note;    // said after the error's message: the damaged file, and its repair
};

// What the restore's own checks, or the opening of a sealed object, find of an object whose
// bytes are not those its generation recorded. Such an object keeps its size (or a sealed
// object its plaintext size), and a backup that plans by sizes would keep it for good.
bool found_damaged(const FileServiceError& error) {
  if (const auto* gate = error.get_if<fse::BackupGateFailed>()) return gate->step == "restore";
  // Its bytes cannot be read where they lie (a bad sector): bytes sent anew go to a new file.
  if (const auto* u = error.get_if<fse::DestinationUnavailable>(); u && !u->unreadable_object.empty())
    return true;
  return error.is<fse::BackupEncryptionObjectCorrupt>() || error.is<fse::BackupEncryptionObjectMalformed>();
}

std::string damaged_note(std::string_view path, const std::expected<void, FileServiceError>& noted) {
  std::string note = "; the file '" + std::string(path) + "' is damaged at this destination, and ";
  if (noted) return note + "the next backup to it of a notebook that holds that file repairs it";
  return note + "this computer could not note it for the next backup to repair (" + noted.error().message() +
         ")";
}

std::expected<Outcome, Failure> restore_leased(backup::BackupTransport& transport,
                                               const GenerationId& generation, const fs::path& target,
                                               backup::LeaseKeeper* keeper, TargetState& state,
                                               const RestoreHooks& hooks, const fs::path& app_data_dir) {
  auto declaration = backup::engine::read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(Failure{declaration.error()});
  const bool encrypted = backup::engine::is_encrypted_instance(transport);
  if (!encrypted && *declaration)
    return std::unexpected(Failure{fse::BackupEncryptionStateMismatch{"encrypted", "not encrypted"}});
  if (encrypted && !*declaration)
    return std::unexpected(Failure{fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"}});
  // The object-name key of an encrypted destination; wiped when the context goes away.
  const NamingContext naming = backup::engine::naming_of(transport);

  if (auto pre = backup::engine::require_generation_manifest(transport, generation); !pre)
    return std::unexpected(Failure{pre.error()});

  const std::string destination_id = transport.destination_id();
  const std::string generation_text = destination::generation_text(generation);
  audit_emit::emit(audit_emit::bundle_lifecycle, "restore_started",
                   {{"destination_id", destination_id}, {"generation_id", generation_text}});

  std::string note;
  auto leased = [&]() -> std::expected<BackupManifest, FileServiceError> {
    if (exists_following_links(target)) {
      auto empty = folder_is_empty(target);
      if (!empty) return std::unexpected(restore_io(empty.error()));
      if (!*empty) return std::unexpected(fse::RestoreTargetNotEmpty{});
    }
    auto manifest = backup::engine::require_generation_manifest(transport, generation);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto paths = check_restore_paths(generation, *manifest); !paths)
      return std::unexpected(paths.error());

    // The notebook is put together in a temporary folder beside the target and takes the
    // target's name only when it is whole, so a restore that is killed leaves nothing at that
    // name; like every new notebook it is private to its owner.
    const fs::path parent = target.parent_path();
    UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return std::unexpected(restore_io(IoError::last()));
    backup::engine::remove_abandoned_restore_folders(parent_fd.get());
    auto made = backup::engine::RestoreFolder::create(parent_fd.get());
    if (!made) return std::unexpected(restore_io(made.error()));
    state.filling = parent / made->name();
    if (hooks.after_target_made) hooks.after_target_made(state.filling);

    auto placer = backup::engine::RestorePlacer::open(state.filling);
    if (!placer) return std::unexpected(placer.error());
    // The files and the database, fetched, checked and written on a few workers; each is a
    // distinct path, and the database is checked by the worker that placed it. The database,
    // the longest job by far, is handed out first so that its checks run while the files are
    // fetched; the failure answered is still the one the same restore would meet placing the
    // files and then the database one by one.
    const std::vector<records::ManifestEntry>& entries = manifest->entries;
    const records::SnapshotRecord& snap = manifest->snapshot;
    std::vector<std::size_t> order{entries.size()};
    for (std::size_t i = 0; i < entries.size(); ++i) order.push_back(i);
    std::mutex marker_mutex;
    // Every entry that failed, by index, with the stored name of its object when that object
    // was found damaged: the lowest index is the failure answered.
    std::map<std::size_t, std::string> failed;
    auto placed = parallel::for_each_index_ordered<FileServiceError>(
        order, parallel::default_threads(),
        [&](std::size_t i, const parallel::JobState& job) -> std::expected<void, FileServiceError> {
          if (i < entries.size()) {
            const records::ManifestEntry& entry = entries[i];
            auto key = destination::generation_file_key(generation, entry.path, entry.sha256, naming);
            if (!key) return std::unexpected(key.error());
            auto done = placer->place(transport, *key, entry.path, entry.size, entry.sha256);
            if (!done) {
              std::lock_guard lock(marker_mutex);
              failed.emplace(i, found_damaged(done.error()) ? *key : std::string());
              return done;
            }
            {
              std::lock_guard lock(marker_mutex);
              made->keep_fresh();
            }
            // The lease stays fresh however long the restore reads; one another run took
            // meanwhile is not this restore's to judge: what it reads is checked as it goes.
            if (keeper) (void)keeper->keep();
            return {};
          }
          auto key = destination::snapshot_key(generation, snap.sha256, naming);
          if (!key) return std::unexpected(key.error());
          if (auto done = placer->place(transport, *key, snap.path, snap.size, snap.sha256); !done)
            return done;
          // A file before it failed: the restore answers that, and the database's checks are moot.
          if (job.outrun()) return {};
          return snapshot::verify_replica(state.filling / snap.path, manifest->source.schema_version);
        });
    if (!placed) {
      // Every damaged object found is remembered for this destination, so that the next backup
      // of a notebook that holds its file sends the file and the upload replaces the object.
      std::vector<std::string> names;
      for (const auto& [i, name] : failed)
        if (!name.empty()) names.push_back(name);
      if (!names.empty()) {
        auto noted = backup::damaged_objects::remember(app_data_dir, destination_id, names);
        if (!failed.begin()->second.empty()) note = damaged_note(entries[failed.begin()->first].path, noted);
      }
      return std::unexpected(placed.error());
    }
    // The marker goes before the last flush, so the finished notebook never holds it.
    if (auto dropped = made->drop_marker(); !dropped) return std::unexpected(restore_io(dropped.error()));
    if (auto flushed = placer->flush_all(); !flushed) return std::unexpected(flushed.error());
    if (auto moved = move_into_place(parent_fd.get(), made->name(), target.filename().string()); !moved)
      return std::unexpected(moved.error());
    state.filling.clear();
    // The new name on stable storage; the files under it already are.
    (void)::fsync(parent_fd.get());
    return manifest;
  }();

  if (!leased) {
    audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "restore_failed",
                            {{"destination_id", destination_id},
                             {"generation_id", generation_text},
                             {"reason", leased.error().message() + note}});
    return std::unexpected(Failure{leased.error(), true, note});
  }
  audit_emit::emit(audit_emit::bundle_lifecycle, "restore_succeeded",
                   {{"destination_id", destination_id},
                    {"generation_id", generation_text},
                    {"notebook_id", leased->notebook_id},
                    {"entries", std::to_string(leased->entries.size())},
                    {"streamed", std::string("true")}});
  return Outcome{std::move(*leased)};
}

}  // namespace

std::expected<void, BackupCommandError> check_restore_space(const fs::path& parent,
                                                            const BackupManifest& manifest) {
  std::uint64_t needed = manifest.snapshot.size;
  for (const records::ManifestEntry& entry : manifest.entries) needed = saturating_add(needed, entry.size);
  auto space = free_space(parent);
  if (!space) return {};
  if (space->available >= needed) return {};
  return std::unexpected(
      refusal(BackupStep::RestoreTargetSpace, "the restored copy needs about " + std::to_string(needed) +
                                                  " bytes and the folder you chose has " +
                                                  std::to_string(space->available) + " free"));
}

std::expected<void, FileServiceError> check_restore_paths(const GenerationId& generation,
                                                          const BackupManifest& manifest) {
  auto refuse = [&](std::string_view path, std::string_view why) -> std::expected<void, FileServiceError> {
    return std::unexpected(fse::BackupGenerationUnreadable{
        destination::generation_text(generation), "'" + std::string(path) + "' " + std::string(why)});
  };
  auto plain_names = [](std::string_view path) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string_view piece =
          path.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (piece.empty() || piece == "." || piece == "..") return false;
      if (slash == std::string_view::npos) return true;
      start = slash + 1;
    }
  };
  auto allowed_entry = [](std::string_view path) {
    return path == "format.json" || path.starts_with("blobs/") || path.starts_with("attachments/") ||
           path.starts_with(".settings/");
  };

  std::set<std::string, std::less<>> seen;
  std::vector<std::string_view> paths;
  if (manifest.snapshot.path != "notebook.db")
    return refuse(manifest.snapshot.path, "is not where a restored notebook keeps its database");
  paths.push_back(manifest.snapshot.path);
  for (const records::ManifestEntry& entry : manifest.entries) {
    if (!allowed_entry(entry.path) || !plain_names(entry.path))
      return refuse(entry.path, "is not a file a restored notebook may hold");
    paths.push_back(entry.path);
  }
  for (std::string_view path : paths) {
    if (!seen.emplace(path).second) return refuse(path, "is listed more than once");
  }
  for (std::string_view path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (seen.contains(path.substr(0, slash)))
        return refuse(path.substr(0, slash), "is listed as a file and as a folder");
    }
  }
  return {};
}

std::expected<command_dto::RestoreReply, BackupCommandError> restore_generation_into(
    BackupSession& session, const command_dto::RestoreRequest& request, const GenerationId& generation,
    const fs::path& parent, const std::string& folder_name) {
  // The opened destination, with any data key it holds, goes away on every way out.
  OpenedDestination opened =
      destination_dispatch::open_destination_for(session, request.destination, "restore");
  if (const FileServiceError* failed = opened.failure()) return std::unexpected(command_error_from(*failed));
  if (auto reason = opened.locked_reason())
    return std::unexpected(encryption_dispatch::locked_error(*reason));
  return restore_opened(*opened.transport(), request, generation, parent, folder_name,
                        session.options.restore_hooks, session.app_data_dir);
}

std::expected<command_dto::RestoreReply, BackupCommandError> restore_opened(
    backup::BackupTransport& transport, const command_dto::RestoreRequest& request,
    const GenerationId& generation, const fs::path& parent, const std::string& folder_name,
    const RestoreHooks& hooks, const fs::path& app_data_dir) {
  // A remote destination carries a run id on every request, the listing's included, so the
  // restore's own id is bound before the first one; the lease is taken under the same id.
  auto scope = backup::engine::RunScope::bind(transport, restore_run_id());
  auto listing = backup::engine::list_generations(transport);
  if (!listing) return std::unexpected(command_error_from(listing.error()));
  const std::string wanted = destination::generation_text(generation);
  const BackupManifest* found = nullptr;
  for (const auto& [id, manifest] : listing->manifests) {
    if (destination::generation_text(id) == wanted) {
      found = &manifest;
      break;
    }
  }
  if (!found) {
    // Present but unreadable is not absent: the user learns why that generation cannot be had.
    for (const auto& unreadable : listing->unreadable)
      if (destination::generation_text(unreadable.id) == wanted)
        return std::unexpected(
            command_error_from(fse::BackupGenerationUnreadable{wanted, unreadable.reason}));
    return std::unexpected(refusal(BackupStep::GenerationNotFound,
                                   "no generation with that id is present in the destination's manifests"));
  }
  if (auto room = check_restore_space(parent, *found); !room) return std::unexpected(room.error());

  auto composed = notebook_state::resolve_new_notebook_path(parent.string(), folder_name);
  if (!composed)
    return std::unexpected(refusal(BackupStep::DestinationUnavailable,
                                   "the chosen folder could not be used (" + composed.error() + ")"));
  const fs::path target = *composed;
  if (hooks.after_first_look) hooks.after_first_look(target);

  // A destination on a read-only medium (a write-protected disk, a read-only share or a
  // snapshot) cannot take a lease, and nothing can change it either: the restore goes on
  // without one.
  const Clock& clock = hooks.clock ? *hooks.clock : Clock::system();
  bool leased = true;
  if (auto lease = backup::acquire_lease(transport, scope.run_id(), backup::LeaseUse::Restore, clock,
                                         backup::kLeaseSettle, hooks.lease_pause);
      !lease) {
    if (!lease.error().is<fse::DestinationUnavailable>() || !on_read_only_medium(transport))
      return std::unexpected(command_error_from(lease.error()));
    leased = false;
  }

  TargetState state;
  auto outcome = [&] {
    // Kept fresh as a backup's and a delete's are: between the files it places, and beside a
    // single long read.
    std::optional<backup::LeaseKeeper> keeper;
    if (leased) {
      keeper.emplace(transport, scope.run_id(), backup::LeaseUse::Restore, clock);
      keeper->keep_beside();
    }
    return restore_leased(transport, generation, target, keeper ? &*keeper : nullptr, state, hooks,
                          app_data_dir);
  }();
  // The release keeps the run's record, marked over: a lease it could not remove, or one that
  // lands late, is taken over at once by the next run.
  if (leased) backup::release_lease(transport, scope.run_id(), hooks.lease_pause, clock);

  if (!outcome) {
    // Only the folder this restore was filling is removed; whatever is at the target's name
    // was never touched.
    const bool cleaned_up = state.filling.empty() || remove_tree(state.filling);
    audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "restore_failed",
                            {{"generation_id", request.generation_id},
                             {"attempted_path", target.string()},
                             {"cleaned_up", std::string(cleaned_up ? "true" : "false")},
                             {"reason", outcome.error().error.message() + outcome.error().note}});
    BackupCommandError error = command_error_from(outcome.error().error);
    error.message += outcome.error().note;
    return std::unexpected(std::move(error));
  }

  const std::size_t entries = outcome->manifest.entries.size();
  audit_emit::emit(audit_emit::bundle_lifecycle, "restore_succeeded",
                   {{"generation_id", request.generation_id},
                    {"notebook_id", outcome->manifest.notebook_id},
                    {"restored_path", target.string()},
                    {"entries", std::to_string(entries)}});
  auto declaration = backup::engine::read_encryption_declaration(transport);
  return command_dto::RestoreReply{.restored_path = target.string(),
                                   .entries_restored = static_cast<double>(entries),
                                   .notebook_id = outcome->manifest.notebook_id,
                                   .encrypted = declaration && declaration->has_value()};
}

std::expected<command_dto::RestoreReply, BackupCommandError> restore_backup_generation(
    BackupSession& session, NotebookHandle& handle, const command_dto::RestoreRequest& request) {
  auto generation = destination::parse_generation_id(request.generation_id);
  if (!generation) return std::unexpected(command_error_from(generation.error()));

  auto name = notebook_state::validate_notebook_name(request.folder_name);
  if (!name)
    return std::unexpected(refusal(BackupStep::RestoreNameRejected, std::string(name_message(name.error()))));

  std::error_code ec;
  const fs::path parent = fs::canonical(request.into_parent_dir, ec);
  if (ec)
    return std::unexpected(refusal(BackupStep::DestinationUnavailable,
                                   "the folder you chose could not be used: " + ec.message()));
  if (!fs::is_directory(parent, ec))
    return std::unexpected(refusal(BackupStep::DestinationUnavailable,
                                   "the folder you chose could not be used: it is not a folder"));

  {
    ActiveGuard active = handle.lock_active();
    if (active) {
      std::error_code root_ec;
      const fs::path root = fs::canonical(active->bundle_root(), root_ec);
      if (!root_ec && notebook_state::is_within(parent, root))
        return std::unexpected(
            refusal(BackupStep::RestoreTargetForbidden,
                    "a backup cannot be restored inside the notebook that is currently open"));
    }
  }

  if (const auto* folder = std::get_if<command_dto::destination_ref::Path>(&request.destination)) {
    std::error_code dest_ec;
    const fs::path destination = fs::canonical(folder->path, dest_ec);
    if (!dest_ec && notebook_state::is_within(parent, destination))
      return std::unexpected(refusal(BackupStep::RestoreTargetForbidden,
                                     "a backup cannot be restored inside the backup destination itself"));
  }

  // Any other notebook, open or not and whatever its folder is called, is known by its own
  // files: a notebook written inside one would be hidden among that notebook's files.
  if (auto outside = backup::filesystem::check_notebook_paths(parent); !outside)
    return std::unexpected(
        refusal(BackupStep::RestoreTargetForbidden, "a backup cannot be restored inside another notebook"));

  return restore_generation_into(session, request, *generation, parent, *name);
}

}  // namespace quillstow::backup_dispatch
