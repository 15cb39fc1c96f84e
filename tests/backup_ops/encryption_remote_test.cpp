// The life of an encrypted saved destination, against s3rver over HTTPS on 127.0.0.1 and the
// stand-in paired host: state, begin, confirm, state, a backup, both rotations and the code
// check, with the declaration fetched from the destination and opened by PyNaCl after every
// step, each backup verified and the auditor's view of the stored objects; and begin refusing
// the saved secret access key of an object store.
#include <gtest/gtest.h>

#include "backup/recovery/recovery_code.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "base/sha256.hpp"
#include "dispatch/active_notebook.hpp"
#include "key_judge.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"
#include "registry_rows.hpp"
#include "scripted_stores.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
namespace ed = encryption_dispatch;
using command_dto::DestinationRef;
using command_dto::SecretText;
namespace ref = command_dto::destination_ref;

// Flattens a result into one text, so that a single comparison checks the step and its message
// together and a failed assertion prints the reason. The value of a success is dropped and reads
// as "ok".
template <class T>
std::string step_outcome(const std::expected<T, BackupCommandError>& r) {
  return r ? "ok" : std::string(backup_step_word(r.error().step)) + ": " + r.error().message;
}

using test::S;

// What a saved destination's life needs: a session, a notebook, and where to put the
// declaration fetched for the judge.
struct Life {
  // The session and the handle are borrowed from the fixture, which has to outlive this object;
  // the tests build it as a temporary that lasts for the one statement that calls run.
  BackupSession& session;
  NotebookHandle& handle;
  fs::path app;
  fs::path scratch;
  ManualClock clock{TimePoint(std::chrono::seconds(1'760'000'000))};

  // The clock moves on before each backup, so the first one of a life is asked for at
  // 1'760'000'002 and the second at 1'760'000'004, and the two do not share a time.
  std::string backup(const command_dto::DestinationRef& where) {
    clock.advance(std::chrono::seconds(2));
    return step_outcome(
        backup_dispatch::back_up_now(session, handle, app, command_dto::BackupRequest{where}, clock));
  }
  // The data key PyNaCl unwraps from the stored declaration with `passphrase`, or "fail".
  std::string unwrap(const command_dto::DestinationRef& where, std::string_view passphrase) {
    // The destination is opened afresh for every look at the declaration. As gtest's ASSERT macros
    // need a void function, each failure here is recorded by an EXPECT and followed by a return of
    // a word that equals neither a key nor "fail", so the caller's comparison fails as well.
    auto target = destination_dispatch::open_destination_for_encryption(session, where, "encryption_state");
    EXPECT_TRUE(target);
    if (!target) return "unopened";
    auto bytes = target->transport().get_object(".quillstow-backup-encryption.json");
    EXPECT_TRUE(bytes);
    if (!bytes) return "unread";
    const fs::path file = scratch / "declaration.json";
    test::write_file(file, *bytes);
    return test::python_unwrap(file, passphrase);
  }

  // The steps build on one another: the code that begin hands out is needed by confirm, by the
  // rotation with a code and by the final check. An ASSERT leaves this method and not the calling
  // test, which is enough because both tests end with this call.
  void run(const command_dto::DestinationRef& where) {
    EXPECT_EQ(*ed::backup_encryption_state(session, where),
              (command_dto::EncryptionStateDto{false, true, std::nullopt}));
    auto code = ed::begin_backup_encryption(session, where, S("first secret"));
    ASSERT_TRUE(code) << step_outcome(code);
    ASSERT_EQ(step_outcome(ed::confirm_backup_encryption(session, where, S(*code), S("first secret"))), "ok");
    // The expected key is taken from the recovery code and not from the declaration. The unwraps
    // below all compare with it, which shows that a change of passphrase wraps the same data key
    // anew and does not replace it.
    const std::string key = test::key_hex(*recovery::parse_code(*code));
    EXPECT_EQ(
        *ed::backup_encryption_state(session, where),
        (command_dto::EncryptionStateDto{true, false, command_dto::EnableBlockedReason::AlreadyEncrypted}));
    EXPECT_EQ(unwrap(where, "first secret"), key);
    ASSERT_EQ(backup(where), "ok");

    auto rotated = ed::rotate_backup_passphrase(session, where, S("first secret"), S("second secret"));
    ASSERT_TRUE(rotated) << step_outcome(rotated);
    EXPECT_TRUE(rotated->remembered);
    EXPECT_EQ(unwrap(where, "second secret"), key);
    EXPECT_EQ(unwrap(where, "first secret"), "fail");
    // The request carries no passphrase, so this backup has to find the new one by itself after
    // the rotation; the remembered flag checked above goes with that.
    EXPECT_EQ(backup(where), "ok");

    // This rotation is given no current passphrase: the code from begin stands in for it, and the
    // source in the reply says so.
    auto by_code = ed::rotate_backup_passphrase_with_code(session, where, S(*code), S("third secret"));
    ASSERT_TRUE(by_code) << step_outcome(by_code);
    EXPECT_EQ(by_code->source, command_dto::KeySource::RecoveryCode);
    EXPECT_EQ(unwrap(where, "third secret"), key);
    EXPECT_EQ(unwrap(where, "second secret"), "fail");

    auto checked = ed::check_backup_recovery_code(session, where, S(*code));
    ASSERT_TRUE(checked) << step_outcome(checked);
    EXPECT_EQ(checked->result, command_dto::CodeCheckResult::Matches);
    // Verified last, with the third passphrase in force, on a destination whose two backups were
    // made under the first and the second.
    auto listed = backup_dispatch::verify_backup(session, command_dto::BackupRequest{where});
    EXPECT_TRUE(listed) << step_outcome(listed);
  }
};

void open_notebook(NotebookHandle& handle, const fs::path& where) {
  test::Notebook nb(where);
  nb.rows(3);
  nb.blob("a remote blob");
  nb.file(".settings/settings.json", "{}");
  // The notebook is filled before this line because the move takes the bundle out of nb. The lock
  // is a temporary that ends with the statement, so later calls can take the handle.
  handle.lock_active().slot().emplace(std::move(nb.bundle));
}

class EncryptedStore : public test::S3rverSuite {
 protected:
  // The two names are the buckets that the tests below save. The server is shared by the suite,
  // and a bucket for each test keeps the declaration of one life out of the other's way.
  static void SetUpTestSuite() { start("life refusal"); }
  // The session's object-store clients trust the stand-in's certificate and reach its names.
  static BackupSessionOptions through_stand_in() {
    BackupSessionOptions options;
    // This runs from the initializer of `s`, while the fixture is still being constructed; with
    // s3_ null the options stay at their defaults.
    if (s3_) options.http_agent = {s3_->cert.cert.string(), {std::string(test::kStoreDomain)}};
    return options;
  }
  // A saved row for `bucket` with its credential in the scripted store.
  std::string save(const std::string& bucket) {
    const std::string id =
        test::add_registry_row(app, bucket, test::stand_in_address(bucket, s3_->server.port()));
    // The credential is filed under the id the registry gave the row, which links the two. The
    // second text is the secret that the refusal test below offers as a passphrase.
    s.credentials->object_stores[id] = {"S3RVER", "S3RVER"};
    return id;
  }
  // The order of the members matters: app is built from here, and the session from app.
  test::TempDir here;
  test::ScratchTmpdir tmp;
  fs::path app = here / "data";
  test::ScriptedSession s{app, {}, through_stand_in()};
  NotebookHandle handle;
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
};

TEST_F(EncryptedStore, TheWholeLifeOverHttps) {
  open_notebook(handle, here / "Remote.quillstow");
  Life{*s.session, handle, app, here.path()}.run(command_dto::DestinationRef{ref::Registered{save("life")}});
}

TEST_F(EncryptedStore, BeginRefusesTheSavedSecretAccessKey) {
  const command_dto::DestinationRef where{ref::Registered{save("refusal")}};
  // The passphrase equals the secret stored by save, so begin stops with the step and the whole
  // message compared here.
  EXPECT_EQ(step_outcome(ed::begin_backup_encryption(*s.session, where, S("S3RVER"))),
            "passphrase_is_access_key: that is this destination's saved secret access key. The passphrase "
            "must be a "
            "different secret: the access key opens the BUCKET, and the passphrase opens the CONTENTS. "
            "Coupling them "
            "means rotating your access key would not change your passphrase");
  // The trailing space is enough to make the passphrase different, so nothing is trimmed before
  // the comparison. That this begin succeeds also shows that the refused one left nothing in its
  // way.
  EXPECT_EQ(step_outcome(ed::begin_backup_encryption(*s.session, where, S("S3RVER "))),
            "ok");  // one byte longer
}

const std::string kSecret = "0123456789abcdef0123456789abcdef";  // signs every request to the host

using test::hex_of;

struct EncryptedHost : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
  fs::path app = dir / "data";
  // The certificate and the configuration are declared before the host because its initializer
  // reads both. With an empty list of rules the host gives its ordinary answers.
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  std::string plain_config = R"({"secret": ")" + hex_of(kSecret) + R"(", "rules": []})";
  test::StandInHost host{cert, plain_config};
  test::ScriptedSession s{app};
  NotebookHandle handle;
  command_dto::DestinationRef where;

  // The row is written straight to the registry, with the host's address and the pin of its
  // certificate, and the secret is filed under the same id. A fatal failure here keeps gtest from
  // running the test body, so `where` is set whenever a body runs.
  void SetUp() override {
    std::vector<RegistryEntry> rows;
    auto id =
        registry::add_entry(rows, "host", StoredAddress{StoredAddress::Host{host.address(), cert.pin_hex}});
    ASSERT_TRUE(id);
    ASSERT_TRUE(registry::write(app, rows));
    s.credentials->hosts[*id] = kSecret;
    where = command_dto::DestinationRef{ref::Registered{*id}};
  }
};

TEST_F(EncryptedHost, TheWholeLifeOverThePairedHost) {
  open_notebook(handle, dir / "Hosted.quillstow");
  Life{*s.session, handle, app, dir.path()}.run(where);
}

TEST_F(EncryptedHost, ARotationWhoseDeclarationIsReplacedBeforeItsReadBackFailsAndRemembersNothing) {
  auto code = ed::begin_backup_encryption(*s.session, where, S("old secret"));
  ASSERT_TRUE(code) << step_outcome(code);
  ASSERT_EQ(step_outcome(ed::confirm_backup_encryption(*s.session, where, S(*code), S("old secret"))), "ok");
  // Taken from the host's own file after confirm, these bytes are the declaration wrapped with the
  // old passphrase. Served again after the rewrap, they differ from what the rotation has just
  // written.
  const std::string old_bytes = test::read_file(host.object_file(".quillstow-backup-encryption.json"));
  ASSERT_FALSE(old_bytes.empty());
  // The third read of the declaration (the rotation's read, the rewrap's read, its read-back)
  // answers what another writer put there meanwhile.
  host.set_config(
      R"({"secret": ")" + hex_of(kSecret) +
      R"(", "rules": [{"method": "GET", "path": "/backup/object/get/.quillstow-backup-encryption.json",
                     "after": 2, "times": 1, "answer": {"status": 200, "body_hex": ")" +
      hex_of(old_bytes) + R"("}}]})");
  // A copy of the remembered passphrases as begin and confirm left them. The failed rotation must
  // leave the store equal to it, so the new passphrase may not be remembered before the read-back
  // has agreed.
  const auto keys_before = s.keys->items;
  EXPECT_EQ(
      step_outcome(ed::rotate_backup_passphrase(*s.session, where, S("old secret"), S("new secret"))),
      "encryption_state_mismatch: backup destination encryption declaration is unreadable: the declaration "
      "changed underneath this rotation; another passphrase change reached this destination first");
  EXPECT_EQ(s.keys->items, keys_before);
  host.set_config(plain_config);
}

}  // namespace
}  // namespace quillstow
