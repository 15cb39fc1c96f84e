// The outside judges the command tests share: jq over an answer's JSON or a stored file, a text
// as a JSON string, and the sqlite3 shell over a notebook's database.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// What `jq -c <filter>` prints for `text`, without the last newline.
inline std::string jq(const std::string& filter, const std::string& text) {
  std::string out = run("jq -c " + shell_quote(filter), text).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What `jq -r <filter>` prints for `text` (strings without their quotes), without the last
// newline.
inline std::string jq_raw(const std::string& filter, const std::string& text) {
  std::string out = run("jq -r " + shell_quote(filter), text).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The same for the file at `file`.
inline std::string jq_file(const std::string& filter, const std::filesystem::path& file) {
  std::string out = run("jq -c " + shell_quote(filter) + " " + shell_quote(file.string())).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string json_text(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

// A command's argument object: {"req": <body>}.
inline std::string req_argument(std::string_view body) { return "{\"req\":" + std::string(body) + "}"; }

// What the sqlite3 shell prints for `sql` on the database `db`.
inline std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
  return run("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql)).out;
}

}  // namespace quillstow::test
