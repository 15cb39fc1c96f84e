/*
 * Turns query text into a checked query tree plus diagnostics, by recursive descent over the token
 * list. Or binds loosest, then And, then negation, then a single word, phrase, filter or group.
 * Each level returns a signed term: a tree with a sign saying whether it is wanted or excluded, or
 * absent when there was nothing usable. Most bad input only adds a diagnostic and drops out as
 * absent, while a filter or pattern that can't be read also sets an error flag that discards the
 * whole query.
 */
#include "search/parse.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow::search::parse {
namespace {

using T = Token::Type;
using Sign = SignedTerm::Sign;

// A quoted filter value arrives as separate words, so red and car become "red car"; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) s += ' ';
    s += words[i];
  }
  return s;
}

// The grammar over one token list. Recursion is bounded: groups deeper than
// `max_query_nesting` are skipped, and runs of negations are read in a loop.
class Parser {
 public:
  // Keeps references only, so the tokens, the table and the diagnostics list must outlive the
  // parser.
  Parser(const std::vector<Token>& tokens, const CapabilityTable& table, std::vector<SearchDiagnostic>& diags)
      : tokens_(tokens), table_(table), diags_(diags) {}

  SignedTerm parse_or() {
    SignedTerm left = parse_and();
    while (next_is_operator(Token::Operator::Or)) {
      ++pos_;
      SignedTerm right = parse_and();
      bool dropped = false;
      left = or_join(std::move(left), std::move(right), &dropped);
      if (dropped) diags_.push_back({std::string(or_negated_message), 0, 0});
    }
    return left;
  }

  // Terms that merely stand side by side are joined as And, so "a b or c" reads as (a and b) or c.
  // Stops in front of a closing parenthesis or an Or without consuming it, because parse_group and
  // parse_or look for those tokens themselves.
  SignedTerm parse_and() {
    SignedTerm left = parse_primary();
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_];
      if (t.type == T::CloseParen || (t.type == T::Operator && t.op == Token::Operator::Or)) break;
      if (t.type == T::Operator && t.op == Token::Operator::And) ++pos_;
      left = and_join(std::move(left), parse_primary());
    }
    return left;
  }

  SignedTerm parse_primary() {
    bool negate = false;
    while (pos_ < tokens_.size() &&
           (tokens_[pos_].type == T::Minus || is_operator(tokens_[pos_], Token::Operator::Not))) {
      // Each negation flips the flag, so "not -a" ends up positive. An absent term stays absent
      // whatever the count.
      negate = !negate;
      ++pos_;
    }
    SignedTerm term = parse_unsigned_primary();
    if (negate && term.sign != Sign::Absent)
      term.sign = term.sign == Sign::Positive ? Sign::Negated : Sign::Positive;
    return term;
  }

  bool error() const { return error_; }
  std::size_t position() const { return pos_; }

 private:
  static bool is_operator(const Token& t, Token::Operator op) { return t.type == T::Operator && t.op == op; }
  bool next_is_operator(Token::Operator op) const {
    return pos_ < tokens_.size() && is_operator(tokens_[pos_], op);
  }

  void note(std::string message, const Token& t) { diags_.push_back({std::move(message), t.start, t.end}); }

  SignedTerm parse_unsigned_primary() {
    if (pos_ == tokens_.size()) return SignedTerm::absent();
    // The token is consumed before it is examined, even when it is rejected. The loop in parse_and
    // relies on this to move forward on every pass.
    const Token& t = tokens_[pos_++];
    switch (t.type) {
      case T::OpenParen:
        return parse_group(t);
      case T::CloseParen:
      case T::Operator:  // "not" never gets here: it was read as a negation
        note("unexpected operator", t);
        return SignedTerm::absent();
      case T::Minus:
        break;  // read as a negation before we get here
      case T::Phrase:
        if (t.words.empty()) return SignedTerm::absent();
        return SignedTerm::positive(leaf::Phrase{t.words});
      case T::Word:
        if (t.glob) return make_pattern(t.text, std::nullopt, t);
        if (trim_white_space(t.text).empty()) return SignedTerm::absent();
        return SignedTerm::positive(leaf::Text{t.text, t.prefix});
      case T::Filter:
        return read_filter(t);
    }
    return SignedTerm::absent();
  }

  SignedTerm parse_group(const Token& open) {
    if (++nesting_ > max_query_nesting) {
      note("query nesting too deep", open);
      // The opening parenthesis is already consumed, hence the count starts at 1. For "(b) c)" it
      // goes 2, 1, 0 and leaves the position just after the matching parenthesis, so parsing
      // resumes with what follows the skipped group.
      for (std::size_t open_count = 1; pos_ < tokens_.size() && open_count > 0; ++pos_) {
        if (tokens_[pos_].type == T::OpenParen) ++open_count;
        if (tokens_[pos_].type == T::CloseParen) --open_count;
      }
      --nesting_;
      return SignedTerm::absent();
    }
    SignedTerm inner = parse_or();
    // A missing closing parenthesis is only reported; the terms read so far are kept, so "(a b"
    // still searches for both.
    if (pos_ < tokens_.size() && tokens_[pos_].type == T::CloseParen)
      ++pos_;
    else
      note("unmatched '('", open);
    --nesting_;
    return inner;
  }

  // The length limit counts characters, not bytes. An accepted pattern also leaves a note, so a
  // diagnostic alone does not mean failure.
  SignedTerm make_pattern(const std::string& pattern, std::optional<std::string> field, const Token& t) {
    if (!trim_white_space(pattern).empty() && utf8::count_chars_lossy(pattern) <= max_pattern_chars) {
      note("treating '" + pattern + "' as a pattern", t);
      return SignedTerm::positive(leaf::Glob{pattern, std::move(field)});
    }
    note("pattern is empty or too long", t);
    error_ = true;
    return SignedTerm::absent();
  }

  SignedTerm read_filter(const Token& t) {
    const std::string value = t.phrase_value ? joined(t.words) : t.text;
    switch (t.domain) {
      case FieldDomain::KindWord:
        if (kind_from_word(value)) return SignedTerm::positive(leaf::Kind{value});
        note("unknown kind: " + value, t);
        error_ = true;
        return SignedTerm::absent();
      case FieldDomain::TagName:
        if (trim_white_space(value).empty()) return SignedTerm::absent();
        return SignedTerm::positive(leaf::Tag{value});
      case FieldDomain::DateLiteral: {
        auto date = parse_date(value);
        if (!date) {
          note("unrecognized date: " + value, t);
          error_ = true;
          return SignedTerm::absent();
        }
        const std::string key = ascii_lower(trim_white_space(t.key));
        // Ranges include their start and exclude their end. If the date spans 100 to 200, "after"
        // starts at 200, "before" ends at 100, and any other key takes 100 to 200, so the named
        // date itself belongs to neither "after" nor "before".
        if (key == "after") return SignedTerm::positive(leaf::DateRange{date->hi, latest_date_epoch});
        if (key == "before") return SignedTerm::positive(leaf::DateRange{earliest_date_epoch, date->lo});
        return SignedTerm::positive(leaf::DateRange{date->lo, date->hi});
      }
      case FieldDomain::ScopeName:
        if (auto id = resolve_scope_name(table_, value)) return SignedTerm::positive(leaf::Scope{*id});
        note("unknown notebook or section: " + value, t);
        error_ = true;
        return SignedTerm::absent();
      case FieldDomain::ContentGlob: {
        std::optional<std::string> field;
        // Without a matching field the glob is left unrestricted and tests the text of every
        // field.
        if (auto f = field_for_prefix(t.key)) field = std::string(*f);
        return make_pattern(value, std::move(field), t);
      }
      case FieldDomain::FreeText:  // no key of the table reads free text; taken as a word
        if (trim_white_space(value).empty()) return SignedTerm::absent();
        return SignedTerm::positive(leaf::Text{value, false});
    }
    return SignedTerm::absent();
  }

  const std::vector<Token>& tokens_;
  const CapabilityTable& table_;
  std::vector<SearchDiagnostic>& diags_;
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
  // Never cleared once set, so one unreadable filter voids the query even if the rest parses.
  bool error_ = false;
};

}  // namespace

SignedTerm or_join(SignedTerm left, SignedTerm right, bool* dropped) {
  if (dropped) *dropped = false;
  if (right.sign == Sign::Absent) return left;
  if (left.sign == Sign::Absent) return right;
  if (left.sign == right.sign) {
    // Excluding a or excluding b can only exclude what both exclude.
    QueryOp op = left.sign == Sign::Positive ? QueryOp::Or : QueryOp::And;
    // The tree of a negated term holds what is excluded, without the negation. "-a or -b"
    // therefore becomes And(a, b) with the sign still negated. Both trees can be dereferenced
    // because absent terms returned earlier.
    SignedTerm out{left.sign, QueryNode::make(op, std::move(*left.tree), std::move(*right.tree))};
    return out;
  }
  // With mixed signs, as in "a or -b", only the positive side survives, and the flag lets parse_or
  // report the loss.
  if (dropped) *dropped = true;
  return left.sign == Sign::Positive ? std::move(left) : std::move(right);
}

ParseOutcome parse_query(std::string_view text, const CapabilityTable& table) {
  ParseOutcome out;
  TokenList lexed = tokenize(text, table);
  out.diagnostics = std::move(lexed.diagnostics);

  Parser parser(lexed.tokens, table, out.diagnostics);
  SignedTerm result = parser.parse_or();
  // Parsing stops early at a closing parenthesis that has no opener. In "a ) b" both ")" and "b"
  // are reported here, yet the query for "a" is still returned.
  for (std::size_t i = parser.position(); i < lexed.tokens.size(); ++i)
    out.diagnostics.push_back({"unexpected token", lexed.tokens[i].start, lexed.tokens[i].end});

  const std::uint64_t whole = text.size();
  if (result.sign == Sign::Negated) {
    out.diagnostics.push_back({"a negated query needs at least one positive term", 0, whole});
    return out;
  }
  // No diagnostic is added here: an error has already noted its own, and blank input simply yields
  // no query.
  if (result.sign == Sign::Absent || parser.error()) return out;
  if (auto verdict = check_tree(*result.tree); !verdict) {
    out.diagnostics.push_back({std::string(message(verdict.error())), 0, whole});
    return out;
  }
  // Reached only by a positive tree that passed the check, so callers should test the query itself
  // rather than whether diagnostics are empty.
  out.query = std::move(result.tree);
  return out;
}

}  // namespace quillstow::search::parse
