#include "dispatch/sketch_dispatch.hpp"

#include "dispatch/instance_dispatch.hpp"
#include "notebook/db_write.hpp"

namespace quillstow::sketch_dispatch {

using namespace instance_dispatch;

std::expected<DocReply, std::string> get_sketch_instance(NotebookHandle& handle,
                                                         const command_dto::GetSketchInstanceRequest& request) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook& notebook, const NotebookConnection& store) -> std::expected<DocReply, std::string> {
        if (auto blobs = open_blob_store(notebook, store); !blobs) return std::unexpected(std::move(blobs.error()));
        auto doc = instance_docs::get_sketch_doc(store, request.instance_id);
        if (!doc) return std::unexpected(std::string(read_failed_text));
        if (!*doc) return std::unexpected(std::string(doc_missing_text));
        return std::move(**doc);
      });
}

std::expected<InstanceDto, std::string> create_sketch_instance(NotebookHandle& handle,
                                                               const command_dto::CreateSketchInstanceRequest& request) {
  if (auto refused = refuse_placement(request.settings, request.width, request.height))
    return std::unexpected(std::move(*refused));
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook& notebook, const NotebookConnection& store) -> std::expected<InstanceDto, std::string> {
        auto blobs = open_blob_store(notebook, store);
        if (!blobs) return std::unexpected(std::move(blobs.error()));
        auto blank = store_blank_document(*blobs, blank_document::sketch);
        if (!blank) return std::unexpected(std::move(blank.error()));
        const InstancePlacement placement{request.x, request.y, request.width, request.height, request.z_index};
        auto row = db::write_transaction<InstanceDto>(store, [&](const sqlite::Database& db) {
          auto created = instances::create(db, request.page_id, "sketch", *blank, placement, request.settings,
                                           doc_schema_version);
          if (!created) return created;
          if (auto seeded = instance_docs::seed_sketch_doc(db, created->id, doc_schema_version); !seeded)
            return std::expected<InstanceDto, FileServiceError>(std::unexpect, std::move(seeded.error()));
          return created;
        });
        if (!row) return std::unexpected(reject_doc(row.error()));
        record_doc_created(request.page_id, "sketch", *blank);
        return instance_reply(*row);
      });
}

std::expected<void, std::string> set_sketch_instance_doc(NotebookHandle& handle,
                                                         const command_dto::SetSketchInstanceDocRequest& request) {
  if (request.data.size() > max_doc_bytes) return std::unexpected(reject_doc("payload_too_large", doc_too_large_text));
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook& notebook, const NotebookConnection& store) -> std::expected<void, std::string> {
        if (auto blobs = open_blob_store(notebook, store); !blobs) return std::unexpected(std::move(blobs.error()));
        auto instance = instance_for_save(store, request.instance_id);
        if (!instance) return std::unexpected(std::move(instance.error()));
        if (instance->kind != "sketch" && instance->kind != "picture")
          return std::unexpected(reject_doc("wrong_kind", cannot_hold_strokes_text));
        if (auto saved = instance_docs::set_sketch_doc(store, instance->id, request.data, doc_schema_version); !saved)
          return std::unexpected(reject_doc(saved.error()));
        record_doc_saved(*instance);
        return {};
      });
}

}  // namespace quillstow::sketch_dispatch
