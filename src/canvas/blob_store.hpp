// The notebook's content-addressed blob store: byte strings kept once, under the SHA-256 of
// their bytes, as files below the bundle's `blobs` folder with one row each in `blobs`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "canvas/blob_files.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"

namespace quillstow {

// A handle on one notebook's store for the length of one command body; nothing is cached.
struct BlobStore {
  std::filesystem::path root;            // <bundle root>/blobs
  const NotebookConnection* connection;  // the notebook's connection, with its read-only flag
};

struct BlobPutOutcome {
  std::string hash;
  std::uint64_t size_bytes = 0;
  bool deduped = false;  // the `blobs` row was already there; this put inserted none

  friend bool operator==(const BlobPutOutcome&, const BlobPutOutcome&) = default;
};

// The fixed texts that instances not made from a file take as their source. Stored as these
// exact bytes (no line end); their hash is computed when stored, never written down.
namespace blank_document {
inline constexpr std::string_view sketch = "plinset:sketch:blank:v1";
inline constexpr std::string_view rich_text = "plinset:rich_text:blank:v1";
inline constexpr std::string_view spreadsheet = "plinset:spreadsheet:blank:v1";
inline constexpr std::string_view canvas_placeholder = "plinset:canvas:placeholder:v1";
}  // namespace blank_document

namespace blob_store {

// The target of the store's one log event per put.
inline constexpr std::string_view log_target = "quillstow_svc_file::blob_store";

// Creates `root/sha256` and narrows both folders to 0700. On a read-only notebook nothing is
// created: the store can still read what is there. Fails with `BlobIo` (empty hash).
std::expected<BlobStore, FileServiceError> open(const std::filesystem::path& root,
                                                const NotebookConnection& connection);

// Stores a byte string: its file first (durably, never replacing one), then its row, in a
// transaction begun with BEGIN IMMEDIATE. Refused with `ReadOnlyBundle` before anything is
// written when the notebook is open read-only.
std::expected<BlobPutOutcome, FileServiceError> put_bytes(const BlobStore& store, std::string_view bytes);

// The same for everything that can still be read from `file`, from its current offset. The file
// is closed before this returns, on every path.
std::expected<BlobPutOutcome, FileServiceError> put_file(const BlobStore& store, UniqueFd file);

// root/sha256/<2>/<2>/<hash>.bin, for a valid hash.
std::filesystem::path blob_path(const BlobStore& store, std::string_view hash);

// A reader over a blob's file. `InvalidBlobHash` (before touching the disk), `BlobMissingOnDisk`
// or `BlobIo`. Links in the store's folders or at the file are refused.
std::expected<blob_files::BlobReader, FileServiceError> open_blob(const BlobStore& store,
                                                                  std::string_view hash);

// A blob's whole content, as stored; no hash is recomputed.
std::expected<std::string, FileServiceError> read_blob(const BlobStore& store, std::string_view hash);

}  // namespace blob_store
}  // namespace quillstow
