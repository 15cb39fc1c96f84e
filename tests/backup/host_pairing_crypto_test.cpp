// Pairing cryptography against an independent host side (tests/support/pairing_side_a.py, on
// PyNaCl): SPAKE2 keys agree for the same short code and differ for another, derived keys and
// the sealed long code match the host's, a known answer freezes the protocol constants, the
// host message is validated, and the XChaCha20-Poly1305 vector of the CFRG draft opens.
#include "backup/transport/host_pairing_crypto.hpp"

#include <gtest/gtest.h>

#include "backup/format/hex_text.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "seams/base_seams.hpp"
#include "test_support.hpp"
#include "unavailable_reason.hpp"

namespace quillstow::backup::host_pairing {
namespace {
namespace host_pairing_short = backup::host_pairing_short;
namespace hex_text = backup::hex_text;
using Bytes = std::vector<std::uint8_t>;

std::string hex(std::span<const std::uint8_t> b) { return to_hex(b.data(), b.size()); }

// A failed decode is recorded and yields no bytes, so a missing answer shows up as a test failure
// and not as a crash.
Bytes unhex(std::string_view text) {
  auto r = hex_text::decode(text);
  EXPECT_TRUE(r) << text;
  return r ? Bytes(r->begin(), r->end()) : Bytes{};
}

// The hexadecimal text of member `name` in a one-line JSON answer of the judge.
std::string member(const std::string& line, const std::string& name) {
  // Expects exactly one blank after the colon and reads up to the next quote without handling
  // escapes, which hexadecimal text does not contain. An absent member comes back as "missing" and
  // its name, which cannot pass for hexadecimal and names itself in the failed comparison.
  const std::string key = "\"" + name + "\": \"";
  const auto at = line.find(key);
  if (at == std::string::npos) return "missing " + name;
  const auto start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// One answer line per request line.
std::vector<std::string> ask_side_a(const std::vector<std::string>& requests) {
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  const std::string script = (test::source_dir() / "tests/support/pairing_side_a.py").string();
  const test::CommandResult r = test::run("/usr/bin/python3 " + test::shell_quote(script), input);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  EXPECT_EQ(lines.size(), requests.size());
  // Once a wrong count has been recorded, the list is brought to the expected length, so callers
  // can index an answer for each request; those filled in are empty and come out of member as
  // missing.
  lines.resize(requests.size());
  return lines;
}

using test::unavailable_reason;

host_pairing_short::ShortSecret random_secret() {
  host_pairing_short::ShortSecret s{};
  random_fill(s.data(), s.size());
  return s;
}

// Even rounds give the host the same secret, odd rounds one with a single bit changed: round 7
// flips bit 7 of byte 2. Both kinds finish without an error, since SPAKE2 itself does not notice a
// wrong code; it shows only in the two keys being different.
TEST(PairingSpake2, KeysAgreeWithTheHostForTheSameCodeOnly) {
  struct Run {
    host_pairing_short::ShortSecret secret;
    Spake2Start start;
  };
  std::vector<Run> runs;
  std::vector<std::string> requests;
  for (int i = 0; i < 12; ++i) {
    const auto secret = random_secret();
    runs.push_back({secret, start_spake2(secret)});
    auto host_secret = secret;
    if (i % 2 == 1) host_secret[i % 5] ^= static_cast<std::uint8_t>(1u << (i % 8));  // a mistyped code
    requests.push_back(R"({"op": "side_a", "secret": ")" + hex(host_secret) + R"(", "client_msg": ")" +
                       hex(runs.back().start.message) + "\"}");
  }
  const auto answers = ask_side_a(requests);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The leading letter names the side: B for the client here, A for the host, which is the
    // letter finish_spake2 expects back.
    EXPECT_EQ(runs[i].start.message[0], 'B');
    const auto key = finish_spake2(runs[i].start.state, unhex(member(answers[i], "host_msg")));
    ASSERT_TRUE(key) << unavailable_reason(key.error());
    EXPECT_EQ(hex(*key) == member(answers[i], "key"), i % 2 == 0) << i;
  }
}

TEST(PairingSpake2, EachExchangeDrawsAFreshScalar) {
  const auto secret = random_secret();
  EXPECT_NE(start_spake2(secret).message, start_spake2(secret).message);
}

TEST(PairingSpake2, MalformedHostMessagesAreRefused) {
  // The host is given a fixed secret unrelated to the client's, which does not matter here: a
  // well-formed message is accepted whatever the code.
  const auto start = start_spake2(random_secret());
  const auto host = ask_side_a(
      {R"({"op": "side_a", "secret": "0102030405", "client_msg": ")" + hex(start.message) + "\"}"});
  const Bytes good = unhex(member(host[0], "host_msg"));
  ASSERT_EQ(good.size(), 33u);
  Bytes as_b = good;
  as_b[0] = 'B';
  // Read as little-endian, the 32 bytes after the letter are 2^255 - 1, which lies above the field
  // prime 2^255 - 19, with the sign bit clear.
  Bytes not_on_curve(33, 0xFF);
  not_on_curve[0] = 'A';
  not_on_curve[32] = 0x7F;
  // The neutral point of the curve: x is 0 and y is 1, with y stored low byte first.
  Bytes identity(33, 0);
  identity[0] = 'A';
  identity[1] = 1;
  // A point of order 8 on edwards25519.
  Bytes small_order = unhex("41c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  // Besides the wrong letter and the bad points, the length is wrong in three ways: 32 bytes with
  // the letter cut off, 34 with a zero added, and none.
  const Bytes cases[] = {Bytes(good.begin() + 1, good.end()),
                         as_b,
                         not_on_curve,
                         identity,
                         small_order,
                         [&] {
                           Bytes b = good;
                           b.push_back(0);
                           return b;
                         }(),
                         Bytes{}};
  for (const Bytes& msg : cases) {
    const auto r = finish_spake2(start.state, msg);
    ASSERT_FALSE(r) << hex(msg);
    EXPECT_EQ(unavailable_reason(r.error()), "the pairing message is malformed") << hex(msg);
  }
  // The same state still takes the good message, which shows that the refusals came from the
  // messages and did not use the state up.
  EXPECT_TRUE(finish_spake2(start.state, good));
}

TEST(PairingKeys, ConfirmationsAndSealedLongCodeMatchTheHost) {
  const auto secret = random_secret();
  const auto start = start_spake2(secret);
  const auto host = ask_side_a({R"({"op": "side_a", "secret": ")" + hex(secret) + R"(", "client_msg": ")" +
                                hex(start.message) + "\"}"});
  const Bytes host_msg = unhex(member(host[0], "host_msg"));
  const auto key = finish_spake2(start.state, host_msg);
  ASSERT_TRUE(key);
  Fingerprint fp;
  random_fill(fp.bytes.data(), 32);
  const std::string long_code = "QSPR01-ABCDEFGH";
  // The host side is handed the finished key, so this step judges key derivation and sealing apart
  // from the exchange.
  const auto sealed = ask_side_a(
      {R"({"op": "derive", "key": ")" + hex(*key) + R"(", "fingerprint": ")" + hex(fp.bytes) +
       R"(", "client_msg": ")" + hex(start.message) + R"(", "host_msg": ")" + hex(host_msg) +
       R"(", "plaintext": ")" +
       hex(std::span(reinterpret_cast<const std::uint8_t*>(long_code.data()), long_code.size())) + "\"}"})[0];
  const Bytes tt = transcript(fp, start.message, host_msg);
  EXPECT_EQ(hex(tt), member(sealed, "transcript"));
  PairingKeys keys;
  derive_keys(*key, tt, keys);
  EXPECT_EQ(hex(keys.client_confirmation), member(sealed, "client_confirmation"));

  Bytes host_confirmation = unhex(member(sealed, "host_confirmation"));
  EXPECT_TRUE(confirmation(keys.host_confirmation, host_confirmation));
  // One bit is flipped in the first and in the last byte, so a comparison that left out either end
  // would be noticed.
  for (const std::size_t at : {std::size_t{0}, std::size_t{31}}) {
    Bytes flipped = host_confirmation;
    flipped[at] ^= 0x01;
    const auto r = confirmation(keys.host_confirmation, flipped);
    ASSERT_FALSE(r);
    EXPECT_EQ(unavailable_reason(r.error()), "pairing failed");
  }
  EXPECT_FALSE(confirmation(keys.host_confirmation, std::span(host_confirmation).first(31)));
  // A confirmation ending in a zero byte, cut before it: refused, not matched through HMAC's key padding.
  std::array<std::uint8_t, 32> ends_in_zero = keys.host_confirmation;
  ends_in_zero[31] = 0;
  EXPECT_TRUE(confirmation(ends_in_zero, ends_in_zero));
  EXPECT_FALSE(confirmation(ends_in_zero, std::span(ends_in_zero).first(31)));

  const Bytes bundle = unhex(member(sealed, "sealed"));
  const auto opened = open_sealed_bundle(keys, tt, bundle);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), long_code);
  // The 15 characters of text and a 16-byte tag make 31 bytes, so the steps hit 0, 7 and 14 in the
  // text and 21 and 28 in the tag.
  for (std::size_t at = 0; at < bundle.size(); at += 7) {
    Bytes changed = bundle;
    changed[at] ^= 0x40;
    const auto r = open_sealed_bundle(keys, tt, changed);
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(unavailable_reason(r.error()),
              "the pairing reply could not be opened — the code is wrong, or something is interfering");
  }
  // The keys stay the same and only the associated data differs, so this shows that the bundle is
  // tied to the fingerprint it was sealed for.
  Fingerprint other = fp;
  other.bytes[0] ^= 1;
  EXPECT_FALSE(open_sealed_bundle(keys, transcript(other, start.message, host_msg), bundle));
  EXPECT_FALSE(open_sealed_bundle(keys, tt, std::span(bundle).first(15)));
}

// Restarts at 0 with each call and wraps after 255, so the bytes a caller gets depend on how many
// it asks for at once.
void counting_fill(void* buf, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(buf);
  for (std::size_t i = 0; i < len; ++i) p[i] = static_cast<std::uint8_t>(i);
}

// Freezes the SPAKE2 variant, the identities and the labels shared with the host program: a
// change to any of them changes these values and breaks pairing with existing hosts.
TEST(PairingSpake2, KnownAnswer) {
  const host_pairing_short::ShortSecret secret{0x01, 0x02, 0x03, 0x04, 0x05};
  // The replacement lives only inside the lambda, so the predictable bytes serve this one start
  // and the previous source is back afterwards.
  const auto start = [&] {
    test::ScopedRandomFill counting(counting_fill);
    return start_spake2(secret);
  }();
  // Repeats the 64 bytes behind the client's scalar, so that the judge can reach the same client
  // message. The host's scalar gets different bytes, 0x80 to 0xBF.
  Bytes wide(64);
  counting_fill(wide.data(), wide.size());
  Bytes x_wide(64);
  for (std::size_t i = 0; i < 64; ++i) x_wide[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto judge =
      ask_side_a({R"({"op": "side_b", "secret": "0102030405", "y_wide": ")" + hex(wide) + "\"}",
                  R"({"op": "side_a", "secret": "0102030405", "client_msg": ")" + hex(start.message) +
                      R"(", "x_wide": ")" + hex(x_wide) + "\"}"});
  EXPECT_EQ(hex(start.message), member(judge[0], "client_msg"));
  const Bytes host_msg = unhex(member(judge[1], "host_msg"));
  const auto key = finish_spake2(start.state, host_msg);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex(*key), member(judge[1], "key"));

  Fingerprint fp;
  for (std::size_t i = 0; i < 32; ++i) fp.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  PairingKeys keys;
  derive_keys(*key, transcript(fp, start.message, host_msg), keys);
  // The comparisons above would still pass if both programs changed together, so these literals
  // hold the values themselves. The first byte of a message is its side's letter, 0x42 for B and
  // 0x41 for A.
  EXPECT_EQ(hex(start.message), "425182ac1870971a196a4b21f1e64e5020c09d80e629059702e21d933fda231eb3");
  EXPECT_EQ(hex(host_msg), "41435f70ab8923f746ddcba8d13b6bd6e4db99638a11c2209f4db885f68d7ddd94");
  EXPECT_EQ(hex(*key), "db4051be715ef2be3d913d3b22ff00d30c27acd9c06ddea1a1cecf389a343787");
  EXPECT_EQ(hex(keys.client_confirmation),
            "b36ac3807f714304a3f36b2abb256bf96c4c06ab1b524dae7667f92d22dba209");
  EXPECT_EQ(hex(keys.host_confirmation), "6496f43e0839a5d0f619e8ef36480c100545e495682a036c72d8078a8ac3f973");
  EXPECT_EQ(hex(keys.seal_key), "a658cc010677971c5c349ba36e2f75efcfb327e8ee0870989b3beaeab6a10d7e");
  EXPECT_EQ(hex(keys.seal_nonce), "b49263030bd9416c0305a86606b224a449ed2e1ded1a0f15");
}

TEST(PairingKeys, XChaChaVectorOpens) {
  // draft-irtf-cfrg-xchacha-03, A.3.1, its associated data in the transcript's place.
  PairingKeys keys;
  // Only the sealing key of 32 bytes and the nonce of 24 are filled in, as opening a bundle needs
  // nothing else from the keys.
  const Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::copy(key.begin(), key.end(), keys.seal_key.begin());
  std::copy(nonce.begin(), nonce.end(), keys.seal_nonce.begin());
  const Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
  const Bytes sealed = unhex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6"
      "708c54c216"
      "cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812"
      "f615c68b"
      "13b52ec0875924c1c7987947deafd8780acf49");
  // The sealed bytes are the ciphertext followed by its tag, so the opened text is 16 bytes
  // shorter than the input.
  const auto opened = open_sealed_bundle(keys, ad, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(
      std::string(opened->begin(), opened->end()),
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.");
}

}  // namespace
}  // namespace quillstow::backup::host_pairing
