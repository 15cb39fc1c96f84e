// A run sends its files on several threads where the transport allows it: two sends are seen in
// flight at once, and the manifest still lists every file once, in path order, with the digest
// and size of the bundle's own bytes (judged by sha256sum), so the generation verifies and
// restores byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// Hands every call to a folder transport and lets puts of the notebook's files run on four
// threads; the first such put waits until a second one is in flight beside it.
class MeetingTransport final : public backup::BackupTransport {
 public:
  explicit MeetingTransport(backup::filesystem::FilesystemTransport& inner) : inner_(inner) {}

  bool met() const {
    std::lock_guard lock(mutex_);
    return met_;
  }

  std::size_t put_workers() const override { return 4; }
  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    return inner_.get_object(key);
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    return inner_.get_record(key, limit);
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    const Visit visit(*this, key);
    return inner_.put_object(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    const Visit visit(*this, key);
    return inner_.put_object_from_file(key, source, length);
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    return inner_.create_object_exclusive(key, bytes);
  }
  std::expected<std::optional<backup::ObjectMeta>, FileServiceError> head_object(
      std::string_view key) override {
    return inner_.head_object(key);
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(
      std::string_view prefix) override {
    return inner_.list_objects(prefix);
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    return inner_.delete_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    return inner_.get_object_to(key, sink);
  }
  std::string destination_id() const override { return inner_.destination_id(); }
  void set_destination_id(std::string id) override { inner_.set_destination_id(std::move(id)); }
  std::string place() const override { return inner_.place(); }
  std::expected<std::optional<std::uint64_t>, FileServiceError> available_space() override {
    return inner_.available_space();
  }

 private:
  // A put of a notebook file: counted in flight while it lasts.
  struct Visit {
    MeetingTransport& t;
    bool counted;
    Visit(MeetingTransport& transport, std::string_view key)
        : t(transport), counted(key.starts_with("blobs/") || key.starts_with("attachments/")) {
      if (!counted) return;
      std::unique_lock lock(t.mutex_);
      ++t.in_flight_;
      if (t.in_flight_ >= 2) t.met_ = true;
      t.changed_.notify_all();
      if (t.waited_) return;
      t.waited_ = true;
      // Only a guard against a run that never sends two at once: the wait ends on the event.
      t.changed_.wait_for(lock, std::chrono::seconds(60), [this] { return t.met_; });
    }
    ~Visit() {
      if (!counted) return;
      std::lock_guard lock(t.mutex_);
      --t.in_flight_;
    }
  };

  backup::filesystem::FilesystemTransport& inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int in_flight_ = 0;
  bool waited_ = false;
  bool met_ = false;
};

// "<sha256>  <size>  <path>" of every file below `folders`, sorted by path bytes.
std::string file_digests(const fs::path& bundle, const std::string& folders) {
  return test::run("cd " + shell_quote(bundle.string()) + " && find " + folders +
                   " -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum")
      .out;
}

TEST(UploadWorkers, FilesGoSideBySideAndTheManifestKeepsPathOrder) {
  test::TempDir dir;
  test::Notebook nb(dir / "Side.quillstow");
  nb.rows(2);
  for (int i = 0; i < 120; ++i) nb.blob("side by side " + std::to_string(i) + std::string(i * 37, 'z'));
  for (int i = 0; i < 6; ++i)
    nb.file("attachments/answers-" + std::to_string(i) + ".csv", "a,b\n" + std::to_string(i));
  auto folder = backup::filesystem::open_destination(dir / "dest");
  ASSERT_TRUE(folder);
  backup::filesystem::FilesystemTransport inner(std::move(*folder));
  MeetingTransport t(inner);

  auto run = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(t.met()) << "every file was sent alone";

  auto scope = backup::engine::RunScope::bind(inner, "side-verify");
  auto manifest =
      backup::engine::verify_generation(inner, GenerationId{run->generation_id}, NamingContext::plain());
  ASSERT_TRUE(manifest) << manifest.error().message();
  // The same lines sha256sum gives over the notebook's own files, in the same order.
  std::ostringstream listed;
  for (const records::ManifestEntry& e : manifest->entries)
    if (e.path != "format.json") listed << e.sha256 << "  " << e.path << "\n";
  EXPECT_EQ(listed.str(), file_digests(nb.root(), "attachments blobs .settings"));
  for (std::size_t i = 1; i < manifest->entries.size(); ++i)
    EXPECT_LT(manifest->entries[i - 1].path, manifest->entries[i].path);
  for (const records::ManifestEntry& e : manifest->entries)
    EXPECT_EQ(e.size, fs::file_size(nb.root() / e.path)) << e.path;

  const fs::path parent = dir / "out";
  fs::create_directories(parent);
  command_dto::RestoreRequest request{
      command_dto::DestinationRef{command_dto::destination_ref::Path{(dir / "dest").string()}},
      run->generation_id, parent.string(), "Back"};
  auto restored = backup_dispatch::restore_opened(inner, request, run->generation_id, parent, "Back");
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(file_digests(parent / "Back.quillstow", "attachments blobs"),
            file_digests(nb.root(), "attachments blobs"));
}

}  // namespace
}  // namespace quillstow
