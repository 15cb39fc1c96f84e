#include "protocol/health_reply.hpp"

#include "protocol/reply.hpp"

namespace quillstow::command_dto {

void serialize_health_report(json::Writer& out, const HealthReport& report) {
  begin_struct(out);
  out.key("findings");
  out.begin_array();
  for (const HealthReport::Finding& f : report.findings) {
    begin_struct(out);
    serialize_str_field(out, "check", f.check);
    serialize_str_field(out, "severity", severity_word(f.severity));
    serialize_str_field(out, "detail", f.detail);
    serialize_bool_field(out, "repairable", f.repairable);
    end_struct(out);
  }
  out.end_array();
  serialize_bool_field(out, "has_critical", report.has_critical);
  end_struct(out);
}

void serialize_repair_remaining(json::Writer& out, const HealthReport& report) {
  out.key("remaining");
  serialize_health_report(out, report);
}

}  // namespace quillstow::command_dto
