/*
 * Settles which id a remote destination answers to. A lookup comes first, and only a destination
 * that plainly has no marker gets a new one; the marker is then looked up again, and the id found
 * there is the one used. The caller's `MarkerProtocol` selects how both lookups are made and which
 * parser reads the bytes. The transport is given the id only when the whole sequence succeeded.
 */
#include "backup/engine/identity_marker.hpp"

#include <optional>

#include "backup/engine/run_scope.hpp"
#include "backup/format/check_object_key.hpp"
#include "backup/format/destination_marker.hpp"
#include "backup/format/naming.hpp"
#include "backup/transport/probe_destination.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {

namespace {

constexpr std::string_view kMarkerKey = DestinationMarker::kKey;

// The marker's bytes, or nothing when the destination has none.
std::expected<std::optional<std::string>, FileServiceError> look_up(BackupTransport& transport,
                                                                    MarkerProtocol protocol) {
  // An oversized record is reported as a malformed marker, so callers meet one error kind for
  // marker bytes that cannot be used; other errors pass through as they are.
  auto marker_refused = [](FileServiceError e) -> FileServiceError {
    if (const auto* big = e.get_if<fse::DestinationObjectTooLarge>())
      return fse::DestinationMarkerMalformed{record_too_large("identity marker", big->limit)};
    return e;
  };
  if (protocol.head_first) {
    auto probed = transport::probe_destination(transport, kMarkerKey);
    if (!probed) return std::unexpected(marker_refused(std::move(probed.error())));
    return probed;
  }
  auto bytes = transport.get_record(kMarkerKey, kMaxRecordBytes);
  if (bytes) return std::optional<std::string>{std::move(*bytes)};
  // Only a definite "missing" becomes an empty result. Any other failure has to stay an error,
  // because `settle` answers an empty result by writing a new marker.
  if (bytes.error().get_if<fse::DestinationObjectMissing>()) return std::optional<std::string>{};
  return std::unexpected(marker_refused(std::move(bytes.error())));
}

std::expected<std::string, FileServiceError> read_id(std::string_view bytes, MarkerProtocol protocol) {
  auto marker =
      protocol.strict_reader ? DestinationMarker::read_strict(bytes) : DestinationMarker::read(bytes);
  if (!marker) return std::unexpected(std::move(marker.error()));
  return std::move(marker->destination_id);
}

std::expected<IdentityMarker, FileServiceError> settle(BackupTransport& transport, MarkerProtocol protocol) {
  if (auto ok = check_object_key(kMarkerKey); !ok) return std::unexpected(std::move(ok.error()));
  auto found = look_up(transport, protocol);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) {
    auto id = read_id(**found, protocol);
    // A marker that exists but cannot be read ends the call here, before the put below could
    // replace it.
    if (!id) return std::unexpected(std::move(id.error()));
    return IdentityMarker{std::move(*id), {IdentityMarkerOutcome::Kind::Existing, {}}};
  }

  std::string written = destination::new_destination_id();
  if (auto put = transport.put_object(kMarkerKey, DestinationMarker::write(written)); !put)
    return std::unexpected(std::move(put.error()));
  auto back = look_up(transport, protocol);
  if (!back) return std::unexpected(std::move(back.error()));
  if (!*back)
    return std::unexpected(
        fse::DestinationMarkerMalformed{"the identity marker was written and could not be read back"});
  auto id = read_id(**back, protocol);
  if (!id) return std::unexpected(std::move(id.error()));
  // The id read back wins: when two openers raced, the loser takes the winner's id.
  if (*id == written) return IdentityMarker{std::move(*id), {IdentityMarkerOutcome::Kind::Written, {}}};
  // Example: this call writes id A, another opener's B lands before the second lookup, and the
  // result carries B with A as the discarded id.
  return IdentityMarker{std::move(*id), {IdentityMarkerOutcome::Kind::Adopted, std::move(written)}};
}

}  // namespace

std::expected<IdentityMarker, FileServiceError> ensure_identity_marker(BackupTransport& transport,
                                                                       std::string_view run_id,
                                                                       MarkerProtocol protocol) {
  // Held in a named local so that the binding lasts through every request `settle` makes.
  const RunScope run = RunScope::bind(transport, std::string(run_id));
  auto settled = settle(transport, protocol);
  if (settled) transport.set_destination_id(settled->destination_id);
  return settled;
}

}  // namespace quillstow::backup::engine
