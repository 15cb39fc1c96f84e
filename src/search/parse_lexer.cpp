/*
 * Cuts query text into tokens in one pass from left to right, using the capability table to tell a
 * filter from a word that merely holds a colon. Problems become diagnostics and reading goes on,
 * so a token list always comes back. Tokens carry byte offsets into the original text. Grouping,
 * operator precedence and the meaning of filter values are not settled here.
 */
#include "search/parse_lexer.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow::search::parse {
namespace {

// A quote or parenthesis ends a word even without white space before it, so `ab(cd` is a word, a
// parenthesis and a word. A "-" inside a word does not end it.
bool ends_word(char32_t c) { return is_white_space(c) || c == U'"' || c == U'(' || c == U')'; }

bool ascii_letters(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

const FieldCapability* find_field(const CapabilityTable& table, std::string_view key) {
  key = trim_white_space(key);
  if (key.empty()) return nullptr;
  for (const FieldCapability& f : table.fields)
    if (ascii_iequals(trim_white_space(f.name), key)) return &f;
  return nullptr;
}

}  // namespace

TextChar char_at(std::string_view text, std::size_t pos) {
  if (auto d = utf8::decode(text, pos)) return {d->cp, d->len};
  return {U'\uFFFD', utf8::ill_formed_length(text, pos)};
}

PhraseRead read_phrase(std::string_view text, std::size_t quote) {
  PhraseRead r;
  std::size_t word_start = std::string_view::npos;
  // Stores the word in progress, if there is one, and resets the marker, so runs of white space
  // and an empty phrase add no empty words.
  auto close_word = [&](std::size_t at) {
    if (word_start != std::string_view::npos) r.words.emplace_back(text.substr(word_start, at - word_start));
    word_start = std::string_view::npos;
  };
  std::size_t i = quote + 1;
  while (i < text.size()) {
    const TextChar c = char_at(text, i);
    if (c.cp == U'"') {
      r.terminated = true;
      break;
    }
    if (is_white_space(c.cp))
      close_word(i);
    else if (word_start == std::string_view::npos)
      word_start = i;
    i += c.len;
  }
  // The last word has no white space after it; `i` is at the closing quote or the end of the text.
  close_word(i);
  r.next = r.terminated ? i + 1 : text.size();
  return r;
}

TextTerm make_text_term(std::string_view value) {
  // A lone "*" fails the size test and stays as it is, so the text never becomes empty by losing
  // its star.
  if (value.size() >= 2 && value.back() == '*') return {std::string(value.substr(0, value.size() - 1)), true};
  return {std::string(value), false};
}

bool has_glob_metachar(std::string_view word) {
  if (word.find_first_of("?[") != std::string_view::npos) return true;
  const auto stars = std::ranges::count(word, '*');
  if (stars == 0) return false;
  // One star at the end is a prefix word, as in "ab*", unless the star is the whole word.
  if (stars == 1 && word.back() == '*') return word.size() == 1;
  return true;
}

TokenList tokenize(std::string_view text, const CapabilityTable& table) {
  using T = Token::Type;
  TokenList out;
  const std::size_t n = text.size();
  auto unterminated = [&](std::size_t quote) {
    // The span runs to the end of the text because an unclosed phrase takes everything after its
    // quote.
    out.diagnostics.push_back({"unterminated quoted phrase", quote, n});
  };

  std::size_t i = 0;
  for (;;) {
    while (i < n) {
      const TextChar c = char_at(text, i);
      if (!is_white_space(c.cp)) break;
      i += c.len;
    }
    if (i == n) break;
    // Tested after white space is skipped, so trailing blanks behind the last permitted token are
    // not reported as truncation. The list is full here, which makes back() valid.
    if (out.tokens.size() == max_query_tokens) {
      out.diagnostics.push_back({"query too long; truncated", out.tokens.back().end, n});
      break;
    }

    Token tok;
    tok.start = i;
    const char32_t c = char_at(text, i).cp;
    if (c == U'"') {
      PhraseRead p = read_phrase(text, i);
      if (!p.terminated) unterminated(i);
      tok.type = T::Phrase;
      tok.words = std::move(p.words);
      i = p.next;
    } else if (c == U'(' || c == U')') {
      tok.type = c == U'(' ? T::OpenParen : T::CloseParen;
      ++i;
    } else if (c == U'-' && i + 1 < n && !is_white_space(char_at(text, i + 1).cp) && text[i + 1] != ')') {
      // Only the "-" is consumed; what it negates is read as the next token, which may be a word,
      // a phrase, a filter or a group.
      tok.type = T::Minus;
      ++i;
    } else {
      // A "-" before white space, ")" or the end gets here: it is an ordinary word character.
      std::size_t j = i;
      while (j < n) {
        const TextChar w = char_at(text, j);
        if (ends_word(w.cp)) break;
        j += w.len;
      }
      const std::string_view word = text.substr(i, j - i);
      i = j;

      // Only bare words become operators. A quoted "or" was already read as a phrase, which is how
      // the word itself can be searched for.
      if (ascii_iequals(word, "or") || ascii_iequals(word, "and") || ascii_iequals(word, "not")) {
        tok.type = T::Operator;
        tok.op = ascii_iequals(word, "or")    ? Token::Operator::Or
                 : ascii_iequals(word, "and") ? Token::Operator::And
                                              : Token::Operator::Not;
      } else {
        bool is_filter = false;
        // Only the first colon splits, so later ones belong to the value.
        if (const std::size_t colon = word.find(':'); colon != std::string_view::npos) {
          const std::string_view key = word.substr(0, colon);
          const std::string_view value = word.substr(colon + 1);
          if (const FieldCapability* field = find_field(table, key)) {
            is_filter = true;
            tok.type = T::Filter;
            tok.key = std::string(key);
            tok.domain = field->domain;
            // A quote ends a word, so `tag:"a b"` arrives here as `tag:` with `i` on the quote,
            // and the phrase becomes the value. It must touch the colon; in `tag: "a b"` the
            // filter stays empty and the phrase is a token of its own.
            if (value.empty() && i < n && text[i] == '"') {
              PhraseRead p = read_phrase(text, i);
              if (!p.terminated) unterminated(i);
              tok.phrase_value = true;
              tok.words = std::move(p.words);
              i = p.next;
            } else if (field->domain == FieldDomain::ContentGlob) {
              // Stars are kept here because they belong to the pattern; the other domains lose one
              // trailing star below.
              tok.text = std::string(value);
            } else {
              tok.text = make_text_term(value).text;
            }
          } else if (!key.empty() && ascii_letters(key) && !value.empty() && value.front() != '/') {
            out.diagnostics.push_back(
                {"unknown field: " + std::string(key), tok.start, tok.start + word.size()});
          }
        }
        if (!is_filter) {
          tok.type = T::Word;
          // Must come before make_text_term, which would turn the pattern "ab**" into the prefix
          // word "ab*".
          if (has_glob_metachar(word)) {
            tok.glob = true;
            tok.text = std::string(word);
          } else {
            TextTerm term = make_text_term(word);
            tok.text = std::move(term.text);
            tok.prefix = term.prefix;
          }
        }
      }
    }
    tok.end = i;
    out.tokens.push_back(std::move(tok));
  }
  return out;
}

}  // namespace quillstow::search::parse
