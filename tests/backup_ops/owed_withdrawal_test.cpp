// A run whose final manifest is held on its way past every attempt (the run fails and withdraws
// its generation) and whose withdrawal record is refused: the manifest lands later, and the failed
// generation is never listed. At the stand-in paired host one busy answer to the record is
// retried like every other write; at a folder that refuses the record every time, this computer
// keeps the withdrawal owed, its listings pass over the generation, and its next operation there
// (a listing) writes the record before anything else.
#include <gtest/gtest.h>

#include <set>

#include "backup/engine/generations.hpp"
#include "backup/engine/withdrawal.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "file_errors/backup_errors.hpp"
#include "forwarding_transport.hpp"
#include "host_stand_in.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// Holds the write of a generation's final manifest as a network would past the run's attempts
// (the run hears a failure; the bytes land when the test says), and refuses writes of withdrawal
// records `refusals` times (-1: every time).
class HoldingTransport final : public test::ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;

  int refusals = 0;
  std::function<void(const std::string& withdrawal_key)> on_hold;
  std::string held_key, held_bytes;

  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    if (!key.ends_with("/manifest.json"))
      return ForwardingTransport::put_object_from_file(key, source, length);
    held_key = key;
    held_bytes.clear();
    std::uint8_t buf[65536];
    for (;;) {
      auto n = source.read(buf);
      if (!n || *n == 0) break;
      held_bytes.append(reinterpret_cast<const char*>(buf), *n);
    }
    if (on_hold) on_hold(held_key.substr(0, held_key.rfind('/')) + "/withdrawn.json");
    return std::unexpected(fse::DestinationUnavailable{"deadline_exceeded"});
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    if (key.ends_with("/withdrawn.json") && refusals != 0) {
      if (refusals > 0) --refusals;
      return std::unexpected(fse::DestinationUnavailable{"host_not_a_destination"});
    }
    return ForwardingTransport::put_object(key, bytes);
  }
  // The held request arrives.
  void land() { ASSERT_TRUE(inner().put_object(held_key, held_bytes)); }
  std::string generation() const {
    const std::string folder = held_key.substr(0, held_key.rfind('/'));
    return folder.substr(folder.rfind('/') + 1);
  }
};

std::set<std::string> listed_ids(backup::BackupTransport& transport) {
  auto listing = backup::engine::list_generations(transport);
  EXPECT_TRUE(listing) << listing.error().message();
  std::set<std::string> out;
  if (listing)
    for (const auto& [id, manifest] : listing->manifests) out.insert(id.value_or("legacy"));
  return out;
}

struct OwedAtAFolder : test::RestoreFixture {};

TEST_F(OwedAtAFolder, TheNextOperationWritesTheRecordAndNothingListsTheFailedGeneration) {
  make_notebook();
  open_destination();
  std::optional<test::ComputerRecords> computer;
  computer.emplace(app);
  const std::string kept = back_up();

  HoldingTransport holding(*transport);
  holding.refusals = -1;
  nb->rows(3);
  auto failed = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), holding);
  ASSERT_FALSE(failed);
  const std::string generation = holding.generation();
  const fs::path record = dest / "generations" / generation / "withdrawn.json";
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(backup::engine::owed_generations(transport->destination_id()),
            std::vector<std::string>{generation});
  holding.land();
  ASSERT_TRUE(fs::exists(dest / "generations" / generation / "manifest.json"));

  // This computer passes over the generation while the record cannot be written.
  EXPECT_EQ(listed_ids(holding), std::set<std::string>{kept});

  // Its next operation there, a listing, writes the record first.
  auto reply = backup_dispatch::list_backup_generations(
      *s.session, handle, command_dto::DestinationRef{command_dto::destination_ref::Path{dest.string()}});
  ASSERT_TRUE(reply) << reply.error().message;
  std::set<std::string> rows;
  for (const auto& row : reply->generations) rows.insert(row.id);
  for (const auto& row : reply->other_notebooks.generations) rows.insert(row.id);
  EXPECT_EQ(rows, std::set<std::string>{kept});
  EXPECT_TRUE(fs::exists(record));
  EXPECT_FALSE(fs::exists(dest / "generations" / generation / "manifest.json"));
  EXPECT_TRUE(backup::engine::owed_generations(transport->destination_id()).empty());

  // Another computer, which never knew of the failure, does not list it either.
  computer.reset();
  computer.emplace(dir / "data-b");
  EXPECT_EQ(listed_ids(*transport), std::set<std::string>{kept});
}

TEST(OwedAtAHost, OneBusyAnswerToTheRecordIsTriedAgain) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  auto probe = test::report_available(1ull << 40);
  const test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host(cert, test::plain_host_config());
  test::SkippingTimer timer;
  auto pinned = backup::host_transport::shared_tls_config_pinned(
                    backup::host_pairing::parse_fingerprint(cert.pin_hex).value())
                    .value();
  auto t = backup::host_transport::new_transport("dest-1", host.address(), test::host_secret_bytes(), pinned,
                                                 timer);
  ASSERT_TRUE(t) << t.error().message();
  std::optional<test::ComputerRecords> computer;
  computer.emplace(dir / "data");
  test::Notebook nb(dir / "Field.quillstow");
  nb.rows(4);
  nb.blob(std::string(30000, 'w'));
  auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), **t);
  ASSERT_TRUE(first) << first.error().message();

  HoldingTransport holding(**t);
  std::string record_path;
  holding.on_hold = [&](const std::string& withdrawal_key) {
    record_path = "/backup/object/put/" + withdrawal_key;
    host.set_config(R"({"secret": ")" + test::kHostSecretHex +
                    R"(", "rules": [{"method": "POST", "path": ")" + record_path +
                    R"(", "times": 1, "answer": {"status": 503, "body": ""}}]})");
  };
  nb.rows(2);
  auto failed = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), holding);
  ASSERT_FALSE(failed);
  ASSERT_FALSE(record_path.empty());
  (*t)->run_binding()->bind_run("late");
  holding.land();

  int record_posts = 0;
  for (const auto& r : host.requests()) record_posts += r.path == record_path;
  EXPECT_EQ(record_posts, 2);
  EXPECT_TRUE(fs::exists(host.object_file("generations/" + holding.generation() + "/withdrawn.json")));
  EXPECT_TRUE(backup::engine::owed_generations((*t)->destination_id()).empty());
  computer.reset();
  computer.emplace(dir / "data-b");
  EXPECT_EQ(listed_ids(**t), std::set<std::string>{first->generation_id});
}

}  // namespace
}  // namespace quillstow
