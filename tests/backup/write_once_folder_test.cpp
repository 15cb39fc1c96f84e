// A content-named object at a folder destination is never written over while it holds the bytes
// its name promises: a table of what is at the name before the write (nothing, the promised
// bytes, other bytes of the expected size, an object of another size), with what the write
// answers, whether its source was read, and the bytes at the name after it, read back by
// sha256sum.
#include <gtest/gtest.h>

#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/object_write.hpp"
#include "base/sha256.hpp"
#include "folder_fixture.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::ContentWrite;

// A source that counts its reads.
class CountedSource final : public ByteSource {
 public:
  explicit CountedSource(std::string_view bytes) : inner_(bytes) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    ++reads;
    return inner_.read(buf);
  }
  int reads = 0;

 private:
  SpanSource inner_;
};

std::string sum_of(const fs::path& p) {
  return test::run("sha256sum < " + test::shell_quote(p.string()) + " | cut -c1-64").out;
}

struct WriteOnceCase {
  const char* name;
  std::optional<std::string> before;  // what lies under the name first
  ContentWrite answer;
  bool source_read;
  bool new_bytes_after;  // the name holds the new bytes after the write
};

TEST(WriteOnceFolder, AContentNamedObjectIsNeverWrittenOver) {
  const std::string fresh = "the bytes the name promises";
  const WriteOnceCase cases[] = {
      {"nothing there", std::nullopt, ContentWrite::Written, true, true},
      {"the promised bytes", fresh, ContentWrite::Present, false, false},
      {"other bytes of the expected size", std::string(fresh.size(), 'o'), ContentWrite::Replaced, true,
       true},
      {"a damaged object of another size", std::string("short"), ContentWrite::Replaced, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto folder = backup::filesystem::open_destination(dir / "dest");
    ASSERT_TRUE(folder) << folder.error().message();
    const std::string key = "blobs/sha256/ab/cd/object.bin";
    const fs::path file = dir / "dest" / key;
    if (c.before) {
      fs::create_directories(file.parent_path());
      test::write_file(file, *c.before);
    }
    CountedSource source(fresh);
    const std::string digest = sha256_hex(fresh);
    auto r = folder->put_content_object(key, source, fresh.size(), backup::ContentCheck{*folder, digest});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.answer);
    EXPECT_EQ(source.reads > 0, c.source_read);
    ASSERT_TRUE(folder->flush_written());
    EXPECT_EQ(sum_of(file), sha256_hex(c.new_bytes_after ? fresh : *c.before) + "\n");
    EXPECT_EQ(test::leftover_temporaries(dir / "dest"), "");
  }
}

// The name taken between the look and the move (another run's object arriving): the write
// answers that it was not placed, and the other object stays.
TEST(WriteOnceFolder, ANameTakenMeanwhileIsLeftToItsObject) {
  test::TempDir dir;
  fs::create_directories(dir / "dest/attachments");
  test::write_file(dir / "dest/attachments/a.json.x", "theirs");
  SpanSource source(std::string_view("mine!!"));
  auto placed = backup::filesystem::write_object_file_once(dir / "dest", "attachments/a.json.x", source, 6);
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_FALSE(*placed);
  EXPECT_EQ(sum_of(dir / "dest/attachments/a.json.x"), sha256_hex("theirs") + "\n");
  EXPECT_EQ(test::leftover_temporaries(dir / "dest"), "");
}

}  // namespace
}  // namespace quillstow
