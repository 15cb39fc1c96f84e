/*
 * Runs query texts through the advanced reader and compares the resulting tree, written as one
 * line, and the diagnostics with expected ones. Most tests are tables of rows handed to
 * expect_case; the limit tests call the reader directly where a full list of diagnostics would be
 * unwieldy. The last tests look below the reader, at the tokenizer, the pattern check and the
 * capability table that decides which fields and scopes are known. Spans are byte offsets with an
 * exclusive end.
 */
#include "search/parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parse_test_tree.hpp"

namespace quillstow::search::parse {
namespace {

// A missing query prints as the empty string, so a row with an empty tree expects no query at all.
// Diagnostics compare as an ordered list, and a row must name them in the order they are emitted,
// which need not be text order: "()" reports offset 1 before offset 0. The default table has no
// notebooks or sections.
void expect_case(const Case& c, const CapabilityTable& table = capabilities()) {
  ParseOutcome got = parse_query(c.text, table);
  EXPECT_EQ(got.query ? tree_text(*got.query) : "", c.tree) << "query: " << c.text;
  EXPECT_EQ(got.diagnostics, c.diags) << "query: " << c.text;
}

// When one side of an OR is negated, that side is dropped and the positive one stands: "a or -b"
// gives text:a. The rows expect this message with an empty span at 0.
const std::string or_negated = "a negated term cannot be OR-combined; it needs a positive anchor";
// This one spans the whole text and leaves no query, because nothing positive remains to subtract
// from.
const std::string needs_positive = "a negated query needs at least one positive term";

// Not(x, y) means x without y, so negated terms move to the right wherever they were written:
// "-dogs cats" equals "cats -dogs". Two negated sides of an OR combine into one negated And, since
// lacking a or lacking b is the same as not having both; "x (-a or -b)" therefore becomes Not(x,
// And(a, b)). Two negations cancel out.
TEST(ParseQuery, OperatorsAndNegation) {
  // AND binds tighter than OR. A minus followed by white space, a closing parenthesis or the end
  // of the text is an ordinary word. A trailing operator is dropped silently, while a leading or
  // doubled one is reported.
  const Case cases[] = {
      {"Cats AND dogs", "And(text:Cats, text:dogs)", {}},
      {"cats OR dogs", "Or(text:cats, text:dogs)", {}},
      {"cats NOT dogs", "Not(text:cats, text:dogs)", {}},
      {"cats -dogs", "Not(text:cats, text:dogs)", {}},
      {"cats and not dogs", "Not(text:cats, text:dogs)", {}},
      {"-dogs cats", "Not(text:cats, text:dogs)", {}},
      {"a b c", "And(And(text:a, text:b), text:c)", {}},
      {"a or b c", "Or(text:a, And(text:b, text:c))", {}},
      {"a or -b", "text:a", {{or_negated, 0, 0}}},
      {"-a or b", "text:b", {{or_negated, 0, 0}}},
      {"-a -b", "", {{needs_positive, 0, 5}}},
      {"not a", "", {{needs_positive, 0, 5}}},
      {"-a or -b", "", {{needs_positive, 0, 8}}},
      {"x (-a or -b)", "Not(text:x, And(text:a, text:b))", {}},
      {"x -(-a)", "And(text:x, text:a)", {}},
      {"--a", "text:a", {}},
      {"not -a", "text:a", {}},
      {"a - b", "And(And(text:a, text:-), text:b)", {}},
      {"-", "text:-", {}},
      {"a -)", "And(text:a, text:-)", {{"unexpected token", 3, 4}}},
      {"a and", "text:a", {}},
      {"a or", "text:a", {}},
      {"or a", "text:a", {{"unexpected operator", 0, 2}}},
      {"a and and b", "And(text:a, text:b)", {{"unexpected operator", 6, 9}}},
      {"a -", "And(text:a, text:-)", {}},
      {"a NoT", "text:a", {}},
      {"", "", {}},
      {" \t\xe3\x80\x80 ", "", {}},
  };
  for (const Case& c : cases) expect_case(c);
}

// A single star at the end of a word marks a prefix; a star elsewhere, a star alone or a second
// star makes the word a pattern, which is reported.
TEST(ParseQuery, WordsPrefixesPatternsAndPhrases) {
  // A quote ends the word before it, so a"b c"d is three terms. Phrases are split into words,
  // which collapses inner runs of spaces, and a phrase without words disappears without making the
  // query fail.
  const Case cases[] = {
      {"ab*", "text:ab*", {}},
      {"a*", "text:a*", {}},
      {"*", "glob:*", {{"treating '*' as a pattern", 0, 1}}},
      {"a*b", "glob:a*b", {{"treating 'a*b' as a pattern", 0, 3}}},
      {"*ab", "glob:*ab", {{"treating '*ab' as a pattern", 0, 3}}},
      {"x ab**", "And(text:x, glob:ab**)", {{"treating 'ab**' as a pattern", 2, 6}}},
      {"re?ort", "glob:re?ort", {{"treating 're?ort' as a pattern", 0, 6}}},
      {"[ab]c", "glob:[ab]c", {{"treating '[ab]c' as a pattern", 0, 5}}},
      {"\"big  cats\" x", "And(phrase:[big cats], text:x)", {}},
      {"a\"b c\"d", "And(And(text:a, phrase:[b c]), text:d)", {}},
      {"a \"b c", "And(text:a, phrase:[b c])", {{"unterminated quoted phrase", 2, 6}}},
      {"\"  \" a", "text:a", {}},
      {"\"\"", "", {}},
      {"\"", "", {{"unterminated quoted phrase", 0, 1}}},
      {"caf\xc3\xa9*", "text:caf\xc3\xa9*", {}},
  };
  for (const Case& c : cases) expect_case(c);
}

// Bad values are treated differently by field. An empty tag is dropped silently, but an unknown
// kind or an empty title pattern discards the whole query, even in "a kind:photos". An unknown
// field stays in the query as text, colon included.
TEST(ParseQuery, Filters) {
  // Tags and kinds lose a single trailing star, whereas content fields such as cell keep it
  // because their value is a pattern in any case. Column is stored as name. In the long title row,
  // 6 bytes of "title:" and 1025 of value put the end at 1031.
  const Case cases[] = {
      {"tag:\"two    words\"", "tag:two words", {}},
      {"tag: x", "text:x", {}},
      {"tag:foo*", "tag:foo", {}},
      {"tag:a*b", "tag:a*b", {}},
      {"TAG:x", "tag:x", {}},
      {"tag:\"x", "tag:x", {{"unterminated quoted phrase", 4, 6}}},
      {"tag:x:y", "tag:x:y", {}},
      {"kind:Photo", "kind:Photo", {}},
      {"kind:photo*", "kind:photo", {}},
      {"kind:\"rich_text\"", "kind:rich_text", {}},
      {"a kind:photos", "", {{"unknown kind: photos", 2, 13}}},
      {"kind:", "", {{"unknown kind: ", 0, 5}}},
      {"title:minutes", "glob@title:minutes", {{"treating 'minutes' as a pattern", 0, 13}}},
      {"Column:qty", "glob@name:qty", {{"treating 'qty' as a pattern", 0, 10}}},
      {"cell:qty*", "glob@cell:qty*", {{"treating 'qty*' as a pattern", 0, 9}}},
      {"body:\"a   b\"", "glob@body:a b", {{"treating 'a b' as a pattern", 0, 12}}},
      {"title:", "", {{"pattern is empty or too long", 0, 6}}},
      {"title:" + repeat("x", 1025), "", {{"pattern is empty or too long", 0, 1031}}},
      {"foo:bar", "text:foo:bar", {{"unknown field: foo", 0, 7}}},
      {"x Foo:bar*", "And(text:x, text:Foo:bar*)", {{"unknown field: Foo", 2, 10}}},
      {"a:b:c", "text:a:b:c", {{"unknown field: a", 0, 5}}},
      {"see:/path", "text:see:/path", {}},
      {"caf\xc3\xa9:x", "text:caf\xc3\xa9:x", {}},
      {"12:30", "text:12:30", {}},
      {"foo:", "text:foo:", {}},
      {":x", "text::x", {}},
      {"foo:a*b", "glob:foo:a*b", {{"unknown field: foo", 0, 7}, {"treating 'foo:a*b' as a pattern", 0, 7}}},
  };
  for (const Case& c : cases) expect_case(c);
}

// after: starts where the named period ends, so after:2024 begins at 1735689600, the first second
// of 2025. before: stops where the period starts. At the edges nothing is left: after:9999 would
// start and end at 253402300800, and such an empty range is refused as an invalid filter.
TEST(ParseQuery, DateFilters) {
  // An unreadable date discards the whole query, as in "x date:", where the word x does not
  // survive either.
  const Case cases[] = {
      {"date:2024", "date:[1704067200,1735689600)", {}},
      {"date:2024-2", "date:[1706745600,1709251200)", {}},
      {"date:2024-02-29", "date:[1709164800,1709251200)", {}},
      {"after:2024", "date:[1735689600,253402300800)", {}},
      {"AFTER:2024-12", "date:[1735689600,253402300800)", {}},
      {"before:2024-03", "date:[-62135596800,1709251200)", {}},
      {"before:0001", "", {{"search query contains an invalid filter", 0, 11}}},
      {"after:9999", "", {{"search query contains an invalid filter", 0, 10}}},
      {"date:2024-13", "", {{"unrecognized date: 2024-13", 0, 12}}},
      {"date:24", "", {{"unrecognized date: 24", 0, 7}}},
      {"date:2024-02-30", "", {{"unrecognized date: 2024-02-30", 0, 15}}},
      {"date:\" 2024 \"", "date:[1704067200,1735689600)", {}},
      {"date:\"2024 x\"", "", {{"unrecognized date: 2024 x", 0, 13}}},
      {"x date:", "", {{"unrecognized date: ", 2, 7}}},
  };
  for (const Case& c : cases) expect_case(c);
}

// Both prefixes search the same two lists, notebooks first. That is why section:WORK yields n-work
// although a section named work exists too. Case and outer white space are ignored, but the whole
// name must match, so "wor" finds nothing.
TEST(ParseQuery, ScopeFiltersLookUpNotebooksThenSections) {
  CapabilityTable table = capabilities();
  table.sections = {{"s-work", "work"}, {"s-home", "Home"}};
  table.notebooks = {{"n-other", "Other"}, {"n-work", " Work "}};
  expect_case({"notebook:work", "scope:n-work", {}}, table);
  expect_case({"section:WORK", "scope:n-work", {}}, table);
  expect_case({"section:home", "scope:s-home", {}}, table);
  expect_case({"notebook:\"home \"", "scope:s-home", {}}, table);
  expect_case({"notebook:wor", "", {{"unknown notebook or section: wor", 0, 12}}}, table);
  // This call uses the default table, whose scope lists are empty, so a name found above is now
  // unknown.
  expect_case({"notebook:work", "", {{"unknown notebook or section: work", 0, 13}}});
}

// A closing parenthesis where a term is expected is consumed as an unexpected operator, and its
// group then counts as unclosed; hence two diagnostics for "()". A stray one at top level ends the
// query, and each token from there on is reported.
TEST(ParseQuery, Groups) {
  // Groups may nest 64 deep. The 65th parenthesis sits at offset 64, which gives the span 64 to
  // 65. Its group is skipped as a whole, so a term after it still counts.
  const std::string deep = repeat("(", 65) + "a" + repeat(")", 65);
  const std::string deep_then_more = repeat("(", 65) + "a" + repeat(")", 65) + " b";
  const Case cases[] = {
      {"()", "", {{"unexpected operator", 1, 2}, {"unmatched '('", 0, 1}}},
      {"(a or)", "text:a", {{"unexpected operator", 5, 6}, {"unmatched '('", 0, 1}}},
      {"((((a))))", "text:a", {}},
      {"(a b", "And(text:a, text:b)", {{"unmatched '('", 0, 1}}},
      {"a ) b", "text:a", {{"unexpected token", 2, 3}, {"unexpected token", 4, 5}}},
      {"(a or b) c", "And(Or(text:a, text:b), text:c)", {}},
      {repeat("(", 64) + "a" + repeat(")", 64), "text:a", {}},
      {deep, "", {{"query nesting too deep", 64, 65}}},
      {deep_then_more, "text:b", {{"query nesting too deep", 64, 65}}},
  };
  for (const Case& c : cases) expect_case(c);
  // Only the first over-deep group is reported, however many follow inside it.
  ParseOutcome many = parse_query(repeat("(", 200) + "x", capabilities());
  // These groups are not closed either, so other messages may follow; the test looks at the first
  // one and counts the repeats instead of comparing the list.
  EXPECT_EQ(many.diagnostics.front(), (SearchDiagnostic{"query nesting too deep", 64, 65}));
  EXPECT_EQ(
      std::ranges::count(many.diagnostics, std::string("query nesting too deep"), &SearchDiagnostic::message),
      1);
}

// Words chain to the left, each adding a level: 32 words put 31 operators above the lowest leaf,
// 32 levels in all, and a 33rd word is one level too many. Its span is 65 bytes, 33 letters and 32
// spaces.
TEST(ParseQuery, LimitsOnTokensAndTreeSize) {
  auto words = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? " w" : "w");
    return s;
  };
  // The expected tree is taken from the reader itself, so what this row checks is the empty list
  // of diagnostics; the next line confirms that there is a query.
  expect_case({words(32), tree_text(*parse_query(words(32), capabilities()).query), {}});
  EXPECT_TRUE(parse_query(words(32), capabilities()).query);
  expect_case({words(33), "", {{"search query too complex", 0, 65}}});

  // Parentheses make tokens without making nodes: 1022 of them plus two words.
  const std::string exactly = "a " + repeat("()", 511) + " b";
  ParseOutcome at_limit = parse_query(exactly, capabilities());
  // Empty groups produce diagnostics of their own, so the list is searched for this one message
  // rather than expected to be empty.
  EXPECT_EQ(std::ranges::count(at_limit.diagnostics, std::string("query too long; truncated"),
                               &SearchDiagnostic::message),
            0);
  const std::string over = "a " + repeat("()", 511) + " b c  ";
  ParseOutcome truncated = parse_query(over, capabilities());
  ASSERT_FALSE(truncated.diagnostics.empty());
  // The two letters and 1022 parentheses make 1024 tokens, and c is the first one dropped. The
  // span starts at 1026, right after b, and runs to the end of the text, trailing spaces included.
  EXPECT_EQ(truncated.diagnostics.front(),
            (SearchDiagnostic{"query too long; truncated", 1026, over.size()}));
  // White space after the last token is no further token.
  EXPECT_EQ(parse_query(exactly + " \t ", capabilities()).diagnostics, at_limit.diagnostics);
}

// Offsets count bytes, so the first word, one character of two bytes, ends at 2. A minus is a
// token of its own, and a filter's span covers its name, colon and quotes.
TEST(Tokenize, SpansAreBytes) {
  TokenList t = tokenize("\xc3\xa9 -x tag:\"a b\" (\xe2\x82\xac*)", capabilities());
  // This has to be fatal, since the loop and the checks after it index seven tokens.
  ASSERT_EQ(t.tokens.size(), 7u);
  struct Span {
    Token::Type type;
    std::uint64_t start, end;
  };
  using T = Token::Type;
  const Span want[] = {{T::Word, 0, 2},        {T::Minus, 3, 4},  {T::Word, 4, 5},        {T::Filter, 6, 15},
                       {T::OpenParen, 16, 17}, {T::Word, 17, 21}, {T::CloseParen, 21, 22}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(t.tokens[i].type, want[i].type) << i;
    EXPECT_EQ(t.tokens[i].start, want[i].start) << i;
    EXPECT_EQ(t.tokens[i].end, want[i].end) << i;
  }
  // The star lies within the span but not in the text: it becomes the prefix flag.
  EXPECT_EQ(t.tokens[5].text, "\xe2\x82\xac");
  EXPECT_TRUE(t.tokens[5].prefix);
  EXPECT_EQ(t.tokens[3].words, (std::vector<std::string>{"a", "b"}));
}

// An opening bracket alone is enough to make a pattern, a closing one is not. In "ab**" the first
// star is not the last character, so the exception for a single trailing star does not apply.
TEST(HasGlobMetachar, StarsQuestionMarksAndBrackets) {
  const std::pair<const char*, bool> cases[] = {
      {"ab", false},  {"ab*", false}, {"a*", false}, {"*", true}, {"*ab", true}, {"a*b", true},
      {"ab**", true}, {"**", true},   {"a?", true},  {"[", true}, {"]", false},  {"", false},
  };
  for (auto [word, glob] : cases) EXPECT_EQ(has_glob_metachar(word), glob) << word;
}

TEST(Capabilities, FixedTable) {
  CapabilityTable t = capabilities();
  // Joining the fields into one string checks names, domains and order together, so reordering the
  // table fails here as well.
  std::string fields;
  for (const FieldCapability& f : t.fields) fields += f.name + "=" + std::string(domain_word(f.domain)) + " ";
  EXPECT_EQ(fields,
            "kind=kind_word tag=tag_name date=date_literal before=date_literal after=date_literal "
            "notebook=scope_name section=scope_name title=content_glob body=content_glob "
            "cell=content_glob column=content_glob caption=content_glob alt=content_glob ");
  EXPECT_EQ(t.kinds, (std::vector<std::string>{"picture", "calendar", "page", "notebook", "section", "canvas",
                                               "table"}));
  EXPECT_EQ(t.date_forms, (std::vector<std::string>{"YYYY", "YYYY-MM", "YYYY-MM-DD"}));
  EXPECT_EQ(t.glob_metachars, (std::vector<std::string>{"*", "?", "[\xe2\x80\xa6]"}));
  EXPECT_TRUE(t.supports_glob);
  EXPECT_TRUE(t.notebooks.empty());
  EXPECT_TRUE(t.sections.empty());
  EXPECT_EQ(domain_word(FieldDomain::FreeText), "free_text");

  // The lookup trims and ignores case, and it knows content fields: tag is a valid filter yet has
  // no content field, and "names" shows that the whole word must match.
  EXPECT_EQ(field_for_prefix(" Column "), "name");
  EXPECT_EQ(field_for_prefix("ALT"), "alt");
  EXPECT_EQ(field_for_prefix("tag"), std::nullopt);
  EXPECT_EQ(field_for_prefix("names"), std::nullopt);
}

}  // namespace
}  // namespace quillstow::search::parse
