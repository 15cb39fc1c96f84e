/*
 * Carries out the commands on canvas instances in the open notebook. What the request alone can
 * decide, such as size, geometry, kind or reason, is refused before the notebook is entered.
 * Inside the frame the store makes its change, and only then follow the event and the search index
 * upkeep. Bodies that change an instance send their errors through `rejected`, which records the
 * refusal and gives the message, while listing and resolving return the mapped message alone.
 * Creating a picture has one more step after the frame has ended.
 */
#include "dispatch/instance_dispatch.hpp"

#include <algorithm>

#include "audit/audit_emit.hpp"
#include "canvas/instance_lifecycle.hpp"
#include "dispatch/tag_dispatch_exif.hpp"
#include "dispatch/tag_dispatch_purge.hpp"
#include "notebook/archive_reason.hpp"
#include "search/canvas_upkeep.hpp"

namespace quillstow::instance_dispatch {
namespace {

// Given to the store with each new instance; updates do not pass it.
constexpr std::uint32_t kSchemaVersion = 1;

// Does two things at once: it records the rejection with its kind word and gives back the text for
// the caller. Call it once for each refusal, and only when that text is really returned, or the
// events will not match the replies.
std::string rejected(std::string_view kind, std::string_view message) {
  return dispatch::reject(area, {std::string(kind), std::string(message)});
}

std::string rejected(const FileServiceError& error) {
  return dispatch::reject(area, map_instance_error(error));
}

// The shared ending of archive and retrieve, so that a refusal in either is recorded in the same
// way.
std::expected<InstanceDto, std::string> reply_or_rejection(std::expected<InstanceDto, FileServiceError> r) {
  if (!r) return std::unexpected(rejected(r.error()));
  return instance_reply(*r);
}

// Compares plain ranges instead of calling a character class function, so the locale has no say in
// the result.
bool is_hex_or_dash(unsigned char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// The functions above can already use `area` because the header declares it `extern`. That
// declaration also gives this constant external linkage, which a namespace-level `const` would
// otherwise lack.
const dispatch::Area area{"quillstow.instance_mutation_failed", "instance_rejected",
                          "internal: instance operation failed", "read_only"};

InstanceDto instance_reply(const InstanceDto& row) { return row; }

dispatch::AreaError map_instance_error(const FileServiceError& error) {
  // This case is known only by the word "immutable" in the SQLite error text, and the match is
  // case-sensitive. If that wording changed, the error would fall through to the general mapping
  // at the end. The caller gets a fixed message, not the SQLite text.
  if (const auto* e = error.get_if<fse::Sqlite>(); e && e->text.find("immutable") != std::string::npos)
    return {"source_immutable", "instance source is immutable"};
  if (error.is<fse::AlreadyArchived>()) return {"already_archived", error.message()};
  if (error.is<fse::NotArchived>()) return {"not_archived", error.message()};
  if (error.is<fse::UnknownInstanceKind>()) return {"unknown_kind", error.message()};
  if (error.is<fse::InstanceNotFound>()) return {"not_found", error.message()};
  if (error.is<fse::InvalidLifecycle>()) return {"invalid_lifecycle", error.message()};
  if (error.is<fse::InstanceSourceMissing>()) return {"source_missing", error.message()};
  // Whatever has no kind word of its own above is left to the mapping shared by the dispatch
  // areas.
  return dispatch::from_store_error(area, error);
}

std::optional<std::string> refuse_placement(std::string_view settings, std::int64_t width,
                                            std::int64_t height) {
  // The limit counts bytes, not characters: 65536 pass and 65537 are refused. The first failure
  // ends the check, so a request that is both too large and of zero width is recorded once, as
  // "payload_too_large".
  if (settings.size() > max_settings_bytes) return rejected("payload_too_large", settings_too_large_text);
  // Position and stacking order are not looked at; a width and height of 1 are the smallest
  // accepted.
  if (width <= 0 || height <= 0) return rejected("invalid_geometry", invalid_geometry_text);
  return std::nullopt;
}

bool is_canvas_id_form(std::string_view canvas_id) {
  // The length is tested first, so other lengths are refused without reading the text. The usual
  // UUID form fits, with 32 digits and 4 dashes making 36. Where the dashes stand is not checked,
  // and whether the canvas exists is for the lookup to find out.
  return canvas_id.size() == 36 &&
         std::ranges::all_of(canvas_id, [](char c) { return is_hex_or_dash(static_cast<unsigned char>(c)); });
}

std::expected<std::vector<InstanceDto>, std::string> list_instances(
    NotebookHandle& handle, const command_dto::ListInstancesRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&,
          const NotebookConnection& store) -> std::expected<std::vector<InstanceDto>, std::string> {
        auto rows = instances::list_for_page(store, request.page_id);
        // Only the message half of the mapping is used, so a failed read records no rejection.
        if (!rows) return std::unexpected(map_instance_error(rows.error()).message);
        std::vector<InstanceDto> out;
        out.reserve(rows->size());
        for (const auto& r : *rows) out.push_back(instance_reply(r));
        return out;
      });
}

std::expected<command_dto::ResolveCanvasReply, std::string> resolve_canvas(
    NotebookHandle& handle, const command_dto::ResolveCanvasRequest& request) {
  // Checked outside the frame, so a malformed reference is refused in the same way whether or not
  // a notebook is open. The event does not carry the text that was sent.
  if (!is_canvas_id_form(request.canvas_id)) {
    audit_emit::emit_failed(link_stream, "notebook_link_rejected");
    return std::unexpected(std::string(invalid_canvas_reference_text));
  }
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&,
          const NotebookConnection& store) -> std::expected<command_dto::ResolveCanvasReply, std::string> {
        auto row = instances::get_locked(store, request.canvas_id);
        if (!row) return std::unexpected(map_instance_error(row.error()).message);
        // The outer layer of `row` holds a store error and the inner one tells whether the canvas
        // was found. An unknown canvas is not an error: the caller gets a reply without a page,
        // and the event keeps this case apart from a malformed reference.
        if (!*row) {
          audit_emit::emit(link_stream, "notebook_link_not_found", {});
          return command_dto::ResolveCanvasReply{};
        }
        audit_emit::emit(link_stream, "notebook_link_resolved", {});
        return command_dto::ResolveCanvasReply{(*row)->page_id};
      });
}

std::expected<InstanceDto, std::string> create_instance(NotebookHandle& handle,
                                                        const command_dto::CreateInstanceRequest& request) {
  if (auto refused = refuse_placement(request.settings, request.width, request.height))
    return std::unexpected(std::move(*refused));
  if (!instance_kind::is_known(request.kind))
    return std::unexpected(rejected("unknown_kind", "unknown instance kind: " + request.kind));
  // Declared outside the frame because it is set under the lock and needed after the lock is gone.
  // The 0 is never used: a reply can only succeed once the real number has been stored.
  std::uint64_t open_generation = 0;
  auto reply = dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<InstanceDto, std::string> {
        open_generation = notebook.open_generation();
        const InstancePlacement placement{request.x, request.y, request.width, request.height,
                                          request.z_index};
        auto row = instances::create_in_txn(store, request.page_id, request.kind, request.source_hash,
                                            placement, request.settings, kSchemaVersion);
        if (!row) return std::unexpected(rejected(row.error()));
        // The event holds just the first 8 characters of the hash. `substr` accepts a shorter text
        // and gives what there is.
        audit_emit::emit(stream, "instance_created",
                         {{"page_id", request.page_id},
                          {"kind", request.kind},
                          {"sha256_prefix", std::string_view(request.source_hash).substr(0, 8)}});
        // The caption is read from the settings of the stored row, and the new instance's id is
        // known only from that row, so this has to follow the insert.
        search_index::index_picture_caption(store, request.page_id, row->id, row->settings);
        return instance_reply(*row);
      });
  // The reply is built and the `NotebookHandle` lock released: the capture may overlap the next
  // command, and only runs while the notebook the picture was placed in is still open.
  if (reply && reply->kind == "picture") {
    // With the lock released, another notebook may have been opened in the meantime. The
    // generation noted during the insert ties the capture to the same opening; without a matching
    // view it is skipped and the reply goes out as built.
    if (auto view = tag_dispatch::view_of_open_notebook(handle, open_generation))
      tag_dispatch::capture_exif_meta(handle, *view, reply->id, reply->source_hash);
  }
  return reply;
}

std::expected<InstanceDto, std::string> update_instance(NotebookHandle& handle,
                                                        const command_dto::UpdateInstanceRequest& request) {
  if (auto refused = refuse_placement(request.settings, request.width, request.height))
    return std::unexpected(std::move(*refused));
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<InstanceDto, std::string> {
        const InstancePlacement placement{request.x, request.y, request.width, request.height,
                                          request.z_index};
        // The kind and the source hash are not passed on, so this path cannot change them.
        // `z_minor` travels beside the placement, not in it.
        auto row =
            instances::update_geometry(store, request.id, placement, request.z_minor, request.settings);
        if (!row) return std::unexpected(rejected(row.error()));
        audit_emit::emit(stream, "instance_updated", {{"instance_id", request.id}});
        // The page comes from the stored row. The call follows every successful update, as the
        // settings that hold the caption may have changed even if the geometry did not.
        search_index::index_picture_caption(store, row->page_id, row->id, row->settings);
        return instance_reply(*row);
      });
}

std::expected<void, std::string> delete_instance(NotebookHandle& handle,
                                                 const command_dto::DeleteInstanceRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<void, std::string> {
        // The delete cascades through the instance's events and table: gather them while they exist.
        const search_index::InstanceIndexSources sources =
            search_index::collect_instance_sources(store, request.id);
        // The view points into `sources`, which lives to the end of this body, so it stays valid
        // for the call below. An instance without a dataset gives an empty optional.
        const std::optional<std::string_view> dataset =
            sources.dataset_id ? std::optional<std::string_view>(*sources.dataset_id) : std::nullopt;
        // Has to come before the delete, since the tagged items are found through rows that the
        // delete takes away. The list is kept for `purge_items` at the end.
        const std::vector<tags::ItemRef> items =
            tag_dispatch::purge_instance_index(notebook, request.id, dataset);
        // Returning here leaves the index entries and tagged items of the surviving instance to
        // stand, as their removal comes only after this point.
        if (auto d = instances::delete_in_txn(store, request.id); !d)
          return std::unexpected(rejected(d.error()));
        audit_emit::emit(stream, "instance_deleted", {{"instance_id", request.id}});
        search_index::remove_instance(store, request.id, sources);
        tag_dispatch::purge_items(notebook, items);
        return {};
      });
}

std::expected<InstanceDto, std::string> archive_instance(NotebookHandle& handle,
                                                         const command_dto::ArchiveInstanceRequest& request) {
  const std::optional<ArchiveReason> reason = archive_reason_from_word(request.reason);
  // Unlike the node tree's archive command, the kind word is not put into the text: the caller
  // sees only the message, and "invalid_lifecycle" goes into the recorded rejection.
  if (!reason) return std::unexpected(rejected("invalid_lifecycle", invalid_archive_reason_text));
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    return reply_or_rejection(instances::archive(store, request.id, *reason, request.note));
  });
}

std::expected<InstanceDto, std::string> retrieve_instance(
    NotebookHandle& handle, const command_dto::RetrieveInstanceRequest& request) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    // Retrieving an instance that is not archived comes back as a `NotArchived` error, is recorded
    // with the kind "not_archived" and answers the store's message.
    return reply_or_rejection(instances::retrieve(store, request.id));
  });
}

}  // namespace quillstow::instance_dispatch
