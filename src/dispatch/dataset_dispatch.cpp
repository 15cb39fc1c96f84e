/*
 * Brings CSV or JSON files and pasted text into the open notebook as instances backed by a stored
 * blob and a table, and supplies the refusal helpers for dataset edits. Both import paths check
 * the request before taking the notebook lock, then meet in one routine that parses, stores the
 * bytes, creates the instance, fills its table, indexes it and reports success, in that order.
 * Import and edit refusals share one audit stream but carry different operation names, and the
 * helpers pair each event with the error text it belongs to.
 */
#include "dispatch/dataset_dispatch.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "audit/audit_emit.hpp"
#include "base/white_space.hpp"
#include "canvas/file_import.hpp"
#include "datasets/dataset_create.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/dataset_dispatch_steps.hpp"
#include "dispatch/handed_over_file.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "search/canvas_upkeep.hpp"

namespace quillstow::dataset_dispatch {
namespace {

constexpr const char* blob_store_unavailable_text = "internal: blob store unavailable";

// Writes the event and builds the error in one expression, so a refusal returned through here
// cannot miss its audit record. The reason goes to the event, the message to the caller.
template <class T = command_dto::DatasetImportReply>
std::expected<T, std::string> rejected(std::string_view reason, std::string message) {
  dataset_rejected(reason);
  return std::unexpected(std::move(message));
}

template <class T = command_dto::DatasetImportReply>
std::expected<T, std::string> rejected(steps::Refusal refusal) {
  return rejected<T>(refusal.reason, std::move(refusal.message));
}

// Clamps instead of wrapping: a plain cast would report 4294967296 as 0, while this gives
// 4294967295.
std::uint32_t saturated(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The lowercased extension of the path's last component: the text after its last '.', where a
// '.' that begins the name does not count. Empty when there is none (or no final name at all).
std::string extension_of(std::string_view path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return "";
  // For "archive.tar.CSV" the last dot is at 11, which leaves "CSV" and finally "csv". ".csv" has
  // its dot at 0 and yields nothing, and "data." yields an empty extension too.
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = text.substr(dot + 1);
  // Only ASCII letters change, whatever the locale; bytes of multi-byte characters pass through
  // untouched.
  std::ranges::transform(ext, ext.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return ext;
}

// What an import brings to the notebook once it is locked: the source's bytes and how to read
// them.
struct ImportSource {
  // The text members are views, so the request and the kind string they point into must outlive
  // the import call.
  std::string_view page_id;
  std::string_view source_kind;  // "csv", "json" or "paste"
  InstancePlacement placement;
  std::string_view settings;
};

// Steps shared by file and paste imports after the bytes are in hand: ingest, blob, instance,
// table, index, event and reply.
std::expected<command_dto::DatasetImportReply, std::string> import_bytes(const NotebookConnection& store,
                                                                         const BlobStore& blobs,
                                                                         const ImportSource& source,
                                                                         std::string_view bytes) {
  // Anything but "json" is read as CSV, and that includes "paste". Parsing comes before the first
  // write, so malformed input leaves neither a blob nor an instance behind.
  auto outcome = source.source_kind == "json" ? localdb::ingest::ingest_json(bytes)
                                              : localdb::ingest::ingest_csv(bytes, true);
  if (!outcome) {
    const std::string_view word = localdb::ingest::reason_word(outcome.error());
    return rejected(word, "dataset " + std::string(rejected_word) + ": " + std::string(word));
  }
  // The blob store refuses a read-only notebook as a failure of its own; the refusal is the
  // notebook's, as the instance store would give it, and nothing has been written.
  if (store.read_only()) return rejected("internal", std::string(dispatch::read_only_message));
  // The instance records the hash this call returns, so the bytes have to be stored before the
  // instance is created.
  auto blob = blob_store::put_bytes(blobs, bytes);
  if (!blob) return rejected("internal", "internal: blob store failed");
  auto instance = instances::create_in_txn(store, source.page_id, "database", blob->hash, source.placement,
                                           source.settings, 1);
  if (!instance) {
    auto [reason, message] = instance_error(instance.error());
    return rejected(reason, std::move(message));
  }
  // The table is tied to the instance id, which exists only after the step above. A refusal here
  // ends the import before indexing and before the success event.
  if (auto failed = steps::store_or_remove(store, instance->id, [&](const sqlite::Database& db) {
        return localdb::create_dataset(db, instance->id, outcome->shape, source.source_kind, outcome->columns,
                                       outcome->rows);
      }))
    return rejected(std::move(*failed));
  // Indexing waits until the table is in place, and the reply does not depend on any result from
  // it.
  search_index::index_dataset(store, instance->id);
  return dataset_imported(source.page_id, blob->hash, source.source_kind, *instance, *outcome);
}

}  // namespace

void dataset_rejected(std::string_view reason) {
  audit_emit::emit_failed(failed_stream, "dataset_rejected", {{"reason", reason}});
}

// Hands the message back unchanged so that callers can audit and answer in one expression; the
// event itself receives only the reason.
std::string dataset_edit_rejected(std::string_view reason, std::string message) {
  audit_emit::emit_failed(failed_stream, "dataset_edit_rejected", {{"reason", reason}});
  return message;
}

// The result carries no value type, so it converts to any std::expected whose error is a string.
std::unexpected<std::string> refused(std::string_view reason, std::string_view message) {
  return std::unexpected(dataset_edit_rejected(reason, std::string(message)));
}

// Rows and columns count what was handed to the table, while the truncated counts are reported
// separately in the reply. The event holds only the first 8 characters of the hash and no cell
// contents.
command_dto::DatasetImportReply dataset_imported(std::string_view page_id, std::string_view blob_hash,
                                                 std::string_view source_kind, const InstanceDto& instance,
                                                 const localdb::ingest::IngestOutcome& outcome) {
  const std::uint32_t rows = saturated(outcome.rows.size());
  const std::uint32_t columns = saturated(outcome.columns.size());
  audit_emit::emit(stream, "dataset_imported",
                   {{"page_id", page_id},
                    {"sha256_prefix", blob_hash.substr(0, 8)},
                    {"source_kind", source_kind},
                    {"row_count", rows},
                    {"column_count", columns}});
  return command_dto::DatasetImportReply{instance_dispatch::instance_reply(instance),
                                         rows,
                                         columns,
                                         saturated(outcome.rows_truncated),
                                         saturated(outcome.columns_truncated),
                                         saturated(outcome.cells_truncated)};
}

// Applies the same limits as an import but records a failure as an edit refusal. An empty result
// means the geometry passed and nothing was written.
std::optional<std::string> check_geometry(std::size_t settings_bytes, std::int64_t width,
                                          std::int64_t height) {
  auto refusal = steps::geometry_refusal(settings_bytes, width, height);
  if (!refusal) return std::nullopt;
  return dataset_edit_rejected(refusal->reason, std::move(refusal->message));
}

// Gives the event reason first and the answer text second. Named errors keep the store's own
// message, the read-only case is filed under "internal" with its fixed text, and anything
// unrecognised gets a generic text that hides the store's detail.
std::pair<std::string, std::string> instance_error(const FileServiceError& error) {
  if (error.is<fse::NodeNotFound>()) return {"page_missing", error.message()};
  if (error.is<fse::ReadOnlyBundle>()) return {"internal", std::string(dispatch::read_only_message)};
  if (error.is<fse::UnknownInstanceKind>()) return {"unknown_kind", error.message()};
  if (error.is<fse::InstanceSourceMissing>()) return {"source_missing", error.message()};
  return {"internal", "internal: dataset import failed"};
}

// Dereferences the database without a check, so call it only where the connection is known to be
// present, as inside a with_open_notebook body.
std::expected<void, std::string> editable_target(const ActiveNotebook& notebook,
                                                 std::string_view instance_id) {
  auto instance = instances::get_locked(*notebook.database(), instance_id);
  if (!instance) return std::unexpected(dataset_edit_rejected("internal", "internal: instance read failed"));
  // The outer result says whether the read worked, the inner one whether the instance exists; the
  // two cases get different reasons.
  if (!*instance)
    return std::unexpected(dataset_edit_rejected("not_found", std::string(instance_not_found_text)));
  // Imports create their instances with the kind "database", so those are turned away here for as
  // long as they keep that kind.
  if ((*instance)->kind != "spreadsheet")
    return std::unexpected(dataset_edit_rejected("not_editable", std::string(instance_not_editable_text)));
  return {};
}

std::expected<command_dto::DatasetImportReply, std::string> add_dataset(
    NotebookHandle& handle, DropEventAllowList& drops, const command_dto::AddDatasetRequest& request) {
  // System calls end a path at the first NUL, so "a.txt", a NUL and ".csv" would pass the
  // extension check below yet name a.txt.
  if (request.path.empty() || request.path.find('\0') != std::string::npos)
    return rejected("invalid_input", "invalid dataset path");
  const std::string kind = extension_of(request.path);
  if (kind != "csv" && kind != "json")
    return rejected("unsupported_extension", "dataset must be .csv or .json");
  if (auto refusal = steps::geometry_refusal(request.settings.size(), request.width, request.height))
    return rejected(std::move(*refusal));
  // Comes after the checks on the request alone, so a wrong extension or bad geometry never
  // reaches the drop list. From here on the admitted source is used, not the request's path.
  auto source = handed_over_file::admit(drops, request.path);
  if (!source) {
    if (source.error() == handed_over_file::Refusal::NotFromDropEvent)
      return rejected("not_from_drop_event", "dataset " + std::string(handed_over_file::not_from_drop_text));
    return rejected("not_found", "dataset source unavailable");
  }
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<command_dto::DatasetImportReply, std::string> {
        auto blobs = handed_over_file::open_blob_store(notebook, store);
        // Answered without an audit event, like the frame's own refusals.
        if (!blobs) return std::unexpected(blob_store_unavailable_text);
        // Needs the open notebook to compare against, so it cannot run before the lock; it still
        // precedes reading the file.
        if (handed_over_file::inside_bundle(notebook, *source))
          return rejected("source_inside_bundle", "dataset source inside bundle");
        auto bytes = file_import::read_dataset_file(*source);
        if (!bytes) {
          const std::string_view word = reason_word(bytes.error());
          return rejected(word, "dataset " + std::string(rejected_word) + ": " + std::string(word));
        }
        const ImportSource import{
            request.page_id, kind,
            InstancePlacement{request.x, request.y, request.width, request.height, request.z_index},
            request.settings};
        return import_bytes(store, *blobs, import, *bytes);
      });
}

std::expected<command_dto::DatasetImportReply, std::string> paste_dataset(
    NotebookHandle& handle, const command_dto::PasteDatasetRequest& request) {
  // Text made only of white space counts as empty and is refused before its size is looked at.
  if (trim_white_space(request.text).empty())
    return rejected("empty_paste", "pasted data is " + std::string(localdb::ingest::empty_word));
  // Measured in bytes, not characters; a paste of exactly the limit is accepted.
  if (request.text.size() > max_paste_bytes)
    return rejected("payload_too_large", "pasted data exceeds " + std::to_string(max_paste_bytes) + " " +
                                             std::string(dispatch::byte_cap_text));
  if (auto refusal = steps::geometry_refusal(request.settings.size(), request.width, request.height))
    return rejected(std::move(*refusal));
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<command_dto::DatasetImportReply, std::string> {
        auto blobs = handed_over_file::open_blob_store(notebook, store);
        if (!blobs) return std::unexpected(blob_store_unavailable_text);
        // Pasted JSON is not recognised as such: the "paste" kind sends the text through the CSV
        // reader.
        const ImportSource import{
            request.page_id, "paste",
            InstancePlacement{request.x, request.y, request.width, request.height, request.z_index},
            request.settings};
        return import_bytes(store, *blobs, import, request.text);
      });
}

namespace steps {

// Writes no event, so imports and edits can each record the refusal under their own name.
// Oversized settings win when the geometry is wrong too; a width of 0 or -5 is refused, 1 passes,
// and no upper bound is set here.
std::optional<Refusal> geometry_refusal(std::size_t settings_bytes, std::int64_t width, std::int64_t height) {
  if (settings_bytes > max_settings_bytes)
    return Refusal{"payload_too_large", "dataset settings exceed " + std::to_string(max_settings_bytes) +
                                            " " + std::string(dispatch::byte_cap_text)};
  if (width <= 0 || height <= 0) return Refusal{"invalid_geometry", "dataset width/height must be > 0"};
  return std::nullopt;
}

// Deletes the instance whose table could not be stored. Both outcomes are refusals; the reason
// tells whether the instance was removed or is still there.
Refusal remove_tableless(const NotebookConnection& store, std::string_view instance_id) {
  if (!instances::delete_in_txn(store, instance_id))
    return {"dataset_store_failed_cleanup_failed",
            "dataset store failed; cleanup failed (orphan reclaimable via reconcile)"};
  return {"dataset_store_failed", "dataset store failed"};
}

}  // namespace steps
}  // namespace quillstow::dataset_dispatch
