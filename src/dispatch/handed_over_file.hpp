// The steps every import of a user's file shares before and after it takes the open notebook:
// the path checked, made canonical and taken from the drop allow-list; the notebook's blob store;
// and the test that the file does not lie inside the notebook itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "canvas/blob_store.hpp"
#include "dispatch/active_notebook.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::handed_over_file {

// Why a path was not admitted, in the order the checks run.
enum class Refusal {
  InvalidInput,      // empty, or holding a NUL byte
  NotFound,          // cannot be made canonical
  NotFromDropEvent,  // no live allow-list entry equals the canonical path
};
// "invalid_input", "not_found", "not_from_drop_event".
std::string_view reason_word(Refusal refusal);

// The tail of every import's answer to a path no drop handed over ("photo not from a drop event"):
// the page looks for it to tell a drop that raced its allow-list entry from other failures.
inline constexpr std::string_view not_from_drop_text = "not from a drop event";

// The messages an import answers for the refusals, each in its own words.
struct RefusalTexts {
  std::string_view invalid_input;
  std::string_view not_found;
  std::string_view not_from_drop_event;
  std::string_view operator()(Refusal refusal) const;
};

// Checks the path text, makes it canonical and takes its allow-list entry (taken for good, even
// when the import fails later). Called before the open notebook is locked.
std::expected<std::filesystem::path, Refusal> admit(DropEventAllowList& list, std::string_view path);

// The blob store of the open notebook, on the `blobs` folder under its bundle root.
std::expected<BlobStore, FileServiceError> open_blob_store(const ActiveNotebook& notebook,
                                                           const NotebookConnection& store);

// Whether the canonical `path` is the notebook's canonical bundle root or lies under it.
bool inside_bundle(const ActiveNotebook& notebook, const std::filesystem::path& path);

}  // namespace quillstow::handed_over_file
