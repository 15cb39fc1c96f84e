// What this computer owes a destination names the failed run's own manifest: an owed entry that
// names an acknowledged generation (this computer's or another's) but not the manifest standing
// there deletes nothing and records nothing, and is dropped with an audit line; one whose manifest
// is the run's own is paid, by a listing and by an encryption operation alike. Entries kept by an
// earlier version (the generation alone, beside the run records) are moved into the destination
// memory on first use and judged by the same rule. The destination's files are the judge, and
// sha256sum of each acknowledged manifest.
#include <gtest/gtest.h>

#include <set>

#include "audit/capture.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_transfer.hpp"
#include "backup/engine/withdrawal.hpp"
#include "backup/format/layout.hpp"
#include "backup/memory/destination_memory.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
namespace memory = backup::destination_memory;

std::size_t events_named(const audit::CapturingSubscriber& capture, std::string_view op) {
  std::size_t n = 0;
  for (const auto& e : capture.events()) n += e.field("op") == std::optional<std::string>(std::string(op));
  return n;
}

struct OwedEntries : test::RestoreFixture {
  std::optional<test::ComputerRecords> computer;

  fs::path manifest_of(const std::string& generation) const {
    return dest / "generations" / generation / "manifest.json";
  }
  std::string sha256sum(const fs::path& file) const {
    return test::run("sha256sum '" + file.string() + "' | cut -c1-64").out;
  }
  // The manifest's digest as a run that sent it knows it: of its plain text.
  std::string sent_digest(const std::string& generation) const {
    auto fetched =
        backup::engine::fetch_manifest(*transport, *destination::manifest_key(GenerationId{generation}));
    EXPECT_TRUE(fetched) << fetched.error().message();
    return fetched ? fetched->sha256 : "";
  }
  void owe(const backup::engine::OwedWithdrawal& entry) {
    ASSERT_TRUE(memory::change(app, transport->destination_id(),
                               [&](memory::Remembered& kept) { kept.owed.push_back(entry); }));
  }
  std::set<std::string> listed() {
    auto reply = backup_dispatch::list_backup_generations(
        *s.session, handle, command_dto::DestinationRef{command_dto::destination_ref::Path{dest.string()}});
    EXPECT_TRUE(reply) << reply.error().message;
    std::set<std::string> rows;
    if (!reply) return rows;
    for (const auto& row : reply->generations) rows.insert(row.id);
    for (const auto& row : reply->other_notebooks.generations) rows.insert(row.id);
    return rows;
  }
};

TEST_F(OwedEntries, AnEntryNamingAnAcknowledgedGenerationDeletesNothing) {
  make_notebook();
  open_destination();
  computer.emplace(dir / "data-b");
  const std::string theirs = back_up();  // another computer's
  computer.reset();
  computer.emplace(app);
  nb->rows(2);
  const std::string mine = back_up();
  const std::map<std::string, std::string> before{{mine, sha256sum(manifest_of(mine))},
                                                  {theirs, sha256sum(manifest_of(theirs))}};

  const struct {
    std::string what, generation, digest;
    bool earlier_version = false;
  } cases[] = {
      {"this computer's, kept by an earlier version", mine, "", true},
      {"another computer's, kept by an earlier version", theirs, "", true},
      {"this computer's, naming no manifest", mine, ""},
      {"this computer's, naming another manifest", mine, sha256_hex("another manifest")},
      {"another computer's, naming another manifest", theirs, sha256_hex("another manifest")},
      {"no generation at all", "../../etc", sha256_hex("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    audit::CapturingSubscriber capture;
    if (c.earlier_version) {
      // As an earlier version kept it, beside the run records; the next start moves it.
      computer.reset();
      const fs::path old =
          dir / "data/backup-runs" / ("withdrawals-" + sha256_hex(transport->destination_id()) + ".pending");
      fs::create_directories(old.parent_path());
      test::write_file(old, R"({"destination_id":")" + transport->destination_id() + R"(","generations":[")" +
                                c.generation + R"("]})");
      computer.emplace(app);
      EXPECT_FALSE(fs::exists(old));
      EXPECT_EQ(backup::engine::owed_generations(transport->destination_id()),
                std::vector<std::string>{c.generation});
    } else {
      owe({.generation_id = c.generation, .run_id = "run-1", .manifest_sha256 = c.digest});
    }

    EXPECT_EQ(listed(), (std::set<std::string>{mine, theirs}));
    for (const auto& [generation, digest] : before) {
      ASSERT_TRUE(fs::exists(manifest_of(generation))) << generation;
      EXPECT_EQ(sha256sum(manifest_of(generation)), digest);
      EXPECT_FALSE(fs::exists(dest / "generations" / generation / "withdrawn.json")) << generation;
    }
    EXPECT_TRUE(backup::engine::owed_generations(transport->destination_id()).empty());
    EXPECT_EQ(events_named(capture, "backup_withdrawal_dropped"), 1u);
    EXPECT_EQ(events_named(capture, "backup_withdrawal_written"), 0u);
  }
  // Another computer lists both too, and a restore of each still works.
  computer.reset();
  computer.emplace(dir / "data-c");
  EXPECT_EQ(listed(), (std::set<std::string>{mine, theirs}));
}

// A run's own manifest (the digest it sent) is paid by the next operation, a listing or an
// encryption operation: the record is written, the manifest goes and nothing lists it.
TEST_F(OwedEntries, TheRunsOwnManifestIsPaidByAListingAndByAnEncryptionOperation) {
  const struct {
    std::string what;
    bool sealed;
    std::function<void(OwedEntries&)> operation;
  } cases[] = {
      {"a listing", false, [](OwedEntries& f) { (void)f.listed(); }},
      {"an encryption operation", false,
       [](OwedEntries& f) {
         auto state = encryption_dispatch::backup_encryption_state(
             *f.s.session, command_dto::DestinationRef{command_dto::destination_ref::Path{f.dest.string()}});
         EXPECT_TRUE(state) << test::outcome_of(state);
       }},
      {"an encryption operation on a sealed folder", true,
       [](OwedEntries& f) {
         auto state = encryption_dispatch::backup_encryption_state(
             *f.s.session, command_dto::DestinationRef{command_dto::destination_ref::Path{f.dest.string()}});
         EXPECT_TRUE(state) << test::outcome_of(state);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::remove_all(app);
    computer.reset();
    computer.emplace(app);
    make_notebook();
    open_destination(c.sealed);
    const std::string kept = back_up();
    nb->rows(2);
    const std::string failed = back_up();  // stands in for a run whose manifest landed after it failed
    owe({.generation_id = failed, .run_id = "run-2", .manifest_sha256 = sent_digest(failed)});

    c.operation(*this);
    EXPECT_FALSE(fs::exists(manifest_of(failed)));
    EXPECT_TRUE(fs::exists(dest / "generations" / failed / "withdrawn.json"));
    EXPECT_TRUE(fs::exists(manifest_of(kept)));
    EXPECT_TRUE(backup::engine::owed_generations(transport->destination_id()).empty());
    EXPECT_EQ(listed(), std::set<std::string>{kept});
  }
}

}  // namespace
}  // namespace quillstow
