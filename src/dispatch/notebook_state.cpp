#include "dispatch/notebook_state.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "audit/audit_emit.hpp"
#include "base/io_error.hpp"
#include "base/utf8.hpp"
#include "dispatch/open_maintenance.hpp"
#include "notebook/bundle.hpp"
#include "notebook/bundle_path.hpp"
#include "search/glob.hpp"

namespace quillstow::notebook_state {

namespace fs = std::filesystem;

namespace {

using OpenResult = std::expected<std::vector<NodeRow>, std::string>;

// `format.json` (or any entry) as an existing regular file, links followed.
bool is_plain_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a folder holds any entry at all, hidden ones included. One that cannot be listed
// counts as empty: the store's own create then reports what is wrong with it.
bool has_entries(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

OpenResult fail(std::string_view step, bool handle_cleared, std::string text) {
  audit_emit::emit_failed(lifecycle_failed_stream, "notebook_open_failed",
                          {{"step", step}, {"handle_cleared", handle_cleared}});
  return std::unexpected(std::move(text));
}

// Opens the bundle at `path`, or creates it (making the folder when it is missing).
std::expected<OpenedBundle, FileServiceError> open_or_create_bundle(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A new notebook is private to its owner; a folder the user made keeps the user's modes.
    if (::mkdir(path.c_str(), 0700) == 0) {
      auto created = bundle::create(path);
      if (!created) bundle::cleanup_failed_create(path);
      return created;
    }
    const int err = errno;
    // Someone made it meanwhile: what is there now is opened, not created over.
    if (err == EEXIST) return bundle::open(path);
    return std::unexpected(fse::NotebookIo{"create_dir", IoError::from_errno(err)});
  }
  if (S_ISDIR(st.st_mode))
    return is_plain_file(path / kManifestFileName) ? bundle::open(path) : bundle::create_or_clean_up(path);
  bundle::record_path_rejected("not_a_bundle", path.native());
  return std::unexpected(fse::NotebookPathRejected{"not_a_bundle"});
}

// Queries of this notebook may call `vx_glob`, so the function lives on its connection.
std::expected<void, FileServiceError> register_sql_functions(const NotebookConnection& conn) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  if (auto r = search::glob::register_function(**guard); !r)
    return std::unexpected(db::sqlite_error(r.error()));
  return {};
}

// Takes the open notebook out of the handle; the caller closes it by letting it go, outside
// the `active` lock (closing checkpoints the database and may take a while).
std::optional<ActiveNotebook> take_active(NotebookHandle& handle) {
  auto active = handle.lock_active();
  std::optional<ActiveNotebook> out = std::move(active.slot());
  active.slot().reset();
  return out;
}

OpenResult validated_open(NotebookHandle& handle, ValidatedBundleRegistry& registry, std::string_view path,
                          bool create_if_absent) {
  if (auto checked = validate_absolute_path(path); !checked)
    return std::unexpected("bundle_root rejected: " + std::string(path_check_word(checked.error())));
  return open_or_create(handle, registry, path, create_if_absent);
}

}  // namespace

std::expected<std::vector<NodeRow>, std::string> open_notebook(NotebookHandle& handle,
                                                               ValidatedBundleRegistry& registry,
                                                               std::string_view path) {
  return validated_open(handle, registry, path, false);
}

std::expected<std::vector<NodeRow>, std::string> open_or_create_notebook(NotebookHandle& handle,
                                                                         ValidatedBundleRegistry& registry,
                                                                         std::string_view path) {
  return validated_open(handle, registry, path, true);
}

std::expected<std::vector<NodeRow>, std::string> open_or_create(NotebookHandle& handle,
                                                                ValidatedBundleRegistry& registry,
                                                                std::string_view path_text,
                                                                bool create_if_absent) {
  // One open at a time, its inline maintenance included: an open that ran beside another could
  // otherwise install over it while the loser's maintenance still writes to its bundle.
  auto sequence = handle.lock_open_sequence();
  const fs::path path{std::string(path_text)};

  const bool manifest_present = is_plain_file(path / kManifestFileName);
  bool had_active = false;
  {
    auto active = handle.lock_active();
    had_active = static_cast<bool>(active);
  }
  audit_emit::emit(lifecycle_stream, "notebook_open_intent",
                   {{"create_if_absent", create_if_absent}, {"had_active", had_active}});

  // Refusals that keep the previous notebook open.
  if (!create_if_absent && !manifest_present)
    return fail("not_found", false, std::string(notebook_not_found_text));
  if (create_if_absent && !manifest_present && is_folder(path) && has_entries(path))
    return fail("create_guard", false, std::string(create_guard_text));

  // Close the previous notebook, its maintenance thread first: the thread writes through its own
  // connection reference and must be gone before the bundle lock is released.
  open_maintenance::cancel_and_stop(handle.maintenance());
  take_active(handle).reset();
  // The settings guard names only the open notebook; the new root is registered on success.
  registry.clear();
  handle.open_step_reached("closed");

  if (auto named = bundle::validate_notebook_name(path.native()); !named)
    return fail("create_or_open", true, named.error().message());
  auto opened = open_or_create_bundle(path);
  if (!opened) return fail("create_or_open", true, opened.error().message());
  if (auto r = register_sql_functions(opened->connection); !r)
    return fail("create_or_open", true, r.error().message());
  ActiveNotebook notebook(std::move(*opened));

  const NotebookConnection* conn = notebook.database();
  if (!conn) return fail("db_unavailable", true, std::string(db_unavailable_after_open_text));
  auto roots = nodes::list_children(*conn, std::nullopt);
  if (!roots) return fail("list_root_nodes", true, roots.error().message());
  const bool seeded = roots->empty();
  if (seeded) {
    const NewNode root{NodeKind::Notebook, std::nullopt, seed_name(notebook.bundle_root()),
                       node_position::Append{}};
    if (auto inserted = nodes::insert_node(*conn, root); !inserted) {
      emit_open_failed("seed_insert");
      return std::unexpected(inserted.error().message());
    }
    roots = nodes::list_children(*conn, std::nullopt);
    if (!roots) return fail("list_root_nodes", true, roots.error().message());
  }

  registry.register_root(notebook.bundle_root());
  {
    std::optional<ActiveNotebook> displaced;
    {
      auto active = handle.lock_active();
      displaced = std::move(active.slot());
      active.slot().emplace(std::move(notebook));
    }
  }
  handle.open_step_reached("installed");
  audit_emit::emit(lifecycle_stream, "notebook_opened", {{"created", !manifest_present}, {"seeded", seeded}});

  std::optional<NotebookConnection> maintained;
  fs::path root;
  {
    auto active = handle.lock_active();
    if (active && active->database()) {
      maintained = *active->database();
      root = active->bundle_root();
    }
  }
  if (maintained)
    open_maintenance::run_open_maintenance(*maintained, handle.maintenance_slot(), root,
                                           open_maintenance::open_inline_limit,
                                           open_maintenance::open_batch_size, handle.thread_starter());
  return std::move(*roots);
}

void emit_open_failed(std::string_view step) {
  audit_emit::emit_failed(lifecycle_failed_stream, "notebook_open_failed",
                          {{"step", step}, {"handle_cleared", true}});
}

bool record_shutdown(NotebookHandle& handle, const command_dto::RecordShutdownRequest& record) {
  auto sequence = handle.lock_open_sequence();
  std::optional<ActiveNotebook> closing = take_active(handle);
  const bool had_active = closing.has_value();
  // Nothing of the notebook may keep running once the call returns: the thread ends first.
  open_maintenance::cancel_and_stop(handle.maintenance());
  audit_emit::emit(lifecycle_stream, "app_shutdown",
                   {{"flush_ok", record.flush_ok},
                    {"failed_stores", record.failed_stores},
                    {"timed_out", record.timed_out},
                    {"had_active", had_active}});
  closing.reset();
  if (ValidatedBundleRegistry* registry = handle.registry()) registry->clear();
  return had_active;
}

std::expected<fs::path, std::string> check_bundle_scope(const ValidatedBundleRegistry& registry,
                                                        std::string_view scope,
                                                        std::string_view bundle_root) {
  auto canonical = canonical_bundle_root(bundle_root);
  if (!canonical) {
    const std::string_view word = path_check_word(canonical.error());
    audit_emit::emit_failed(lifecycle_failed_stream, "bundle_root_not_registered",
                            {{"scope", scope}, {"reason", word}});
    return std::unexpected("bundle_root rejected: " + std::string(word));
  }
  if (registry.contains(*canonical)) return std::move(*canonical);
  audit_emit::emit_failed(lifecycle_failed_stream, "bundle_root_not_registered",
                          {{"scope", scope}, {"reason", "not_registered"}});
  return std::unexpected("bundle not opened");
}

std::string seed_name(const fs::path& bundle_root) {
  const auto last = bundle::last_component(bundle_root.native());
  if (!last) return std::string(untitled_notebook_name);
  std::string name = utf8::decode_lossy(*last);
  if (bundle::has_bundle_extension(name)) name.resize(name.size() - bundle::kBundleExtension.size());
  if (name.empty()) return std::string(untitled_notebook_name);
  return name;
}

}  // namespace quillstow::notebook_state
