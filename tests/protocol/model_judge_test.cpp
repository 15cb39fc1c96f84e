// A second, independent model of the decoding rules as judge: tests/protocol/decode_model.py,
// written from the protocol's field tables, generates and mutates argument values for a dozen
// records and says for each what the decoder must answer; ours must answer the same.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "decode_outcome.hpp"
#include "json/codec.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/canvas_requests.hpp"
#include "protocol/document_requests.hpp"
#include "protocol/form_calendar_requests.hpp"
#include "protocol/notebook_requests.hpp"
#include "protocol/search_requests.hpp"
#include "protocol/settings_records.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/table_requests.hpp"
#include "protocol/tag_requests.hpp"
#include "protocol/tree_requests.hpp"
#include "test_support.hpp"

namespace quillstow::command_dto {
namespace {

using Decode = table::Outcome;
using table::via;

// Checks the request and settings codecs against a Python model that generates arguments and
// predicts the decoder's answer to each. The test runs the script once per seed, reads its output
// line by line, looks up the named record in decoders() and compares the two answers as text.
// Since a decoded value is written back by the same codec, agreement covers the values and not
// just acceptance. Each entry keeps a reference to its codec, so the codecs must live as long as
// this static map. A record is covered only if both the map and the script know it.
const std::map<std::string, Decode>& decoders() {
  static const std::map<std::string, Decode> m = {
      {"NewNode", via(new_node_codec())},
      {"MoveNodeRequest", via(move_node_request_codec())},
      {"UpdateInstanceRequest", via(update_instance_request_codec())},
      {"CreateRichTextInstanceRequest", via(create_rich_text_instance_request_codec())},
      {"SetItemMetaRequest", via(set_item_meta_request_codec())},
      {"RepairNotebookRequest", via(repair_notebook_request_codec())},
      {"GroupMembershipRequest", via(group_membership_request_codec())},
      {"RecordShutdownRequest", via(record_shutdown_request_codec())},
      {"CheckNotebookHealthRequest", via(check_notebook_health_request_codec())},
      {"ArchiveInstanceRequest", via(archive_instance_request_codec())},
      {"GenerationRequest", via(generation_request_codec())},
      {"ParseSearchQueryRequest", via(parse_search_query_request_codec())},
      {"SearchQueryRequest", via(search_query_request_codec())},
      {"SearchCapabilitiesRequest", via(search_capabilities_request_codec())},
      {"AddDatasetRequest", via(add_dataset_request_codec())},
      {"PickIcsRequest", via(pick_ics_request_codec())},
      {"ListDatasetRequest", via(list_dataset_request_codec())},
      {"AddColumnRequest", via(add_column_request_codec())},
      {"WriteFormAnswersFileRequest", via(write_form_answers_file_request_codec())},
      {"ListAllTagsRequest", via(list_all_tags_request_codec())},
      {"ApplyTagRequest", via(apply_tag_request_codec())},
      {"RestoreRequest", via(restore_request_codec())},
      {"RotatePassphraseRequest", via(rotate_passphrase_request_codec())},
      {"ReconcileReclaimRequest", via(reconcile_reclaim_request_codec())},
      {"EraseRollbackFileRequest", via(erase_rollback_file_request_codec())},
      {"SaveHostDestinationRequest", via(save_host_destination_request_codec())},
      {"SaveObjectStoreDestinationRequest", via(save_object_store_destination_request_codec())},
      {"AppSettings", via(settings_store::app_settings_codec())},
      {"BundleSettings", via(settings_store::bundle_settings_codec())},
  };
  return m;
}

// Mismatches are collected so that one run shows many of them, while a script that fails, a
// malformed line or an unknown record ends the test at once, since nothing after it could be
// relied on.
TEST(ModelJudge, EveryGeneratedArgumentDecodesAsTheModelSays) {
  const auto script = test::source_dir() / "tests" / "protocol" / "decode_model.py";
  int checked = 0, failures = 0;
  std::map<std::string, int> ok_per_record;
  // Fixed seeds are passed to the script, along with 400 as the number of values for each record,
  // which the total at the end relies on.
  for (const char* seed : {"1", "2", "3"}) {
    const auto r = test::run("python3 " + test::shell_quote(script.string()) + " " + seed + " 400");
    ASSERT_EQ(r.exit_code, 0) << "the model did not run";
    std::size_t start = 0;
    // Takes one line per pass and stops when no newline is left, so text after the last newline
    // would not be read. The check on the total would then come up short.
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
      auto line = json::parse(std::string_view(r.out).substr(start, end - start));
      ASSERT_TRUE(line && line->is_array() && line->as_array().size() == 3);
      // A line is an array of three strings: the record name, the argument as JSON text and the
      // expected outcome.
      const std::string& record = line->as_array()[0].as_string();
      const std::string& text = line->as_array()[1].as_string();
      const std::string& expected = line->as_array()[2].as_string();
      // The argument is JSON inside a JSON string, so it needs a second parse. It must succeed,
      // because the model tests the decoding of values and not the parser.
      auto value = json::parse(text);
      ASSERT_TRUE(value) << text << ": " << value.error().to_string();
      const auto decode = decoders().find(record);
      ASSERT_NE(decode, decoders().end()) << record;
      const std::string got = decode->second(*value);
      ++checked;
      // Counts successes by our own answer. A record that never decodes gets no entry here and
      // reads as 0 in the last check, which then fails.
      if (got.starts_with("ok ")) ++ok_per_record[record];
      // The increment runs only on a mismatch, so failures holds the full number while just the
      // first 20 are printed.
      if (got != expected && ++failures <= 20)
        ADD_FAILURE() << record << " " << text << "\n  ours:  " << got << "\n  model: " << expected;
    }
  }
  EXPECT_EQ(failures, 0);
  // Guards against a run that passes because it checked too little: with the 29 records in the
  // map, 3 * 400 * 29 gives 34800 lines.
  EXPECT_EQ(checked, 3 * 400 * static_cast<int>(decoders().size()));
  // The mutations must leave enough values that decode, for every record.
  for (const auto& [record, decode] : decoders()) EXPECT_GT(ok_per_record[record], 100) << record;
}

}  // namespace
}  // namespace quillstow::command_dto
