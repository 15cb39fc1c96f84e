// What the command tests judge answers and stored files with: jq on a text or on a file, and a
// text written as a JSON string.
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

}  // namespace quillstow::test
