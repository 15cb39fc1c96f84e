// What the audit tests share: building UTC times, and running a body in a child process whose
// standard error is caught in a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "test_support.hpp"

namespace quillstow::test {

inline TimePoint utc(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                     std::int64_t us = 0) {
  const std::int64_t days = days_from_civil({y, mo, d});
  return TimePoint(std::chrono::microseconds((days * 86400 + h * 3600 + mi * 60 + s) * 1'000'000LL + us));
}

struct ChildRun {
  int status;
  std::string err;  // everything the child wrote on standard error
};

// Installation is once per process, so every test that installs runs in a child of its own.
inline ChildRun run_in_child(const TempDir& scratch, const std::function<int()>& body) {
  const fs::path err_path = scratch / "child-stderr.txt";
  std::error_code ec;
  fs::remove(err_path, ec);
  const int status = in_child([&] {
    const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 90;
    ::close(fd);
    return body();
  });
  return {status, read_file(err_path)};
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace quillstow::test
