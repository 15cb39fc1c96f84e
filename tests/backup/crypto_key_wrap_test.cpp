// The wrapped data key: Argon2id against RFC 9106 and the argon2 command, the wrapped bytes
// opened by Python's PyNaCl, the cost table refused before any derivation, the portability
// floor, wrapped keys of the wrong size, and the unlock events with their failure count.
#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "backup/envelope/aead.hpp"
#include "backup/envelope/base64.hpp"
#include "backup/envelope/key_derivation.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "backup/envelope/unlock.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using envelope::KdfCosts;
using envelope::SecretKey;
using test::run;
using test::shell_quote;

std::string hex(ByteSpan b) { return to_hex(b.data(), b.size()); }

// The tests compare this text in full. It covers costs out of range, a salt that is too short and
// a declaration fault of kind Malformed.
const std::string kMalformed =
    "backup destination encryption declaration is unreadable: the stored key material is malformed";
// A wrong passphrase and a wrapped key of the wrong length both give this text, so the message
// alone does not tell them apart.
const std::string kWrongKey = "key unwrap failed with the supplied passphrase";

// A declaration as at establishment but with costs cheap enough for many unlocks in a test.
EncryptionDeclaration cheap_declaration(const SecretKey& dek, std::string_view passphrase) {
  // The costs must be set before wrap_data_key runs, because a later unwrap derives again from
  // whatever costs the declaration holds. 8 KiB is the least memory Argon2 takes for one lane.
  EncryptionDeclaration d = envelope::established_declaration();
  d.kdf.m_cost_kib = 8;
  d.kdf.t_cost = 1;
  d.kdf.p_cost = 1;
  // An ASSERT cannot be used in a function that returns a value, so a failed wrap is recorded and
  // the declaration is still returned.
  EXPECT_TRUE(envelope::wrap_data_key(d, as_bytes(passphrase), dek).has_value());
  return d;
}

// Success becomes "ok", so one comparison catches both an unexpected success and a wrong message,
// and error() is read only when there is an error.
std::string message_of(const std::expected<SecretKey, FileServiceError>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(KeyDerivation, MatchesTheArgon2idVectorOfRfc9106) {
  // The optional secret and associated data are passed only in this test. KdfCosts lists memory,
  // passes and lanes, so {32, 3, 4} has exactly the 8 KiB per lane that Argon2 requires.
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  auto k = envelope::derive_key_encryption_key(password, salt, KdfCosts{32, 3, 4}, secret, ad);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(hex(k->bytes()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// What the argon2 command derives from the passphrase on standard input (no line break).
std::string argon2_command(std::string_view passphrase, std::string_view salt, const KdfCosts& c) {
  // The salt travels as a command argument, so it has to be text without a zero byte. -k counts
  // KiB just as m_cost_kib does, and -l 32 with -r prints the key as 64 hex digits and nothing
  // else.
  auto r = run("argon2 " + shell_quote(salt) + " -id -t " + std::to_string(c.t_cost) + " -k " +
                   std::to_string(c.m_cost_kib) + " -p " + std::to_string(c.p_cost) + " -l 32 -r",
               passphrase);
  // A failing command is recorded here, but its output is still returned and the caller's
  // comparison then runs on it.
  EXPECT_EQ(r.exit_code, 0);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

TEST(KeyDerivation, DerivesWhatTheArgon2CommandDerives) {
  const std::string salt = "0123456789abcdef";
  // The literal is split because a hex escape takes every hex digit that follows. Written in one
  // piece, the "c" of "ct" would be read as part of \xa9.
  const std::string passphrase =
      "corr\xc3\xa9"
      "ct horse  ";  // bytes unchanged: no trimming, no normalising
  // Memory, passes and lanes differ from one another in both rows, so swapping two of them on the
  // way into the derivation would change the key. The second row also covers more than one lane.
  for (const KdfCosts& c : {KdfCosts{19456, 2, 1}, KdfCosts{64, 3, 4}}) {
    SCOPED_TRACE(c.m_cost_kib);
    auto ours = envelope::derive_key_encryption_key(as_bytes(passphrase), as_bytes(salt), c);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(hex(ours->bytes()), argon2_command(passphrase, salt, c));
  }
}

TEST(KeyWrap, PythonOpensOurWrappedKeyWithTheKeyTheArgon2CommandDerived) {
  test::TempDir dir;
  const std::string salt = "0123456789abcdef";
  const std::string passphrase = "a passphrase";
  const SecretKey dek = SecretKey::random();
  const KdfCosts costs{64, 3, 4};
  // Python is given the key that the argon2 command derived, not ours, so its success depends on
  // our derivation and our sealed layout both matching outside programs.
  const std::string kek_hex = argon2_command(passphrase, salt, costs);

  auto kek = envelope::derive_key_encryption_key(as_bytes(passphrase), as_bytes(salt), costs);
  ASSERT_TRUE(kek.has_value());
  // seal_key is called directly because wrap_data_key picks its own random salt, while this test
  // needs a fixed text salt that the command can take.
  const auto wrapped = envelope::seal_key(*kek, dek);
  // The costs and salt used above have to be recorded here by hand, since unwrap_data_key at the
  // end derives the key again from these fields.
  EncryptionDeclaration d = envelope::established_declaration();
  d.kdf.m_cost_kib = costs.m_cost_kib;
  d.kdf.t_cost = costs.t_cost;
  d.kdf.p_cost = costs.p_cost;
  d.kdf.salt = envelope::encode_base64(as_bytes(salt));
  d.wrapped_dek = envelope::encode_base64(wrapped);
  // 24 bytes of nonce, 32 of key and 16 of tag make 72 bytes, and 72 / 3 * 4 = 96 base64
  // characters without padding.
  EXPECT_EQ(d.wrapped_dek.size(), 96u);

  // The file gets the raw bytes decoded from the declaration's own text, so Python judges what is
  // stored and not the buffer it was made from.
  const auto decoded = envelope::decode_base64(d.wrapped_dek).value();
  test::write_file(dir / "wrapped", as_text(decoded));
  auto r = run("/usr/bin/python3 " +
               shell_quote((test::source_dir() / "tests/support/sealed_object_judge.py").string()) +
               " unwrap " + kek_hex + " " + shell_quote((dir / "wrapped").string()) + " " +
               shell_quote((dir / "dek").string()));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(hex(as_bytes(test::read_file(dir / "dek"))), hex(dek.bytes()));

  auto back = envelope::unwrap_data_key(d, as_bytes(passphrase));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == dek);
  // Only the case of the last letter differs. The declaration stays usable, so the refusal comes
  // from the key and not from the costs or salt.
  EXPECT_EQ(message_of(envelope::unwrap_data_key(d, as_bytes("a passphrasE"))), kWrongKey);
}

TEST(KeyWrap, TwoWrapsOfOneKeyDifferAndBothUnwrap) {
  const SecretKey dek = SecretKey::random();
  // Key, passphrase and costs are the same in both, so the differences below come from what each
  // wrap draws for itself, including a fresh 16-byte salt.
  const EncryptionDeclaration a = cheap_declaration(dek, "pw"), b = cheap_declaration(dek, "pw");
  EXPECT_EQ(envelope::decode_base64(a.kdf.salt).value().size(), 16u);
  EXPECT_NE(a.kdf.salt, b.kdf.salt);
  EXPECT_NE(a.wrapped_dek, b.wrapped_dek);
  EXPECT_TRUE(envelope::unwrap_data_key(a, as_bytes("pw")).value() == dek);
  EXPECT_TRUE(envelope::unwrap_data_key(b, as_bytes("pw")).value() == dek);
}

TEST(KeyWrap, ImpossibleOrExcessiveCostsAreRefusedWithoutADerivation) {
  const SecretKey dek = SecretKey::random();
  // Wrapped once under valid costs. Each row changes only the costs, and with the right passphrase
  // given, a refusal can only be due to them.
  const EncryptionDeclaration good = cheap_declaration(dek, "pw");
  struct Case {
    std::uint32_t m, t, p;
  };
  // Zero lanes and zero passes are refused, as is memory below 8 KiB per lane: 7 for one lane, 8
  // for two. 134217728 is 8 * 16777216, so that row has enough memory and fails on a lane count
  // one above Argon2's limit of 2^24 - 1. 65537 KiB and 65 passes are each one past the accepted
  // maximum, and 4294967295 is the largest value the field can hold.
  const std::vector<Case> cases = {
      {8, 1, 0},  {134217728, 1, 16777216}, {8, 0, 1},           {7, 1, 1}, {8, 1, 2}, {65537, 1, 1},
      {8, 65, 1}, {4294967295u, 1, 1},      {8, 4294967295u, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.t) + "/" + std::to_string(c.p));
    EncryptionDeclaration d = good;
    d.kdf.m_cost_kib = c.m;
    d.kdf.t_cost = c.t;
    d.kdf.p_cost = c.p;
    // The counter also includes derivations made by earlier tests and by the wrap above, so only
    // its change across the call means anything.
    const auto before = envelope::derivations_started();
    auto r = envelope::unwrap_data_key(d, as_bytes("pw"));
    EXPECT_EQ(message_of(r), kMalformed);
    EXPECT_EQ(envelope::derivations_started(), before);
  }
  // The largest costs we accept still derive (and, under another costs, do not open).
  EncryptionDeclaration edge = good;
  // 64 passes is one below the refused 65. The key was wrapped with one pass, so deriving with 64
  // gives another key and the right passphrase fails to open it.
  edge.kdf.t_cost = 64;
  const auto before = envelope::derivations_started();
  EXPECT_EQ(message_of(envelope::unwrap_data_key(edge, as_bytes("pw"))), kWrongKey);
  EXPECT_EQ(envelope::derivations_started(), before + 1);
}

TEST(KeyWrap, WrappingStopsAtThePortabilityFloor) {
  const SecretKey dek = SecretKey::random();
  EncryptionDeclaration d = envelope::established_declaration();
  d.kdf.t_cost = 1;
  // Exactly 65536 KiB is still accepted, for wrapping and for unwrapping. One pass keeps the two
  // derivations at this size short.
  d.kdf.m_cost_kib = 65536;
  ASSERT_TRUE(envelope::wrap_data_key(d, as_bytes("pw"), dek).has_value());
  EXPECT_TRUE(envelope::unwrap_data_key(d, as_bytes("pw")).value() == dek);

  // The copy already holds a salt and a wrapped key, which lets the salt comparison below show
  // whether the refused call changed anything.
  EncryptionDeclaration over = d;
  over.kdf.m_cost_kib = 65537;
  const auto before = envelope::derivations_started();
  auto r = envelope::wrap_data_key(over, as_bytes("pw"), dek);
  ASSERT_FALSE(r.has_value());
  // The error carries the two numbers as typed fields, so a caller need not parse them out of the
  // message.
  const auto* e = r.error().get_if<fse::BackupEncryptionUnportableParameters>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_cost_kib, 65537u);
  EXPECT_EQ(e->floor_kib, 65536u);
  EXPECT_EQ(r.error().message(),
            "key-derivation memory cost 65537 KiB exceeds the portability floor 65536 KiB; a backup made "
            "with it may "
            "not be recoverable on another machine");
  EXPECT_EQ(envelope::derivations_started(), before);
  EXPECT_EQ(over.kdf.salt, d.kdf.salt);  // nothing written on refusal

  EncryptionDeclaration bad = d;
  // Memory is still at the permitted 65536 KiB here, so the missing lane is the only fault, and it
  // gives the malformed error instead of the floor error.
  bad.kdf.p_cost = 0;
  auto r2 = envelope::wrap_data_key(bad, as_bytes("pw"), dek);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().message(), kMalformed);
}

TEST(KeyWrap, SaltsAndWrappedKeysOfTheWrongSize) {
  const SecretKey dek = SecretKey::random();
  const EncryptionDeclaration good = cheap_declaration(dek, "pw");

  EncryptionDeclaration salt7 = good;
  // Seven bytes is one below Argon2's minimum salt of eight, so the declaration is refused as
  // malformed.
  salt7.kdf.salt = envelope::encode_base64(as_bytes("1234567"));
  EXPECT_EQ(message_of(envelope::unwrap_data_key(salt7, as_bytes("pw"))), kMalformed);
  EncryptionDeclaration salt8 = good;
  // Eight bytes is long enough to derive with, but the key was wrapped under the original 16-byte
  // salt, so the derived key does not open it.
  salt8.kdf.salt = envelope::encode_base64(as_bytes("12345678"));
  EXPECT_EQ(message_of(envelope::unwrap_data_key(salt8, as_bytes("pw"))), kWrongKey);

  // Wrapped keys that open but hold 31 or 33 bytes, and one too short to hold nonce and tag.
  const auto salt = envelope::decode_base64(good.kdf.salt).value();
  // These must be the costs and salt of cheap_declaration, so that the buffers sealed below open
  // under the key the unwrap derives and only their length is wrong.
  const auto kek = envelope::derive_key_encryption_key(as_bytes("pw"), salt, KdfCosts{8, 1, 1}).value();
  for (std::size_t n : {std::size_t{31}, std::size_t{33}}) {
    // The layout is nonce, sealed bytes, tag: 24 + 31 + 16 = 71 or 24 + 33 + 16 = 73 bytes,
    // against 72 for a proper key.
    std::vector<std::uint8_t> wrapped(24 + n + 16, 0x5a);
    envelope::Nonce nonce;
    // The nonce stays unsealed in the first 24 bytes, where opening looks for it. Sealing starts
    // after it and leaves the last 16 bytes for the tag.
    std::copy_n(wrapped.begin(), 24, nonce.begin());
    envelope::seal_in_place(kek, nonce, MutableByteSpan(wrapped).subspan(24), n);
    EncryptionDeclaration d = good;
    d.wrapped_dek = envelope::encode_base64(wrapped);
    EXPECT_EQ(message_of(envelope::unwrap_data_key(d, as_bytes("pw"))), kWrongKey) << n;
    EXPECT_EQ(envelope::open_wrapped_key(kek, wrapped).error(), EnvelopeFault::WrongKey);
  }
  EncryptionDeclaration d39 = good;
  // 24 + 16 = 40 bytes are needed for nonce and tag alone, so 39 is one short even for an empty
  // key.
  d39.wrapped_dek = envelope::encode_base64(std::vector<std::uint8_t>(39, 1));
  EXPECT_TRUE(envelope::unwrap_data_key(d39, as_bytes("pw")).error().is<fse::BackupEncryptionWrongKey>());
}

TEST(KeyWrap, DeclarationsThatCannotBeUsedSayWhy) {
  const SecretKey dek = SecretKey::random();
  const EncryptionDeclaration good = cheap_declaration(dek, "pw");
  const std::string prefix = "backup destination encryption declaration is unreadable: ";
  EncryptionDeclaration kdf = good;
  kdf.kdf.id = "argon2i";
  EXPECT_EQ(message_of(envelope::unwrap_data_key(kdf, as_bytes("pw"))),
            prefix + "unsupported KDF 'argon2i 0x13' — this build implements 'argon2id 0x13'");
  EncryptionDeclaration version = good;
  version.kdf.version = "0x10";
  EXPECT_EQ(message_of(envelope::unwrap_data_key(version, as_bytes("pw"))),
            prefix + "unsupported KDF 'argon2id 0x10' — this build implements 'argon2id 0x13'");
  EncryptionDeclaration naming = good;
  naming.key_naming.scheme = "plain";
  // The expected reason comes from key_naming_reason itself, so this checks that the scheme is
  // examined on unwrap and the prefix added, not the wording.
  EXPECT_EQ(message_of(envelope::unwrap_data_key(naming, as_bytes("pw"))),
            prefix + envelope::key_naming_reason("plain"));
  EncryptionDeclaration base64 = good;
  // A line break inside otherwise valid base64 is refused, not skipped.
  base64.wrapped_dek.insert(10, "\n");
  EXPECT_EQ(message_of(envelope::unwrap_data_key(base64, as_bytes("pw"))),
            prefix + "declaration contains malformed base64");
  EncryptionDeclaration chunk = good;
  // The size is optional in the type but required by version 2, and unwrapping checks it although
  // the wrapped key is not stored in chunks.
  chunk.aead.chunk_bytes.reset();
  EXPECT_EQ(message_of(envelope::unwrap_data_key(chunk, as_bytes("pw"))),
            prefix + "a version 2 declaration must name its chunk size");
}

TEST(KeyWrap, DeclarationFaultsMapToTheirErrors) {
  EXPECT_TRUE(envelope::declaration_error(EnvelopeFault::WrongKey).is<fse::BackupEncryptionWrongKey>());
  EXPECT_EQ(
      envelope::declaration_error(EnvelopeFault::CorruptObject).message(),
      "backup object '.quillstow-backup-encryption.json' is damaged and failed its authentication check");
  EXPECT_EQ(envelope::declaration_error(EnvelopeFault::Malformed).message(), kMalformed);
}

// Joins operation and fields in the order captured, so one vector comparison checks the number,
// order and content of events. Each event under the target must carry both fields.
std::vector<std::string> fields_of(const audit::CapturingSubscriber& cap, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& e : cap.events_for(target)) out.push_back(*e.field("op") + " " + *e.field("fields"));
  return out;
}

TEST(Unlock, CountsTypedFailuresAndReportsEachAttempt) {
  const SecretKey dek = SecretKey::random();
  const EncryptionDeclaration d = cheap_declaration(dek, "right");
  EncryptionDeclaration unusable = d;
  unusable.kdf.salt = "!!";
  const std::string id = "0190f0aa-0000-7000-8000-000000000001";
  // It has to exist before the first attempt, or that attempt's event would be missing from the
  // lists below.
  audit::CapturingSubscriber cap;
  using enum UnlockSource;
  auto attempt = [&](const EncryptionDeclaration& decl, std::string_view pw, UnlockSource s) {
    return envelope::unlock_with_secret(decl, id, as_bytes(pw), s);
  };
  EXPECT_EQ(message_of(attempt(d, "wrong", Supplied)), kWrongKey);
  EXPECT_EQ(message_of(attempt(d, "Right", Supplied)), kWrongKey);
  EXPECT_TRUE(attempt(unusable, "right", Supplied).error().is<fse::BackupEncryptionDeclarationInvalid>());
  // A failure from the cache is reported but not counted: three supplied failures came before it,
  // and the count stays at 3.
  EXPECT_EQ(message_of(attempt(d, "stale", Cache)), kWrongKey);
  EXPECT_EQ(envelope::unwrap_failures(id), 3u);
  EXPECT_TRUE(attempt(d, "right", Cache).value() == dek);
  EXPECT_EQ(envelope::unwrap_failures(id), 3u);  // a remembered passphrase does not clear the count
  // Success with a supplied passphrase clears the count, which is why the next supplied failure is
  // reported as number 1.
  EXPECT_TRUE(attempt(d, "right", Supplied).value() == dek);
  EXPECT_EQ(message_of(attempt(d, "wrong", Supplied)), kWrongKey);
  EXPECT_EQ(message_of(attempt(d, "wrong", Cache)), kWrongKey);

  const std::string dest = "destination_id=" + id;
  EXPECT_EQ(
      fields_of(cap, "quillstow.bundle_lifecycle_failed"),
      (std::vector<std::string>{
          "backup_key_unwrap_failed " + dest +
              " reason=wrong_passphrase consecutive_failures=1 source=supplied",
          "backup_key_unwrap_failed " + dest +
              " reason=wrong_passphrase consecutive_failures=2 source=supplied",
          "backup_key_unwrap_failed " + dest +
              " reason=declaration_unusable consecutive_failures=3 source=supplied",
          "backup_key_unwrap_failed " + dest + " reason=wrong_passphrase consecutive_failures=3 source=cache",
          "backup_key_unwrap_failed " + dest +
              " reason=wrong_passphrase consecutive_failures=1 source=supplied",
          "backup_key_unwrap_failed " + dest + " reason=wrong_passphrase consecutive_failures=1 source=cache",
      }));
  // Successes go to a target of their own, carry no count, and appear in the order they happened:
  // cache first, then supplied.
  EXPECT_EQ(fields_of(cap, "quillstow.bundle_lifecycle"),
            (std::vector<std::string>{"backup_key_unwrapped " + dest + " source=cache",
                                      "backup_key_unwrapped " + dest + " source=supplied"}));
  for (const auto& e : cap.events_for("quillstow.bundle_lifecycle_failed"))
    EXPECT_EQ(e.level, audit::Level::Warn);
}

TEST(Unlock, CountsAreKeptPerDestinationAndReset) {
  // Counts outlive a single test, so these ids must not be used by another test in the process, or
  // the zero expected first would not hold.
  const std::string a = "count-a", b = "count-b";
  EXPECT_EQ(envelope::unwrap_failures(a), 0u);
  EXPECT_EQ(envelope::count_unwrap_failure(a), 1u);
  EXPECT_EQ(envelope::count_unwrap_failure(a), 2u);
  EXPECT_EQ(envelope::count_unwrap_failure(b), 1u);
  envelope::reset_unwrap_failures(a);
  // Resetting a destination that has no count must be accepted and leave the count of b alone.
  envelope::reset_unwrap_failures("never-counted");
  EXPECT_EQ(envelope::unwrap_failures(a), 0u);
  EXPECT_EQ(envelope::unwrap_failures(b), 1u);
  EXPECT_EQ(envelope::count_unwrap_failure(a), 1u);
}

TEST(Unlock, RewrapFailuresNameTheirSource) {
  audit::CapturingSubscriber cap;
  // The last argument picks the source: false is reported as passphrase, true as recovery_code.
  envelope::emit_rewrap_failed("d1", "empty_passphrase", false);
  envelope::emit_rewrap_failed("d1", "rewrap_unproven", true);
  EXPECT_EQ(fields_of(cap, "quillstow.bundle_lifecycle_failed"),
            (std::vector<std::string>{
                "backup_key_rewrap_failed destination_id=d1 reason=empty_passphrase source=passphrase",
                "backup_key_rewrap_failed destination_id=d1 reason=rewrap_unproven source=recovery_code"}));
}

}  // namespace
}  // namespace quillstow
