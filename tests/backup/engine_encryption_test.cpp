// A destination's encryption declaration: reading a table of declaration files, and
// establishing encryption judged by PyNaCl and jq, with the refusals, the portability floor and
// a second process establishing the same destination between our write and our read-back.
#include <gtest/gtest.h>

#include <string>

#include "audit/capture.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "backup/format/manifest.hpp"
#include "folder_fixture.hpp"
#include "hooked_transport.hpp"
#include "key_judge.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::filesystem::FilesystemTransport;
using envelope::KdfCosts;
using envelope::SecretKey;
using test::read_file;
using test::run;
using test::shell_quote;
using test::write_file;

using test::kDeclaration;
// Memory in KiB, passes, lanes. Used where the stored declaration is compared field by field and
// the audit line has to name the memory cost.
constexpr KdfCosts kConfirmCosts{19456, 2, 1};
// The least memory Argon2 takes for one lane, for tests that need a derivation to happen but do
// not look at its costs.
constexpr KdfCosts kCheapCosts{8, 1, 1};
// Expected both when a declaration is there from the start and when another one replaces ours
// before the read-back.
const std::string kAlready = "this destination is already encrypted; its key cannot be replaced";

// A declaration file as another program would write it, with the version and naming scheme
// given.
std::string declaration_text(int version, std::string_view scheme) {
  // The wrapped key "AAAA" decodes to three bytes, far too few for a nonce and tag. The text
  // therefore serves for reading a declaration, not for unlocking one.
  return R"({"declaration_version": )" + std::to_string(version) +
         R"(, "kdf": {"id": "argon2id", "version": "0x13", "m_cost_kib": 19456, "t_cost": 2, "p_cost": 1,
  "salt": "AAAAAAAAAAAAAAAAAAAAAA=="}, "aead": {"id": "xchacha20poly1305", "nonce_len": 19, "tag_len": 16,
  "overhead": 35, "chunk_bytes": 1048576}, "nonce_scheme": "stream-chunk-counter",
  "key_naming": {"scheme": ")" +
         std::string(scheme) + R"("}, "wrapped_dek": "AAAA"})";
}

TEST(EngineDeclarationRead, ATableOfDeclarationFiles) {
  const std::string scheme = "form-ii-hmac-sha256-content-leaves";
  const std::string unreadable = "backup destination encryption declaration is unreadable: ";
  // The message quotes the stored scheme exactly as written, so a near miss can be seen in the
  // error itself.
  const auto refused_scheme = [&](const std::string& stored) {
    return unreadable + "unsupported key_naming scheme '" + stored +
           "' — this build implements 'form-ii-hmac-sha256-content-leaves' and will not guess at another, "
           "because "
           "deriving object keys in the wrong domain makes every stored object unfindable";
  };
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no declaration file
    std::string outcome;                // "plain", "declared", or the message
  };
  const Case cases[] = {
      {"absent", std::nullopt, "plain"},
      {"version 2", declaration_text(2, scheme), "declared"},
      {"version 0", declaration_text(0, scheme),
       "this backup destination uses format v0, which this version of QuillStow no longer reads (it reads v2 "
       "and newer)"},
      {"version 1", declaration_text(1, scheme),
       "this backup destination uses format v1, which this version of QuillStow no longer reads (it reads v2 "
       "and newer)"},
      {"version 3", declaration_text(3, scheme),
       unreadable + "declaration_version 3 is newer than this build supports (2)"},
      {"scheme one character off", declaration_text(2, "form-ii-hmac-sha256-content-leavez"),
       refused_scheme("form-ii-hmac-sha256-content-leavez")},
      {"scheme in another case", declaration_text(2, "Form-ii-hmac-sha256-content-leaves"),
       refused_scheme("Form-ii-hmac-sha256-content-leaves")},
      {"not JSON", std::string("declaration_version: 2\n"), unreadable + "expected value at line 1 column 1"},
      {"cut short", std::string("{\n  \"declaration_version\": 2,\n  \"kdf\": {"),
       unreadable + "EOF while parsing an object at line 3 column 10"},
      {"a stray comma", std::string("{\n  \"declaration_version\": 2,\n}"),
       unreadable + "trailing comma at line 3 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh destination, so a declaration written for one row cannot be read by
    // the next.
    test::FolderFixture f;
    auto t = f.open();
    if (c.stored) write_file(f.root / kDeclaration, *c.stored);
    auto read = backup::engine::read_encryption_declaration(t);
    // Three results are told apart: an error gives its message, a value holding a declaration
    // gives "declared", and an empty value gives "plain". A missing file is therefore an ordinary
    // answer, not an error.
    const std::string outcome = !read ? read.error().message() : *read ? "declared" : "plain";
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A folder destination whose transport can be hooked and its calls listed. The raw pointer is
// usable only while the transport handed to the engine is alive, whereas the call list is shared
// and can still be read after a refusal has destroyed that transport.
struct Establishing : test::FolderFixture {
  FilesystemTransport folder = open();
  test::HookedTransport* hooked = nullptr;          // owned by the transport handed to establish
  std::shared_ptr<std::vector<std::string>> calls;  // what the last of them was asked

  // Both members are set before ownership leaves this function, and each call points them at the
  // newest transport. Until the first call they are null.
  std::unique_ptr<backup::BackupTransport> transport() {
    auto t = std::make_unique<test::HookedTransport>(folder);
    hooked = t.get();
    calls = t->calls;
    return t;
  }
  auto establish(std::string_view passphrase, const SecretKey& key, KdfCosts costs) {
    return backup::engine::establish_encryption(transport(), as_bytes(passphrase), key, costs);
  }
  // One jq expression over the stored declaration.
  std::string jq(const std::string& filter) {
    // The output keeps the line break jq adds, so expected strings end in one. The exit code is
    // not looked at; a failed jq shows up as a mismatch in the text.
    return run("jq -c " + shell_quote(filter) + " " + shell_quote((root / kDeclaration).string())).out;
  }
};

TEST(EstablishEncryption, PyNaClOpensTheStoredKeyWithThePassphraseAndTheViewSealsWithIt) {
  Establishing f;
  const SecretKey key = SecretKey::random();
  audit::CapturingSubscriber cap;
  auto view = f.establish("correct horse", key, kConfirmCosts);
  ASSERT_TRUE(view) << view.error().message();

  // PyNaCl works from the stored file and passphrase alone and must arrive at the very key that
  // was handed in.
  EXPECT_EQ(test::python_unwrap(f.root / kDeclaration, "correct horse"), test::key_hex(key));
  EXPECT_EQ(test::python_unwrap(f.root / kDeclaration, "correct horsE"), "fail");
  // paths lists each field in the order it is stored, so a missing, added or moved field makes
  // this fail.
  EXPECT_EQ(
      f.jq("[paths | join(\".\")]"),
      R"(["declaration_version","kdf","kdf.id","kdf.version","kdf.m_cost_kib","kdf.t_cost","kdf.p_cost",)"
      R"("kdf.salt","aead","aead.id","aead.nonce_len","aead.tag_len","aead.overhead","aead.chunk_bytes",)"
      R"("nonce_scheme","key_naming","key_naming.scheme","wrapped_dek"])"
      "\n");
  // Salt and wrapped key are random, so only their lengths are compared: 16 bytes give 24 base64
  // characters with padding, and 24 + 32 + 16 = 72 bytes give 96.
  EXPECT_EQ(
      f.jq("[.declaration_version, .kdf.id, .kdf.version, .kdf.m_cost_kib, .kdf.t_cost, .kdf.p_cost, "
           ".aead, .nonce_scheme, .key_naming.scheme, (.kdf.salt | length), (.wrapped_dek | length)]"),
      R"([2,"argon2id","0x13",19456,2,1,{"id":"xchacha20poly1305","nonce_len":19,"tag_len":16,"overhead":35,)"
      R"("chunk_bytes":1048576},"stream-chunk-counter","form-ii-hmac-sha256-content-leaves",24,96])"
      "\n");

  // The view holds the key and the declared chunk size: what it stores opens under the key.
  EXPECT_EQ((*view)->chunk_bytes(), 1048576u);
  // Written through the returned view and then read straight from the folder by Python, so the
  // plain text comes back only if the view sealed it under this key and chunk size.
  ASSERT_TRUE((*view)->put_object("blobs/probe", "sealed under the data key"));
  const auto opened =
      run("/usr/bin/python3 " +
          shell_quote((test::source_dir() / "tests/support/sealed_object_judge.py").string()) + " open " +
          test::key_hex(key) + " 1048576 " + shell_quote((f.root / "blobs/probe").string()) + " " +
          shell_quote((f.dir / "probe.plain").string()));
  ASSERT_EQ(opened.exit_code, 0);
  EXPECT_EQ(read_file(f.dir / "probe.plain"), "sealed under the data key");

  EXPECT_EQ(test::audit_lines(cap, "quillstow.bundle_lifecycle"),
            (std::vector<std::string>{"backup_key_established destination_id=" + f.folder.destination_id() +
                                      " kdf=argon2id aead=xchacha20poly1305 m_cost_kib=19456"}));
  EXPECT_TRUE(cap.events_for("quillstow.bundle_lifecycle_failed").empty());

  // A second destination with the same passphrase and key: another salt, another wrapped key.
  Establishing g;
  ASSERT_TRUE(g.establish("correct horse", key, kConfirmCosts));
  EXPECT_EQ(test::python_unwrap(g.root / kDeclaration, "correct horse"), test::key_hex(key));
  // Passphrase and key are equal in both destinations, so equal salts here would mean the salt was
  // not drawn afresh for each one.
  EXPECT_NE(f.jq(".kdf.salt"), g.jq(".kdf.salt"));
  EXPECT_NE(f.jq(".wrapped_dek"), g.jq(".wrapped_dek"));
}

TEST(EstablishEncryption, TheMemoryCostFloorIsCheckedBeforeAnythingIsRead) {
  Establishing f;
  const std::uint64_t derivations = envelope::derivations_started();
  // 65537 KiB is one above the floor, while passes and lanes are valid, so nothing else can cause
  // the refusal.
  auto refused = f.establish("pw", SecretKey::random(), {65537, 1, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "key-derivation memory cost 65537 KiB exceeds the portability floor 65536 KiB; a backup made "
            "with it may "
            "not be recoverable on another machine");
  // The list belongs to the transport made inside establish above. Empty means the engine asked it
  // nothing, not even whether a declaration exists.
  EXPECT_TRUE(f.calls->empty());
  EXPECT_EQ(envelope::derivations_started(), derivations);
  EXPECT_FALSE(fs::exists(f.root / kDeclaration));

  const SecretKey key = SecretKey::random();
  // The same destination is used again: the refusal must leave it fit for establishing, and
  // exactly 65536 KiB must pass.
  ASSERT_TRUE(f.establish("pw", key, {65536, 1, 1}));
  EXPECT_EQ(f.jq(".kdf.m_cost_kib"), "65536\n");
  EXPECT_EQ(test::python_unwrap(f.root / kDeclaration, "pw"), test::key_hex(key));
}

TEST(EstablishEncryption, DestinationsThatAreEncryptedOrHoldABackupAreRefusedAndLeftAsTheyWere) {
  const std::string not_empty =
      "the destination manifest set is non-empty, so its encryption declaration is fixed";
  BackupManifest m;
  m.notebook_id = "nb";
  // The id is a version 7 UUID, whose first 48 bits are milliseconds: 0x0190a1b2c3d4 is
  // 1720699765716, so this time lies 284 ms after it.
  m.created_at = 1720699766;  // just after the time in the generation id below, as a run stamps it
  m.snapshot = {"notebook.db", 1, std::string(64, 'a')};
  const std::string manifest = *BackupManifest::write(m);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> objects;
    std::string outcome;  // "established" or the message
  };
  // One readable manifest is enough to fix the declaration, whether it belongs to a generation or
  // is the legacy replica at the root. Manifests that do not parse as one, here "{" and "[]", do
  // not count as a backup. A version 1 declaration gives the reader's own message instead of the
  // one for a destination already encrypted.
  const Case cases[] = {
      {"already encrypted",
       {{std::string(kDeclaration), declaration_text(2, "form-ii-hmac-sha256-content-leaves")}},
       kAlready},
      {"a plain generation",
       {{"generations/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b/manifest.json", manifest}},
       not_empty},
      {"only the legacy replica", {{"manifest.json", manifest}}, not_empty},
      {"only unreadable manifests",
       {{"manifest.json", "{"}, {"generations/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b/manifest.json", "[]"}},
       "established"},
      {"a retired declaration",
       {{std::string(kDeclaration), declaration_text(1, "form-ii-hmac-sha256-content-leaves")}},
       "this backup destination uses format v1, which this version of QuillStow no longer reads (it reads v2 "
       "and newer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Establishing f;
    for (const auto& [key, bytes] : c.objects) ASSERT_TRUE(f.folder.put_object(key, bytes));
    // Empty stands for no declaration, so the comparison after a refusal also shows that none was
    // created.
    const std::string before = fs::exists(f.root / kDeclaration) ? read_file(f.root / kDeclaration) : "";
    audit::CapturingSubscriber cap;
    auto view = f.establish("pw", SecretKey::random(), kCheapCosts);
    EXPECT_EQ(view ? "established" : view.error().message(), c.outcome);
    // A successful establishment is meant to write a declaration, so the checks below that nothing
    // changed apply to refusals only.
    if (view) continue;
    EXPECT_EQ(fs::exists(f.root / kDeclaration) ? read_file(f.root / kDeclaration) : "", before);
    // A refusal emits no event of any kind, neither under the success target nor under the failure
    // one.
    EXPECT_EQ(cap.size(), 0u);
  }
}

TEST(EstablishEncryption, AnotherEstablishmentBetweenOurWriteAndOurReadBackLeavesUsWithoutAView) {
  // The other process's declaration: its own salt and its own data key.
  EncryptionDeclaration theirs = envelope::established_declaration();
  theirs.kdf.m_cost_kib = 8;
  theirs.kdf.t_cost = 1;
  ASSERT_TRUE(
      envelope::wrap_data_key(theirs, as_bytes(std::string_view("their passphrase")), SecretKey::random()));
  // Serialized only after the wrap, which is what fills in the salt and wrapped key.
  const std::string their_bytes = theirs.serialize();

  Establishing f;
  // Built here and not through the establish helper, which makes its transport itself and would
  // leave no moment to set the hook.
  auto t = f.transport();
  // Runs once our declaration is stored and before the engine reads it back. The replacement is
  // written directly to the folder, past the transport, so it does not set off the hook again.
  f.hooked->after_put = [&](std::string_view key) {
    if (key == kDeclaration) write_file(f.root / kDeclaration, their_bytes);
  };
  audit::CapturingSubscriber cap;
  auto view = backup::engine::establish_encryption(std::move(t), as_bytes(std::string_view("ours")),
                                                   SecretKey::random(), kCheapCosts);
  // A view returned here would seal objects under our key while the stored declaration holds only
  // theirs, and nobody could open those objects from the declaration.
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), kAlready);
  EXPECT_EQ(read_file(f.root / kDeclaration), their_bytes);
  // Our write did happen, and was reported, before it was replaced.
  EXPECT_EQ(cap.events_for("quillstow.bundle_lifecycle").size(), 1u);

  // A declaration that vanished before the read-back.
  Establishing g;
  auto u = g.transport();
  g.hooked->after_put = [&](std::string_view key) {
    // With the file removed, the read-back finds no declaration at all. That is reported as a
    // destination that is not encrypted, unlike the replaced declaration above.
    if (key == kDeclaration) fs::remove(g.root / kDeclaration);
  };
  auto gone = backup::engine::establish_encryption(std::move(u), as_bytes(std::string_view("ours")),
                                                   SecretKey::random(), kCheapCosts);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "this destination is not encrypted and the operation expected it to be encrypted");
}

}  // namespace
}  // namespace quillstow
