/*
 * Guesses a structured query from loose words and joins the guesses with AND. The text is cut at
 * white space and trimmed, then passes over one word list pick out patterns, the first date, kinds
 * of thing, and finally the rest as tag or text. A pass marks the words it takes as `used` and
 * later passes skip them, so the order of the passes is the order of precedence. The finished tree
 * is returned only if check_tree accepts it.
 */
#include "search/plain.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "search/parse.hpp"

namespace quillstow::search::plain {
namespace {

// One typed word in its trimmed forms. `start` and `end` cover the untrimmed run, so diagnostics
// point at the punctuation around the word as well.
struct Word {
  std::string word;   // as typed, trimmed
  std::string lower;  // ASCII letters lower-cased
  std::size_t start;  // the whole white-space-delimited run
  std::size_t end;
  bool pattern;
  bool used = false;
};

// Leaves "?", "[" and "]" in place, because the pattern test that follows needs to see them.
constexpr std::string_view first_trim = "!\"'(),.:;";
// Applied only to words that turned out not to be patterns: "(notes])" is first cut to "notes]"
// and then to "notes".
constexpr std::string_view second_trim = "!\"'(),.:;?[]";

std::string_view trim_set(std::string_view s, std::string_view set) {
  const std::size_t b = s.find_first_not_of(set);
  // A run made only of trimmed characters gives an empty view, which the caller skips.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

bool is_stop_word(std::string_view lower) {
  static constexpr std::array<std::string_view, 11> stop{"a",   "&",   "an",  "in",   "of",  "to",
                                                         "all", "and", "the", "from", "with"};
  return std::ranges::find(stop, lower) != stop.end();
}

// Maps everyday words to kind words, compared whole and already lower-cased. "note" means a canvas
// and "group" a section.
std::optional<std::string_view> kind_of(std::string_view lower) {
  struct Entry {
    std::string_view word;
    std::string_view kind;
  };
  static constexpr auto table = std::to_array<Entry>({
      {"pic", "picture"},        {"pics", "picture"},     {"photo", "picture"},
      {"photos", "picture"},     {"image", "picture"},    {"images", "picture"},
      {"picture", "picture"},    {"pictures", "picture"}, {"page", "page"},
      {"pages", "page"},         {"note", "canvas"},      {"notes", "canvas"},
      {"canvas", "canvas"},      {"canvases", "canvas"},  {"richtext", "canvas"},
      {"event", "calendar"},     {"events", "calendar"},  {"calendar", "calendar"},
      {"calendars", "calendar"}, {"table", "table"},      {"tables", "table"},
      {"dataset", "table"},      {"datasets", "table"},   {"spreadsheet", "table"},
      {"spreadsheets", "table"}, {"group", "section"},    {"groups", "section"},
      {"section", "section"},    {"sections", "section"}, {"notebook", "notebook"},
      {"notebooks", "notebook"},
  });
  for (const Entry& e : table)
    if (e.word == lower) return e.kind;
  return std::nullopt;
}

bool four_digits(std::string_view s) {
  return s.size() == 4 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A month of a year, as "YYYY-MM" reads it.
std::optional<parse::DateInterval> month_of_year(const std::string& year, unsigned month) {
  // A two-digit month needs four bytes with the dash and the terminator.
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "-%02u", month);
  return parse::parse_date(year + suffix);
}

// The date that starts at word `i`: a month name and a year either way round, a dashed date, or
// a plausible year on its own; with the index of the last word it took. `words` has no stop
// words left, so "March of 2024" is a month and a year.
struct DateRead {
  parse::DateInterval range;
  std::size_t last;
};
// The tests run from the most specific reading to the least, so a year beside a month name is not
// taken as a whole year. A pattern is never swallowed as the second word, since neither a month
// name nor four digits can contain a metacharacter.
std::optional<DateRead> date_at(const std::vector<Word>& words, std::size_t i) {
  const Word& w = words[i];
  const Word* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
  // A month name without a year beside it is no date, so "may" alone stays an ordinary word.
  if (auto m = month_number(w.lower); m && next && four_digits(next->word))
    if (auto d = month_of_year(next->word, *m)) return DateRead{*d, i + 1};
  // In "2024 March 2025" the year in front wins: the date is March 2024, and "2025" is left for
  // the later passes.
  if (four_digits(w.word) && next)
    if (auto m = month_number(next->lower))
      if (auto d = month_of_year(w.word, *m)) return DateRead{*d, i + 1};
  // An impossible date such as "2024-02-30" gives nothing here and ends up as text or tag.
  if (w.word.find('-') != std::string::npos)
    if (auto d = parse::parse_date(w.word)) return DateRead{*d, i};
  // Comparing strings is enough because both sides have four digits. The range keeps numbers such
  // as "1234" as text; next to a month name or in a dashed date, years outside it are accepted.
  if (four_digits(w.word) && w.word >= "1900" && w.word <= "2099")
    if (auto d = parse::parse_date(w.word)) return DateRead{*d, i};
  return std::nullopt;
}

// The plain box can't tell a tag from a word of the content, so either one matches.
QueryNode text_or_tag(const std::string& word) {
  return QueryNode::make(QueryOp::Or, leaf::Tag{word}, leaf::Text{word, false});
}

// The next run of non-white-space characters at or after byte `from`, as [start, end); none
// when only white space is left.
std::optional<std::pair<std::size_t, std::size_t>> next_run(std::string_view text, std::size_t from) {
  std::size_t i = from;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const parse::TextChar c = parse::char_at(text, i);
    if (is_white_space(c.cp)) {
      // Leaves `i` on the first white space after the run, which becomes its exclusive end and the
      // place to continue from.
      if (start != std::string_view::npos) break;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.len;
  }
  if (start == std::string_view::npos) return std::nullopt;
  return std::pair{start, i};
}

}  // namespace

std::optional<NextChar> next_char(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  const parse::TextChar c = parse::char_at(text, offset);
  return NextChar{c.cp, c.len};
}

std::optional<unsigned> month_number(std::string_view lower) {
  struct Entry {
    std::string_view name;
    unsigned month;
  };
  static constexpr auto names = std::to_array<Entry>({
      {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
      {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
      {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
      {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
  });
  for (const Entry& e : names)
    if (e.name == lower) return e.month;
  return std::nullopt;
}

ParseOutcome parse_plain(std::string_view text) {
  ParseOutcome out;
  auto note = [&](std::string message, std::size_t start, std::size_t end) {
    out.diagnostics.push_back({std::move(message), start, end});
  };

  std::vector<Word> words;
  std::size_t from = 0;
  while (const auto run_range = next_run(text, from)) {
    const auto [start, end] = *run_range;
    from = end;
    const std::string_view run = text.substr(start, end - start);
    std::string_view w = trim_set(run, first_trim);
    // Decided on the lightly trimmed word, so "what?" counts as a pattern and keeps its question
    // mark.
    const bool pattern = parse::has_glob_metachar(w);
    if (!pattern) w = trim_set(run, second_trim);
    // Runs of bare punctuation vanish without a diagnostic and don't count towards the limit.
    if (w.empty()) continue;
    // Stop words still count here, as they are removed only after the loop.
    if (words.size() == max_plain_words) {
      note("query too long; truncated", start, text.size());
      break;
    }
    words.push_back({std::string(w), parse::ascii_lower(w), start, end, pattern});
  }
  // Has to happen before the date pass, which looks only at direct neighbours.
  std::erase_if(words, [](const Word& w) { return !w.pattern && is_stop_word(w.lower); });
  // Nothing but stop words and punctuation gives no query, and no diagnostic either unless the
  // text was truncated.
  if (words.empty()) return out;

  auto run_text = [&](std::size_t start, std::size_t end) {
    return std::string(text.substr(start, end - start));
  };
  std::vector<QueryNode> nodes;

  for (Word& w : words) {
    if (!w.pattern) continue;
    w.used = true;
    // A longer pattern is not dropped; it is searched for literally, metacharacters included.
    if (utf8::count_chars_lossy(w.word) <= max_pattern_chars) {
      nodes.emplace_back(leaf::Glob{w.word, std::nullopt});
      note("treating '" + w.word + "' as a pattern", w.start, w.end);
    } else {
      nodes.push_back(text_or_tag(w.word));
      note("pattern too long; treated as text", w.start, w.end);
    }
  }

  // Only the first date of a query is read.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].pattern) continue;
    const auto date = date_at(words, i);
    if (!date) continue;
    const Word& first = words[i];
    const Word& last = words[date->last];
    // Marks both words of a month and year, so that neither is searched for as text as well.
    for (std::size_t k = i; k <= date->last; ++k) words[k].used = true;
    nodes.emplace_back(leaf::DateRange{date->range.lo, date->range.hi});
    // Quotes the text from the first run to the last, including stop words that were removed
    // between them: "March of 2024" is shown in full.
    note("interpreted '" + run_text(first.start, last.end) + "' as a date range", first.start, last.end);
    break;
  }

  // Must run before the last pass, which takes every word still unused.
  for (Word& w : words) {
    if (w.used) continue;
    if (auto kind = kind_of(w.lower)) {
      w.used = true;
      nodes.emplace_back(leaf::Kind{std::string(*kind)});
      note("interpreted '" + run_text(w.start, w.end) + "' as kind:" + std::string(*kind), w.start, w.end);
    }
  }

  for (Word& w : words) {
    if (w.used) continue;
    w.used = true;
    nodes.push_back(text_or_tag(w.word));
  }

  // There is at least one node: the list was not empty, and each word became a node of its own or
  // part of the date. The loop nests to the left, so a, b, c become ((a AND b) AND c).
  QueryNode query = std::move(nodes.front());
  for (std::size_t i = 1; i < nodes.size(); ++i)
    query = QueryNode::make(QueryOp::And, std::move(query), std::move(nodes[i]));
  // On refusal the caller gets no query, but the earlier notes stay, followed by one that spans
  // the whole text.
  if (auto verdict = parse::check_tree(query); !verdict) {
    note(std::string(message(verdict.error())), 0, text.size());
    return out;
  }
  out.query = std::move(query);
  return out;
}

}  // namespace quillstow::search::plain
