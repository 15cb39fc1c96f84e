// What the sketch and rich-text document bodies share: the reply of a document read, the error
// mapping of their writes, and the steps both families take (blob store, blank blob, the
// instance a save writes to).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/blob_store.hpp"
#include "canvas/instance_docs.hpp"
#include "canvas/instances.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::instance_dispatch {

// A stored document as the read commands answer it: its text and schema version.
using DocReply = InstanceDoc;

// Every document is written with this schema version.
inline constexpr std::uint32_t doc_schema_version = 1;
inline constexpr std::size_t max_doc_bytes = 8388608;

inline constexpr std::string_view blob_store_unavailable_text = "internal: blob store unavailable";
inline constexpr std::string_view blob_store_failed_text = "internal: blob store failed";
inline constexpr std::string_view instance_read_failed_text = "internal: instance read failed";
inline constexpr std::string_view instance_missing_text = "instance not found";

// The area of the document writes: the instance area, but read-only counts as `internal`.
extern const dispatch::Area doc_area;

// The kind word and message of a store error met by a document write.
dispatch::AreaError map_doc_error(const FileServiceError& error);

// Opens the open notebook's blob store on `blobs` under its root; the fixed text (no event)
// when it cannot be opened. The store keeps a pointer to `store`.
std::expected<BlobStore, std::string> open_blob_store(const ActiveNotebook& notebook,
                                                      const NotebookConnection& store);

// The blank document of a new canvas, stored once per notebook: its hash. A read-only notebook
// is refused first with its own message, so nothing is written; a failed put is "internal: blob
// store failed". Records the rejection.
std::expected<std::string, std::string> store_blank_document(const BlobStore& blobs, std::string_view blank);

// The instance a save writes to, read under the connection lock; a failed read or a missing
// instance records its rejection and gives the message.
std::expected<InstanceDto, std::string> instance_for_save(const NotebookConnection& store,
                                                          std::string_view id);

// Records "instance_created" for a new document canvas.
void record_doc_created(std::string_view page_id, std::string_view kind, std::string_view blank_hash);
// Records "instance_updated" for a saved document.
void record_doc_saved(const InstanceDto& instance);

// Records the rejection of a document write and gives its message.
std::string reject_doc(std::string_view kind, std::string_view message);
std::string reject_doc(const FileServiceError& error);

// The read both families share: the frame, the blob store, then `get(store, id)` (the store's
// read of one family); `read_failed` or `missing` when it fails or finds no document. Records
// nothing, and does not look at the instance's kind.
template <class Get>
std::expected<DocReply, std::string> read_doc(NotebookHandle& handle, std::string_view id, Get&& get,
                                              std::string_view read_failed, std::string_view missing) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<DocReply, std::string> {
        if (auto blobs = open_blob_store(notebook, store); !blobs)
          return std::unexpected(std::move(blobs.error()));
        std::expected<std::optional<InstanceDoc>, FileServiceError> doc = get(store, id);
        if (!doc) return std::unexpected(std::string(read_failed));
        if (!*doc) return std::unexpected(std::string(missing));
        return std::move(**doc);
      });
}

// The save both families share: the frame, the blob store, the instance, which `holds(kind)` must
// accept (else the `wrong_kind` refusal with `wrong_kind_text`), then `save(store, id)` and the
// "instance_updated" record; `after(store, instance)` follows a successful save.
template <class Holds, class Save, class After>
std::expected<void, std::string> save_doc(NotebookHandle& handle, std::string_view id, Holds&& holds,
                                          std::string_view wrong_kind_text, Save&& save, After&& after) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<void, std::string> {
        if (auto blobs = open_blob_store(notebook, store); !blobs)
          return std::unexpected(std::move(blobs.error()));
        auto instance = instance_for_save(store, id);
        if (!instance) return std::unexpected(std::move(instance.error()));
        if (!holds(std::string_view(instance->kind)))
          return std::unexpected(reject_doc("wrong_kind", wrong_kind_text));
        if (std::expected<void, FileServiceError> saved = save(store, instance->id); !saved)
          return std::unexpected(reject_doc(saved.error()));
        record_doc_saved(*instance);
        after(store, *instance);
        return {};
      });
}

}  // namespace quillstow::instance_dispatch
