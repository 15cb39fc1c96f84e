// Archiving and retrieving canvas instances: the only writers of the lifecycle columns, and
// the only instance operations that record audit events themselves (one per outcome).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/instances.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/archive_reason.hpp"
#include "notebook/db.hpp"

namespace quillstow::instances {

inline constexpr std::string_view lifecycle_stream = "quillstow.container_mutation";
inline constexpr std::string_view lifecycle_failed_stream = "quillstow.container_mutation_failed";

// Archives an active instance with a reason and, for `other` only, a note (trimmed). The
// pairing is checked before anything is locked or read. Refusals: "invalid_pairing",
// "read_only_bundle", "not_found", "already_archived", each recorded as one event.
std::expected<InstanceDto, FileServiceError> archive(const NotebookConnection& conn, std::string_view id,
                                                     ArchiveReason reason,
                                                     const std::optional<std::string>& note);

// Makes an archived instance active again and clears its reason, note and archive time.
// Refusals: "read_only_bundle", "not_found", "not_archived".
std::expected<InstanceDto, FileServiceError> retrieve(const NotebookConnection& conn, std::string_view id);

// Records the refusal event of archiving an instance that is archived already.
void refuse_already_archived(std::string_view id);

}  // namespace quillstow::instances
