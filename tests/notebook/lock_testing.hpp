// What the lock and bundle tests share: the lock's event target and a `flock` on the lock file
// from another process, as the outside judge of who holds it.
#pragma once

#include <filesystem>
#include <string_view>

#include "test_support.hpp"

namespace quillstow::test {

inline constexpr std::string_view kLockTarget = "quillstow_svc_file::lock";

// Exit status of `flock -n` on the lock file from another process: 0 when it got the lock.
inline int outside_flock(const std::filesystem::path& bundle) {
  return run("flock -n " + shell_quote((bundle / ".quillstow.lock").string()) + " true").exit_code;
}

}  // namespace quillstow::test
