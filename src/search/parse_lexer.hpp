// The tokens of the advanced query language and the tokenizer that reads them, with the word
// tests (prefix star, glob pattern) that the plain mode shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/parse_capabilities.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::parse {

inline constexpr std::size_t max_query_tokens = 1024;

// The character that starts at byte `pos` (< the text's size) and its length in bytes. An
// ill-formed stretch reads as one U+FFFD of its own length, so nothing ever splits a sequence.
struct TextChar {
  char32_t cp;
  std::size_t len;
};
TextChar char_at(std::string_view text, std::size_t pos);

struct Token {
  enum class Type { OpenParen, CloseParen, Operator, Minus, Filter, Word, Phrase };
  enum class Operator { And, Or, Not };

  Type type = Type::Word;
  std::uint64_t start = 0;  // bytes, end exclusive
  std::uint64_t end = 0;
  Operator op = Operator::And;                 // Operator
  std::string key;                             // Filter: the key as typed
  FieldDomain domain = FieldDomain::FreeText;  // Filter
  bool phrase_value = false;                   // Filter: the value was a quoted phrase (`words`)
  std::string text;                            // Word; Filter with a text value
  std::vector<std::string> words;              // Phrase; Filter with a phrase value
  bool prefix = false;                         // Word: a trailing "*" was taken off
  bool glob = false;                           // Word: a pattern, kept as typed
};

struct TokenList {
  std::vector<Token> tokens;
  std::vector<SearchDiagnostic> diagnostics;  // unterminated phrases, unknown fields, truncation
};

// At most `max_query_tokens` tokens; the rest of the text is ignored with a diagnostic.
TokenList tokenize(std::string_view text, const CapabilityTable& table);

// The phrase whose opening double quote is at byte `quote`: its words, split at white space,
// and the byte after it (after the closing quote, or the end of the text when there is none).
struct PhraseRead {
  std::vector<std::string> words;
  std::size_t next = 0;
  bool terminated = false;
};
PhraseRead read_phrase(std::string_view text, std::size_t quote);

// A word or filter value without its one trailing "*" (only when at least 2 bytes long).
struct TextTerm {
  std::string text;
  bool prefix = false;
};
TextTerm make_text_term(std::string_view value);

// Whether a word is a pattern rather than a word or a prefix word: any "?" or "[", or "*"
// anywhere but as the single last character of a longer word ("*", "*ab", "a*b", "ab**").
bool has_glob_metachar(std::string_view word);

}  // namespace quillstow::search::parse
