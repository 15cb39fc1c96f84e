// Objects whose names carry their digest (blobs, attachments, snapshots) are written once, and
// bytes that are not the ones their name promises never become visible under it, nor stay
// there once a run sends them again: a table of cases (a flipped bit in a notebook file, a file
// changed while it is sent, a damaged object at the destination), each run on a folder, a
// sealed folder, the object-store stand-in and the paired-host stand-in. After each,
// Python's hashlib judges every digest-named object of a plain destination against its name,
// the auditor judges every generation, and every generation that answered ok is restored and
// compared with the notebook as it was (sha256sum of every file, the sqlite3 shell's dump).
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <memory>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/layout.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "destination_kinds.hpp"
#include "file_errors/backup_errors.hpp"
#include "forwarding_transport.hpp"
#include "host_stand_in.hpp"
#include "object_store_fixture.hpp"
#include "paired_host.hpp"
#include "protocol/backup_run_reply.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::BackupTransport;
using backup::ContentWrite;
using backup::ObjectMeta;
using Acknowledged = test::AcknowledgedGeneration;
using test::blob_path;
using test::bundle_files;
using test::Kind;
using test::kind_name;
using test::noise;
using test::shell_quote;
using test::sorted_dump;

// Owns a transport and hands every call to it; before the first content-named write of an
// object larger than `threshold` it runs `change` once (a program writing the file in place
// while the run sends it). It sits below the encrypting view, so sizes there are sealed sizes.
class ChangeWhileSent final : public test::ForwardingTransport {
 public:
  explicit ChangeWhileSent(std::unique_ptr<BackupTransport> inner) : ForwardingTransport(std::move(inner)) {}
  std::uint64_t threshold = 0;
  std::function<void()> change;
  int fired = 0;
  int content_present = 0;

  std::expected<ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    if (change && length > threshold) {
      std::exchange(change, nullptr)();
      ++fired;
    }
    auto r = ForwardingTransport::put_content_object(key, source, length, check);
    if (r && *r == ContentWrite::Present) ++content_present;
    return r;
  }
};

// Turns one bit of a file in place, as a bad sector or a program writing into it would.
void flip_bit(const fs::path& file, std::uint64_t at) {
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  test::flip_byte(file, at, 0x10);
}

// Every object of a plain destination folder whose name carries a digest, judged by hashlib:
// the names of those whose bytes have another digest.
std::string misnamed_objects(const fs::path& root) {
  const char* script = R"py(
import hashlib, os, re, sys
root = sys.argv[1]
pattern = re.compile(r"blobs/sha256/../../([0-9a-f]{64})\.bin|snapshots/([0-9a-f]{64})\.db|(?:attachments|\.settings)/.+\.([0-9a-f]{64})")
bad = []
for d, _, names in os.walk(root):
    for n in names:
        p = os.path.join(d, n)
        m = pattern.fullmatch(os.path.relpath(p, root))
        if m:
            want = next(g for g in m.groups() if g)
            if hashlib.sha256(open(p, "rb").read()).hexdigest() != want:
                bad.append(os.path.relpath(p, root))
print(" ".join(sorted(bad)))
)py";
  return test::run("/usr/bin/python3 -c " + shell_quote(script) + " " + shell_quote(root.string()) + " 2>&1")
      .out;
}

// Every file of a plain destination folder with its digest.
std::string folder_sums(const fs::path& root) {
  return test::run("cd " + shell_quote(root.string()) +
                   " && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum")
      .out;
}

class ContentObjectWrite : public test::S3rverSuite, public ::testing::WithParamInterface<Kind> {
 protected:
  // A bucket of its own for each case that runs on the store.
  static constexpr int kCases = 7;
  static void SetUpTestSuite() {
    std::string buckets;
    for (int i = 0; i < kCases; ++i) buckets += "case-" + std::to_string(i) + " ";
    start(buckets);
  }

  void SetUp() override {
    switch (GetParam()) {
      case Kind::Folder:
      case Kind::SealedFolder: {
        auto folder = backup::filesystem::open_destination(dir_ / "dest");
        ASSERT_TRUE(folder);
        plain_root_ = dir_ / "dest";
        hook_owner(std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)));
        break;
      }
      case Kind::ObjectStore: {
        if (!s3_) GTEST_SKIP() << test::kS3rverMissing;
        static int next_bucket = 0;
        ASSERT_LT(next_bucket, kCases);
        bucket_ = "case-" + std::to_string(next_bucket++);
        auto t = test::stand_in_transport(s3_->cert, s3_->server.port(), bucket_, records::Addressing::Path);
        ASSERT_TRUE(t);
        hook_owner(std::move(t));
        break;
      }
      case Kind::Host: {
        cert_.emplace(test::make_host_cert(dir_.path(), "host"));
        host_.emplace(*cert_, test::plain_host_config());
        auto t = test::stand_in_host_transport(*cert_, *host_);
        ASSERT_TRUE(t);
        plain_root_ = host_->store() / "objects";
        hook_owner(std::move(t));
        break;
      }
    }
  }

  void hook_owner(std::unique_ptr<BackupTransport> inner) {
    auto hook = std::make_unique<ChangeWhileSent>(std::move(inner));
    hook_ = hook.get();
    if (GetParam() != Kind::SealedFolder) {
      transport_ = std::move(hook);
      return;
    }
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    key_hex_ = to_hex(key.data(), 32);
    auto sealed = backup::engine::establish_encryption(
        std::move(hook), as_bytes(std::string_view("sealed pass")), key, {19456, 2, 1});
    ASSERT_TRUE(sealed) << sealed.error().message();
    transport_ = std::move(*sealed);
  }

  test::Notebook& notebook(const std::string& name) {
    notebooks_.push_back(std::make_unique<test::Notebook>(dir_ / (name + ".quillstow")));
    notebooks_.back()->rows(3);
    return *notebooks_.back();
  }

  // A run that must answer ok (its outcome kept in `last_`); what it must restore to is the
  // notebook as it is now, or `files`.
  void back_up_ok(test::Notebook& nb, std::optional<std::string> files = std::nullopt) {
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *transport_);
    ASSERT_TRUE(r) << r.error().message();
    last_ = *r;
    acknowledged_.push_back(
        {r->generation_id, files ? *files : bundle_files(nb.root()), sorted_dump(nb.root() / "notebook.db")});
  }

  // A run that must fail: its message, with the plain destination's files unchanged but for new
  // objects and the side records a run keeps.
  std::string back_up_failing(test::Notebook& nb) {
    const std::string before = plain_root_.empty() ? "" : folder_sums(plain_root_);
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *transport_);
    EXPECT_FALSE(r);
    if (r) return "(succeeded)";
    if (!plain_root_.empty()) {
      const std::string after = folder_sums(plain_root_);
      std::istringstream lines(before);
      for (std::string line; std::getline(lines, line);) {
        if (line.find(".quillstow-backup-") != std::string::npos || line.ends_with("/.lease")) continue;
        EXPECT_NE(after.find(line), std::string::npos) << "changed or removed: " << line;
      }
    }
    return r.error().message();
  }

  void judge() {
    if (!plain_root_.empty() && GetParam() != Kind::SealedFolder) {
      EXPECT_EQ(misnamed_objects(plain_root_), "\n");
    }
    test::CommandResult verdict;
    if (GetParam() == Kind::ObjectStore) {
      const std::string port = std::to_string(s3_->server.port());
      verdict = test::run(
          "/usr/bin/python3 " + shell_quote((test::source_dir() / "tests/support/backup_audit.py").string()) +
          " --endpoint https://s3.store.test:" + port + " --bucket " + bucket_ + " --cacert " +
          shell_quote(s3_->cert.cert.string()) + " --resolve s3.store.test:" + port + ":127.0.0.1 2>&1");
    } else {
      verdict = test::audit(plain_root_, false, key_hex_);
    }
    EXPECT_EQ(verdict.exit_code, 0) << verdict.out;
    for (const Acknowledged& g : acknowledged_) {
      const fs::path parent = dir_ / "out" / g.generation_id;
      fs::create_directories(parent);
      command_dto::RestoreRequest request{
          command_dto::DestinationRef{command_dto::destination_ref::Registered{"x"}}, g.generation_id,
          parent.string(), "Back"};
      auto r = backup_dispatch::restore_opened(*transport_, request, g.generation_id, parent, "Back");
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(bundle_files(parent / "Back.quillstow"), g.files) << g.generation_id;
      EXPECT_EQ(sorted_dump(parent / "Back.quillstow/notebook.db"), g.dump) << g.generation_id;
    }
  }

  test::TempDir dir_;
  test::ScratchTmpdir tmp_;
  fs::path plain_root_;
  std::string key_hex_;
  std::string bucket_;
  std::optional<test::HostCert> cert_;
  std::optional<test::StandInHost> host_;
  std::unique_ptr<BackupTransport> transport_;
  ChangeWhileSent* hook_ = nullptr;
  std::vector<std::unique_ptr<test::Notebook>> notebooks_;
  std::vector<Acknowledged> acknowledged_;
  backup_dispatch::BackupRunOutcome last_;
};

// Above the largest snapshot of these notebooks, below every file the cases change.
constexpr std::uint64_t kChangedAbove = std::uint64_t{1} << 20;
constexpr std::size_t kBlobBytes = std::size_t{3} << 19;                 // 1.5 MiB
constexpr std::size_t kAttachmentBytes = (std::size_t{4} << 20) + 4097;  // takes the hash-then-stream path

// A blob stored by one notebook, then damaged on disk (one flipped bit) in it, then backed up
// after another notebook's backup: the stored object keeps its bytes, the run answers ok with
// the object's record, and every generation restores.
TEST_P(ContentObjectWrite, AFlippedBitInAStoredBlobChangesNothingStored) {
  test::Notebook& nb = notebook("Field");
  const std::string blob = nb.blob(noise(kBlobBytes, 1));
  back_up_ok(nb);
  test::Notebook& other = notebook("Other");
  other.blob("the other notebook's blob");
  back_up_ok(other);
  const std::string sound = bundle_files(nb.root());
  flip_bit(nb.root() / blob_path(blob), 1000);
  back_up_ok(nb, sound);
  judge();
}

// A new blob whose bytes are not those its name carries fails the run with a text that names it
// and sends the person to the health check; no object appears under its name.
TEST_P(ContentObjectWrite, AFlippedBitInANewBlobFailsTheRunAndStoresNothing) {
  test::Notebook& nb = notebook("Field");
  nb.blob("an early blob");
  back_up_ok(nb);
  test::Notebook& other = notebook("Other");
  back_up_ok(other);
  const std::string blob = nb.blob(noise(kBlobBytes, 2));
  flip_bit(nb.root() / blob_path(blob), kBlobBytes - 1);
  const std::string message = back_up_failing(nb);
  EXPECT_NE(message.find(blob_path(blob)), std::string::npos) << message;
  EXPECT_NE(message.find("run the notebook's health check"), std::string::npos) << message;
  if (!plain_root_.empty() && GetParam() != Kind::SealedFolder) {
    EXPECT_FALSE(fs::exists(plain_root_ / blob_path(blob)));
  }
  judge();
}

// An attachment reverted to an older version, overwritten in place while a later run sends it:
// the object the older generation holds keeps its bytes.
TEST_P(ContentObjectWrite, ARevertedAttachmentChangedWhileSentKeepsTheOlderGeneration) {
  test::Notebook& nb = notebook("Field");
  const std::string v1 = noise(kAttachmentBytes, 3);
  nb.file("attachments/files/report.pdf", v1);
  back_up_ok(nb);
  nb.file("attachments/files/report.pdf", noise(kAttachmentBytes, 4));
  back_up_ok(nb);
  nb.file("attachments/files/report.pdf", v1);
  const std::string reverted = bundle_files(nb.root());
  hook_->threshold = kChangedAbove;
  hook_->change = [&] { flip_bit(nb.root() / "attachments/files/report.pdf", kAttachmentBytes / 2); };
  // The stored object reads back sound and is kept, so the run records the bytes it hashed.
  back_up_ok(nb, reverted);
  EXPECT_EQ(hook_->fired, 1);
  EXPECT_GE(hook_->content_present, 1);
  judge();
}

// A large attachment changed while it is sent for the first time fails the run as before, and
// leaves nothing under the name its first reading gave it.
TEST_P(ContentObjectWrite, ANewAttachmentChangedWhileSentFailsAndStoresNothing) {
  test::Notebook& nb = notebook("Field");
  back_up_ok(nb);
  const std::string v1 = noise(kAttachmentBytes, 5);
  nb.file("attachments/files/scan.pdf", v1);
  hook_->threshold = kChangedAbove;
  hook_->change = [&] { flip_bit(nb.root() / "attachments/files/scan.pdf", kAttachmentBytes - 10); };
  const std::string message = back_up_failing(nb);
  EXPECT_EQ(hook_->fired, 1);
  EXPECT_NE(message.find("a file changed while it was being backed up: attachments/files/scan.pdf"),
            std::string::npos)
      << message;
  if (!plain_root_.empty() && GetParam() != Kind::SealedFolder) {
    EXPECT_FALSE(fs::exists(plain_root_ / ("attachments/files/scan.pdf." + sha256_hex(v1))));
  }
  judge();
}

// A blob another notebook stored already, sent again by a notebook whose copy changes while it
// goes: the stored object is kept and counted, the older generation restores.
TEST_P(ContentObjectWrite, ABlobSentAgainAndChangedWhileSentKeepsTheStoredObject) {
  const std::string shared = noise(kBlobBytes, 6);
  test::Notebook& first = notebook("First");
  first.blob(shared);
  back_up_ok(first);
  test::Notebook& between = notebook("Between");
  back_up_ok(between);
  test::Notebook& again = notebook("Again");
  again.blob(shared);
  const std::string sound = bundle_files(again.root());
  hook_->threshold = kChangedAbove;
  hook_->change = [&] { flip_bit(again.root() / blob_path(shared), kBlobBytes / 3); };
  back_up_ok(again, sound);
  EXPECT_EQ(hook_->fired, 1);
  EXPECT_GE(hook_->content_present, 1);
  judge();
}

// A new blob changed while it is sent: its bytes no longer have the digest its name carries,
// so the run fails and nothing is stored under that name.
TEST_P(ContentObjectWrite, ANewBlobChangedWhileSentFailsAndStoresNothing) {
  test::Notebook& nb = notebook("Field");
  back_up_ok(nb);
  const std::string blob = nb.blob(noise(kBlobBytes, 7));
  hook_->threshold = kChangedAbove;
  hook_->change = [&] { flip_bit(nb.root() / blob_path(blob), kBlobBytes / 2); };
  const std::string message = back_up_failing(nb);
  EXPECT_EQ(hook_->fired, 1);
  EXPECT_NE(message.find(blob_path(blob)), std::string::npos) << message;
  if (!plain_root_.empty() && GetParam() != Kind::SealedFolder) {
    EXPECT_FALSE(fs::exists(plain_root_ / blob_path(blob)));
  }
  judge();
}

// One byte of a stored content object turned without a change of size (a bad sector, a stick
// pulled mid-write), then a run that sends its file again: the run reads the object back,
// replaces it with checked bytes and counts it in its reply, and every generation restores. A
// table of the objects a run sends again: a blob that a second notebook holds too (its first
// run has no earlier generation to reuse it from), and the snapshot of a database that did not
// change since its notebook's last run.
TEST_P(ContentObjectWrite, ADamagedObjectSentAgainIsReplacedAndCounted) {
  test::Notebook& nb = notebook("Field");
  const std::string blob = nb.blob(noise(kBlobBytes, 8));
  back_up_ok(nb);
  const GenerationId first{acknowledged_.back().generation_id};
  const NamingContext naming = backup::engine::naming_of(*transport_);
  struct Case {
    const char* what;
    std::function<std::string()> stored_name;
    std::function<test::Notebook&()> sender;
  };
  const Case cases[] = {
      {"a blob",
       [&] { return *destination::generation_file_key(first, blob_path(blob), sha256_hex(blob), naming); },
       [&]() -> test::Notebook& {
         test::Notebook& again = notebook("Again");
         again.blob(blob);
         return again;
       }},
      {"the snapshot",
       [&] {
         auto manifest = backup::engine::require_generation_manifest(*transport_, first);
         return *destination::snapshot_key(first, manifest->snapshot.sha256, naming);
       },
       [&]() -> test::Notebook& { return nb; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Below the encrypting view: a sealed object's own bytes.
      auto scope = backup::engine::RunScope::bind(*transport_, "damage");
      const std::string name = c.stored_name();
      auto stored = hook_->get_object(name);
      ASSERT_TRUE(stored) << stored.error().message();
      (*stored)[stored->size() / 2] ^= 0x10;
      ASSERT_TRUE(hook_->put_object(name, *stored));
    }
    back_up_ok(c.sender());
    EXPECT_EQ(last_.objects_replaced, 1u);
    const std::string reply =
        json::encode(command_dto::backup_run_reply(),
                     backup_dispatch::backup_run_dto(last_, GetParam() == Kind::SealedFolder));
    EXPECT_NE(reply.find(R"("objects_replaced":1)"), std::string::npos) << reply;
  }
  judge();
}

INSTANTIATE_TEST_SUITE_P(Destinations, ContentObjectWrite,
                         ::testing::Values(Kind::Folder, Kind::SealedFolder, Kind::ObjectStore, Kind::Host),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
}  // namespace quillstow
