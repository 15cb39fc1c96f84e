// A server run as a child through /bin/sh for the length of a test: it tells its port on a line
// of its output, its standard input stays open until the object goes, and then it is stopped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace quillstow::test {

class ChildServer {
 public:
  // Reads the port from a line of the child's output; nothing means "not this line".
  using PortReader = std::function<std::optional<int>(const std::string& line)>;

  // The port after the last ':' of the first line holding a digit (or its first digits).
  static std::optional<int> port_on_first_digits(const std::string& line) {
    const auto digits = line.find_first_of("0123456789");
    if (digits == std::string::npos) return std::nullopt;
    const auto colon = line.find_last_of(':');
    return std::stoi(line.substr(colon == std::string::npos ? digits : colon + 1));
  }

  explicit ChildServer(const std::string& command, const PortReader& read_port = port_on_first_digits) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = spawn_shell("exec " + command, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    out_ = ::fdopen(out[0], "r");
    char line[512];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      if (auto port = read_port(line)) {
        port_ = *port;
        break;
      }
    }
  }
  ~ChildServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  // 0 when the child ended before it told one.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace quillstow::test
