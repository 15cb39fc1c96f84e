// The outside readers that judge reply texts: Python's json module (tests/protocol/reply_judge.py,
// member order kept) and `jq -c`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace quillstow::command_dto::judge {

// Python's reading of each text: its leaves in document order (see reply_judge.py).
inline std::string python_leaves(const std::vector<std::string>& texts) {
  std::string input;
  for (const std::string& t : texts) input += t + "\n";
  const auto script = test::source_dir() / "tests" / "protocol" / "reply_judge.py";
  const auto r = test::run("python3 " + test::shell_quote(script.string()), input);
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

// jq's compact form of one text.
inline std::string jq(const std::string& text) {
  const auto r = test::run("jq -c .", text);
  EXPECT_EQ(r.exit_code, 0) << text;
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quillstow::command_dto::judge
