// What the advanced query language accepts: the filter keys with their value domains, the kind
// words and date forms offered to the user, and the notebooks and sections a scope may name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::search::parse {

// How a filter's value is read. Written in replies by `domain_word`.
enum class FieldDomain { KindWord, TagName, DateLiteral, ScopeName, FreeText, ContentGlob };
std::string_view domain_word(FieldDomain domain);

struct FieldCapability {
  std::string name;
  FieldDomain domain;
  friend bool operator==(const FieldCapability&, const FieldCapability&) = default;
};

struct ScopeEntry {
  std::string id;
  std::string name;
  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

struct CapabilityTable {
  std::vector<FieldCapability> fields;
  std::vector<std::string> kinds;
  std::vector<std::string> date_forms;
  std::vector<ScopeEntry> notebooks;  // filled by the caller
  std::vector<ScopeEntry> sections;   // filled by the caller
  bool supports_glob = true;
  std::vector<std::string> glob_metachars;
  friend bool operator==(const CapabilityTable&, const CapabilityTable&) = default;
};

// The fixed table, with no notebooks and no sections.
CapabilityTable capabilities();

// The id of the first notebook, else the first section, whose name equals `value` once both
// are trimmed, ASCII letters compared without case.
std::optional<std::string> resolve_scope_name(const CapabilityTable& table, std::string_view value);

// The index field a content filter key restricts to ("title", "body", "cell", "caption", "alt"
// themselves, "column" the column-name field "name"); trimmed, ASCII case-insensitive.
std::optional<std::string_view> field_for_prefix(std::string_view key);

// ASCII-only case folding and comparison, the way every query keyword is matched.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace quillstow::search::parse
