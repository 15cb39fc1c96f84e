/*
 * Gives tests scratch folders, shell commands, forked children and small file helpers. Commands
 * run through a spawned shell with pipes at both ends, while child bodies run in a fork of the
 * test process itself. Failures to start a process come back as -1, whereas TempDir, flip_byte and
 * date_says throw.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/random.hpp"

namespace quillstow::test {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable string that is read
  // only afterwards.
  std::string tmpl = (fs::temp_directory_path() / "qs-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors are collected here because a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are left out because setting permissions follows them and could change a folder
    // outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the text is closed, an escaped quote added
    // and the text reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

int spawn_shell(const std::string& command, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  ::posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

CommandResult run(const std::string& command, std::string_view input) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the shell; holding a write end of its own
  // input, it would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return {-1, {}};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return {-1, {}};
  }
  // The parent drops its copies of the child's ends right away: while it held out_pipe[1], the
  // read loop would not reach end of file.
  const pid_t pid = spawn_shell(command, in_pipe[0], out_pipe[1]);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return {-1, {}};
  }
  // The input goes in from a thread while this one reads, so neither side can fill its pipe and
  // wait on the other.
  std::thread feeder([fd = in_pipe[1], input] {
    // A command that exits before reading all of it breaks the pipe: that is an error return
    // here, not a SIGPIPE for the whole test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t off = 0;
    while (off < input.size()) {
      // A write may take only part of the input, so `off` tracks how much has gone in.
      const ssize_t n = ::write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  // The feeder reads the caller's text through a view, so it must finish before this returns.
  feeder.join();
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

int in_child(const std::function<int()>& body) {
  // Text still buffered would be copied into the child and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // _exit skips the exit handlers and static destructors, which belong to the test process. Only
  // the low eight bits of the result reach the parent, so 256 reads as 0.
  if (pid == 0) ::_exit(body());
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

int as_nobody(const std::function<int()>& body) {
  return in_child([&] {
    // The user goes last, since a process that is no longer root may not change its groups. 99
    // reports that the drop failed, so `body` should not use it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
    return body();
  });
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty text.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void flip_byte(const fs::path& p, std::uint64_t offset, std::uint8_t mask) {
  // Opening for both reading and writing keeps the contents; writing alone would truncate the
  // file.
  std::fstream file(p, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(offset));
  const int byte = file.get();
  if (byte == std::char_traits<char>::eof())
    throw std::runtime_error("no byte " + std::to_string(offset) + " in " + p.string());
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write. With the default mask, 0x41 becomes 0xBE.
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(byte ^ mask));
  if (!file.flush()) throw std::runtime_error("could not write " + p.string());
}

fs::path source_dir() {
  const char* s = std::getenv("QS_SOURCE_DIR");
  return s ? fs::path(s) : fs::current_path();
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  // The mask keeps the set-user, set-group and sticky bits as well as the nine access bits.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::int64_t date_says(const std::string& utc) {
  auto r = run("date -u -d " + shell_quote(utc + " UTC") + " +%s");
  if (r.exit_code != 0) throw std::runtime_error("date could not read " + utc);
  // The number ends at the newline that date prints, where stoll stops.
  return std::stoll(r.out);
}

}  // namespace quillstow::test
