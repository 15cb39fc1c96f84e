/*
 * Carries out the shared steps of a document write and turns each failure into the text the caller
 * answers with. A save runs the blob store, the instance read, the family's own write and then the
 * record, and stops at the first failure. Write rejections all go through `doc_area`, while a blob
 * store that cannot be opened gives its fixed text without a record.
 */
#include "dispatch/instance_dispatch_docs.hpp"

#include "audit/audit_emit.hpp"
#include "dispatch/instance_dispatch.hpp"

namespace quillstow::instance_dispatch {

const dispatch::Area doc_area{"quillstow.instance_mutation_failed", "instance_rejected",
                              "internal: instance operation failed", "internal"};

// The three instance errors are told apart first, so `from_store_error` only sees the rest; an
// InstanceNotFound gives "not_found" with the error's own message.
dispatch::AreaError map_doc_error(const FileServiceError& error) {
  if (error.is<fse::UnknownInstanceKind>()) return {"unknown_kind", error.message()};
  if (error.is<fse::InstanceNotFound>()) return {"not_found", error.message()};
  if (error.is<fse::InstanceSourceMissing>()) return {"source_missing", error.message()};
  return dispatch::from_store_error(doc_area, error);
}

std::string reject_doc(std::string_view kind, std::string_view message) {
  return dispatch::reject(doc_area, {std::string(kind), std::string(message)});
}

std::string reject_doc(const FileServiceError& error) {
  return dispatch::reject(doc_area, map_doc_error(error));
}

std::expected<BlobStore, std::string> open_blob_store(const ActiveNotebook& notebook,
                                                      const NotebookConnection& store) {
  auto blobs = blob_store::open(notebook.bundle_root() / "blobs", store);
  if (!blobs) return std::unexpected(std::string(blob_store_unavailable_text));
  return std::move(*blobs);
}

std::expected<std::string, std::string> store_blank_document(const BlobStore& blobs, std::string_view blank) {
  // The put would refuse a read-only notebook too, but as a blob-store failure; the user should
  // hear why.
  if (blobs.connection->read_only())
    return std::unexpected(reject_doc(FileServiceError(fse::ReadOnlyBundle{})));
  auto put = blob_store::put_bytes(blobs, blank);
  // The cause of a failed put is dropped here; the caller only gets the fixed text.
  if (!put) return std::unexpected(reject_doc("internal", blob_store_failed_text));
  return std::move(put->hash);
}

std::expected<InstanceDto, std::string> instance_for_save(const NotebookConnection& store,
                                                          std::string_view id) {
  auto row = instances::get_locked(store, id);
  // The outer result says whether the read worked, the inner one whether a row was found, so both
  // are tested before the double dereference.
  if (!row) return std::unexpected(reject_doc("internal", instance_read_failed_text));
  if (!*row) return std::unexpected(reject_doc("not_found", instance_missing_text));
  return std::move(**row);
}

void record_doc_created(std::string_view page_id, std::string_view kind, std::string_view blank_hash) {
  // Only the first eight characters of the hash are recorded; a shorter hash is taken whole.
  audit_emit::emit(stream, "instance_created",
                   {{"page_id", page_id}, {"kind", kind}, {"sha256_prefix", blank_hash.substr(0, 8)}});
}

void record_doc_saved(const InstanceDto& instance) {
  audit_emit::emit(stream, "instance_updated", {{"instance_id", instance.id}, {"kind", instance.kind}});
}

}  // namespace quillstow::instance_dispatch
