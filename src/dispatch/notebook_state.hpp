// Opening, creating and switching the open notebook, the record of an orderly shutdown, and the
// guard of the per-notebook settings commands. One include for everything about the open notebook.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/active_notebook.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/notebook_handle.hpp"
#include "dispatch/notebook_paths.hpp"
#include "dispatch/search_maintenance.hpp"
#include "notebook/nodes.hpp"
#include "protocol/notebook_requests.hpp"

namespace quillstow::notebook_state {

inline constexpr std::string_view lifecycle_stream = "quillstow.bundle_lifecycle";
inline constexpr std::string_view lifecycle_failed_stream = "quillstow.bundle_lifecycle_failed";

// The error text of an open that found no `format.json`; the front end recognises it.
inline constexpr std::string_view notebook_not_found_text = "notebook_not_found";
inline constexpr std::string_view create_guard_text =
    "refusing to initialize a notebook in a non-empty, non-QuillStow directory";
inline constexpr std::string_view db_unavailable_after_open_text =
    "internal: notebook db unavailable after open";
inline constexpr std::string_view untitled_notebook_name = "Untitled Notebook";

// Takes the `active` lock (waiting for it) and returns the guard through which the open
// notebook is read. Content bodies hold it for their whole run.
inline ActiveGuard lock_active(NotebookHandle& handle) { return handle.lock_active(); }

// Bodies of `open_notebook` and `open_or_create_notebook`: the path rule first ("bundle_root
// rejected: <word>", nothing else happens), then `open_or_create`.
std::expected<std::vector<NodeRow>, std::string> open_notebook(NotebookHandle& handle,
                                                               ValidatedBundleRegistry& registry,
                                                               std::string_view path);
std::expected<std::vector<NodeRow>, std::string> open_or_create_notebook(NotebookHandle& handle,
                                                                         ValidatedBundleRegistry& registry,
                                                                         std::string_view path);

// The open sequence: refuses a missing bundle (or a non-empty foreign folder when creating)
// while the previous notebook stays open; otherwise stops the previous notebook's search
// maintenance, closes it, opens or creates the bundle, seeds an empty notebook with its root
// node, registers and installs it, and runs the open-time search maintenance. Returns the
// root-level node rows, or the error text (after step "close" no notebook is left open).
// Serialised with every other open and shutdown record on the same handle.
std::expected<std::vector<NodeRow>, std::string> open_or_create(NotebookHandle& handle,
                                                                ValidatedBundleRegistry& registry,
                                                                std::string_view path, bool create_if_absent);

// "notebook_open_failed" with `step` and `handle_cleared` "true".
void emit_open_failed(std::string_view step);

// Takes the open notebook out, stops the search maintenance thread (cancel, join), writes
// "app_shutdown" {flush_ok, failed_stores, timed_out, had_active}, closes the notebook and
// clears the handle's registry. Returns whether a notebook was open. Never fails.
bool record_shutdown(NotebookHandle& handle, const command_dto::RecordShutdownRequest& record);

// The guard of the per-notebook settings commands: the canonical root when it is the root of
// the open notebook, else "bundle_root rejected: <word>" or "bundle not opened" (each recorded
// as "bundle_root_not_registered" with `scope` and `reason`).
std::expected<std::filesystem::path, std::string> check_bundle_scope(const ValidatedBundleRegistry& registry,
                                                                     std::string_view scope,
                                                                     std::string_view bundle_root);

// The name an empty notebook's root node gets: the bundle folder's name without a final
// ".quillstow" (any ASCII case), or "Untitled Notebook" when nothing is left.
std::string seed_name(const std::filesystem::path& bundle_root);

}  // namespace quillstow::notebook_state
