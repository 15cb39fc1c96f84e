// The credential blobs: what we store is what jq prints for it, the decode tables of both
// kinds with their reasons, and the checks of a typed and of a stored access key pair.
#include "backup/keys/credential_blobs.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillstow {
namespace {

using test::run;

// Holds the credential encoders, decoders and checks to exact output, with jq as an independent
// judge of the JSON. jq_compact pipes a text through jq and returns its compact form without a
// final newline, so a blob equals the result only if it was already written that way. Pairs go
// from validation through encoding to decoding and must come back equal. Hand-written blobs then
// pin the refusals word for word, and a last table checks stored keys before signing. The tests
// share no state.
std::string jq_compact(std::string_view text) { return run("jq -cj .", text).out; }

TEST(CredentialBlobs, EncodedAsJqPrintsThem) {
  // 17 bytes make 34 hex digits. The small values must keep their leading zero (0 becomes 00, 12
  // becomes 0c), and the zero byte in the middle must not end the secret early.
  const std::vector<std::uint8_t> secret = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto host = credentials::encode_host_blob(secret).value();
  EXPECT_EQ(host.view(), R"({"v":1,"shared_secret":"deadbeef000102030405060708090a0b0c"})");
  EXPECT_EQ(jq_compact(host.view()), host.view());
  EXPECT_EQ(credentials::decode_host_blob(host.view()).value(), SecretBytes(secret));

  // The second pair needs escapes for quotes, backslash, tab, newline and the control byte 0x01,
  // and also carries two-byte and three-byte UTF-8. Comparing with jq pins which spelling of each
  // escape is used.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
      {"  id with \"quotes\" \\ and \xC3\xA9 ", "\tsecret with \n line \x01 and \xE6\x97\xA5 "},
  };
  for (const auto& [id, key] : pairs) {
    SCOPED_TRACE(id);
    auto cred = credentials::validate_new_object_store_credential(id, key).value();
    const auto blob = credentials::encode_object_store_blob(cred).value();
    EXPECT_EQ(jq_compact(blob.view()), blob.view());
    EXPECT_TRUE(blob.view().starts_with(R"({"v":1,"access_key_id":)"));
    EXPECT_EQ(credentials::decode_object_store_blob(blob.view()).value(), cred);
    // jq undoes the escapes and prints the bare string, so the leading tab and trailing space
    // count. Only the secret is held to the typed text; the decode table shows that an ID loses
    // its outer blanks.
    EXPECT_EQ(run("jq -j .secret_access_key", blob.view()).out, key);  // kept as typed
  }
  // Built directly, without the validation step, so the encoder itself has to refuse it. The byte
  // 0xFF occurs nowhere in UTF-8.
  ObjectStoreCredential not_utf8{"id", SecretBytes(std::string_view("\xFF"))};
  EXPECT_EQ(credentials::encode_object_store_blob(not_utf8).error().message(),
            "backup credential is unusable: the secret access key is not valid UTF-8");
}

TEST(CredentialBlobs, DecodeTable) {
  // 32 digits are 16 bytes, the shortest secret the table accepts; 30 digits, 15 bytes, are
  // refused.
  const std::string hex16(32, 'a');
  auto padded_to = [](std::string blob, std::size_t size) {
    // Position 1 is just after the opening brace, so the JSON keeps its meaning. The blob must not
    // be longer than size, or the unsigned subtraction wraps round.
    blob.insert(1, std::string(size - blob.size(), ' '));  // white space inside the object
    return blob;
  };
  const std::string host16 = R"({"v":1,"shared_secret":")" + hex16 + R"("})";
  const std::string os = R"({"v":1,"access_key_id":"AK","secret_access_key":"sk"})";
  struct Case {
    const char* name;
    bool host;
    std::string blob;
    // Holds only the part after the prefix common to these errors, which the loop puts in front.
    const char* reason;  // null: decodes
  };
  // 8192 bytes pass and 8193 fail for both kinds. The 8193 braces are not JSON either, yet get the
  // size reason, so size is judged before parsing. The kinds differ on version 0: a host blob is
  // refused, a store blob decodes. Member order and unknown members do not matter, but a repeated
  // known member makes the blob unreadable.
  const std::vector<Case> cases = {
      {"host 8192 bytes", true, padded_to(host16, 8192), nullptr},
      {"host 8193 bytes", true, padded_to(host16, 8193), "the stored peer secret is implausibly large"},
      {"host 8193 bytes of nothing", true, std::string(8193, '{'),
       "the stored peer secret is implausibly large"},
      {"host v0", true, R"({"v":0,"shared_secret":")" + hex16 + R"("})",
       "the stored peer secret was written by a newer version"},
      {"host v2", true, R"({"v":2,"shared_secret":")" + hex16 + R"("})",
       "the stored peer secret was written by a newer version"},
      {"host 15 bytes", true, R"({"v":1,"shared_secret":")" + std::string(30, 'a') + R"("})",
       "the stored peer secret is not usable"},
      {"host odd digits", true, R"({"v":1,"shared_secret":")" + std::string(33, 'a') + R"("})",
       "the stored peer secret is not usable"},
      {"host padded secret", true, R"({"shared_secret":"  )" + hex16 + R"(\n","v":1,"other":{}})", nullptr},
      {"host not JSON", true, "shared_secret=aa", "the stored peer secret could not be read"},
      {"host v twice", true, R"({"v":1,"v":1,"shared_secret":")" + hex16 + R"("})",
       "the stored peer secret could not be read"},
      {"host v as text", true, R"({"v":"1","shared_secret":")" + hex16 + R"("})",
       "the stored peer secret could not be read"},
      {"host no secret", true, R"({"v":1})", "the stored peer secret could not be read"},
      {"host trailing text", true, host16 + "x", "the stored peer secret could not be read"},
      {"store 8192 bytes", false, padded_to(os, 8192), nullptr},
      {"store 8193 bytes", false, padded_to(os, 8193), "the stored credential is implausibly large"},
      {"store v0", false, R"({"v":0,"access_key_id":"AK","secret_access_key":"sk"})", nullptr},
      {"store v2", false, R"({"v":2,"access_key_id":"AK","secret_access_key":"sk"})",
       "the stored credential was written by a newer version of this app"},
      {"store blank ID", false, R"({"v":1,"access_key_id":" \t ","secret_access_key":"sk"})",
       "the access key ID is empty"},
      {"store padded ID", false, R"({"v":1,"access_key_id":" AK ","secret_access_key":" sk "})", nullptr},
      {"store empty secret", false, R"({"v":1,"access_key_id":"AK","secret_access_key":""})",
       "the secret access key is empty"},
      {"store missing secret", false, R"({"v":1,"access_key_id":"AK"})",
       "the stored credential could not be read"},
      {"store ID twice", false, R"({"v":1,"access_key_id":"A","access_key_id":"A","secret_access_key":"s"})",
       "the stored credential could not be read"},
      {"store not JSON", false, "AK:sk", "the stored credential could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when decoding succeeds, so both kinds share the comparison at the end of the
    // loop.
    std::optional<std::string> error;
    if (c.host) {
      auto r = credentials::decode_host_blob(c.blob);
      if (!r)
        error = r.error().message();
      else
        EXPECT_EQ(r->size(), 16u);
    } else {
      auto r = credentials::decode_object_store_blob(c.blob);
      if (!r)
        error = r.error().message();
      else {
        EXPECT_EQ(r->access_key_id, "AK");
        // Blanks around the secret survive while those around the ID are trimmed: the padded case
        // must give AK but keep the spaces around sk.
        EXPECT_EQ(r->secret_access_key.view(), c.blob.find(" sk ") != std::string::npos ? " sk " : "sk");
      }
    }
    // An empty optional never equals a string, so a blob that decodes although a reason was
    // expected fails here too.
    if (c.reason)
      EXPECT_EQ(error, std::string("backup credential is unusable: ") + c.reason);
    else
      EXPECT_FALSE(error) << *error;
  }
}

TEST(CredentialBlobs, StoredSecretKeyForSigning) {
  struct Case {
    std::string secret;
    const char* reason;
  };
  // 128 bytes is the longest key accepted and 1 the shortest. An empty key has a reason of its
  // own, apart from the length reason. The last key ends in 0xC3, which opens a two-byte UTF-8
  // sequence that never finishes.
  const std::vector<Case> cases = {
      {std::string(128, 'k'), nullptr},
      {"k", nullptr},
      {std::string(129, 'k'), "the stored secret access key is not a usable length"},
      {"", "the stored secret access key is empty"},
      {"ab\xC3", "the stored secret access key is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // The lengths 128, 1, 129, 0 and 3 all differ, so the length alone identifies the case.
    SCOPED_TRACE(c.secret.size());
    auto r = credentials::validate_stored_secret_key(
        ObjectStoreCredential{"AKID", SecretBytes(std::string_view(c.secret))});
    if (c.reason) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), std::string("backup credential is unusable: ") + c.reason);
      // A refused key leaves no value in r, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_key_id(), "AKID");
    EXPECT_EQ(r->secret(), c.secret);
  }
}

}  // namespace
}  // namespace quillstow
