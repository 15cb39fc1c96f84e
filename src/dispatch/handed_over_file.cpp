/*
 * Admits a file for import by matching its canonical path against the drop allow-list, and gives
 * imports access to the notebook's blob store and a containment test. A refusal is returned as an
 * enumerator, which callers turn into a reason word or into their own message.
 */
#include "dispatch/handed_over_file.hpp"

#include <system_error>

#include "dispatch/notebook_paths.hpp"

namespace quillstow::handed_over_file {

std::string_view reason_word(Refusal refusal) {
  switch (refusal) {
    case Refusal::InvalidInput:
      return "invalid_input";
    case Refusal::NotFound:
      return "not_found";
    case Refusal::NotFromDropEvent:
      return "not_from_drop_event";
  }
  // Reached only by a value outside the enumerators; it is treated as invalid input.
  return "invalid_input";
}

std::string_view RefusalTexts::operator()(Refusal refusal) const {
  switch (refusal) {
    case Refusal::InvalidInput:
      return invalid_input;
    case Refusal::NotFound:
      return not_found;
    case Refusal::NotFromDropEvent:
      return not_from_drop_event;
  }
  return invalid_input;
}

std::expected<std::filesystem::path, Refusal> admit(DropEventAllowList& list, std::string_view path) {
  // A NUL would cut the path short in the system call, so a different file could be resolved.
  if (path.empty() || path.find('\0') != std::string_view::npos)
    return std::unexpected(Refusal::InvalidInput);
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::unexpected(Refusal::NotFound);
  // Entries are stored canonical, so the lookup must follow canonicalisation. Success uses the
  // entry up: a second call needs another one.
  if (!list.take(canonical)) return std::unexpected(Refusal::NotFromDropEvent);
  return canonical;
}

std::expected<BlobStore, FileServiceError> open_blob_store(const ActiveNotebook& notebook,
                                                           const NotebookConnection& store) {
  return blob_store::open(notebook.bundle_root() / "blobs", store);
}

bool inside_bundle(const ActiveNotebook& notebook, const std::filesystem::path& path) {
  return notebook_state::is_within(path, notebook.bundle_root());
}

}  // namespace quillstow::handed_over_file
