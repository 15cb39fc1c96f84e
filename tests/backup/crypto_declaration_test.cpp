// The encryption declaration: its bytes judged by Python's json module, the reading rules, the
// check table, the version rules, the base64 codec against coreutils, and the manifest summary.
#include <gtest/gtest.h>

#include "backup/envelope/base64.hpp"
#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::run;
using test::shell_quote;

// Checks the encryption declaration from its written bytes to the rules that accept it, then the
// base64 codec and the summary. Most declaration tests start from established, which returns a
// fresh declaration with a newly wrapped random key, so a test can change its copy freely.
// Reading, check_declaration and check_declaration_version are separate steps: a text may read
// well and still be refused by a check. Python and coreutils serve as outside judges of the bytes,
// while fixed strings pin the error messages.
EncryptionDeclaration established() {
  EncryptionDeclaration d = envelope::established_declaration();
  d.kdf.m_cost_kib = 8;  // keeps the test fast; the costs are copied as they are
  d.kdf.t_cost = 1;
  EXPECT_TRUE(envelope::wrap_data_key(d, as_bytes("pw"), envelope::SecretKey::random()).has_value());
  // The costs go back only after wrapping, because wrapping runs the key derivation with whatever
  // the declaration holds. The wrapped key therefore does not match the costs now stated: the
  // result suits comparing and checking, not unwrapping.
  d.kdf.m_cost_kib = envelope::kEstablishedMCostKib;
  d.kdf.t_cost = envelope::kEstablishedTCost;
  return d;
}

// Python keeps members in the order read, indents by two and adds no final newline. A text that
// comes back unchanged was therefore already in that layout, member order aside.
std::string python_redump(const std::string& text) {
  auto r = run(
      "/usr/bin/python3 -c " +
          shell_quote("import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, "
                      "ensure_ascii=False))"),
      text);
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

// Turns each outcome into one comparable string: "ok" with the chunk size, the bare reason of an
// invalid declaration, or the debug text of any other error, so that an unexpected kind shows up
// in the failure output.
std::string reason_of(const std::expected<std::uint32_t, FileServiceError>& r) {
  if (r) return "ok " + std::to_string(*r);
  const auto* e = r.error().get_if<fse::BackupEncryptionDeclarationInvalid>();
  return e ? e->reason : r.error().debug();
}

TEST(Declaration, EstablishedDeclarationRoundTripsAndPythonWritesTheSameBytes) {
  const EncryptionDeclaration d = established();
  const std::string text = d.serialize();
  EXPECT_EQ(python_redump(text), text);
  EXPECT_TRUE(text.starts_with("{\n  \"declaration_version\": 2,\n  \"kdf\": {\n    \"id\": \"argon2id\","));
  EXPECT_TRUE(text.ends_with("\"\n}"));
  EXPECT_NE(text.find("\"chunk_bytes\": 1048576\n  },"), std::string::npos);
  auto back = EncryptionDeclaration::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(envelope::check_declaration(*back).value(), 1048576u);
  EXPECT_TRUE(envelope::check_declaration_version(*back).has_value());
  // Lengths of base64 text, not of bytes: 24 characters stand for 16 to 18 bytes and 96 for 70 to
  // 72, depending on padding.
  EXPECT_EQ(d.kdf.salt.size(), 24u);
  EXPECT_EQ(d.wrapped_dek.size(), 96u);
}

TEST(Declaration, ChunkSizeMayBeAbsentOrNullAndIsThenLeftOut) {
  EncryptionDeclaration d = established();
  d.aead.chunk_bytes.reset();
  const std::string text = d.serialize();
  EXPECT_EQ(text.find("chunk_bytes"), std::string::npos);
  EXPECT_EQ(python_redump(text), text);
  EXPECT_EQ(EncryptionDeclaration::deserialize(text).value(), d);
  std::string with_null = text;
  // The 14 characters replaced are exactly the overhead member with its value, which ends the aead
  // object once chunk_bytes is gone. If the layout changed, find would return npos and replace
  // would throw.
  with_null.replace(with_null.find("\"overhead\": 35"), 14, "\"overhead\": 35, \"chunk_bytes\": null");
  EXPECT_EQ(EncryptionDeclaration::deserialize(with_null).value(), d);
  // An absent size is fine for reading, but the check insists on one at version 2.
  EXPECT_EQ(reason_of(envelope::check_declaration(d)), "a version 2 declaration must name its chunk size");
}

TEST(Declaration, ReadingSkipsUnknownMembersAndRefusesWhatIsNotADeclaration) {
  const EncryptionDeclaration d = established();
  // Lifts the kdf object out of a real declaration and writes it compactly, so the hand-built
  // texts below differ from a valid one only where a case means them to.
  const std::string kdf =
      json::encode(json::any_value(), json::parse(d.serialize()).value().as_object().find("kdf")[0]);
  // Starts with a comma and leaves the outer object open, so each case can append members before
  // closing it. The wrapped_dek of "x" still reads, as reading does not judge the key's content.
  const std::string tail =
      R"(,"aead":{"id":"xchacha20poly1305","nonce_len":19,"tag_len":16,"overhead":35,"chunk_bytes":65536},"nonce_scheme":"stream-chunk-counter","key_naming":{"scheme":"form-ii-hmac-sha256-content-leaves"},"wrapped_dek":"x")";
  const std::string base = R"({"declaration_version":2,"kdf":)" + kdf + tail;
  ASSERT_TRUE(EncryptionDeclaration::deserialize(base + "}").has_value());
  EXPECT_TRUE(EncryptionDeclaration::deserialize(base + R"(,"future":{"a":[1]}})").has_value());
  EXPECT_TRUE(EncryptionDeclaration::deserialize(base + "}\n \t").has_value());
  // 2.0 and 2e0 equal 2 but are refused, since the version must be written as a plain integer.
  // 4294967296 is 2^32, one more than 32 unsigned bits hold. Unknown members are skipped, but a
  // second kdf is an error even when identical to the first.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"duplicated kdf", base + R"(,"kdf":)" + kdf + "}"},
      {"trailing text", base + "} x"},
      {"missing wrapped_dek",
       R"({"declaration_version":2,"kdf":)" + kdf + tail.substr(0, tail.find(R"(,"wrapped_dek")")) + "}"},
      {"fraction", R"({"declaration_version":2.0,"kdf":)" + kdf + tail + "}"},
      {"exponent", R"({"declaration_version":2e0,"kdf":)" + kdf + tail + "}"},
      {"negative", R"({"declaration_version":-2,"kdf":)" + kdf + tail + "}"},
      {"too wide", R"({"declaration_version":4294967296,"kdf":)" + kdf + tail + "}"},
      {"an array", "[]"},
      {"nothing", ""},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    auto r = EncryptionDeclaration::deserialize(text);
    ASSERT_FALSE(r.has_value());
    // Even an empty text or a missing member has to report a position.
    EXPECT_TRUE(r.error().has_position()) << r.error().to_string();
  }
  // The parts read on their own too.
  EXPECT_EQ(KeyNamingDeclaration::deserialize(R"({"scheme":"s","x":1})").value().scheme, "s");
  EXPECT_EQ(AeadDeclaration::deserialize(R"({"id":"a","nonce_len":1,"tag_len":2,"overhead":3})")
                .value()
                .chunk_bytes,
            std::nullopt);
  EXPECT_EQ(KdfDeclaration::deserialize(kdf).value(), d.kdf);
}

TEST(Declaration, CheckTable) {
  struct Case {
    const char* name;
    // Edits a fresh valid declaration, so a case shows the effect of its own change alone.
    std::function<void(EncryptionDeclaration&)> change;
    std::string reason;
  };
  // The accepted sizes run from 65536 to 16777216, ends included; half the lower and double the
  // upper are refused. 1000000 lies inside the range but is no power of two. The AEAD name is
  // compared with case, and the name and its three lengths must all match. In the last case the
  // nonce scheme is a known one but does not go with version 3.
  const std::vector<Case> cases = {
      {"64 KiB chunks", [](auto& d) { d.aead.chunk_bytes = 65536; }, "ok 65536"},
      {"16 MiB chunks", [](auto& d) { d.aead.chunk_bytes = 16777216; }, "ok 16777216"},
      {"32 KiB chunks", [](auto& d) { d.aead.chunk_bytes = 32768; }, "unsupported chunk size 32768 bytes"},
      {"32 MiB chunks", [](auto& d) { d.aead.chunk_bytes = 33554432; },
       "unsupported chunk size 33554432 bytes"},
      {"no chunks", [](auto& d) { d.aead.chunk_bytes = 0; }, "unsupported chunk size 0 bytes"},
      {"not a power of two", [](auto& d) { d.aead.chunk_bytes = 1000000; },
       "unsupported chunk size 1000000 bytes"},
      {"AEAD in other case", [](auto& d) { d.aead.id = "XChaCha20Poly1305"; },
       "unsupported AEAD 'XChaCha20Poly1305' (nonce 19, tag 16, overhead 35)"},
      {"tag of 12", [](auto& d) { d.aead.tag_len = 12; },
       "unsupported AEAD 'xchacha20poly1305' (nonce 19, tag 12, overhead 35)"},
      {"nonce of 24", [](auto& d) { d.aead.nonce_len = 24; },
       "unsupported AEAD 'xchacha20poly1305' (nonce 24, tag 16, overhead 35)"},
      {"overhead 40", [](auto& d) { d.aead.overhead = 40; },
       "unsupported AEAD 'xchacha20poly1305' (nonce 19, tag 16, overhead 40)"},
      {"wrong nonce and wrong scheme",
       [](auto& d) {
         // A nonce length of 24 alone gives the AEAD reason. With both wrong the scheme is
         // reported, which fixes the order: nonce scheme first, then AEAD.
         d.aead.nonce_len = 24;
         d.nonce_scheme = "random";
       },
       "unsupported nonce scheme 'random' at declaration version 2"},
      {"version 3", [](auto& d) { d.declaration_version = 3; },
       "unsupported nonce scheme 'stream-chunk-counter' at declaration version 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptionDeclaration d = established();
    c.change(d);
    EXPECT_EQ(reason_of(envelope::check_declaration(d)), c.reason);
  }
  // The table compares bare reasons; this pins the full message with its prefix.
  EncryptionDeclaration d = established();
  d.aead.chunk_bytes = 32768;
  EXPECT_EQ(envelope::check_declaration(d).error().message(),
            "backup destination encryption declaration is unreadable: unsupported chunk size 32768 bytes");
}

TEST(Declaration, VersionRules) {
  // Sets only the version and the naming scheme and returns the whole message, so the wording for
  // each side of the supported version is pinned.
  const auto apply = [](std::uint32_t version, std::string scheme) {
    EncryptionDeclaration d = established();
    d.declaration_version = version;
    d.key_naming.scheme = std::move(scheme);
    auto r = envelope::check_declaration_version(d);
    return r ? std::string("ok") : r.error().message();
  };
  const std::string naming = "form-ii-hmac-sha256-content-leaves";
  EXPECT_EQ(apply(2, naming), "ok");
  EXPECT_EQ(apply(0, naming),
            "this backup destination uses format v0, which this version of QuillStow no longer reads (it "
            "reads v2 and newer)");
  EXPECT_EQ(apply(1, naming),
            "this backup destination uses format v1, which this version of QuillStow no longer reads (it "
            "reads v2 and newer)");
  // Versions above 2 are reported as an unreadable declaration, while 0 and 1 get the separate
  // message for a retired format.
  EXPECT_EQ(apply(3, naming),
            "backup destination encryption declaration is unreadable: declaration_version 3 is newer than "
            "this build supports (2)");
  EXPECT_EQ(apply(4, naming),
            "backup destination encryption declaration is unreadable: declaration_version 4 is newer than "
            "this build supports (2)");
  EXPECT_EQ(apply(2, "form-i-hmac-sha256"),
            "backup destination encryption declaration is unreadable: unsupported key_naming scheme "
            "'form-i-hmac-sha256' — "
            "this build implements 'form-ii-hmac-sha256-content-leaves' and will not guess at another, "
            "because deriving "
            "object keys in the wrong domain makes every stored object unfindable");
  // Looks at the error's type and fields rather than its text: the version found and the oldest
  // one still read.
  EncryptionDeclaration retired = established();
  retired.declaration_version = 1;
  const auto refused = envelope::check_declaration_version(retired);
  ASSERT_FALSE(refused.has_value());
  const auto* e = refused.error().get_if<fse::BackupDestinationFormatRetired>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->found, 1u);
  EXPECT_EQ(e->minimum, 2u);
}

TEST(Base64, EncodesAsCoreutilsDoes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 5 cover each remainder modulo 3, and so no padding, one sign and two.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 16, 72, 256}) {
    SCOPED_TRACE(n);
    // Takes the last n bytes, so short inputs hold high values: for n = 1 the byte 0xFF gives
    // "/w==", which uses the last digit of the alphabet.
    const std::string bytes = all.substr(256 - n);
    // Without -w0 the tool breaks lines after 76 characters, and the 96 characters for 72 bytes
    // would no longer match.
    auto r = run("base64 -w0", bytes);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(envelope::encode_base64(as_bytes(bytes)), r.out);
    EXPECT_EQ(as_text(envelope::decode_base64(r.out).value()), bytes);
  }
}

TEST(Base64, DecodingIsLenientAboutPaddingAndStrictAboutTheAlphabet) {
  const auto decoded = [](std::string_view text) -> std::string {
    auto r = envelope::decode_base64(text);
    if (!r) return "error: " + r.error().message();
    return std::string(as_text(*r));
  };
  EXPECT_EQ(decoded("c2FsdHNhbHQ="), "saltsalt");
  // Padding signs are skipped wherever they stand, even inside a group. The 11 digits left carry
  // 66 bits: eight bytes and two spare bits.
  EXPECT_EQ(decoded("c2Fs=dHNh=bHQ"), "saltsalt");
  EXPECT_EQ(decoded("c2FsdHNhbHQ==="), "saltsalt");
  EXPECT_EQ(decoded(""), "");
  EXPECT_EQ(decoded("===="), "");
  // Three digits carry 18 bits, two bytes and two spare bits. E ends in 00 and F in 01, yet both
  // give "sa", so several texts can decode to the same bytes.
  EXPECT_EQ(decoded("c2E"), "sa");  // the four bits left over are dropped unexamined
  EXPECT_EQ(decoded("c2F"), "sa");
  // Minus and underscore belong to the URL variant of base64, which is refused.
  EXPECT_EQ(decoded("-_+/"),
            "error: backup destination encryption declaration is unreadable: declaration contains malformed "
            "base64");
  // Line breaks and blanks are refused as well, so wrapped base64 text does not decode.
  for (std::string_view bad : {"c2Fs\ndHNh", "c2Fs dHNh", "c2Fs\r", "c2Fs.", "c2Fs\xc3\xa9"})
    EXPECT_TRUE(decoded(bad).starts_with("error: ")) << bad;
}

TEST(Declaration, SummaryLeavesOutTheKeyMaterial) {
  EncryptionDeclaration d = established();
  // Comparing the whole text proves that neither the salt nor the wrapped key appears; a search
  // for single names could miss a new member.
  EXPECT_EQ(
      json::encode(json::any_value(), envelope::describe_encryption(d)),
      R"({"declaration_version":2,"kdf":{"id":"argon2id","version":"0x13","m_cost_kib":19456,"t_cost":2,"p_cost":1},)"
      R"("aead":{"id":"xchacha20poly1305","nonce_len":19,"tag_len":16,"overhead":35,"chunk_bytes":1048576},)"
      R"("nonce_scheme":"stream-chunk-counter","key_naming":{"scheme":"form-ii-hmac-sha256-content-leaves"}})");
  // Here a missing chunk size is written as null, whereas serialize leaves the member out.
  d.aead.chunk_bytes.reset();
  // The summary reports the values as they stand: an unknown kdf name is passed through, not
  // refused.
  d.kdf.id = "other";
  const std::string text = json::encode(json::any_value(), envelope::describe_encryption(d));
  EXPECT_NE(text.find(R"("overhead":35,"chunk_bytes":null})"), std::string::npos);
  EXPECT_NE(text.find(R"("id":"other")"), std::string::npos);
}

}  // namespace
}  // namespace quillstow
