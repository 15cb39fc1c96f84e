// What the canvas tests share: a notebook folder with its database, hand-built ISO media boxes,
// and a watchdog for calls that must not block.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// A bundle folder with a `notebook.db` at the latest schema.
class NotebookFolder {
 public:
  NotebookFolder() {
    auto conn = db::open_connection((dir_ / "notebook.db").string());
    if (!conn) throw std::runtime_error(conn.error().message());
    conn_ = std::move(*conn);
    if (auto m = migrations::migrate_to_latest(conn_); !m) throw std::runtime_error(m.error().message());
  }

  const fs::path& path() const { return dir_.path(); }
  fs::path blobs() const { return dir_ / "blobs"; }
  fs::path db_path() const { return dir_ / "notebook.db"; }
  NotebookConnection& connection() { return conn_; }

  // The answer of the sqlite3 tool to `query`, without the final line feed.
  std::string sql(const std::string& query) const {
    auto r = run("sqlite3 " + shell_quote(db_path().string()) + " " + shell_quote(query));
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  TempDir dir_;
  NotebookConnection conn_;
};

// Runs `body` in a child that is killed after `seconds`: a call that blocks shows up as a
// failure (128 + SIGALRM) instead of a hung test.
inline int within_seconds(unsigned seconds, const std::function<int()>& body) {
  return in_child([&] {
    ::alarm(seconds);
    return body();
  });
}

// ISO base media boxes for hand-made HEIF headers.
inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string box(std::string_view type, std::string_view payload) {
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}
inline std::string full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
                            std::string_view payload) {
  std::string vf = be32(flags);
  vf[0] = static_cast<char>(version);
  return box(type, vf + std::string(payload));
}
inline std::string ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  std::string payload = std::string(major) + be32(0);
  for (auto c : compatible) payload += c;
  return box("ftyp", payload);
}
inline std::string ispe(std::uint32_t w, std::uint32_t h) {
  return full_box("ispe", 0, 0, be32(w) + be32(h));
}

}  // namespace quillstow::test
