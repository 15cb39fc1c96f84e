// Records under this system's names that something else wrote into a destination already in
// use, at a plain and at a sealed folder: a web app's "manifest.json" at the top is someone
// else's file (named among the odd objects, never a generation, never deleted, blocking no
// reclaim), and a withdrawal record beside a good generation's manifest hides that generation
// from the listing, which says so, from verify, restore and delete alike; on the sealed folder
// only a record that opens with the destination's key counts, another is named as odd and
// honoured by nothing.
#include <gtest/gtest.h>

#include "backup/engine/generations.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "protocol/backup_run_reply.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

struct PassedOver : test::RestoreFixture {
  command_dto::DestinationRef at_dest() const {
    return command_dto::DestinationRef{test::ref::Path{dest.string()}};
  }

  // Every generation row the listing shows, by id, sorted.
  static std::vector<std::string> ids_of(const command_dto::GenerationListReply& reply) {
    std::vector<std::string> ids;
    for (const auto& row : reply.generations) ids.push_back(row.id);
    for (const auto& row : reply.other_notebooks.generations) ids.push_back(row.id);
    std::ranges::sort(ids);
    return ids;
  }
  command_dto::GenerationListReply listed() {
    auto r = backup_dispatch::list_backup_generations(*s.session, handle, at_dest());
    EXPECT_TRUE(r) << test::outcome_of(r);
    return r ? *r : command_dto::GenerationListReply{};
  }
  std::string verified(const std::string& id) {
    auto r = backup_dispatch::verify_backup_generation(*s.session, {at_dest(), id});
    return r ? "ok" : test::outcome_of(r);
  }
  std::string verified_newest() {
    auto r = backup_dispatch::verify_backup(*s.session, {at_dest()});
    if (!r) return test::outcome_of(r);
    return r->unreadable.empty() ? "ok" : "ok with unreadable " + r->unreadable[0].id;
  }
  std::string restored(const std::string& id, const std::string& name) {
    return test::outcome_of(restore(request(id, name)));
  }
  std::string deleted(const std::string& id) {
    return test::outcome_of(backup_dispatch::delete_backup_generation(*s.session, {at_dest(), id}));
  }
};

TEST_F(PassedOver, AWebAppsManifestAtTheTopOfADestinationIsSomeoneElses) {
  const std::string web_manifest =
      R"({"name":"Field app","start_url":"/","display":"standalone","icons":[]})";
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed folder" : "plain folder");
    fs::remove_all(dest);
    make_notebook();
    open_destination(sealed);
    const std::string first = back_up();
    test::write_file(dest / "manifest.json", web_manifest);

    // A backup beside it runs its reclaim: the file is no generation that could hold one back.
    nb->blob("written after the web app's file arrived");
    auto second = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->reclaim_refused_stale_listing);

    const auto reply = listed();
    EXPECT_EQ(ids_of(reply), (std::vector<std::string>{first, second->generation_id}));
    EXPECT_TRUE(reply.unreadable.empty());
    EXPECT_EQ(
        reply.odd_objects,
        (std::vector<std::string>{sealed ? "'manifest.json' does not open with this destination's key; "
                                           "it is left where it is"
                                         : "'manifest.json' is not a backup's manifest; it is left where "
                                           "it is"}));
    EXPECT_EQ(verified_newest(), "ok");
    const std::string no_legacy =
        "generation_not_found: this destination holds no complete backup generation 'legacy'";
    EXPECT_EQ(verified("legacy"), no_legacy);
    EXPECT_EQ(deleted("legacy"), no_legacy);
    const std::string restore_legacy = restored("legacy", "Legacy");
    EXPECT_TRUE(restore_legacy.starts_with("generation_not_found: ")) << restore_legacy;
    // A delete of a real generation and its reclaim leave it too.
    EXPECT_EQ(deleted(first), "(succeeded)");
    EXPECT_EQ(test::read_file(dest / "manifest.json"), web_manifest);
  }
}

TEST_F(PassedOver, AWithdrawalRecordBesideAManifestHidesItsGenerationFromEveryOperationAlike) {
  const struct {
    const char* name;
    bool sealed;
    bool through_the_key;  // written sealed with the destination's key (else the bytes as they are)
    bool honoured;
  } rows[] = {
      {"a plain folder, anything under the record's name", false, false, true},
      {"a sealed folder, a record sealed with its key", true, true, true},
      {"a sealed folder, a record that does not open with its key", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dest);
    make_notebook();
    open_destination(row.sealed);
    const std::string first = back_up();
    nb->blob("second");
    const std::string second = back_up();
    const std::string record = "generations/" + second + "/withdrawn.json";
    if (row.through_the_key)
      ASSERT_TRUE(transport->put_object(record, "{\"withdrawn\":true}\n"));
    else
      test::write_file(dest / record, "{\"withdrawn\":true}\n");

    const auto reply = listed();
    EXPECT_TRUE(reply.unreadable.empty());
    const std::string json = json::encode(command_dto::generation_list_reply(), reply);
    if (row.honoured) {
      EXPECT_EQ(ids_of(reply), (std::vector<std::string>{first}));
      EXPECT_EQ(reply.withdrawn_generations,
                (std::vector<std::string>{
                    "generation '" + second + "' is not listed: beside its manifest, its folder holds '" +
                    record + "', the record that the backup run which wrote it failed"}));
      EXPECT_TRUE(reply.odd_objects.empty()) << reply.odd_objects[0];
      EXPECT_NE(json.find("\"withdrawn_generations\":["), std::string::npos) << json;
      // Verify, restore and delete by its id agree with the listing.
      const std::string not_found =
          "generation_not_found: this destination holds no complete backup generation '" + second + "'";
      EXPECT_EQ(verified(second), not_found);
      const std::string restore_second = restored(second, "Second");
      EXPECT_TRUE(restore_second.starts_with("generation_not_found: ")) << restore_second;
      EXPECT_EQ(deleted(second), not_found);
      EXPECT_TRUE(fs::exists(dest / "generations" / second / "manifest.json"));
      EXPECT_EQ(verified(first), "ok");
    } else {
      EXPECT_EQ(ids_of(reply), (std::vector<std::string>{std::min(first, second), std::max(first, second)}));
      EXPECT_TRUE(reply.withdrawn_generations.empty()) << reply.withdrawn_generations[0];
      EXPECT_EQ(json.find("withdrawn_generations"), std::string::npos) << json;
      EXPECT_EQ(reply.odd_objects,
                (std::vector<std::string>{
                    "'" + record + "' does not open with this destination's key; it is left where it is"}));
      EXPECT_EQ(verified(second), "ok");
      EXPECT_EQ(restored(second, "Second"), "(succeeded)");
      EXPECT_EQ(deleted(first), "(succeeded)");
      EXPECT_EQ(verified_newest(), "ok");
      EXPECT_TRUE(fs::exists(dest / record));
    }
    EXPECT_FALSE(fs::exists(dest / ".lease"));
  }
}

}  // namespace
}  // namespace quillstow
