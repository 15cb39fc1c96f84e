// The table, form, calendar, tag and backup requests through the whole argument path with their
// full "invalid args" texts, and the secrets they carry: zeroed when released, and kept out of
// every message once the decoders withhold string contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "codec_decoder.hpp"
#include "json/codec.hpp"
#include "protocol/argument.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/form_calendar_requests.hpp"
#include "protocol/secret_text.hpp"
#include "protocol/table_requests.hpp"
#include "protocol/tag_requests.hpp"
#include "seams/protocol_seams.hpp"

namespace quillstow::command_dto {
namespace {

// Feeds JSON argument payloads to the request decoders and compares the outcome with the decoded
// record or the full error text. Most checks run through args and req, which parse a payload and
// reduce the result to "ok" or the message, and the rest call decode_with to look at the fields.
// The Secrets fixture adds an observer that copies each released SecretText buffer into a shared,
// mutex-guarded list, which the tests clear before each measured step. The last test decodes each
// payload twice, with strings quoted and then withheld, and derives the second message from the
// first.
ArgumentPayload args(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return ArgumentPayload(v ? std::move(*v) : json::Value());
}

// "ok" or the whole argument error text.
template <class Decoder>
std::string req(std::string_view command, std::string_view text, Decoder decode) {
  // The decoded value is dropped, so this helper suits error texts and plain acceptance. The error
  // already carries the argument and command names and is returned untouched.
  const ArgumentPayload a = args(text);
  auto r = decode_argument(a, "req", command, decode);
  return r ? "ok" : r.error();
}

TEST(ContentRequests, EdgeExamples) {
  // A record without fields accepts an empty object, an object with an unknown key and an empty
  // array. An array with even one element is too long, and null does not count as empty.
  EXPECT_EQ(req("list_all_tags", R"({"req":{}})", test::decoded_by<list_all_tags_request_codec>), "ok");
  EXPECT_EQ(req("list_all_tags", R"({"req":{"x":1}})", test::decoded_by<list_all_tags_request_codec>), "ok");
  EXPECT_EQ(req("list_all_tags", R"({"req":[]})", test::decoded_by<list_all_tags_request_codec>), "ok");
  EXPECT_EQ(
      req("list_all_tags", R"({"req":[1]})", test::decoded_by<list_all_tags_request_codec>),
      "invalid args `req` for command `list_all_tags`: invalid length 1, expected fewer elements in array");
  EXPECT_EQ(req("list_all_tags", R"({"req":null})", test::decoded_by<list_all_tags_request_codec>),
            "invalid args `req` for command `list_all_tags`: invalid type: null, expected struct "
            "ListAllTagsRequest");

  // The optional sort_col_key is left out and must come back as nullopt, while the false is a
  // value that was really given.
  auto list =
      decode_with(list_dataset_request_codec(), *json::parse(R"({"instance_id":"i","descending":false})"));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (ListDatasetRequest{"i", std::nullopt, false}));
  // An explicit null satisfies the optional field, so the message names the next one, descending,
  // which has no default.
  EXPECT_EQ(req("list_dataset", R"({"req":{"instance_id":"i","sort_col_key":null}})",
                test::decoded_by<list_dataset_request_codec>),
            "invalid args `req` for command `list_dataset`: missing field `descending`");

  // A negative position gets through: decoding checks that the value is an integer, not that it is
  // a usable position.
  auto column = decode_with(add_column_request_codec(),
                            *json::parse(R"({"instance_id":"i","name":"n","type_hint":"t","position":-1})"));
  ASSERT_TRUE(column) << column.error();
  EXPECT_EQ(column->position, -1);
  // The cells travel as a string, so an object in their place is refused even though it is valid
  // JSON.
  EXPECT_EQ(req("insert_row", R"({"req":{"instance_id":"i","cells":{}}})",
                test::decoded_by<insert_row_request_codec>),
            "invalid args `req` for command `insert_row`: invalid type: map, expected a string");
  // In array form the fields are matched by position and none may be left off: seven of eight
  // elements fail with the length that was found.
  EXPECT_EQ(
      req("add_dataset", R"({"req":["/t.csv","p",1,2,3,4,5]})", test::decoded_by<add_dataset_request_codec>),
      "invalid args `req` for command `add_dataset`: invalid length 7, expected struct "
      "AddDatasetRequest with 8 "
      "elements");
  // A number with a fraction is refused for an integer field instead of being rounded. The message
  // names the target type, i64.
  EXPECT_EQ(req("pick_ics", R"({"req":{"page_id":"p","x":1.5}})", test::decoded_by<pick_ics_request_codec>),
            "invalid args `req` for command `pick_ics`: invalid type: floating point `1.5`, expected i64");
  // The empty text is accepted as a string, so the first failure is the destination's kind, and
  // the message lists the kinds that exist.
  EXPECT_EQ(req("write_form_answers_file",
                R"({"req":{"page_id":"p","format":"csv","text":"","destination":{"kind":"cloud"}}})",
                test::decoded_by<write_form_answers_file_request_codec>),
            "invalid args `req` for command `write_form_answers_file`: unknown variant `cloud`, expected "
            "`bundle` or "
            "`external`");
}

TEST(BackupRequests, EdgeExamples) {
  // The payload lacks the separate passphrase argument, yet req decodes. Each argument is looked
  // up and judged by itself, so the gap shows up only when the passphrase is asked for.
  const ArgumentPayload confirm =
      args(R"({"req":{"destination":{"kind":"path","path":"/b"},"transcribed":"c"}})");
  ASSERT_TRUE(decode_argument(confirm, "req", "confirm_backup_encryption",
                              test::decoded_by<confirm_encryption_request_codec>));
  auto passphrase = decode_argument(confirm, "passphrase", "confirm_backup_encryption", decode_secret_text);
  ASSERT_FALSE(passphrase);
  EXPECT_EQ(
      passphrase.error(),
      "invalid args `passphrase` for command `confirm_backup_encryption`: command confirm_backup_encryption "
      "missing required key passphrase");
  // Only the passphrase is decoded from this payload. Its JSON escapes must be resolved, so view()
  // yields plain quotes without backslashes.
  const ArgumentPayload confirm_both = args(R"({"passphrase":"p \"q\"","req":["registered","e"]})");
  auto plain = decode_argument(confirm_both, "passphrase", "confirm_backup_encryption", decode_secret_text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "p \"q\"");

  // An absent key, an explicit null and a payload that is not an object all mean that no value was
  // given.
  for (const char* none : {"{}", R"({"destinationPath":null})", "[1]"}) {
    const ArgumentPayload a = args(none);
    // The result has two layers: the outer one says that decoding succeeded, the inner one whether
    // a value was there. Success with an empty inner value is what is expected here.
    auto path = decode_optional_argument(a, "destinationPath", "backup_staleness", decode_text);
    ASSERT_TRUE(path) << none;
    EXPECT_FALSE(*path) << none;
  }
  // A value of the wrong type is an error even for an optional argument and is not taken as
  // absent.
  const ArgumentPayload five = args(R"({"destinationPath":5})");
  EXPECT_EQ(
      decode_optional_argument(five, "destinationPath", "backup_staleness", decode_text).error(),
      "invalid args `destinationPath` for command `backup_staleness`: invalid type: integer `5`, expected a "
      "string");

  // The nickname alone is enough. The other two fields come back empty, and the next check shows
  // that the nickname itself cannot be left out.
  auto host = decode_with(save_host_destination_request_codec(), *json::parse(R"({"nickname":"n"})"));
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, (SaveHostDestinationRequest{std::nullopt, "n", std::nullopt}));
  EXPECT_EQ(req("save_host_destination", R"({"req":{"pairing_code":"1"}})",
                test::decoded_by<save_host_destination_request_codec>),
            "invalid args `req` for command `save_host_destination`: missing field `nickname`");

  // A fragment without braces or addressing, so that each check below can close the object itself
  // and vary only the addressing.
  const std::string store = R"("nickname":"n","bucket":"b","region":"r","host":"h","access_key_id":"k")";
  EXPECT_EQ(req("save_object_store_destination", R"({"req":{)" + store + "}}",
                test::decoded_by<save_object_store_destination_request_codec>),
            "invalid args `req` for command `save_object_store_destination`: missing field `addressing`");
  // A variant must be spelled in full, so a prefix of virtual-hosted is an unknown variant.
  EXPECT_EQ(
      req("save_object_store_destination", R"({"req":{)" + store + R"(,"addressing":"virtual"}})",
          test::decoded_by<save_object_store_destination_request_codec>),
      "invalid args `req` for command `save_object_store_destination`: unknown variant `virtual`, expected "
      "`virtual-hosted` or `path`");
  // A variant without data may be written as an object with one key, but the value under that key
  // must be null. An empty object is refused here, and the null form is accepted just below.
  EXPECT_EQ(
      req("save_object_store_destination", R"({"req":{)" + store + R"(,"addressing":{"path":{}}}})",
          test::decoded_by<save_object_store_destination_request_codec>),
      "invalid args `req` for command `save_object_store_destination`: invalid type: map, expected unit");
  auto s3 = decode_with(save_object_store_destination_request_codec(),
                        *json::parse("{" + store + R"(,"addressing":{"path":null}})"));
  ASSERT_TRUE(s3);
  EXPECT_EQ(s3->addressing, records::Addressing::Path);
  // The secret key was not in the input, so the field must be empty rather than hold an empty
  // secret.
  EXPECT_FALSE(s3->secret_access_key);

  EXPECT_EQ(
      req("restore_backup_generation",
          R"({"req":{"destination":{"kind":"registered","entry_id":"e"},"generation_id":"g","into_parent_dir":"/home/u"}})",
          test::decoded_by<restore_request_codec>),
      "invalid args `req` for command `restore_backup_generation`: missing field `folder_name`");

  // The field is a real, so the integer and the decimal spelling give the same 3.0.
  for (const char* version : {"3", "3.0"}) {
    auto erase = decode_with(erase_rollback_file_request_codec(),
                             *json::parse(std::string(R"({"version":)") + version + "}"));
    ASSERT_TRUE(erase) << version;
    EXPECT_EQ(erase->version, 3.0);
  }
  // Digits inside a string are not converted to a number.
  EXPECT_EQ(req("erase_rollback_file", R"({"req":{"version":"3"}})",
                test::decoded_by<erase_rollback_file_request_codec>),
            "invalid args `req` for command `erase_rollback_file`: invalid type: string \"3\", expected f64");
}

// ---- Secrets.

std::mutex released_mutex;
std::vector<std::string> released;  // each released buffer's bytes, read after zeroing

// Runs at the moment of release and copies the bytes at once, so the tests can examine them after
// the buffer itself is gone.
void remember_release(const char* data, std::size_t size) {
  std::lock_guard lock(released_mutex);
  released.emplace_back(data, size);
}

// Installs the release observer around each test that uses it. The observer and its list are
// global state, so whatever a test releases between SetUp and TearDown is recorded, including
// temporaries.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is emptied before the observer goes in, so entries left by an earlier test cannot
    // add to this one's counts.
    released.clear();
    test::SecretTextSeam::observe_releases(remember_release);
  }
  void TearDown() override { test::SecretTextSeam::observe_releases(nullptr); }

  // Every buffer of this marker's length that was released, all of them zeros.
  static std::size_t zeroed_releases(std::string_view marker) {
    std::lock_guard lock(released_mutex);
    std::size_t n = 0;
    // A zeroed buffer no longer shows what it held, so the count can go only by length: both
    // SECRET markers have 15 characters and are counted together. The zero check covers every
    // recorded buffer, whatever its length.
    for (const std::string& bytes : released) {
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }));
      if (bytes.size() == marker.size()) ++n;
    }
    return n;
  }
};

// Another fragment without braces, placed first in the objects below, which add their own secret
// fields.
const std::string dest = R"("destination":{"kind":"path","path":"/b"})";

TEST_F(Secrets, EveryDecodedSecretFieldIsZeroedWhenReleased) {
  struct Case {
    std::string text;
    std::function<bool(const json::Value&)> decode;  // true when it decoded
    std::size_t secrets;
  };
  // The decoders return different record types, so each is wrapped to answer only whether it
  // succeeded. The record is a temporary inside the wrapper and is destroyed before the wrapper
  // returns, which triggers the releases being counted.
  const auto through = [](auto decode) {
    return [decode](const json::Value& v) { return decode(v).has_value(); };
  };
  // Each row states how many secrets its input holds. The rotation rows hold two of equal length,
  // so counting with the first marker's length finds both. One of them uses the array form, so
  // positional decoding is covered too.
  const Case cases[] = {
      {"{" + dest + R"(,"passphrase":"SECRET-1-abcdef"})",
       through(test::decoded_by<begin_encryption_request_codec>), 1},
      {"{" + dest + R"(,"transcribed":"SECRET-1-abcdef"})",
       through(test::decoded_by<confirm_encryption_request_codec>), 1},
      {"{" + dest + R"(,"transcribed":"SECRET-1-abcdef"})",
       through(test::decoded_by<check_recovery_code_request_codec>), 1},
      {"{" + dest + R"(,"passphrase":"SECRET-1-abcdef"})", through(test::decoded_by<unlock_request_codec>),
       1},
      {"{" + dest + R"(,"transcribed":"SECRET-1-abcdef"})",
       through(test::decoded_by<unlock_with_code_request_codec>), 1},
      {"{" + dest + R"(,"current_passphrase":"SECRET-1-abcdef","new_passphrase":"SECRET-2-abcdef"})",
       through(test::decoded_by<rotate_passphrase_request_codec>), 2},
      {R"([{"kind":"path","path":"/b"},"SECRET-1-abcdef","SECRET-2-abcdef"])",
       through(test::decoded_by<rotate_with_code_request_codec>), 2},
      {R"({"nickname":"n","bucket":"b","region":"r","host":"h","addressing":"path","access_key_id":"k",)"
       R"("secret_access_key":"SECRET-1-abcdef"})",
       through(test::decoded_by<save_object_store_destination_request_codec>), 1},
      {R"("SECRET-1-abcdef")", through(decode_secret_text), 1},
  };
  for (const Case& c : cases) {
    // Starts each row from zero, so the releases of one row cannot satisfy the next.
    released.clear();
    const json::Value v = *json::parse(c.text);
    ASSERT_TRUE(c.decode(v)) << c.text;  // the decoded record is released at the end of the call
    // A lower bound, because decoding may copy a secret on the way and each extra copy adds a
    // release.
    EXPECT_GE(zeroed_releases("SECRET-1-abcdef"), c.secrets) << c.text;
  }

  // Copies and assignments release their buffers the same way, and an empty secret owns none.
  released.clear();
  {
    // Three releases of 15 bytes are expected: c drops its copy of b when "other" is assigned,
    // then b and moved go at the end of the block. Moving from a hands over its buffer, so a adds
    // none, and "other" is released once, with c.
    SecretText a("SECRET-1-abcdef");
    SecretText b = a;
    SecretText c;
    c = b;
    c = SecretText("other");
    SecretText moved = std::move(a);
    EXPECT_EQ(moved.view(), "SECRET-1-abcdef");
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret holds nothing
    SecretText empty("");
  }
  // Exact counts this time: one more would mean that a move had made a copy, one less that a
  // buffer was dropped without being reported.
  EXPECT_EQ(zeroed_releases("SECRET-1-abcdef"), 3u);
  EXPECT_EQ(zeroed_releases("other"), 1u);
}

TEST_F(Secrets, WithheldStringsKeepTheMarkerOutOfEveryMessage) {
  // The marker contains a quote, so it has different spellings: m is the decoded text and q is the
  // same string as a JSON literal. The type errors quote it with the escape, the variant errors
  // without it.
  const std::string m = "MARKER-pass\"word";
  const std::string q = R"("MARKER-pass\"word")";
  struct Case {
    std::string command;
    std::string args;
    std::function<Decoded<bool>(const ArgumentPayload&, bool withhold)> decode;
    std::string ordinary;  // the message with withholding off
  };
  // Builds one callable that can run the same decoder in both modes. The key and command are
  // copied into strings so that the callable owns them, and the decoded value is reduced to true
  // because only the error matters.
  const auto with = [](std::string_view key, std::string_view command, auto decode) {
    return [key = std::string(key), command = std::string(command), decode](const ArgumentPayload& a,
                                                                            bool withhold) -> Decoded<bool> {
      auto r = withhold ? decode_argument(a, key, command, withholding_strings(decode))
                        : decode_argument(a, key, command, decode);
      if (!r) return std::unexpected(r.error());
      return true;
    };
  };
  const std::string quoted = "string \"MARKER-pass\\\"word\"";
  // Each row puts the marker where a string cannot be accepted: as the whole request, as an array
  // element, as a tag or variant name, as the key of a variant object, or in place of a boolean or
  // number. The last row also has a wrong passphrase type, but the destination comes first and is
  // what gets reported.
  const Case cases[] = {
      {"unlock_backup_destination", R"({"req":)" + q + "}",
       with("req", "unlock_backup_destination", test::decoded_by<unlock_request_codec>),
       "invalid args `req` for command `unlock_backup_destination`: invalid type: " + quoted +
           ", expected struct UnlockRequest"},
      {"unlock_backup_destination", R"({"req":[)" + q + R"(,{"kind":"path","path":"/b"}]})",
       with("req", "unlock_backup_destination", test::decoded_by<unlock_request_codec>),
       "invalid args `req` for command `unlock_backup_destination`: invalid type: " + quoted +
           ", expected internally tagged enum DestinationRef"},
      {"rotate_backup_passphrase", R"({"req":{"destination":{"kind":)" + q + "}}}",
       with("req", "rotate_backup_passphrase", test::decoded_by<rotate_passphrase_request_codec>),
       "invalid args `req` for command `rotate_backup_passphrase`: unknown variant `" + m +
           "`, expected `path` or `registered`"},
      {"save_object_store_destination", R"({"req":[null,"n","b","r","h",)" + q + R"(,"k","s"]})",
       with("req", "save_object_store_destination",
            test::decoded_by<save_object_store_destination_request_codec>),
       "invalid args `req` for command `save_object_store_destination`: unknown variant `" + m +
           "`, expected `virtual-hosted` or `path`"},
      {"save_object_store_destination",
       R"({"req":{"nickname":"n","bucket":"b","region":"r","host":"h","addressing":{)" + q + ":null}}}",
       with("req", "save_object_store_destination",
            test::decoded_by<save_object_store_destination_request_codec>),
       "invalid args `req` for command `save_object_store_destination`: unknown variant `" + m +
           "`, expected `virtual-hosted` or `path`"},
      {"reconcile_reclaim_mark", R"({"req":[{"kind":"path","path":"/b"},)" + q + "]}",
       with("req", "reconcile_reclaim_mark", test::decoded_by<reconcile_reclaim_request_codec>),
       "invalid args `req` for command `reconcile_reclaim_mark`: invalid type: " + quoted +
           ", expected a boolean"},
      {"erase_rollback_file", R"({"req":{"version":)" + q + "}}",
       with("req", "erase_rollback_file", test::decoded_by<erase_rollback_file_request_codec>),
       "invalid args `req` for command `erase_rollback_file`: invalid type: " + quoted + ", expected f64"},
      {"confirm_backup_encryption", R"({"req":)" + q + R"(,"passphrase":"x"})",
       with("req", "confirm_backup_encryption", test::decoded_by<confirm_encryption_request_codec>),
       "invalid args `req` for command `confirm_backup_encryption`: invalid type: " + quoted +
           ", expected struct ConfirmEncryptionRequest"},
      {"begin_backup_encryption", R"({"req":{"destination":)" + q + R"(,"passphrase":1}})",
       with("req", "begin_backup_encryption", test::decoded_by<begin_encryption_request_codec>),
       "invalid args `req` for command `begin_backup_encryption`: invalid type: " + quoted +
           ", expected internally tagged enum DestinationRef"},
  };
  for (const Case& c : cases) {
    const ArgumentPayload a = args(c.args);
    // The quoting mode runs first and must match exactly. This proves that the marker would really
    // appear in the message, without which its absence below would say nothing.
    auto ordinary = c.decode(a, false);
    ASSERT_FALSE(ordinary) << c.args;
    EXPECT_EQ(ordinary.error(), c.ordinary);
    auto withheld = c.decode(a, true);
    ASSERT_FALSE(withheld) << c.args;
    EXPECT_EQ(withheld.error().find("MARKER"), std::string::npos) << withheld.error();
    // Only the string's contents go: the rest of the message stays as it was.
    std::string expected = c.ordinary;
    // A type error keeps the word string and loses only the quoted contents, so "invalid type:
    // string" is still followed by the expected type.
    if (const auto at = expected.find(quoted); at != std::string::npos)
      expected.replace(at, quoted.size(), "string");
    // The 18 counts the 17 characters of the phrase up to and including the opening backtick, plus
    // the closing one. With the 16 characters of m, 34 are replaced, and the list of known
    // variants after them stays.
    if (const auto at = expected.find("unknown variant `" + m + "`"); at != std::string::npos)
      expected.replace(at, m.size() + 18, "unknown variant");
    EXPECT_EQ(withheld.error(), expected);
  }
  // Once the withholding decoder is done, messages quote strings again on this thread.
  EXPECT_EQ(decode_secret_text(*json::parse("true")).error(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(decode_text(*json::parse("[]")).error(), "invalid type: sequence, expected a string");
  // Of these closing checks this is the one whose input is a string, so it shows that contents are
  // quoted again. The others confirm that non-string values are still described.
  EXPECT_EQ(decode_with(erase_rollback_file_request_codec(), *json::parse(R"({"version":"3"})")).error(),
            "invalid type: string \"3\", expected f64");
}

}  // namespace
}  // namespace quillstow::command_dto
