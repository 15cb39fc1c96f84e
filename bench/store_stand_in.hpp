// The object-store stand-in a benchmark measures against: s3rver behind its signature check
// (tests/support/s3rver/serve.js) over HTTPS on 127.0.0.1, with a certificate made for it, started
// once and stopped with the benchmark. Needs tests/support/s3rver/node_modules
// (scripts/install-deps). `port` stays 0 when it could not start.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quillstow::bench {

struct StoreStandIn {
  pid_t pid = -1;
  int stdin_fd = -1;
  int port = 0;
  std::filesystem::path cert, key;

  // Serves `buckets` from `dir`/store; `env` ("NAME=value", or empty) is set for the stand-in.
  StoreStandIn(const std::filesystem::path& dir, const std::vector<std::string>& buckets,
               std::string env = {})
      : env_(std::move(env)) {
    const std::filesystem::path src = std::filesystem::path(QS_SOURCE_DIR) / "tests/support/s3rver/serve.js";
    cert = dir / "store.pem";
    key = dir / "store.key";
    const std::string make_cert =
        "openssl req -x509 -nodes -days 2 -newkey rsa:2048 -subj /CN=s3.store.test -addext "
        "'subjectAltName=DNS:s3.store.test,DNS:*.s3.store.test,IP:127.0.0.1' -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) return;
    const std::string root = (dir / "store").string();
    std::vector<const char*> argv = {
        "node",      "--openssl-legacy-provider", src.c_str(), cert.c_str(), key.c_str(), root.c_str(),
        "store.test"};
    for (const std::string& b : buckets) argv.push_back(b.c_str());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (!env_.empty()) ::putenv(env_.data());
      ::execvp("node", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd = in[1];
    // Its first line names its port: "port <n>".
    FILE* f = ::fdopen(out[0], "r");
    char line[128];
    if (f && std::fgets(line, sizeof line, f)) port = std::atoi(line + 5);
  }
  StoreStandIn(const StoreStandIn&) = delete;
  StoreStandIn& operator=(const StoreStandIn&) = delete;
  ~StoreStandIn() {
    if (stdin_fd >= 0) ::close(stdin_fd);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string host() const { return "s3.store.test:" + std::to_string(port); }

 private:
  std::string env_;
};

}  // namespace quillstow::bench
