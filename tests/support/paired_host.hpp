// The stand-in paired host (paired_host.py) as a test fixture: certificates made by
// `openssl req`, one host process per fixture on 127.0.0.1, its configuration rewritten between
// requests, and its own log of connections and requests as the judge of what was sent.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child_server.hpp"
#include "json/codec.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// The shared secret the command tests give their stand-in host.
inline const std::string kHostSecret = "0123456789abcdef0123456789abcdef";

struct HostCert {
  fs::path cert, key;
  std::string pin_hex;  // SHA-256 of the certificate's DER bytes, as `sha256sum` prints it
};

// A self-signed P-256 certificate for the stand-in.
inline HostCert make_host_cert(const fs::path& dir, const std::string& name) {
  HostCert c{dir / (name + ".pem"), dir / (name + ".key"), {}};
  auto r = run("openssl req -x509 -nodes -days 2 -subj /CN=" + name +
               " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout " + shell_quote(c.key.string()) +
               " -out " + shell_quote(c.cert.string()) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  c.pin_hex =
      run("openssl x509 -in " + shell_quote(c.cert.string()) + " -outform der | sha256sum").out.substr(0, 64);
  return c;
}

// One line of the host's log.
struct HostLogEntry {
  std::string event;  // "accept", "request", "sealed" or "error"
  std::string method, path;
  std::optional<std::string> run;  // the x-quillstow-run header
  std::optional<std::string> content_type;
  bool signature_ok = false;
  std::uint64_t body_length = 0;
  std::string body_sha256;
  std::string head;       // the request head as it came, blank line included
  std::string long_code;  // of a "sealed" entry
  json::Value raw;
};

class StandInHost {
 public:
  // `config`: the host's JSON configuration (see paired_host.py).
  StandInHost(const HostCert& cert, const std::string& config) {
    fs::create_directories(dir_.path() / "store");
    set_config(config);
    server_ = std::make_unique<ChildServer>(
        "/usr/bin/python3 " + shell_quote((source_dir() / "tests/support/paired_host.py").string()) + " " +
        shell_quote(cert.cert.string()) + " " + shell_quote(cert.key.string()) + " " +
        shell_quote((dir_.path() / "store").string()) + " " + shell_quote(config_path().string()) + " " +
        shell_quote(log_path().string()));
    EXPECT_NE(server_->port(), 0) << "the stand-in host did not start";
  }

  int port() const { return server_->port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  fs::path store() const { return dir_.path() / "store"; }
  fs::path object_file(const std::string& key) const { return store() / "objects" / key; }

  // Takes effect from the next connection on.
  void set_config(const std::string& config) {
    write_file(dir_.path() / "config.tmp", config);
    fs::rename(dir_.path() / "config.tmp", config_path());
  }

  std::vector<HostLogEntry> log() const {
    std::vector<HostLogEntry> out;
    if (!fs::exists(log_path())) return out;
    const std::string text = read_file(log_path());
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      auto v = json::parse(line);
      if (!v || !v->is_object()) continue;
      HostLogEntry e;
      auto text_of = [&](const char* name) -> std::optional<std::string> {
        const json::Value* m = v->find(name);
        if (m && m->is_string()) return m->as_string();
        return std::nullopt;
      };
      e.event = text_of("event").value_or("");
      e.method = text_of("method").value_or("");
      e.path = text_of("path").value_or("");
      e.run = text_of("run");
      e.content_type = text_of("content_type");
      e.body_sha256 = text_of("body_sha256").value_or("");
      e.long_code = text_of("long_code").value_or("");
      e.head = text_of("head").value_or("");
      if (const json::Value* ok = v->find("signature_ok"); ok && ok->is_bool())
        e.signature_ok = ok->as_bool();
      if (const json::Value* n = v->find("body_length"); n && n->type() == json::Value::Type::UInt)
        e.body_length = n->as_uint();
      e.raw = std::move(*v);
      out.push_back(std::move(e));
    }
    return out;
  }

  std::vector<HostLogEntry> requests() const { return only("request"); }
  std::size_t accepted() const { return only("accept").size(); }
  std::vector<HostLogEntry> only(const std::string& event) const {
    std::vector<HostLogEntry> out;
    for (auto& e : log())
      if (e.event == event) out.push_back(std::move(e));
    return out;
  }
  void clear_log() { fs::remove(log_path()); }

 private:
  fs::path config_path() const { return dir_.path() / "config.json"; }
  fs::path log_path() const { return dir_.path() / "log.jsonl"; }

  TempDir dir_;
  std::unique_ptr<ChildServer> server_;
};

}  // namespace quillstow::test
