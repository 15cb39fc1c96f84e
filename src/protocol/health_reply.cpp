#include "protocol/health_reply.hpp"

#include "json/shape.hpp"
#include "json/word_enum.hpp"

namespace quillstow::command_dto {

namespace {

// The words `severity_word` gives, as the page's union lists them.
const json::Codec<Severity>& severity_reply() {
  static const json::WordEnumCodec<Severity> words({
      {"warning", Severity::Warning},
      {"critical", Severity::Critical},
  });
  return words;
}

}  // namespace

const json::Codec<HealthReport>& health_report_reply() {
  using Finding = HealthReport::Finding;
  static const json::Shape<Finding> finding(
      "HealthFinding", {
                           json::member("check", &Finding::check),
                           json::member("severity", &Finding::severity, severity_reply()),
                           json::member("detail", &Finding::detail),
                           json::member("repairable", &Finding::repairable),
                       });
  static const json::ListCodec<Finding> findings(finding);
  static const json::Shape<HealthReport> shape(
      "HealthReport", {
                          json::member("findings", &HealthReport::findings, findings),
                          json::member("has_critical", &HealthReport::has_critical),
                      });
  return shape;
}

}  // namespace quillstow::command_dto
