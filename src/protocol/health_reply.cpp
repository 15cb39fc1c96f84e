/*
 * Describes how the health report, the repair result and the health check are written as JSON. The
 * shapes are put together from the inside out: severity words go into a finding, findings into a
 * list, the list into the report. The repair reply embeds that same report shape as `remaining`,
 * so a change to a finding shows up in both replies.
 */
#include "protocol/health_reply.hpp"

#include "json/containers.hpp"
#include "json/shape.hpp"
#include "json/word_enum.hpp"

namespace quillstow::command_dto {

namespace {

// The words of a finding's severity, as the page's union lists them.
const json::Codec<Severity>& severity_reply() {
  // The words are part of the wire format: `Severity::Critical` goes out as `"critical"`.
  static const json::WordEnumCodec<Severity> words({
      {"warning", Severity::Warning},
      {"critical", Severity::Critical},
  });
  return words;
}

}  // namespace

const json::Codec<HealthReport>& health_report_reply() {
  using Finding = HealthReport::Finding;
  // The inner shapes are static like the outer one, so whatever the outer shape keeps of them is
  // still alive when a caller writes with it after this function has returned.
  static const json::Shape<Finding> finding(
      "HealthFinding", {
                           json::member("check", &Finding::check),
                           json::member("severity", &Finding::severity, severity_reply()),
                           json::member("detail", &Finding::detail),
                           json::member("repairable", &Finding::repairable),
                       });
  static const json::ListCodec<Finding> findings(finding);
  // `has_critical` is written as stored, not worked out from `findings`, so whoever fills the
  // report must set it to agree with the list.
  static const json::Shape<HealthReport> shape(
      "HealthReport", {
                          json::member("findings", &HealthReport::findings, findings),
                          json::member("has_critical", &HealthReport::has_critical),
                      });
  return shape;
}

namespace {

// Why a repair was refused: one of the repair's few words, written as it is and typed as the
// words themselves, so the page can tell them apart.
class RefusalWord final : public json::Codec<std::string> {
 public:
  std::string_view expecting() const override { return "a refusal word"; }
  // Reading from a stream and decoding a parsed value both end in the same error, since the base
  // class asks for both but this codec only writes.
  std::expected<std::string, json::DecodeError> read(json::Reader&) const override { return refused(); }
  std::expected<std::string, json::DecodeError> decode(const json::Value&) const override {
    return refused();
  }
  // The word is not compared with the union below; the caller must supply one of its three words,
  // or the data no longer fits the type the page sees.
  void write(json::Writer& out, const std::string& word) const override { out.string(word); }
  // Appends to `out`, keeping what is already there. A new refusal word must be added to this
  // union too.
  void typescript(std::string& out) const override {
    out += R"("integrity_failure" | "backup_failed" | "insufficient_space")";
  }

 private:
  static std::expected<std::string, json::DecodeError> refused() {
    return std::unexpected(json::DecodeError{"a reply shape is written, never read"});
  }
};

// Ignores its argument: the status is constant, but a computed member takes a function of the
// reply value.
std::string status_ok(const std::string&) { return "ok"; }
std::string echoed(const std::string& echo) { return echo; }

}  // namespace

// A repair that went ahead has an empty `refused`, written as null. The shape writes the byte
// counts as they are stored, so the rule that they are set only for `insufficient_space` is kept
// by the code that fills the reply.
const json::Codec<RepairReply>& repair_reply() {
  static const RefusalWord word;
  static const json::OptionalCodec<std::string> refusal(word);
  static const json::Shape<RepairReply> shape(
      "RepairReply", {
                         json::member("refused", &RepairReply::refused, refusal),
                         json::member("detail", &RepairReply::detail),
                         json::member("backup_bytes", &RepairReply::backup_bytes),
                         json::member("refcounts_corrected", &RepairReply::refcounts_corrected),
                         json::member("orphan_files_removed", &RepairReply::orphan_files_removed),
                         json::member("vacuumed", &RepairReply::vacuumed),
                         json::member("search_index_rebuilt", &RepairReply::search_index_rebuilt),
                         json::member("required_bytes", &RepairReply::required_bytes),
                         json::member("available_bytes", &RepairReply::available_bytes),
                         json::member("remaining", &RepairReply::remaining, health_report_reply()),
                     });
  return shape;
}

// The value behind this shape is a bare string with no members to point at, so both fields are
// computed from it: `hi` gives `{"status":"ok","echo":"hi"}`.
const json::Codec<std::string>& health_check_reply() {
  static const json::Shape<std::string> shape("", {
                                                      json::computed("status", &status_ok),
                                                      json::computed("echo", &echoed),
                                                  });
  return shape;
}

}  // namespace quillstow::command_dto
