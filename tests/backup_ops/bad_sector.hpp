// A bad sector under one stored file of a folder destination, made through the folder transport's
// read seam: while alive, every read of that file fails with EIO.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "backup/transport/folder_io.hpp"
#include "base/unique_fd.hpp"

namespace quillstow::test {

// The file is found by its device and inode, as a bad sector belongs to the file where it lies,
// not to its name: a file written anew under the name reads. The file is held open meanwhile, so
// that its inode number cannot pass to a new file.
class BadSector {
 public:
  explicit BadSector(const std::filesystem::path& file) : held_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (!held_ || ::fstat(held_.get(), &st) != 0) throw std::runtime_error("no file " + file.string());
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    hits_ = 0;
    backup::filesystem::set_object_file_read(&read_failing);
  }
  ~BadSector() { backup::filesystem::set_object_file_read(nullptr); }
  BadSector(const BadSector&) = delete;
  BadSector& operator=(const BadSector&) = delete;
  // How many reads failed: the case reached the read it claims to.
  static int hits() { return hits_; }

 private:
  static ssize_t read_failing(int fd, void* buf, std::size_t count) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ++hits_;
      errno = EIO;
      return -1;
    }
    return ::read(fd, buf, count);
  }
  UniqueFd held_;
  static inline std::atomic<dev_t> dev_{0};
  static inline std::atomic<ino_t> ino_{0};
  static inline std::atomic<int> hits_{0};
};

}  // namespace quillstow::test
