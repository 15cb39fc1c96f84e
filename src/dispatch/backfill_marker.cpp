/*
 * Stores the position of an index fill as a small JSON file, using one codec in both directions so
 * that the fields written are the fields read back. Reading tells a missing marker from an
 * unusable one, while a failed write or removal ends in a logged warning and is not reported to
 * the caller.
 */
#include "dispatch/backfill_marker.hpp"

#include <unistd.h>

#include <cerrno>

#include "audit/event.hpp"
#include "base/file_ops.hpp"
#include "base/io_error.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow::backfill_marker {

namespace fs = std::filesystem;
using search::index::BackfillCursor;

namespace {

constexpr std::string_view kTarget = "quillstow_api_host::search_index";
constexpr std::size_t kMaxMarkerBytes = 64 * 1024;

const json::RecordCodec<BackfillCursor>& marker_codec() {
  static const json::RecordCodec<BackfillCursor> c(
      "BackfillMarker", {
                            json::required("stage", &BackfillCursor::stage, json::u32()),
                            json::required("after_kind", &BackfillCursor::after_kind, json::text()),
                            json::required("after_id", &BackfillCursor::after_id, json::text()),
                        });
  return c;
}

void log_failure(std::string_view event, const fs::path& bundle_root, const std::string& error) {
  audit::event(audit::Level::Warn, kTarget,
               {{"event", event}, {"bundle", bundle_root.filename().string()}, {"error", error}});
}

}  // namespace

fs::path path(const fs::path& bundle_root) { return bundle_root / ".settings" / file_name; }

std::optional<BackfillCursor> read(const fs::path& bundle_root) {
  auto fd = file_ops::open_regular_nofollow(path(bundle_root));
  if (!fd) {
    // Only a missing file means there is nothing to resume. Any other open failure, such as denied
    // permission, restarts the fill, since answering "nothing" could leave rows out of the index.
    if (fd.error().is_os() && fd.error().code() == ENOENT) return std::nullopt;
    return BackfillCursor{};
  }
  auto bytes = file_ops::read_to_end(fd->get(), kMaxMarkerBytes);
  if (!bytes) return BackfillCursor{};
  auto cursor = json::decode_text(marker_codec(), *bytes);
  // A stage equal to the count is still accepted; one above it is no valid position and starts the
  // fill over, as undecodable text does.
  if (!cursor || cursor->stage > search::index::backfill_stage_count) return BackfillCursor{};
  return std::move(*cursor);
}

void write(const fs::path& bundle_root, const BackfillCursor& cursor) {
  auto r = file_ops::write_atomic(path(bundle_root), json::encode(marker_codec(), cursor));
  if (!r)
    log_failure("backfill_marker_write_failed", bundle_root,
                std::string(r.error().step) + ": " + r.error().error.to_string());
}

void remove(const fs::path& bundle_root) {
  // A marker that is already gone counts as removed, so a second call logs nothing.
  if (::unlink(path(bundle_root).c_str()) != 0 && errno != ENOENT)
    log_failure("backfill_marker_remove_failed", bundle_root, IoError::last().to_string());
}

}  // namespace quillstow::backfill_marker
