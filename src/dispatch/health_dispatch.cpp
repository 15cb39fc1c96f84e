/*
 * Runs the health checks and the repair on the open notebook and turns what they find into reply
 * records and lifecycle events. A check gathers its findings in one list, and that list feeds both
 * the event and the report. A repair turns the store's outcome into a reply, rebuilds the search
 * index if asked, and then checks the notebook afresh, so the reply shows the state after the
 * work. The order matters: the search index probe and rebuild come after the store's own steps,
 * with no connection lock held around them.
 */
#include "dispatch/health_dispatch.hpp"

#include <variant>

#include "audit/audit_emit.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/open_maintenance.hpp"
#include "notebook/repair.hpp"

namespace quillstow::health_dispatch {

namespace {

constexpr std::string_view lifecycle_stream = "quillstow.bundle_lifecycle";

// These names must match the `check` text of the findings exactly, among them the "fts_index" that
// `probe_fts_index` appends. A check missing from this list is still reported, but as not
// repairable.
bool is_repairable(std::string_view check) {
  return check == "blob_refcount" || check == "blob_orphan_file" || check == "fts_index";
}

// Keeps the order of the findings and any repeats: a "blob_refcount" and then an "fts_index"
// finding give "blob_refcount,fts_index". No findings give an empty text.
std::string joined_checks(std::span<const HealthFinding> findings) {
  std::string out;
  for (const HealthFinding& f : findings) {
    if (!out.empty()) out += ',';
    out += f.check;
  }
  return out;
}

std::uint64_t critical_count(std::span<const HealthFinding> findings) {
  std::uint64_t n = 0;
  for (const HealthFinding& f : findings) n += f.severity == Severity::Critical ? 1 : 0;
  return n;
}

// The full checks of the notebook as it is now, with the index probe when nothing is critical.
command_dto::HealthReport current_state(const ActiveNotebook& notebook, const NotebookConnection& store) {
  HealthFindings findings =
      health::run_checks(store, notebook.bundle_root() / "blobs", expected_schema_version);
  if (!health::any_critical(findings)) probe_fts_index(store, findings);
  return build_report(findings);
}

// The reply fields of each repair outcome, before the rebuild and the fresh check.
command_dto::RepairReply reply_for(const health::RepairOutcome& outcome) {
  namespace ro = health::repair_outcome;
  // Each branch sets only its own fields; the rest keep their defaults. An unset `refused` is what
  // marks success, and `repair_notebook` relies on it before it rebuilds the index.
  command_dto::RepairReply reply;
  if (const auto* done = std::get_if<ro::Completed>(&outcome)) {
    reply.detail = "the repair completed";
    // The counts travel as doubles, which hold whole numbers exactly up to 2^53.
    reply.backup_bytes = static_cast<double>(done->backup_bytes);
    reply.refcounts_corrected = static_cast<double>(done->refcounts_corrected);
    reply.orphan_files_removed = static_cast<double>(done->orphan_files_removed);
    reply.vacuumed = done->vacuumed;
  } else if (const auto* integrity = std::get_if<ro::IntegrityFailure>(&outcome)) {
    reply.refused = "integrity_failure";
    reply.detail = integrity->detail +
                   ". This cannot be repaired in place \xE2\x80\x94 restore this notebook from a backup.";
  } else if (std::holds_alternative<ro::BackupFailed>(outcome)) {
    reply.refused = "backup_failed";
    reply.detail = "a protective copy could not be made, so nothing was changed";
  } else {
    // `std::get` throws if the outcome holds another alternative, so a new kind of outcome needs
    // its own branch above this one.
    const auto& space = std::get<ro::InsufficientSpace>(outcome);
    reply.refused = "insufficient_space";
    reply.detail = "there is not enough free space to reorganise this notebook safely";
    reply.required_bytes = static_cast<double>(space.required_bytes);
    reply.available_bytes = static_cast<double>(space.available_bytes);
  }
  return reply;
}

}  // namespace

// One critical finding is enough to set `has_critical`, and later warnings do not clear it. An
// empty list gives a report with no findings and the flag at its default.
command_dto::HealthReport build_report(std::span<const HealthFinding> findings) {
  command_dto::HealthReport report;
  for (const HealthFinding& f : findings) {
    report.findings.push_back({f.check, f.severity, f.detail, is_repairable(f.check)});
    report.has_critical = report.has_critical || f.severity == Severity::Critical;
  }
  return report;
}

void probe_fts_index(const NotebookConnection& conn, HealthFindings& findings) {
  const auto damaged = open_maintenance::check_fts_integrity(conn);
  // The result has two layers. No outer value means the check itself failed, an inner text
  // describes the damage, and an empty inner value means the index is in order and nothing is
  // appended. Both bad cases are warnings, so they never make the report critical.
  if (!damaged) {
    findings.push_back({"fts_index", Severity::Warning, "the search index could not be checked"});
  } else if (*damaged) {
    findings.push_back(
        {"fts_index", Severity::Warning,
         "the search index (" + **damaged +
             ") is out of step with the notebook, so some content will not be found by search until "
             "it is rebuilt"});
  }
}

std::expected<command_dto::HealthReport, std::string> check_notebook_health(NotebookHandle& handle,
                                                                            bool quick) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<command_dto::HealthReport, std::string> {
        HealthFindings findings;
        {
          // One guard covers these four checks, so nothing else that takes the lock can come
          // between them. The inner block ends it before the probe, which locks the connection
          // itself and must not find it held.
          auto guard = db::lock_connection(store);
          if (!guard) return std::unexpected(std::string("internal: the notebook could not be checked"));
          const sqlite::Database& db = guard->database();
          health::check_integrity(db, !quick, findings);
          health::check_foreign_keys(db, findings);
          health::check_schema_version(db, expected_schema_version, findings);
          health::check_table_presence(db, findings);
        }
        // The costlier checks are left out once something critical is known, so a report with a
        // critical finding says nothing about blobs or the search index.
        if (!quick && !health::any_critical(findings)) {
          if (auto guard = db::lock_connection(store)) {
            health::check_blob_references(guard->database(), notebook.bundle_root() / "blobs", findings);
          }
          probe_fts_index(store, findings);
        }
        // Recorded after the last check, so the counts include what the probe added. A quick check
        // without findings records depth "quick", 0 findings, 0 critical and an empty `checks`.
        audit_emit::emit(lifecycle_stream, "notebook_health_checked",
                         {{"depth", std::string_view(quick ? "quick" : "full")},
                          {"findings", static_cast<std::uint64_t>(findings.size())},
                          {"critical", critical_count(findings)},
                          {"checks", joined_checks(findings)}});
        return build_report(findings);
      });
}

std::expected<command_dto::RepairReply, std::string> repair_notebook(NotebookHandle& handle,
                                                                     const command_dto::RepairPlanDto& plan) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<command_dto::RepairReply, std::string> {
        const std::filesystem::path& root = notebook.bundle_root();
        const health::RepairPaths paths{root / "notebook.db", root / "blobs",
                                        root / "notebook.db.bak-repair"};
        // The index rebuild is not one of the store's steps; it follows below, once the store has
        // finished.
        const health::RepairPlan steps{plan.recompute_refcounts, plan.remove_orphan_files, plan.vacuum};
        auto outcome = health::repair(store, paths, expected_schema_version, steps);
        // Only a repair that could not run ends here, without an event. A refusal such as
        // "backup_failed" is an ordinary reply and goes on to the fresh check and the event.
        if (!outcome) return std::unexpected(std::string("internal: the repair could not be run"));

        command_dto::RepairReply reply = reply_for(*outcome);
        if (!reply.refused && plan.rebuild_search_index) {
          // A failed rebuild does not turn the reply into an error; it only leaves
          // `search_index_rebuilt` false.
          reply.search_index_rebuilt = open_maintenance::rebuild_fts(store).has_value();
        }
        // Taken after the rebuild, so an index that was just mended is no longer listed. It is
        // taken after a refusal too, which shows the caller what is still wrong.
        reply.remaining = current_state(notebook, store);
        audit_emit::emit(lifecycle_stream, "notebook_repaired",
                         {{"refused", std::string_view(reply.refused ? *reply.refused : "none")},
                          {"refcounts", static_cast<std::uint64_t>(reply.refcounts_corrected)},
                          {"orphans", static_cast<std::uint64_t>(reply.orphan_files_removed)},
                          {"vacuumed", reply.vacuumed},
                          {"search_rebuilt", reply.search_index_rebuilt},
                          {"remaining", static_cast<std::uint64_t>(reply.remaining.findings.size())}});
        return reply;
      });
}

}  // namespace quillstow::health_dispatch
