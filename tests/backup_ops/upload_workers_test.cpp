// A run sends its files on several threads where the transport allows it: two sends are seen in
// flight at once, and the manifest still lists every file once, in path order, with the digest
// and size of the bundle's own bytes (judged by sha256sum), so the generation verifies and
// restores byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "counting_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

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
  test::CountingTransport t(inner, 4, true);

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
