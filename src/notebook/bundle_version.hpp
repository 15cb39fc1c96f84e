// Semantic versions as `format.json` writes its `format_version`: MAJOR.MINOR.PATCH with an
// optional pre-release and build part, nothing else accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillstow::bundle {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without its leading '-'
  std::string build;  // without its leading '+'
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Strict: numbers without leading zeros that fit 64 bits, identifiers of ASCII letters, digits
// and '-', never empty, numeric pre-release identifiers without leading zeros, no white space.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace quillstow::bundle
