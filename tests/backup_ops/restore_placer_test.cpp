// The restore placer over many folders: with a small open-file limit every file still lands whole
// (folders are not all kept open) and the last pass flushes them; a link planted as a folder
// receives nothing; several workers place at once.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>

#include "backup/engine/restore_spool.hpp"
#include "base/parallel_each.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// Lowers the soft open-file limit for the life of the object.
struct OpenFileLimit {
  rlimit previous{};
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &previous);
    rlimit lowered = previous;
    lowered.rlim_cur = std::min<rlim_t>(soft, previous.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &previous); }
};

TEST(RestorePlacer, ManyFoldersUnderASmallOpenFileLimit) {
  test::TempDir dir;
  auto folder = backup::filesystem::open_destination(dir / "dest");
  ASSERT_TRUE(folder);
  backup::filesystem::FilesystemTransport t(*folder);
  const fs::path target = dir / "target";
  fs::create_directories(target);
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(t.put_object("objects/o" + std::to_string(i), "bytes " + std::to_string(i)));

  {
    OpenFileLimit limit(200);  // more files and folders than that are placed below
    auto placer = backup::engine::RestorePlacer::open(target);
    ASSERT_TRUE(placer);
    for (int i = 0; i < kFiles; ++i) {
      const std::string bytes = "bytes " + std::to_string(i);
      const std::string path = "blobs/" + std::to_string(i % 7) + "/" + std::to_string(i) + "/f";
      auto placed = placer->place(t, "objects/o" + std::to_string(i), path, bytes.size(), sha256_hex(bytes));
      ASSERT_TRUE(placed) << path << ": " << placed.error().message();
    }
    auto flushed = placer->flush_all();
    ASSERT_TRUE(flushed) << flushed.error().message();
  }
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = target / "blobs" / std::to_string(i % 7) / std::to_string(i) / "f";
    EXPECT_EQ(test::read_file(file), "bytes " + std::to_string(i));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(test::leftover_temporaries(target), "");

  // A link planted where a folder would be made: nothing is written through it.
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", target / "attachments");
  auto placer = backup::engine::RestorePlacer::open(target);
  ASSERT_TRUE(placer);
  ASSERT_TRUE(t.put_object("objects/a", "a"));
  EXPECT_FALSE(placer->place(t, "objects/a", "attachments/a", 1, sha256_hex("a")));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// Many workers placing into the same few folders at once, with fewer descriptors than folders:
// every file lands whole and owner-only in the folders it names, and a file whose object is
// damaged leaves nothing under its name while the others around it land.
TEST(RestorePlacer, SeveralWorkersPlaceDistinctFilesAtOnce) {
  test::TempDir dir;
  auto folder = backup::filesystem::open_destination(dir / "dest");
  ASSERT_TRUE(folder);
  backup::filesystem::FilesystemTransport t(*folder);
  const fs::path target = dir / "target";
  fs::create_directories(target);
  constexpr int kFiles = 600;
  const auto path_of = [](int i) {
    return "blobs/" + std::to_string(i % 5) + "/" + std::to_string(i % 37) + "/f" + std::to_string(i);
  };
  const auto bytes_of = [](int i) {
    return std::string(static_cast<std::size_t>(i * 7 % 3000), 'x') + std::to_string(i);
  };
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(t.put_object("objects/o" + std::to_string(i), bytes_of(i)));
  const auto damaged = [](int i) { return i % 97 == 3; };

  OpenFileLimit limit(200);
  auto placer = backup::engine::RestorePlacer::open(target);
  ASSERT_TRUE(placer);
  std::atomic<int> failures = 0;
  auto all = parallel::for_each_index<FileServiceError>(
      kFiles, 8, [&](std::size_t n) -> std::expected<void, FileServiceError> {
        const int i = static_cast<int>(n);
        const std::string bytes = bytes_of(i);
        auto placed = placer->place(t, "objects/o" + std::to_string(i), path_of(i), bytes.size(),
                                    sha256_hex(damaged(i) ? bytes + "?" : bytes));
        if (placed.has_value() != damaged(i)) return {};
        ++failures;
        return {};  // every file is tried: the placer's own answer is what is judged here
      });
  ASSERT_TRUE(all);
  EXPECT_EQ(failures, 0) << "a file was placed or refused against its checksum";
  auto flushed = placer->flush_all();
  ASSERT_TRUE(flushed) << flushed.error().message();
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = target / path_of(i);
    if (damaged(i)) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    EXPECT_EQ(test::read_file(file), bytes_of(i));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(test::leftover_temporaries(target), "");
  EXPECT_EQ(test::run("find " + test::shell_quote(target.string()) + " -type d | wc -l").out,
            "192\n");  // the target, blobs, 5 and 5 × 37
}

}  // namespace
}  // namespace quillstow
