// A notebook of many files: its manifest is written and read as a stream, and the notebook backs
// up, verifies and restores byte for byte (judged by sha256sum over both trees); a plan whose
// manifest could not fit is refused before a single object is asked for or sent, naming the
// number of files and the limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "backup/engine/file_plan.hpp"
#include "backup/engine/manifest_transfer.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/layout.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "hooked_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

constexpr int kFiles = 20'000;

// Every object is synced when stored, so the many small files live in memory where a sync costs
// nothing: the test measures our code, not the disk.
struct Workspace {
  fs::path root;
  Workspace() {
    std::string tmpl =
        (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) / "qs-many-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// `count` small blobs under the names the blob store gives them.
void write_blobs(const fs::path& bundle, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string bytes = "blob number " + std::to_string(i);
    const std::string digest = sha256_hex(bytes);
    const fs::path path =
        bundle / "blobs" / "sha256" / digest.substr(0, 2) / digest.substr(2, 2) / (digest + ".bin");
    fs::create_directories(path.parent_path());
    test::write_file(path, bytes);
  }
}

std::string blob_sums(const fs::path& bundle) {
  return test::run("cd " + shell_quote(bundle.string()) +
                   " && find blobs -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum | sha256sum")
      .out;
}

TEST(ManyFiles, ANotebookOfManyFilesBacksUpVerifiesAndRestores) {
  Workspace w;
  test::Notebook nb(w.root / "Many.quillstow");
  nb.rows(3);
  write_blobs(nb.root(), kFiles);
  auto folder = backup::filesystem::open_destination(w.root / "dest");
  ASSERT_TRUE(folder);
  backup::filesystem::FilesystemTransport t(std::move(*folder));

  auto run = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_GE(run->objects_written, static_cast<std::uint64_t>(kFiles));

  {
    auto scope = backup::engine::RunScope::bind(t, "many-verify");
    const GenerationId generation{run->generation_id};
    auto verified = backup::engine::verify_generation(t, generation, NamingContext::plain(), nullptr);
    ASSERT_TRUE(verified) << verified.error().message();
    EXPECT_GE(verified->entries.size(), static_cast<std::size_t>(kFiles + 1));
    // The new manifest names its own generation.
    EXPECT_EQ(verified->generation_id, run->generation_id);
    // Stored exactly as the whole-text writer gives it, and read back equal.
    auto key = destination::manifest_key(generation);
    auto stored = t.get_object(*key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *BackupManifest::write(*verified));
    auto fetched = backup::engine::fetch_manifest(t, *key);
    ASSERT_TRUE(fetched && fetched->manifest);
    EXPECT_EQ(*fetched->manifest, *verified);
    EXPECT_EQ(fetched->sha256, sha256_hex(*stored));
  }

  const fs::path parent = w.root / "out";
  fs::create_directories(parent);
  command_dto::RestoreRequest request{
      command_dto::DestinationRef{command_dto::destination_ref::Path{(w.root / "dest").string()}},
      run->generation_id, parent.string(), "Back"};
  auto restored = backup_dispatch::restore_opened(t, request, run->generation_id, parent, "Back");
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(blob_sums(parent / "Back.quillstow"), blob_sums(nb.root()));
  EXPECT_EQ(
      test::run("find " + shell_quote((parent / "Back.quillstow/blobs").string()) + " -type f | wc -l").out,
      std::to_string(kFiles) + "\n");
}

TEST(ManyFiles, APlanWhoseManifestCannotFitIsRefusedBeforeAnyUpload) {
  Workspace w;
  test::Notebook nb(w.root / "Many.quillstow");
  write_blobs(nb.root(), 2'000);
  auto folder = backup::filesystem::open_destination(w.root / "dest");
  ASSERT_TRUE(folder);
  backup::filesystem::FilesystemTransport inner(std::move(*folder));
  test::HookedTransport t(inner);

  // 2,000 blobs of 219 bytes each and format.json: about 442,000 bytes with the frame.
  struct Case {
    std::uint64_t limit;
    bool fits;
  };
  for (const Case c : {Case{400'000, false}, Case{440'000, false}, Case{600'000, true}}) {
    t.calls->clear();
    auto plan = backup::engine::plan_files(nb.root(), t, nullptr, NamingContext::plain(), c.limit);
    EXPECT_EQ(plan.has_value(), c.fits) << c.limit;
    if (c.fits) {
      EXPECT_EQ(plan->entries.size(), 2'000u);
      continue;
    }
    const std::string message = plan.error().message();
    EXPECT_NE(message.find("the notebook has 2001 files"), std::string::npos) << message;
    EXPECT_NE(message.find("over the limit of " + std::to_string(c.limit) + " bytes"), std::string::npos)
        << message;
    EXPECT_TRUE(t.calls->empty()) << "asked the destination first: " << t.calls->front();
  }
  // The limit every run uses, in the refusal's own words.
  EXPECT_EQ(backup::kMaxManifestBytes, 536870912u);
}

}  // namespace
}  // namespace quillstow
