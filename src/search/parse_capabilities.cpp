/*
 * Holds the fixed vocabulary of the query language and the name matching around it. The tokenizer
 * looks filter keys up in the table built here, and the domain it finds decides how the value is
 * read. The table starts without notebooks or sections, so scope names resolve only once the
 * caller has added them.
 */
#include "search/parse_capabilities.hpp"

#include "base/white_space.hpp"

namespace quillstow::search::parse {

std::string_view domain_word(FieldDomain domain) {
  switch (domain) {
    case FieldDomain::KindWord:
      return "kind_word";
    case FieldDomain::TagName:
      return "tag_name";
    case FieldDomain::DateLiteral:
      return "date_literal";
    case FieldDomain::ScopeName:
      return "scope_name";
    case FieldDomain::FreeText:
      return "free_text";
    case FieldDomain::ContentGlob:
      return "content_glob";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a word. Only a
  // value outside the enumeration gets here.
  return {};
}

CapabilityTable capabilities() {
  using D = FieldDomain;
  CapabilityTable t;
  t.fields = {
      {"kind", D::KindWord},      {"tag", D::TagName},        {"date", D::DateLiteral},
      {"before", D::DateLiteral}, {"after", D::DateLiteral},  {"notebook", D::ScopeName},
      {"section", D::ScopeName},  {"title", D::ContentGlob},  {"body", D::ContentGlob},
      {"cell", D::ContentGlob},   {"column", D::ContentGlob}, {"caption", D::ContentGlob},
      {"alt", D::ContentGlob},
  };
  t.kinds = {"picture", "calendar", "page", "notebook", "section", "canvas", "table"};
  // parse_date also takes one-digit months and days, so "2024-2" works without being listed.
  t.date_forms = {"YYYY", "YYYY-MM", "YYYY-MM-DD"};
  t.supports_glob = true;
  // has_glob_metachar tests its own characters and does not read this list, so a change to one
  // needs a change to the other.
  t.glob_metachars = {"*", "?", "[\u2026]"};
  return t;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The explicit range leaves the bytes of multi-byte UTF-8 characters alone and does not depend
  // on the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> resolve_scope_name(const CapabilityTable& table, std::string_view value) {
  const std::string_view wanted = trim_white_space(value);
  // A notebook hides a section of the same name, and among duplicates the earliest entry wins.
  for (const auto* list : {&table.notebooks, &table.sections})
    for (const ScopeEntry& e : *list)
      if (ascii_iequals(trim_white_space(e.name), wanted)) return e.id;
  return std::nullopt;
}

std::optional<std::string_view> field_for_prefix(std::string_view key) {
  const std::string k = ascii_lower(trim_white_space(key));
  // The result views a string literal, not the local `k`, so it stays valid after the return.
  for (std::string_view same : {"title", "body", "cell", "caption", "alt"})
    if (k == same) return same;
  if (k == "column") return "name";
  return std::nullopt;
}

}  // namespace quillstow::search::parse
