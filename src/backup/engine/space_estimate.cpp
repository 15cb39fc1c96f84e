/*
 * Prices the next backup by planning it against the newest manifest, then compares that sum with
 * the room the destination reports. Planning uses the transport as given, while room is asked of
 * the one beneath any envelope. A failed step ends the estimate with its error, except the host's
 * second space query.
 */
#include "backup/engine/space_estimate.hpp"

#include "backup/engine/file_plan.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/saturating.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/host_transport.hpp"

namespace quillstow::backup::engine {

std::string_view space_verdict_word(SpaceVerdict verdict) {
  switch (verdict) {
    case SpaceVerdict::Sufficient:
      return "sufficient";
    case SpaceVerdict::Insufficient:
      return "insufficient";
    case SpaceVerdict::Unknown:
      break;
  }
  return "unknown";
}

namespace {

// The transport that reaches the destination, below the encrypting view.
BackupTransport& base_of(BackupTransport& transport) {
  if (auto* sealed = dynamic_cast<EnvelopeTransport*>(&transport)) return sealed->inner();
  return transport;
}

}  // namespace

std::expected<SpaceEstimate, FileServiceError> estimate_generation(const std::filesystem::path& bundle_root,
                                                                   BackupTransport& transport) {
  auto notebook_id = snapshot::read_format_manifest(bundle_root);
  if (!notebook_id) return std::unexpected(notebook_id.error());
  auto newest = newest_manifest_of_notebook(transport, *notebook_id);
  if (!newest) return std::unexpected(newest.error());
  std::optional<BackupManifest> previous = std::move(*newest);
  // Declared outside the block so that only this count outlives the plan and the naming context.
  std::uint64_t upload_bytes = 0;
  {
    const NamingContext naming = naming_of(transport);  // wiped when it goes out of scope
    auto plan = plan_files(bundle_root, transport, previous ? &*previous : nullptr, naming);
    if (!plan) return std::unexpected(plan.error());
    upload_bytes = plan->upload_bytes;
  }
  SpaceEstimate out;
  // An upload of 1000 bytes with a 500-byte database needs 1000 + 500 + 100 = 1600. Saturating
  // sums stay at the maximum instead of wrapping to a small figure that would seem to fit.
  out.required_for_next_run =
      saturating_add(saturating_add(upload_bytes, snapshot::database_size(bundle_root)), upload_bytes / 10);

  BackupTransport& base = base_of(transport);
  if (auto* folder = dynamic_cast<filesystem::FilesystemTransport*>(&base)) {
    auto free = folder->check_destination_present();
    if (!free) return std::unexpected(free.error());
    out.available = *free;
    out.reserved = folder->reserve_present() ? filesystem::kReserveBytes : 0;
  } else if (auto* host = dynamic_cast<host_transport::HostTransport*>(&base)) {
    auto first = host_transport::query_space(*host);
    if (!first) return std::unexpected(first.error());
    out.available = first->available;
    auto second = host_transport::query_space(*host);
    // A failure here costs only the reserve; the room from the first answer stands.
    out.reserved = second ? second->reserved : 0;
  } else {
    // The required bytes are still reported, with the verdict left Unknown.
    return out;  // an object store tells nothing of its room
  }
  // An exact fit is enough: 1600 available for 1600 required is Sufficient, 1599 is not. The
  // reserve is reported but not counted here.
  out.sufficient =
      *out.available < out.required_for_next_run ? SpaceVerdict::Insufficient : SpaceVerdict::Sufficient;
  return out;
}

}  // namespace quillstow::backup::engine
