// What the object-store tests share: a certificate for the local stand-ins, a child process
// that reports its port on its first line, and transports pointed at 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backup/transport/object_store_transport.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// The made-up domain of the stand-ins; every name under it resolves to 127.0.0.1.
inline constexpr std::string_view kStoreDomain = "s3.store.test";

struct StandInCert {
  fs::path cert, key;
};

// A self-signed certificate for 127.0.0.1, the store's domain and every bucket name under it.
inline StandInCert make_stand_in_cert(const fs::path& dir) {
  StandInCert c{dir / "store.pem", dir / "store.key"};
  const std::string domain(kStoreDomain);
  auto r = run("openssl req -x509 -nodes -days 2 -newkey rsa:2048 -subj /CN=" + domain + " -addext " +
               shell_quote("subjectAltName=DNS:" + domain + ",DNS:*." + domain + ",IP:127.0.0.1") +
               " -keyout " + shell_quote(c.key.string()) + " -out " + shell_quote(c.cert.string()) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return c;
}

// A child run through /bin/sh whose first line of output is its port; its standard input
// stays open until the object goes, and then it is stopped.
class ChildServer {
 public:
  explicit ChildServer(const std::string& command) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    out_ = ::fdopen(out[0], "r");
    char line[512];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      std::string s = line;
      auto digits = s.find_first_of("0123456789");
      if (digits != std::string::npos) {
        port_ =
            std::stoi(s.substr(s.find_last_of(':') == std::string::npos ? digits : s.find_last_of(':') + 1));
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
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

// A transport whose HTTPS client trusts the stand-in's certificate and sends every name of
// the store's domain to 127.0.0.1.
inline std::unique_ptr<backup::transport::ObjectStoreTransport> stand_in_transport(
    const StandInCert& cert, int port, std::string bucket, records::Addressing addressing,
    std::string access_key = "S3RVER", std::string secret = "S3RVER", std::string region = "us-east-1") {
  const std::string domain(kStoreDomain);
  backup::transport::HttpAgentTestSeams seams{cert.cert.string(), {domain, bucket + "." + domain}};
  auto t = backup::transport::new_transport(
      "dest-1", {bucket, std::move(region), domain + ":" + std::to_string(port), addressing},
      SigningCredential(std::move(access_key), secret), backup::transport::http_agent(std::move(seams)));
  EXPECT_TRUE(t);
  if (!t) return nullptr;
  (*t)->run_binding()->bind_run("run-1");
  return std::move(*t);
}

}  // namespace quillstow::test
