// A folder destination in a scratch folder for the transport tests, with the free-space probe
// reporting a chosen figure so that opening writes the 64 MiB reservation only when a test
// asks for room.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "backup/transport/filesystem_transport.hpp"
#include "notebook/free_space.hpp"
#include "test_support.hpp"

namespace quillstow::backup {
inline void PrintTo(const ObjectMeta& m, std::ostream* os) {
  *os << m.key << " (" << m.size << (m.sha256 ? " bytes, " + *m.sha256 + ")" : " bytes)");
}
}  // namespace quillstow::backup

namespace quillstow::test {

inline std::unique_ptr<ScopedFreeSpaceProbe> report_available(std::uint64_t bytes) {
  return std::make_unique<ScopedFreeSpaceProbe>(
      [bytes](const std::filesystem::path&) -> std::expected<FreeSpace, IoError> {
        return FreeSpace{bytes, bytes, bytes * 2, 4096};
      });
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// The `.tmp…` files left anywhere below `root`, one per line.
inline std::string leftover_temporaries(const std::filesystem::path& root) {
  return run("find " + shell_quote(root.string()) + " -name '.tmp*' -print").out;
}

// A byte source that fails the test when it is read at all.
class UntouchableSource final : public ByteSource {
 public:
  std::expected<std::size_t, IoError> read(MutableByteSpan) override {
    ++reads;
    return std::unexpected(IoError::custom("Other", "read"));
  }
  int reads = 0;
};

struct FolderFixture {
  TempDir dir;
  std::filesystem::path root = dir / "dest";
  std::unique_ptr<ScopedFreeSpaceProbe> probe = report_available(10 * 1024 * 1024);

  backup::filesystem::FilesystemTransport open() {
    auto t = backup::filesystem::open_destination(root);
    if (!t) throw std::runtime_error(t.error().message());
    return std::move(*t);
  }
};

}  // namespace quillstow::test
