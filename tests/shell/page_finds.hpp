// The failure texts the page looks for, from the table its constants are printed from, and the
// page's own test of an answer: does the error text hold the constant.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/page_texts.hpp"
#include "json/codec.hpp"

namespace quillstow::test {

// Whether the page, looking for its constant `name` in the error text of `answer` (the answer's
// JSON, a string), finds it.
inline ::testing::AssertionResult page_finds(std::string_view name, std::string_view answer) {
  const auto error = json::parse(answer);
  if (!error || !error->is_string()) return ::testing::AssertionFailure() << "not an error text: " << answer;
  for (const commands::PageText& text : commands::page_texts()) {
    if (text.name != name) continue;
    if (error->as_string().find(text.text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " (\"" << text.text << "\") is not in " << answer;
  }
  return ::testing::AssertionFailure() << "the page knows no text " << name;
}

}  // namespace quillstow::test
