// What the tests share: scratch folders, running outside tools, and child processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct CommandResult {
  int exit_code;  // the shell's exit status; -1 when it could not run
  std::string out;
};

// Runs `command` with /bin/sh -c, feeding `input` on standard input, and returns what it
// wrote on standard output.
CommandResult run(const std::string& command, std::string_view input = {});

// Starts /bin/sh -c `command` with `stdin_fd` as its standard input and `stdout_fd` as its
// standard output; the child's pid, or -1. It spawns rather than forks: a sanitizer test process
// maps a large heap, and fork would copy its page tables and make every later write in the test
// a copy-on-write fault.
int spawn_shell(const std::string& command, int stdin_fd, int stdout_fd);

// Quotes a text for use as one word in a shell command.
std::string shell_quote(std::string_view s);

// Runs `body` in a forked child and returns its exit status (or 128 + signal).
int in_child(const std::function<int()>& body);

// Runs `body` in a forked child that has dropped root to nobody (65534), for the checks that
// root would pass anyway. Returns the child's exit status.
int as_nobody(const std::function<int()>& body);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);

// Inverts the bits `mask` picks (every bit by default) of the byte at `offset` in place: a damage
// that always changes the file, where writing a fixed byte would leave ciphertext or compressed
// bytes that already held it (one time in 256) untouched.
void flip_byte(const fs::path& p, std::uint64_t offset, std::uint8_t mask = 0xFF);

// The source folder (for fixtures).
fs::path source_dir();

// The permission bits of `p` itself (a link is not followed); 0 when it does not exist.
mode_t mode_of(const fs::path& p);

// GNU date's word on the Unix time of a UTC wall-clock text ("2024-03-01 09:00:00").
std::int64_t date_says(const std::string& utc);

// A tmpfs of `size` (mount(8) syntax) mounted at `at` for the life of the object; `mounted()`
// is false where mounting is not permitted, and the test skips.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    mounted_ = run("mount -t tmpfs -o size=" + size + ",mode=0755 tmpfs " + shell_quote(at.string()) +
                   " 2>/dev/null")
                   .exit_code == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) run("umount " + shell_quote(at_.string()));
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

}  // namespace quillstow::test
