/*
 * Turns a placed picture's file into stored metadata. `capture_exif_meta` loads the bytes by hash,
 * hands them to the configured reader, flattens the result with `keyed` and passes one value at a
 * time to `write_value`. The view made by `view_of_open_notebook` supplies the database, the blob
 * folder and the opening number, which `write_value` compares afresh for each value. A written or
 * failed value becomes one audit record, while a vanished notebook or instance stops the loop
 * without one.
 */
#include "dispatch/tag_dispatch_exif.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_emit.hpp"
#include "canvas/blob_store.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "search/item_rows.hpp"
#include "tags/fold.hpp"

namespace quillstow::tag_dispatch {
namespace {

constexpr std::string_view kOp = "meta_set";
constexpr std::string_view kSourceKind = "instance";
constexpr std::string_view kProvenance = "exif";

// `key` is "-" when the failure concerns the whole file and not one value.
void record_failed(std::string_view instance_id, std::string_view key, std::string_view reason) {
  audit_emit::emit_failed(failed_stream, kOp,
                          {{"source_kind", kSourceKind},
                           {"source_id", instance_id},
                           {"key", key},
                           {"source", kProvenance},
                           {"reason", reason}});
}

void record_written(std::string_view instance_id, std::string_view key) {
  audit_emit::emit(
      stream, kOp,
      {{"source_kind", kSourceKind}, {"source_id", instance_id}, {"key", key}, {"source", kProvenance}});
}

// `key` views a string literal from `keyed`, so it stays valid after the list is gone.
struct KeyedValue {
  std::string_view key;
  MetaValueDto value;
};

// The values present, in the order they are written.
std::vector<KeyedValue> keyed(exif::Values&& values) {
  std::vector<KeyedValue> out;
  // A missing value adds no entry: a picture with only a camera gives a list of one, and a picture
  // with none of the three gives an empty list and no writes.
  if (values.capture_time) {
    out.push_back({"capture_time",
                   {MetaValueDto::Datetime{static_cast<double>(values.capture_time->epoch_secs),
                                           std::move(values.capture_time->iso8601)}}});
  }
  if (values.geo) out.push_back({"geo", {MetaValueDto::Geo{values.geo->lat, values.geo->lon}}});
  if (values.camera) out.push_back({"camera", {MetaValueDto::Text{std::move(*values.camera)}}});
  return out;
}

// `Failed` concerns one value and lets the loop go on; the two `Gone` cases would hold for the
// remaining values too, so they end it.
enum class ValueOutcome { Written, Failed, NotebookGone, InstanceGone };

// One value under the `active` lock, then the connection lock for the existence check and the
// write; the search row follows under the `active` lock alone.
ValueOutcome write_value(NotebookHandle& handle, std::uint64_t open_generation, std::string_view instance_id,
                         const KeyedValue& value) {
  ActiveGuard active = handle.lock_active();
  // An open notebook is not enough: a capture begun on opening 4 writes nothing once opening 5 is
  // current.
  if (!active || active->open_generation() != open_generation || active->database() == nullptr)
    return ValueOutcome::NotebookGone;
  const NotebookConnection& store = *active->database();
  if (store.read_only()) return ValueOutcome::Failed;
  {
    // Check and write share one hold of the lock, so no other holder can delete the instance
    // between them. The block ends before the reindexing, which takes this lock itself.
    auto guard = db::lock_connection(store);
    if (!guard) return ValueOutcome::Failed;
    auto scope = search::index::scope_of_item(guard->database(), kSourceKind, instance_id);
    // The outer optional is empty when the lookup failed, the inner one when the instance does not
    // exist.
    if (!scope) return ValueOutcome::Failed;
    if (!*scope) return ValueOutcome::InstanceGone;
    if (!item_meta::set(guard->database(), kSourceKind, instance_id, value.key, value.value, kProvenance))
      return ValueOutcome::Failed;
  }
  (void)reindex_meta_scope(store, kSourceKind, instance_id, tags::fold(value.key));
  // The value is stored by now, so a failed search row does not turn the outcome into a failure.
  return ValueOutcome::Written;
}

}  // namespace

std::optional<NotebookView> view_of_open_notebook(NotebookHandle& handle, std::uint64_t open_generation) {
  ActiveGuard active = handle.lock_active();
  if (!active || active->open_generation() != open_generation || active->database() == nullptr)
    return std::nullopt;
  return NotebookView{*active->database(), active->bundle_root() / "blobs", open_generation};
}

std::optional<exif::Values> read_exif_values(std::span<const std::uint8_t> file) {
  auto data = exif::read(file);
  if (!data) return std::nullopt;
  return exif::extract_values(*data);
}

void capture_exif_meta(NotebookHandle& handle, const NotebookView& view, std::string_view instance_id,
                       std::string_view source_hash, const ExifCaptureOptions& options) {
  // Only read here: the folders already exist, and the notebook may have been closed meanwhile,
  // so nothing may be created under its old path.
  const BlobStore blobs{view.blobs, &view.database};
  auto bytes = blob_store::read_blob(blobs, source_hash);
  if (!bytes) return record_failed(instance_id, "-", "blob_read_failed");

  std::optional<exif::Values> values;
  try {
    // The span views `bytes` without a copy and is good only while `bytes` lives.
    values = options.reader({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  } catch (...) {
    // Whatever went wrong inside the reader stays there: the picture is placed, it only lacks
    // its metadata.
    return record_failed(instance_id, "-", "exif_parser_panicked");
  }
  // A picture without EXIF data is an ordinary case and leaves no record, unlike a reader that
  // throws.
  if (!values) return;

  for (const KeyedValue& value : keyed(std::move(*values))) {
    // Called before `write_value` takes its locks and checks the notebook, so whatever the hook
    // changes is seen by those checks.
    if (options.before_value) options.before_value(value.key);
    switch (write_value(handle, view.open_generation, instance_id, value)) {
      case ValueOutcome::Written:
        record_written(instance_id, value.key);
        break;
      case ValueOutcome::Failed:
        // The loop goes on: if the capture time fails and the camera succeeds, one failure and one
        // success are recorded.
        record_failed(instance_id, value.key, "meta_write_failed");
        break;
      case ValueOutcome::NotebookGone:
      case ValueOutcome::InstanceGone:
        return;
    }
  }
}

}  // namespace quillstow::tag_dispatch
