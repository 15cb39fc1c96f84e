// One qs_invoke child driven a line at a time: each call waits for its answer line before the next
// is sent, so commands that depend on each other run in order.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "test_support.hpp"

namespace quillstow::test {

class InvokeSession {
 public:
  // `command` is a shell command line that starts qs_invoke (with `env -i`, `setpriv`, options).
  explicit InvokeSession(const std::string& command);
  ~InvokeSession();
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;

  // Sends {"id":n,"cmd":…,"args":<args_json>} and returns the answer's line without its newline.
  std::string call(std::string_view cmd, std::string_view args_json = "{}");
  // Sends one raw line (a control line, or a request of any form) and returns nothing.
  void send(std::string_view line);
  // The next line the harness printed ("" at its end).
  std::string read_line();
  // Closes the harness's input and waits for it; its exit status.
  int finish();

  // The path of the qs_invoke program.
  static std::string program();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::FILE* from_child_ = nullptr;
  int next_id_ = 0;
};

inline std::string InvokeSession::program() {
  return std::string(std::getenv("QS_BINARY_DIR")) + "/tests/support/qs_invoke";
}

inline InvokeSession::InvokeSession(const std::string& command) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = test::spawn_shell(command, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = ::fdopen(out[0], "r");
}

inline InvokeSession::~InvokeSession() { finish(); }

inline void InvokeSession::send(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(to_child_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline std::string InvokeSession::read_line() {
  std::string line;
  for (int c; (c = std::fgetc(from_child_)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

inline std::string InvokeSession::call(std::string_view cmd, std::string_view args_json) {
  json::Writer head;
  head.begin_object();
  head.key("id");
  head.integer(next_id_++);
  head.key("cmd");
  head.string(cmd);
  head.end_object();
  std::string line = head.take();
  line.pop_back();
  line.append(",\"args\":").append(args_json).append("}");
  send(line);
  return read_line();
}

inline int InvokeSession::finish() {
  if (pid_ < 0) return -1;
  ::close(to_child_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  std::fclose(from_child_);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quillstow::test
