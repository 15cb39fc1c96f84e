// A generation delete whose step fails once the generation's manifest is gone: the generation is
// deleted (a listing no longer has it, a second delete is told it is not there), so the answer
// is success, with `reclaim_left` saying what stays for a later reclaim and an audit line beside
// the deleted event; a step that fails before the manifest goes leaves the generation whole and
// answers the failure. The other generation restores, judged by sha256sum and the sqlite3 shell.
#include <gtest/gtest.h>

#include <functional>

#include "audit/capture.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "file_errors/backup_errors.hpp"
#include "forwarding_transport.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::filesystem::FilesystemTransport;

// Hands every call on, but fails the first call `fails` picks (by what is asked, its key or
// prefix, and whether the deleted generation's manifest is gone yet) with an unreachable
// destination.
class FailingAfter final : public test::ForwardingTransport {
 public:
  FailingAfter(backup::BackupTransport& inner, std::string manifest,
               std::function<bool(std::string_view op, std::string_view key, bool gone)> fails)
      : ForwardingTransport(inner), manifest_(std::move(manifest)), fails_(std::move(fails)) {}
  bool failed = false;

  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    if (auto e = step("get", key)) return std::unexpected(*e);
    return ForwardingTransport::get_record(key, limit);
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(
      std::string_view prefix) override {
    if (auto e = step("list", prefix)) return std::unexpected(*e);
    return ForwardingTransport::list_objects(prefix);
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    if (auto e = step("put", key)) return std::unexpected(*e);
    return ForwardingTransport::put_object(key, bytes);
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    if (auto e = step("delete", key)) return std::unexpected(*e);
    auto r = ForwardingTransport::delete_object(key);
    if (r && key == manifest_) gone_ = true;
    return r;
  }

 private:
  std::optional<FileServiceError> step(std::string_view op, std::string_view key) {
    if (failed || !fails_(op, key, gone_)) return std::nullopt;
    failed = true;
    return fse::DestinationUnavailable{"the destination did not answer"};
  }
  std::string manifest_;
  std::function<bool(std::string_view, std::string_view, bool)> fails_;
  bool gone_ = false;
};

struct DeleteAfterManifest : test::SessionWorkspace {
  test::Notebook a{dir / "A.quillstow"};
  void SetUp() override {
    a.rows(3);
    a.blob(std::string(1536, 'a'));
  }
  FilesystemTransport folder() {
    auto t = backup::filesystem::open_destination(dest);
    if (!t) throw std::runtime_error(t.error().message());
    return std::move(*t);
  }
  std::string back_up() {
    auto t = folder();
    auto r = backup_dispatch::run_backup(a.bundle.connection, a.root(), t);
    if (!r) throw std::runtime_error(r.error().message());
    return r->generation_id;
  }
};

TEST_F(DeleteAfterManifest, TheAnswerSaysWhatTheDeleteDid) {
  constexpr std::string_view kWatermark = ".quillstow-backup-reclaim.json";
  const struct {
    const char* name;
    std::function<bool(std::string_view op, std::string_view key, bool gone)> fails;
    bool deleted;
  } cases[] = {
      {"the watermark's read before the manifest goes",
       [&](std::string_view op, std::string_view key, bool gone) {
         return !gone && op == "get" && key == kWatermark;
       },
       false},
      // The watermark is read once, before the manifest goes; once it is gone it is written.
      {"the watermark's write after the manifest is gone",
       [&](std::string_view op, std::string_view key, bool gone) {
         return gone && op == "put" && key == kWatermark;
       },
       true},
      {"the reclaim's listing",
       [&](std::string_view op, std::string_view, bool gone) { return gone && op == "list"; }, true},
      {"the removal of the generation's folder",
       [&](std::string_view op, std::string_view key, bool gone) {
         return gone && op == "delete" && key.ends_with("/format.json");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    const std::string first = back_up();
    a.rows(1);
    const std::string second = back_up();
    const std::string files = test::bundle_files(a.root());
    const std::string dump = test::sorted_dump(a.root() / "notebook.db");
    const std::string manifest = "generations/" + first + "/manifest.json";

    audit::CapturingSubscriber events;
    FilesystemTransport inner = folder();
    FailingAfter failing(inner, manifest, c.fails);
    auto r = backup_dispatch::delete_opened_generation(failing, first);
    EXPECT_TRUE(failing.failed);
    EXPECT_EQ(fs::exists(dest / manifest), !c.deleted);
    std::string ops;
    for (const auto& e : events.events()) ops += e.field("op").value_or("?") + " ";
    if (c.deleted) {
      ASSERT_TRUE(r) << r.error().message;
      ASSERT_TRUE(r->reclaim_left);
      EXPECT_TRUE(r->reclaim_left->starts_with("the generation was deleted, but ")) << *r->reclaim_left;
      EXPECT_NE(r->reclaim_left->find("the destination did not answer"), std::string::npos);
      EXPECT_EQ(ops, "backup_generation_deleted backup_generation_reclaim_left ");
      // Asked again, the generation is not there.
      FilesystemTransport again = folder();
      auto second_try = backup_dispatch::delete_opened_generation(again, first);
      ASSERT_FALSE(second_try);
      EXPECT_EQ(second_try.error().step, BackupStep::GenerationNotFound) << second_try.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find("the destination did not answer"), std::string::npos)
          << r.error().message;
      EXPECT_EQ(ops, "backup_generation_delete_failed ");
    }
    // The other generation restores whole.
    const fs::path parent = dir / "out" / c.name;
    fs::create_directories(parent);
    FilesystemTransport reading = folder();
    command_dto::RestoreRequest request{
        command_dto::DestinationRef{command_dto::destination_ref::Path{dest.string()}}, second,
        parent.string(), "Back"};
    auto restored = backup_dispatch::restore_opened(reading, request, second, parent, "Back");
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(test::bundle_files(parent / "Back.quillstow"), files);
    EXPECT_EQ(test::sorted_dump(parent / "Back.quillstow/notebook.db"), dump);
  }
}

}  // namespace
}  // namespace quillstow
