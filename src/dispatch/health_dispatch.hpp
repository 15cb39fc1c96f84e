// The notebook health check and repair bodies: the store's checks and repair on the open
// notebook, the search index probe, and the reports and events they answer with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dispatch/notebook_handle.hpp"
#include "notebook/health.hpp"
#include "protocol/health_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::health_dispatch {

// The schema version the checks and the repair expect.
inline constexpr std::uint32_t expected_schema_version = 18;

// Both bodies hold the open notebook for their whole run and take the connection lock only for
// their own steps, never around the search index check or rebuild, which lock it themselves.
// They run on the blocking pool; the command layer moves them there.

// Quick: SQLite's quick check; otherwise the full integrity check and, when nothing critical
// was found, the blob references and the search index as well. Records
// `notebook_health_checked`.
std::expected<command_dto::HealthReport, std::string> check_notebook_health(NotebookHandle& handle,
                                                                            bool quick);

// The store's repair behind its protective copy, then (if asked and the repair ran) a rebuild
// of the full-text tables, then a fresh full check as `remaining`. Records `notebook_repaired`
// unless the repair could not run at all.
std::expected<command_dto::RepairReply, std::string> repair_notebook(NotebookHandle& handle,
                                                                     const command_dto::RepairPlanDto& plan);

// Appends the warning `fts_index` when the full-text tables are damaged or cannot be checked.
void probe_fts_index(const NotebookConnection& conn, HealthFindings& findings);

command_dto::HealthReport build_report(std::span<const HealthFinding> findings);

}  // namespace quillstow::health_dispatch
