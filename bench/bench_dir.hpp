// The work folder of a benchmark that writes files: "qs-bench-<name>-<pid>" under QS_BENCH_DIR,
// else TMPDIR, else /var/tmp, made when asked for. The program removes it at its end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillstow::bench {

inline std::filesystem::path make_bench_dir(std::string_view name) {
  const char* base = std::getenv("QS_BENCH_DIR");
  if (!base || !*base) base = std::getenv("TMPDIR");
  std::filesystem::path p = std::filesystem::path(base && *base ? base : "/var/tmp") /
                            ("qs-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace quillstow::bench
