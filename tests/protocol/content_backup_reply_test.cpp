// The tag, import, calendar and backup replies as texts, judged by `jq -c` and Python's json
// module: member order, each `null` in its place, words as the front end reads them, reals with
// their fraction.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "outside_judges.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/canvas_reply.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/reply.hpp"
#include "protocol/tag_reply.hpp"

namespace quillstow::command_dto {
namespace {

// Encodes hand-filled reply records and compares each result with the exact JSON text expected, so
// a moved member, a dropped null or a changed number form fails the test. Whole replies go through
// encode_reply with a codec, while replies that a command assembles itself are imitated by lambdas
// handed to text(), which write some members by hand and let list codecs write the rest into the
// same writer. The finished texts then go to jq, which must give them back unchanged, or to
// Python, which lists their leaves with types. Both tests build their own data and share no state.
template <class Write>
std::string text(Write&& write) {
  return encode_reply(std::forward<Write>(write));
}

// The tests never spell out this record's JSON. They encode it once and splice that text into the
// replies that contain it, so its values can change without touching any expected string.
InstanceDto table_instance() {
  InstanceDto i;
  i.id = "i1";
  i.page_id = "p1";
  i.kind = "dataset";
  i.source_hash = "h";
  i.x = 1;
  i.y = -2;
  i.width = 300;
  i.height = 200;
  i.z_index = 4;
  i.z_minor = 0;
  i.settings = "{}";
  i.schema_version = 1;
  i.created_at = 1700000000;
  i.updated_at = 1700000001;
  return i;
}

TEST(ContentReplies, TagsImportsAndEventLists) {
  const tags::TagDto red{"t1", "Red", "red", std::nullopt, std::nullopt};
  // The quotes and the trailing newline make the encoder escape inside a name, a folded name and a
  // description, while red has both optional members empty.
  const tags::TagDto blue{"t2", "Blue \"b\"", "blue \"b\"", "#00f", "sky\n"};
  const std::string tag = encode_reply(tag_reply(), red);
  EXPECT_EQ(tag, R"({"id":"t1","name":"Red","name_folded":"red","color":null,"description":null})");
  // A count of 0 must still be written as a number, and each tag sits in its own nested object
  // rather than being flattened beside application_count.
  const std::vector<tags::TagWithCount> rows = {{red, 3}, {blue, 0}};
  const std::string listed = encode_reply(tag_with_count_list_reply(), rows);
  EXPECT_EQ(listed,
            R"([{"tag":{"id":"t1","name":"Red","name_folded":"red","color":null,"description":null},)"
            R"("application_count":3},{"tag":{"id":"t2","name":"Blue \"b\"","name_folded":"blue \"b\"",)"
            R"("color":"#00f","description":"sky\n"},"application_count":0}])");
  // An empty list encodes as a bare pair of brackets, not as null.
  EXPECT_EQ(encode_reply(tag_list_reply(), {}), "[]");

  const InstanceDto instance = table_instance();
  // Encoded alone here and then expected character for character inside both import replies, which
  // ties the nested form to the standalone one.
  const std::string instance_text = encode_reply(instance_shape(), instance);
  // The values after the instance follow the member order of the reply: 120 rows, 4 columns, then
  // the three truncation counts, which are written even when they are zero.
  const std::string dataset =
      encode_reply(dataset_import_shape(), DatasetImportReply{instance, 120, 4, 0, 0, 0});
  EXPECT_EQ(
      dataset,
      R"({"instance":)" + instance_text +
          R"(,"row_count":120,"column_count":4,"rows_truncated":0,"columns_truncated":0,"cells_truncated":0})");
  const std::string ics = encode_reply(ics_import_shape(), IcsImportReply{instance, 12, 3});
  EXPECT_EQ(ics, R"({"instance":)" + instance_text + R"(,"event_count":12,"skipped_count":3})");

  // The two lists inside a detail reply, between the members the command writes itself.
  const auto detail = [](const std::vector<AttachmentMeta>& attachments,
                         const std::vector<CalendarAttendee>& attendees) {
    // The list codecs write straight into the open object, so each call must come right after the
    // key it belongs to. The members around them show that a list leaves the writer ready for the
    // next key.
    return text([&](json::Writer& out) {
      out.begin_object();
      out.key("rrule_text");
      out.null();
      out.key("attachments");
      attachment_list_shape().write(out, attachments);
      out.key("attendees");
      attendee_list_shape().write(out, attendees);
      out.key("dtstamp_utc");
      out.integer(0);
      out.end_object();
    });
  };
  // With nothing to list, both members stay in the reply as empty arrays.
  EXPECT_EQ(detail({}, {}), R"({"rrule_text":null,"attachments":[],"attendees":[],"dtstamp_utc":0})");
  // The initialiser order is filename, uri, fmttype, but the reply puts fmttype before uri. The
  // second, empty element shows that each unset member becomes null instead of being left out.
  const std::vector<AttachmentMeta> attachments = {{"a.pdf", "https://x.test/a", "application/pdf"}, {}};
  CalendarAttendee only_value;
  // Only the value is set, so cn, role and partstat come out as null, while rsvp, a plain flag,
  // comes out as false.
  only_value.value = "v";
  CalendarAttendee full{"id", "e", 2, "mailto:a@x.test", "A \xC3\xA9", "CHAIR", "ACCEPTED", true};
  const std::vector<CalendarAttendee> attendees = {only_value, full};
  const std::string event = detail(attachments, attendees);
  // Raw string literals do not process \x escapes, so the two bytes of the accented letter stand
  // in an ordinary literal between two raw ones.
  EXPECT_EQ(event, R"({"rrule_text":null,"attachments":[{"filename":"a.pdf","fmttype":"application/pdf",)"
                   R"("uri":"https://x.test/a"},{"filename":null,"fmttype":null,"uri":null}],)"
                   R"("attendees":[{"value":"v","cn":null,"role":null,"partstat":null,"rsvp":false},)"
                   R"({"value":"mailto:a@x.test","cn":"A )"
                   "\xC3\xA9"
                   R"(","role":"CHAIR","partstat":"ACCEPTED",)"
                   R"("rsvp":true}],"dtstamp_utc":0})");
  // jq parses and prints again in its compact form, so equality also proves that there is no stray
  // whitespace and that the escapes are the ones jq itself would choose.
  for (const std::string& t : {tag, listed, dataset, ics, event}) EXPECT_EQ(judge::jq(t), t);
  const std::string leaves = judge::python_leaves({event});
  // Each leaf line holds a path, a type and a value. Looking for three adjacent lines checks the
  // member order as a second parser sees it.
  EXPECT_NE(leaves.find(
                "$.attachments[0].filename str \"a.pdf\"\n$.attachments[0].fmttype str \"application/pdf\"\n"
                "$.attachments[0].uri str \"https://x.test/a\"\n"),
            std::string::npos)
      << leaves;
}

TEST(BackupReplies, DestinationsOutcomesAndGenerations) {
  // This destination has its optional cost members filled except the last, the caution, so a
  // single null is expected inside cost.
  RegisteredDestinationDto host{"e1",
                                "Desk",
                                destination_location::Host{"192.168.1.4:7443", "ab:cd"},
                                DestinationCost{false, false, NetworkReach::PrivateNetwork, "192.168.1.2",
                                                true, "Stays on your network.", std::nullopt},
                                CredentialState::Held,
                                "d-1"};
  // The counterpart to host: the other location alternative, with reach, local_address,
  // same_segment and the cached id all empty. Each of them must appear as null in its usual place.
  RegisteredDestinationDto store{
      "e2",
      "Cloud",
      destination_location::ObjectStore{"b", "eu", "s3.test", records::Addressing::VirtualHosted},
      DestinationCost{true, true, std::nullopt, std::nullopt, std::nullopt, "Charges apply.",
                      "Leaves this computer."},
      CredentialState::NotSaved,
      std::nullopt};
  const std::string host_text = encode_reply(registered_destination_reply(), host);
  // The location is a variant written as one flat object: kind comes first and names the
  // alternative, and that alternative's own members follow.
  EXPECT_EQ(host_text,
            R"({"entry_id":"e1","nickname":"Desk","location":{"kind":"host","address":"192.168.1.4:7443",)"
            R"("fingerprint":"ab:cd"},"cost":{"incurs_vendor_charges":false,"leaves_local_network":false,)"
            R"("reach":"private_network","local_address":"192.168.1.2","same_segment":true,)"
            R"("summary":"Stays on your network.","caution":null},"credential_state":"held",)"
            R"("cached_destination_id":"d-1"})");
  const std::string store_text = encode_reply(registered_destination_reply(), store);
  EXPECT_EQ(
      store_text,
      R"({"entry_id":"e2","nickname":"Cloud","location":{"kind":"object_store","bucket":"b","region":"eu",)"
      R"("host":"s3.test","addressing":"virtual-hosted"},"cost":{"incurs_vendor_charges":true,)"
      R"("leaves_local_network":true,"reach":null,"local_address":null,"same_segment":null,)"
      R"("summary":"Charges apply.","caution":"Leaves this computer."},"credential_state":"not_saved",)"
      R"("cached_destination_id":null})");
  // Only the addressing and the credential state change, so the remaining spellings of both enums
  // are checked by searching for fragments instead of comparing the whole text again.
  std::get<destination_location::ObjectStore>(store.location).addressing = records::Addressing::Path;
  store.credential_state = CredentialState::Unreadable;
  const std::string path_text = encode_reply(registered_destination_reply(), store);
  EXPECT_NE(path_text.find(R"("addressing":"path"},)"), std::string::npos);
  EXPECT_NE(path_text.find(R"("credential_state":"unreadable",)"), std::string::npos);
  // The quotes on both sides matter. Without them the search would hit "addressing" and
  // "local_address", which this reply does contain.
  EXPECT_EQ(path_text.find("\"address\""), std::string::npos);
  EXPECT_EQ(host_text.find("bucket"), std::string::npos);

  const std::string verify = encode_reply(verify_report_reply(), VerifyReportDto{"nb", 42, true, false});
  EXPECT_EQ(
      verify,
      R"({"notebook_id":"nb","entries_checked":42,"snapshot_rehashed":true,"every_entry_rehashed":false})");
  // Generations that cannot be read beside the verified one are named; none, and the member stays out.
  VerifyReportDto with_damage{"nb", 42, true, false};
  // One entry is enough to bring in the member that was absent from verify above, and it is
  // written last.
  with_damage.unreadable = {{"g9", "manifest is damaged"}};
  EXPECT_EQ(
      encode_reply(verify_report_reply(), with_damage),
      R"({"notebook_id":"nb","entries_checked":42,"snapshot_rehashed":true,"every_entry_rehashed":false,)"
      R"("unreadable":[{"id":"g9","reason":"manifest is damaged"}]})");
  const std::string rotated =
      encode_reply(rotate_outcome_reply(), RotateOutcomeDto{"d1", KeySource::RecoveryCode, true});
  EXPECT_EQ(rotated, R"({"destination_id":"d1","source":"recovery_code","remembered":true})");
  // An empty reason is written as null here, unlike the unreadable member of the verify report,
  // which disappears when it has no entries.
  const std::string remembered =
      encode_reply(unlock_outcome_reply(), UnlockOutcomeDto{"d1", KeySource::Passphrase, true, std::nullopt});
  EXPECT_EQ(
      remembered,
      R"({"destination_id":"d1","source":"passphrase","remembered":true,"not_remembered_because":null})");
  const std::string refused =
      encode_reply(unlock_outcome_reply(),
                   UnlockOutcomeDto{"d1", KeySource::Passphrase, false, LockedReason::PolicyDisabled});
  EXPECT_EQ(refused, R"({"destination_id":"d1","source":"passphrase","remembered":false,)"
                     R"("not_remembered_because":"policy_disabled"})");

  // The numbers cover the forms a real can take: 1700000000.5 keeps its fraction, 0 becomes 0.0,
  // 1048576 becomes 1048576.0, and infinity, which JSON cannot express, becomes null.
  const std::vector<GenerationRow> generations = {
      {"g1", "nb", "Notes", 1700000000.5, 0, 1048576, false},
      {"legacy", "nb", std::nullopt, 0, std::numeric_limits<double>::infinity(), 0.25, true},
  };
  const std::vector<UnreadableGenerationRecord> unreadable = {{"g9", "manifest is damaged"}};
  // The generations are the same in every call and only the unreadable list varies, so the empty
  // case below differs from the full one in that member alone.
  const auto listing = [&](const std::vector<UnreadableGenerationRecord>& bad) {
    return text([&](json::Writer& out) {
      out.begin_object();
      out.key("generations");
      generation_rows_reply().write(out, generations);
      out.key("unreadable");
      unreadable_generations_reply().write(out, bad);
      out.end_object();
    });
  };
  const std::string listed = listing(unreadable);
  EXPECT_EQ(
      listed,
      R"({"generations":[{"id":"g1","notebook_id":"nb","notebook_title":"Notes",)"
      R"("created_at":1700000000.5,"apparent_size":0.0,"reclaimable_size":1048576.0,"is_legacy":false},)"
      R"({"id":"legacy","notebook_id":"nb","notebook_title":null,"created_at":0.0,"apparent_size":null,)"
      R"("reclaimable_size":0.25,"is_legacy":true}],"unreadable":[{"id":"g9","reason":"manifest is damaged"}]})");
  // In a listing the member stays as an empty array, so the rule for the verify report does not
  // carry over to this reply.
  EXPECT_NE(listing({}).find(R"("unreadable":[]})"), std::string::npos);

  for (const std::string& t : {host_text, store_text, verify, rotated, remembered, refused})
    EXPECT_EQ(judge::jq(t), t);
  // jq drops a real's empty fraction; Python keeps the text, which must be our number form.
  const std::string leaves = judge::python_leaves({listed});
  // The values were given as 0 and 1048576, so a writer that printed whole reals as integers would
  // fail here, on the type as well as on the text.
  EXPECT_NE(
      leaves.find(
          "$.generations[0].apparent_size real 0.0\n$.generations[0].reclaimable_size real 1048576.0\n"),
      std::string::npos)
      << leaves;
  EXPECT_EQ(leaves.find(" !"), std::string::npos) << leaves;
}

}  // namespace
}  // namespace quillstow::command_dto
