// Passphrase rotation judged by PyNaCl and jq, its refusals with their events, a rotation that
// loses a race to another; the probe manifest a recovery code is tested against, and the
// import outcomes with the failure count read from the audit capture.
#include <gtest/gtest.h>

#include <string>

#include "audit/capture.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/key_rewrap.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "backup/envelope/unlock.hpp"
#include "folder_fixture.hpp"
#include "hooked_transport.hpp"
#include "key_judge.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::engine::RecoveryCodeImport;
using backup::engine::RewrapSource;
using backup::filesystem::FilesystemTransport;
using envelope::SecretKey;
using test::read_file;
using test::run;
using test::shell_quote;
using test::write_file;

using test::kDeclaration;

// Borrows the characters of `s`, so the string must outlive the call that receives the span.
ByteSpan bytes(std::string_view s) { return as_bytes(s); }

// An encrypted folder destination established with `passphrase` over `key` and cheap costs.
struct Encrypted : test::FolderFixture {
  // Members are built in this order, after the FolderFixture base, so the folder and the key exist
  // before the constructor body establishes encryption over them.
  FilesystemTransport folder = open();
  SecretKey key = SecretKey::random();

  // The first cost is memory in KiB: {19456, 2, 1} in the first test comes back as
  // m_cost_kib=19456 in the audit event. A failure throws, because gtest's fatal assertions
  // contain a return and can't be used in a constructor.
  explicit Encrypted(std::string_view passphrase = "old passphrase", envelope::KdfCosts costs = {8, 1, 1}) {
    // Establishing gets a FilesystemTransport copied from `folder`, and the view it answers is
    // dropped when the constructor ends. Tests go on through the raw folder and so see the bytes
    // as stored.
    auto view = backup::engine::establish_encryption(std::make_unique<FilesystemTransport>(folder),
                                                     bytes(passphrase), key, costs);
    if (!view) throw std::runtime_error(view.error().message());
  }
  std::string declaration() const { return read_file(root / kDeclaration); }
  std::string id() const { return folder.destination_id(); }
  // A manifest stored through a view under `with` (the destination's own key by default).
  void put_sealed(const std::string& key_text, std::string_view plain, const SecretKey* with = nullptr) {
    backup::EnvelopeTransport view(std::make_unique<FilesystemTransport>(folder), with ? *with : key,
                                   1048576);
    if (!view.put_object(key_text, plain)) throw std::runtime_error("sealed put failed");
  }
  // Edits the stored declaration with jq.
  void edit(const std::string& filter) {
    const fs::path p = root / kDeclaration;
    const auto r = run("jq " + shell_quote(filter) + " " + shell_quote(p.string()));
    // jq's whole output is held in r.out before the file is written, so jq never reads a file that
    // is being overwritten. jq also lays the document out afresh, so bytes can change outside the
    // edited field; a comparison has to start from the declaration as it is after the edit.
    write_file(p, r.out);
  }
};

// The rotation is handed the data key itself and no old passphrase, and wraps that key again.
// Objects sealed under the key depend on it staying the same, so the new passphrase must lead to
// exactly d.key.
TEST(RewrapDataKey, TheNewPassphraseOpensTheSameKeyAndOnlyTheSaltAndWrappedKeyChange) {
  Encrypted d("old passphrase", {19456, 2, 1});
  const std::string before = d.declaration();
  audit::CapturingSubscriber cap;
  auto rotated =
      backup::engine::rewrap_data_key(d.folder, d.key, bytes("new passphrase"), RewrapSource::RecoveryCode);
  ASSERT_TRUE(rotated) << rotated.error().message();

  // python_unwrap answers the key in hex, or "fail" when the passphrase doesn't open the
  // declaration, so both outcomes compare as strings.
  EXPECT_EQ(test::python_unwrap(d.root / kDeclaration, "new passphrase"), test::key_hex(d.key));
  EXPECT_EQ(test::python_unwrap(d.root / kDeclaration, "old passphrase"), "fail");

  // jq: the documents are equal once the two fields are removed, their paths come in the same
  // order, and both fields did change.
  write_file(d.dir / "before.json", before);
  const std::string a = shell_quote((d.dir / "before.json").string()),
                    b = shell_quote((d.root / kDeclaration).string());
  const auto jq = [](const std::string& filter, const std::string& file) {
    return run("jq -c " + shell_quote(filter) + " " + file).out;
  };
  EXPECT_EQ(jq("del(.kdf.salt, .wrapped_dek)", a), jq("del(.kdf.salt, .wrapped_dek)", b));
  // The comparison above can't see where the two deleted fields stood. Here nothing is deleted, so
  // a salt or wrapped key written at another position fails.
  EXPECT_EQ(jq("[paths | join(\".\")]", a), jq("[paths | join(\".\")]", b));
  // A rotation that kept the old salt and only wrapped the key again would pass the unwrap checks
  // and fail here.
  EXPECT_NE(jq(".kdf.salt", a), jq(".kdf.salt", b));
  EXPECT_NE(jq(".wrapped_dek", a), jq(".wrapped_dek", b));

  EXPECT_EQ(test::audit_lines(cap, "quillstow.bundle_lifecycle"),
            (std::vector<std::string>{
                "backup_key_rewrapped destination_id=" + d.id() +
                " kdf=argon2id aead=xchacha20poly1305 m_cost_kib=19456 source=recovery_code"}));
  EXPECT_TRUE(cap.events_for("quillstow.bundle_lifecycle_failed").empty());
}

// Runs each case on a destination of its own, compares the declaration before and after byte for
// byte, and expects a failure event just where the table names a reason.
TEST(RewrapDataKey, RefusalsLeaveTheDeclarationAsItWasAndRecordTheirReason) {
  struct Case {
    const char* name;
    std::string passphrase;
    std::string jq_edit;  // applied to the stored declaration first ("" none; "delete" removes it)
    std::string message;
    std::string event;  // the failure event's reason, or "" for none
  };
  // Three rows fail without an event: the other KDF version, the zero cost and the retired
  // version. The bad chunk size also reads as an unreadable declaration, yet it is recorded as
  // rewrap_unproven. 65537 is one above the floor, so a limit that is off by one shows up.
  const Case cases[] = {
      {"empty passphrase", "", "", "key unwrap failed with the supplied passphrase", "empty_passphrase"},
      {"not encrypted", "new", "delete",
       "this destination is not encrypted and the operation expected it to be encrypted", "not_encrypted"},
      {"another KDF version", "new", ".kdf.version = \"0x10\"",
       "backup destination encryption declaration is unreadable: unsupported KDF 'argon2id 0x10' — this "
       "build "
       "implements 'argon2id 0x13'",
       ""},
      {"memory cost above the floor", "new", ".kdf.m_cost_kib = 65537",
       "key-derivation memory cost 65537 KiB exceeds the portability floor 65536 KiB; a backup made with it "
       "may not "
       "be recoverable on another machine",
       "unportable_params"},
      {"costs no derivation accepts", "new", ".kdf.p_cost = 0",
       "backup destination encryption declaration is unreadable: the stored key material is malformed", ""},
      {"a retired declaration", "new", ".declaration_version = 1",
       "this backup destination uses format v1, which this version of QuillStow no longer reads (it reads v2 "
       "and newer)",
       ""},
      {"a chunk size the proof refuses", "new", ".aead.chunk_bytes = 1000",
       "backup destination encryption declaration is unreadable: unsupported chunk size 1000 bytes",
       "rewrap_unproven"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encrypted d;
    if (c.jq_edit == "delete")
      fs::remove(d.root / kDeclaration);
    else if (!c.jq_edit.empty())
      d.edit(c.jq_edit);
    // Read after the edit, since jq may have changed the layout. A missing file counts as "", so
    // the deleted case also fails if the rotation writes a declaration where there was none.
    const std::string before = fs::exists(d.root / kDeclaration) ? d.declaration() : "";
    // Capturing starts after the setup, so nothing recorded while the destination is established
    // can enter the comparison.
    audit::CapturingSubscriber cap;
    auto r = backup::engine::rewrap_data_key(d.folder, d.key, bytes(c.passphrase), RewrapSource::Passphrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(fs::exists(d.root / kDeclaration) ? d.declaration() : "", before);
    const std::vector<std::string> expected_events =
        c.event.empty() ? std::vector<std::string>{}
                        : std::vector<std::string>{"backup_key_rewrap_failed destination_id=" + d.id() +
                                                   " reason=" + c.event + " source=passphrase"};
    EXPECT_EQ(test::audit_lines(cap, "quillstow.bundle_lifecycle_failed"), expected_events);
    EXPECT_TRUE(cap.events_for("quillstow.bundle_lifecycle").empty());
  }
  // At the floor itself the rotation proceeds.
  Encrypted d;
  // 65536 passes where 65537 was refused, so the floor itself is allowed. The Python judge then
  // derives with the stored cost too, which takes 64 MiB of memory.
  d.edit(".kdf.m_cost_kib = 65536");
  EXPECT_TRUE(backup::engine::rewrap_data_key(d.folder, d.key, bytes("new"), RewrapSource::Passphrase));
  EXPECT_EQ(test::python_unwrap(d.root / kDeclaration, "new"), test::key_hex(d.key));
}

TEST(RewrapDataKey, AnotherRotationBetweenOurPutAndOurReadBackIsReported) {
  Encrypted d;
  // The other rotation's declaration: the same destination under another passphrase.
  EncryptionDeclaration theirs = *EncryptionDeclaration::deserialize(d.declaration());
  // Wraps the same data key, so the declaration that wins the race still leads to d.key; only the
  // passphrase that opens it differs.
  ASSERT_TRUE(envelope::wrap_data_key(theirs, bytes("their passphrase"), d.key));
  const std::string their_bytes = theirs.serialize();

  test::HookedTransport hooked(d.folder);
  hooked.after_put = [&](std::string_view key) {
    // The hook is told which key was put and acts on the declaration alone. It writes the file
    // directly, not through `hooked`, so it can't set itself off again.
    if (key == kDeclaration) write_file(d.root / kDeclaration, their_bytes);
  };
  audit::CapturingSubscriber cap;
  auto r = backup::engine::rewrap_data_key(hooked, d.key, bytes("ours"), RewrapSource::Passphrase);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "backup destination encryption declaration is unreadable: the declaration changed underneath this "
      "rotation; another passphrase change reached this destination first");
  EXPECT_EQ(test::audit_lines(cap, "quillstow.bundle_lifecycle_failed"),
            (std::vector<std::string>{"backup_key_rewrap_failed destination_id=" + d.id() +
                                      " reason=concurrent_rotation source=passphrase"}));
  EXPECT_TRUE(cap.events_for("quillstow.bundle_lifecycle").empty());
  // Our put did happen before theirs: the old passphrase opens nothing any more.
  EXPECT_EQ(test::python_unwrap(d.root / kDeclaration, "old passphrase"), "fail");
  // The other rotation's declaration stays in place: the losing call neither brings back the old
  // one nor writes its own a second time.
  EXPECT_EQ(test::python_unwrap(d.root / kDeclaration, "their passphrase"), test::key_hex(d.key));
}

TEST(ProbeManifest, TheRootManifestFirstElseTheGenerationManifestThatSortsLast) {
  test::FolderFixture f;
  auto t = f.open();
  // The * takes the successful result, and the optional inside is empty: finding no manifest is an
  // answer, not an error.
  EXPECT_EQ(*backup::engine::fetch_probe_manifest(t), std::nullopt);
  ASSERT_TRUE(t.put_object("generations/0190a1b2-0000-7000-8000-000000000009/format.json", "format"));
  ASSERT_TRUE(t.put_object("generations/0190a1b2-0000-7000-8000-000000000009/manifest.json.old", "old"));
  // Neither a format.json nor a name that merely begins with manifest.json counts as a manifest.
  EXPECT_EQ(*backup::engine::fetch_probe_manifest(t), std::nullopt);

  ASSERT_TRUE(t.put_object("generations/0190a1b2-0000-7000-8000-000000000002/manifest.json", "second"));
  ASSERT_TRUE(t.put_object("generations/0190a1b2-0000-7000-8000-00000000000a/manifest.json", "tenth"));
  ASSERT_TRUE(t.put_object("generations/0190a1b2-0000-7000-8000-000000000001/manifest.json", "first"));
  // The puts came in the order ...02, ...0a, ...01, so neither the first nor the latest one is
  // chosen. Keys compare as text, where "a" follows "2"; generation ...09 has no manifest.json and
  // takes no part.
  EXPECT_EQ(*backup::engine::fetch_probe_manifest(t), "tenth");

  ASSERT_TRUE(t.put_object("manifest.json", "root"));
  EXPECT_EQ(*backup::engine::fetch_probe_manifest(t), "root");
}

TEST(RecoveryCodeImport, OutcomesAndTheCountOfConsecutiveFailures) {
  // Nothing to test against: no manifest at all, or manifests without a declaration.
  {
    Encrypted d;
    audit::CapturingSubscriber cap;
    EXPECT_EQ(*backup::engine::import_recovery_code(d.folder, d.key, d.id()),
              RecoveryCodeImport::Indeterminate);
    test::FolderFixture plain;
    auto t = plain.open();
    ASSERT_TRUE(t.put_object("generations/0190a1b2-0000-7000-8000-000000000001/manifest.json", "{}"));
    EXPECT_EQ(*backup::engine::import_recovery_code(t, d.key, t.destination_id()),
              RecoveryCodeImport::Indeterminate);
    // An indeterminate import records nothing at all, neither imported nor rejected.
    EXPECT_EQ(cap.size(), 0u);
  }

  Encrypted d;
  d.put_sealed("generations/0190a1b2-0000-7000-8000-000000000001/manifest.json", "{\"notebook_id\": \"nb\"}");
  const SecretKey other = SecretKey::random();
  audit::CapturingSubscriber cap;
  // Takes the outcome out of the result without a check, so it serves only calls that end in an
  // outcome; the error case at the end calls import_recovery_code directly.
  const auto import = [&](const SecretKey& k) {
    return *backup::engine::import_recovery_code(d.folder, k, d.id());
  };
  EXPECT_EQ(import(other), RecoveryCodeImport::WrongDestination);
  EXPECT_EQ(import(other), RecoveryCodeImport::WrongDestination);
  // The two failures before this count 1 and 2. The success sets the count back, so the failure
  // after it is 1 again and not 3.
  EXPECT_EQ(import(d.key), RecoveryCodeImport::Imported);
  EXPECT_EQ(import(other), RecoveryCodeImport::WrongDestination);

  const std::string id = "destination_id=" + d.id();
  const std::string rejected =
      "backup_recovery_code_rejected " + id + " reason=wrong_destination consecutive_failures=";
  EXPECT_EQ(test::audit_lines(cap, "quillstow.bundle_lifecycle_failed"),
            (std::vector<std::string>{rejected + "1", rejected + "2", rejected + "1"}));
  EXPECT_EQ(test::audit_lines(cap, "quillstow.bundle_lifecycle"),
            (std::vector<std::string>{"backup_recovery_code_imported " + id}));
  // The counter is looked up by destination id alone, without the transport or a key, and agrees
  // with the last rejected event.
  EXPECT_EQ(envelope::unwrap_failures(d.id()), 1u);

  // A damaged probe rejects even the right key; a declaration the check refuses is an error.
  test::flip_byte(d.root / "generations/0190a1b2-0000-7000-8000-000000000001/manifest.json", 25);
  // The manifest's 21 bytes seal to 56, so byte 25 lies inside the object. A failed authentication
  // can't tell damage from a wrong key, and the import answers both with WrongDestination.
  EXPECT_EQ(import(d.key), RecoveryCodeImport::WrongDestination);
  // The unsupported chunk size ends the import with an error in place of an outcome, even though
  // the damaged manifest is still there.
  d.edit(".aead.chunk_bytes = 1000");
  auto refused = backup::engine::import_recovery_code(d.folder, d.key, d.id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "backup destination encryption declaration is unreadable: unsupported chunk size 1000 bytes");
}

}  // namespace
}  // namespace quillstow
