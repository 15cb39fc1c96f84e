/*
 * Turns a failed store call into a short kind and a user-facing text; on rejection the kind goes
 * to the audit stream and the text travels back to the caller.
 */
#include "dispatch/content_frame.hpp"

#include "audit/audit_emit.hpp"

namespace quillstow::dispatch {

AreaError from_store_error(const Area& area, const FileServiceError& error) {
  if (error.is<fse::NodeNotFound>()) return {"page_missing", error.message()};
  if (error.is<fse::ReadOnlyBundle>())
    return {std::string(area.read_only_kind), std::string(read_only_message)};
  return {"internal", std::string(area.internal_message)};
}

std::string reject(const Area& area, const AreaError& error) {
  audit_emit::emit_failed(area.failed_stream, area.rejected_op, {{"reason", error.kind}});
  return error.message;
}

}  // namespace quillstow::dispatch
