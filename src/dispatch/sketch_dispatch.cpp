/*
 * Turns requests about sketch canvases into document store calls: a read, a create and a save. The
 * read and the save pass a store function and their refusal texts to shared helpers, while the
 * create runs its own sequence of blank document, transaction and event. Conditions that depend on
 * the request alone, the placement and the payload size, are settled before the notebook is
 * opened.
 */
#include "dispatch/sketch_dispatch.hpp"

#include "dispatch/instance_dispatch.hpp"
#include "notebook/db_write.hpp"

namespace quillstow::sketch_dispatch {

using namespace instance_dispatch;

std::expected<DocReply, std::string> get_sketch_instance(
    NotebookHandle& handle, const command_dto::GetSketchInstanceRequest& request) {
  return read_doc(handle, request.instance_id, instance_docs::get_sketch_doc, read_failed_text,
                  doc_missing_text);
}

std::expected<InstanceDto, std::string> create_sketch_instance(
    NotebookHandle& handle, const command_dto::CreateSketchInstanceRequest& request) {
  if (auto refused = refuse_placement(request.settings, request.width, request.height))
    return std::unexpected(std::move(*refused));
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<InstanceDto, std::string> {
        auto blobs = open_blob_store(notebook, store);
        if (!blobs) return std::unexpected(std::move(blobs.error()));
        auto blank = store_blank_document(*blobs, blank_document::sketch);
        if (!blank) return std::unexpected(std::move(blank.error()));
        const InstancePlacement placement{request.x, request.y, request.width, request.height,
                                          request.z_index};
        auto row = db::write_transaction<InstanceDto>(store, [&](const sqlite::Database& db) {
          auto created = instances::create(db, request.page_id, "sketch", *blank, placement, request.settings,
                                           doc_schema_version);
          if (!created) return created;
          // Runs second because it needs the id that the create has just produced. Returning the
          // seeding error instead of `created` fails the transaction, so no canvas is kept without
          // its document.
          if (auto seeded = instance_docs::seed_sketch_doc(db, created->id, doc_schema_version); !seeded)
            return std::expected<InstanceDto, FileServiceError>(std::unexpect, std::move(seeded.error()));
          return created;
        });
        if (!row) return std::unexpected(reject_doc(row.error()));
        // Reached only once the transaction has given a row, so a refused create never records a
        // created document.
        record_doc_created(request.page_id, "sketch", *blank);
        return instance_reply(*row);
      });
}

std::expected<void, std::string> set_sketch_instance_doc(
    NotebookHandle& handle, const command_dto::SetSketchInstanceDocRequest& request) {
  // The comparison is strict: a payload of exactly `max_doc_bytes` is accepted and one byte more
  // is refused.
  if (request.data.size() > max_doc_bytes)
    return std::unexpected(reject_doc("payload_too_large", doc_too_large_text));
  // The last callback is empty because a saved drawing needs no follow-up work such as indexing.
  return save_doc(
      handle, request.instance_id,
      // Strokes can be drawn over a picture too.
      [](std::string_view kind) { return kind == "sketch" || kind == "picture"; }, cannot_hold_strokes_text,
      [&](const NotebookConnection& store, std::string_view id) {
        return instance_docs::set_sketch_doc(store, id, request.data, doc_schema_version);
      },
      [](const NotebookConnection&, const InstanceDto&) {});
}

}  // namespace quillstow::sketch_dispatch
