/*
 * Creates, reads and saves the documents behind rich-text canvases, leaning on shared instance
 * helpers for the frame, the refusals and the replies. Creation runs in a fixed order: blank blob,
 * canvas row, document, then event and search rows, since each step uses what an earlier one
 * produced. Saving hands the shared routine a kind test, a writer and an indexing step. Checks
 * that need just the request run before the notebook is asked for.
 */
#include "dispatch/rich_text_dispatch.hpp"

#include "appdata/settings.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "search/canvas_upkeep.hpp"

namespace quillstow::rich_text_dispatch {

using namespace instance_dispatch;

namespace {

// Only a page being opened reads the settings; a file that cannot be read asks for no heading.
bool heading_wanted(const ActiveNotebook& notebook, bool page_opening) {
  if (!page_opening) return false;
  auto settings = settings_store::read_bundle_settings(notebook.bundle_root());
  return settings && settings->h1_default_enabled;
}

}  // namespace

std::expected<DocReply, std::string> get_rich_text_instance(
    NotebookHandle& handle, const command_dto::GetRichTextInstanceRequest& request) {
  return read_doc(handle, request.instance_id, instance_docs::get_rich_text_doc, read_failed_text,
                  doc_missing_text);
}

std::expected<InstanceDto, std::string> create_rich_text_instance(
    NotebookHandle& handle, const command_dto::CreateRichTextInstanceRequest& request) {
  // An empty result means the placement is acceptable; otherwise it holds the text to answer, and
  // nothing has been written yet.
  if (auto refused = refuse_placement(request.settings, request.width, request.height))
    return std::unexpected(std::move(*refused));
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<InstanceDto, std::string> {
        auto blobs = open_blob_store(notebook, store);
        if (!blobs) return std::unexpected(std::move(blobs.error()));
        // The blob comes before the row because creating the row needs the value returned here.
        auto blank = store_blank_document(*blobs, blank_document::rich_text);
        if (!blank) return std::unexpected(std::move(blank.error()));
        const InstancePlacement placement{request.x, request.y, request.width, request.height,
                                          request.z_index};
        // The document is seeded under the new row's id, so the row has to exist first.
        auto row = instances::create_in_txn(store, request.page_id, "rich_text", *blank, placement,
                                            request.settings, doc_schema_version);
        if (!row) return std::unexpected(reject_doc(row.error()));
        const bool heading = heading_wanted(notebook, request.page_opening);
        if (auto seeded =
                instance_docs::seed_rich_text_doc_locked(store, row->id, doc_schema_version, heading);
            !seeded) {
          // Undone as far as it can be: if this delete fails too, the canvas stays without a document.
          (void)instances::delete_in_txn(store, row->id);
          // The audit reason tells a failed seed apart from other internal errors: "internal"
          // becomes "satellite_seed_failed", while another kind is recorded unchanged. The caller
          // gets the same seed text in both cases.
          const dispatch::AreaError mapped = map_doc_error(seeded.error());
          return std::unexpected(reject_doc(mapped.kind == "internal" ? "satellite_seed_failed" : mapped.kind,
                                            seed_failed_text));
        }
        // Placed after seeding, so a canvas that was taken away again is not recorded as created.
        record_doc_created(request.page_id, "rich_text", *blank);
        // Neither blank document holds any text; the paragraph one stands for both.
        search_index::index_rich_text(store, row->page_id, row->id, instance_docs::blank_rich_text);
        return instance_reply(*row);
      });
}

std::expected<void, std::string> set_rich_text_instance_doc(
    NotebookHandle& handle, const command_dto::SetRichTextInstanceDocRequest& request) {
  // The size is counted in bytes. A document of exactly max_doc_bytes passes, and one byte more is
  // refused before the notebook is asked for.
  if (request.data.size() > max_doc_bytes)
    return std::unexpected(reject_doc("payload_too_large", doc_too_large_text));
  // The first callback restricts the save to rich-text canvases, and the text after it is the
  // answer for other kinds.
  return save_doc(
      handle, request.instance_id, [](std::string_view kind) { return kind == "rich_text"; },
      not_rich_text_text,
      [&](const NotebookConnection& store, std::string_view id) {
        return instance_docs::set_rich_text_doc(store, id, request.data, doc_schema_version);
      },
      [&](const NotebookConnection& store, const InstanceDto& instance) {
        // The page comes from the instance handed in, as the request names just the canvas and its
        // data.
        search_index::index_rich_text(store, instance.page_id, instance.id, request.data);
      });
}

}  // namespace quillstow::rich_text_dispatch
