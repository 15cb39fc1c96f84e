// The reader's accept/refuse and the writer's output judged by outside tools over a generated
// and mutated corpus: Python's json module (through tests/json/judge.py) and jq.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/number_text.hpp"
#include "json/writer.hpp"
#include "test_support.hpp"

namespace quillstow::json {
namespace {

using test::run;
using test::shell_quote;
using test::source_dir;

// Builds random JSON text from a single engine, so a given seed and sequence of calls give the
// same documents in one build. Adding, removing or reordering a draw changes whatever is generated
// after it.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // Returns 0 to n - 1. n must be positive: zero would divide by zero. The modulo is taken on the
  // unsigned engine value, so the result can't be negative.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  // Empty 70 times in 100, otherwise one to three of the four JSON white-space bytes. pick(4)
  // leaves out the array's terminator.
  std::string ws() {
    static const char kWs[] = " \t\n\r";
    std::string s;
    if (chance(70)) return s;
    for (int n = 1 + pick(3); n > 0; --n) s += kWs[pick(4)];
    return s;
  }

  // Roughly 40% fixed edge cases, 30% integers and 30% doubles.
  std::string number() {
    // Limits where the reader changes its mind: the 16, 32 and 64 bit maxima and their successors,
    // values that overflow a double (1e309), and values near zero. 1e-400 underflows to zero,
    // while 2.5e-324 lies just above half of the smallest subnormal and rounds up to 5e-324.
    static const char* const kFixed[] = {
        "0",
        "-0",
        "-0.0",
        "1",
        "-1",
        "1.0",
        "1.5",
        "1E5",
        "1e+5",
        "1e-5",
        "0.5e-3",
        "123.456e7",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "1e308",
        "1.7976931348623157e308",
        "1e309",
        "1e400",
        "-1e400",
        "1e-400",
        "5e-324",
        "2.5e-324",
        "123456789012345678901234567890",
        "0.1",
        "86400",
        "1e16",
        "1e15",
        "12345678901234567",
        "4294967295",
        "4294967296",
        "65535",
        "65536",
        "100000000000000000000",
    };
    if (chance(40)) return kFixed[pick(static_cast<int>(std::size(kFixed)))];
    // The shift of 0 to 63 bits spreads the magnitudes, so short integers turn up as well as
    // 19-digit ones. It keeps the sign; a shift by 63 leaves 0 or -1.
    if (chance(50)) return std::to_string(static_cast<std::int64_t>(rng_()) >> pick(64));
    double d = std::bit_cast<double>(rng_());
    // Random bits can form an infinity or a NaN, which JSON has no number for.
    if (!std::isfinite(d)) d = 0.25;
    char buf[64];
    // Either the shortest text that reads back to the same double, or 17 digits after the point.
    // Both fit the buffer easily. to_chars writes no terminator, hence the length taken from r.ptr
    // below.
    const auto r = chance(50) ? std::to_chars(buf, buf + sizeof buf, d)
                              : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 17);
    return std::string(buf, r.ptr);
  }

  std::string string_literal() {
    // Pieces are source text, so escapes stay escapes. The two lone surrogates must stay last,
    // because the loop below recognises them by index. Drawn side by side in the right order, they
    // form a valid pair.
    static const char* const kPieces[] = {
        "a",
        "Z",
        "run_id",
        " ",
        "\\\"",
        "\\\\",
        "\\/",
        "\\b",
        "\\f",
        "\\n",
        "\\r",
        "\\t",
        "\\u0000",
        "\\u001f",
        "\\u00e9",
        "\\u20AC",
        "\\ud83d\\ude00",
        "\\uD834\\uDD1E",
        "\xC3\xA9",
        "\xF0\x9F\x98\x80",
        "\xE2\x80\xA8",
        "\x7F",
        "\\u2028",
        "'",
        "\\ud800",
        "\\udc00",
    };
    std::string s = "\"";
    for (int n = pick(6); n > 0; --n) {
      const int i = pick(static_cast<int>(std::size(kPieces)));
      if (i >= static_cast<int>(std::size(kPieces)) - 2 && !chance(10)) continue;  // lone surrogates: rarely
      s += kPieces[i];
    }
    return s + "\"";
  }

  std::string key() {
    static const char* const kKeys[] = {"\"a\"", "\"b\"",       "\"c\"",       "\"run_id\"",
                                        "\"\"",  "\"\\u0061\"", "\"\xC3\xA9\""};
    return chance(70) ? kKeys[pick(static_cast<int>(std::size(kKeys)))] : string_literal();
  }

  std::string value(int depth) {
    // Past depth 6 only the scalar kinds 0 to 3 can be drawn, which ends the recursion.
    const int kind = depth > 6 ? pick(4) : pick(7);
    switch (kind) {
      case 0:
        return chance(50) ? "null" : (chance(50) ? "true" : "false");
      case 1:
        return number();
      case 2:
      case 3:
        return string_literal();
      case 4: {
        std::string s = "[" + ws();
        // The comma goes before each element but the first, so an unmutated array has no trailing
        // comma.
        for (int i = 0, n = pick(5); i < n; ++i) s += (i ? "," + ws() : "") + value(depth + 1) + ws();
        return s + "]";
      }
      case 5: {
        std::string s = "{" + ws();
        for (int i = 0, n = pick(5); i < n; ++i)
          s += (i ? "," + ws() : "") + key() + ws() + ":" + ws() + value(depth + 1) + ws();
        return s + "}";
      }
      default: {
        // A deep nest around the depth limit.
        const int n = 120 + pick(12);
        const bool obj = chance(30);
        std::string s;
        for (int i = 0; i < n; ++i) s += obj && i % 2 ? "{\"k\":" : "[";
        s += value(7);
        // Walks the same indices backwards, so the odd levels opened as objects are closed with
        // braces and the brackets pair up.
        for (int i = n - 1; i >= 0; --i) s += obj && i % 2 ? "}" : "]";
        return s;
      }
    }
  }

  // Makes one random edit on bytes, not characters, so it can split a UTF-8 sequence or an escape.
  // The result may still be valid JSON; the outside judge decides that.
  std::string mutate(std::string s) {
    // Holds a NUL in the middle, so its length has to come from sizeof less the terminator; strlen
    // would stop early.
    static const char kBytes[] = "{}[],:\"\\ 0-1eE.tfnu\x00\x1f\x7f\xff\xc3\xa9\t\n";
    // An empty text has no position to pick, and pick(0) would divide by zero.
    if (s.empty()) return s;
    const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(s.size())));
    switch (pick(6)) {
      case 0:
        s.erase(at, 1);
        break;
      case 1:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), kBytes[pick(sizeof kBytes - 1)]);
        break;
      case 2:
        s[at] = kBytes[pick(sizeof kBytes - 1)];
        break;
      case 3:
        s.resize(at);
        break;
      case 4:
        // Repeats one to eight bytes in place; substr stops at the end of the text when fewer
        // remain.
        s.insert(at, s.substr(at, 1 + pick(8)));
        break;
      default:
        std::swap(s[at], s[static_cast<std::size_t>(pick(static_cast<int>(s.size())))]);
        break;
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Puts a four-byte big-endian length before each document. Documents may contain line feeds and
// NULs, so no separator byte would do. A length of 300 becomes 00 00 01 2C.
std::string frames(const std::vector<std::string>& docs) {
  std::string out;
  for (const std::string& d : docs) {
    const std::uint32_t n = static_cast<std::uint32_t>(d.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    out += d;
  }
  return out;
}

// Collects lines ended by a line feed; an unfinished last line is dropped, so output cut short
// shows up as a wrong count in the callers.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Returns one verdict line per document, in the order sent. Callers check the count before they
// index. mode is put into the command unquoted, so it must be a plain word.
std::vector<std::string> judge(const std::string& mode, const std::vector<std::string>& docs) {
  const auto script = source_dir() / "tests" / "json" / "judge.py";
  auto r = run("python3 " + shell_quote(script.string()) + " " + mode, frames(docs));
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(r.exit_code, 0);
  return lines(r.out);
}

std::vector<std::string> corpus() {
  // A fresh generator with a fixed seed, so the tests that call corpus() work on the same
  // documents.
  Gen g(20240611);
  std::vector<std::string> docs;
  for (int i = 0; i < 3000; ++i) {
    std::string d = g.ws() + g.value(0) + g.ws();
    // Of every six documents three stay as generated, two are mutated once (i % 6 is 3 or 5) and
    // one twice (i % 6 is 1).
    if (i % 2) d = g.mutate(d);
    if (i % 6 == 1) d = g.mutate(d);
    docs.push_back(std::move(d));
  }
  return docs;
}

std::string printable(const std::string& s) {
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive, so they compare correctly and print as two
  // hex digits. Output is cut to the first 300 bytes.
  for (unsigned char c : s.substr(0, 300)) {
    if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(Corpus, ValueReaderAgreesWithPython) {
  const auto docs = corpus();
  const auto expected = judge("value", docs);
  ASSERT_EQ(expected.size(), docs.size());
  int accepted = 0, mismatches = 0;
  // Stops after ten mismatches to keep the log readable. The accepted count then covers just the
  // documents reached.
  for (std::size_t i = 0; i < docs.size() && mismatches < 10; ++i) {
    auto v = parse(docs[i]);
    // Accepted values are compared by their written text, refusals merely as refusals, since the
    // two readers word their errors differently.
    const std::string ours = v ? "ok " + to_text(*v) : "err";
    accepted += v ? 1 : 0;
    if (ours != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "doc " << i << ": " << printable(docs[i]) << "\n  ours:   " << printable(ours)
                    << (v ? "" : " (" + v.error().to_string() + ")")
                    << "\n  python: " << printable(expected[i]);
    }
  }
  // The corpus must exercise both sides.
  EXPECT_GT(accepted, 900);
  EXPECT_LT(accepted, 2400);
}

// Skipping is judged by its own mode because it accepts more than reading a value does: the decode
// table shows a skipped lone surrogate and a skipped nest of 300 levels passing.
TEST(Corpus, SkippedValuesAgreeWithPython) {
  const auto docs = corpus();
  const auto expected = judge("skip", docs);
  ASSERT_EQ(expected.size(), docs.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < docs.size() && mismatches < 10; ++i) {
    Reader in(docs[i]);
    auto r = in.skip_value();
    // Runs only after a successful skip, so the first error is kept and trailing text counts as a
    // refusal.
    if (r) r = in.end_of_text();
    const std::string ours = r ? "ok" : "err";
    if (ours != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "doc " << i << ": " << printable(docs[i]) << "\n  ours: " << ours
                    << (r ? "" : " (" + r.error().to_string() + ")") << "\n  python: " << expected[i];
    }
  }
}

// Values that jq 1.6 prints the way we do: no floats (jq drops ".0"), integers within 2^53
// (jq holds doubles), no DEL (jq escapes it).
bool jq_comparable(const Value& v) {
  switch (v.type()) {
    case Value::Type::Float:
      return false;
    case Value::Type::UInt:
      return v.as_uint() <= (std::uint64_t{1} << 53);
    case Value::Type::Int:
      return v.as_int() >= -(std::int64_t{1} << 53);
    case Value::Type::String:
      return v.as_string().find('\x7F') == std::string::npos;
    case Value::Type::Array:
      for (const Value& e : v.as_array())
        if (!jq_comparable(e)) return false;
      return true;
    case Value::Type::Object:
      for (const auto& [k, e] : v.as_object())
        if (k.find('\x7F') != std::string::npos || !jq_comparable(e)) return false;
      return true;
    default:
      return true;
  }
}

// jq reads a stream of values and prints each with a line feed, so one run covers the whole batch
// and its output must equal its input byte for byte.
TEST(Corpus, WriterOutputReadsBackWithJqUnchanged) {
  std::string pretty, compact;
  int n = 0;
  for (const std::string& d : corpus()) {
    auto v = parse(d);
    if (!v || !jq_comparable(*v)) continue;
    pretty += to_text(*v, Style::Pretty) + "\n";
    compact += to_text(*v, Style::Compact) + "\n";
    ++n;
  }
  // Without this, an empty batch would pass the comparisons below.
  ASSERT_GT(n, 300);
  const auto jq_pretty = run("jq .", pretty);
  ASSERT_EQ(jq_pretty.exit_code, 0);
  EXPECT_EQ(jq_pretty.out, pretty);
  const auto jq_compact = run("jq -c .", compact);
  ASSERT_EQ(jq_compact.exit_code, 0);
  EXPECT_EQ(jq_compact.out, compact);
}

TEST(NumberText, Table) {
  // Pins the switch between notations: 1e15 is written in full but 1e16 with an exponent, and
  // 0.00001 in full but 1e-6 with an exponent. Whole numbers in full notation keep ".0", so they
  // read back as floating point.
  const std::pair<double, const char*> kCases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {86400.0, "86400.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e20, "1e20"},
      {1e21, "1e21"},
      {1700000000000.0, "1700000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& [d, text] : kCases) EXPECT_EQ(number_text(d), text) << d;
}

TEST(NumberText, AgreesWithPythonAndReadsBack) {
  std::mt19937_64 rng(7);
  std::vector<double> values;
  std::vector<std::string> docs;
  for (int i = 0; i < 4000; ++i) {
    double d;
    switch (i % 4) {
      case 0:
        d = std::bit_cast<double>(rng());
        break;  // any bit pattern
      case 1:
        d = static_cast<double>(rng() % 100000) / std::pow(10.0, rng() % 12);
        break;  // short decimals
      case 2:
        // Powers of ten from -30 to 29. The remainder is cast to int before the subtraction, since
        // unsigned arithmetic would wrap.
        d = std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 60) - 30));
        break;
      default:
        d = static_cast<double>(static_cast<std::int64_t>(rng()) >> (rng() % 64));
        break;
    }
    // Skipped before either push, so values and docs stay in step by index.
    if (!std::isfinite(d)) continue;
    values.push_back(d);
    char be[8];
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    // Sends the exact bits, most significant byte first, so no decimal conversion happens on the
    // way to the judge.
    for (int b = 0; b < 8; ++b) be[b] = static_cast<char>((bits >> (56 - 8 * b)) & 0xFF);
    docs.emplace_back(be, 8);
  }
  const auto expected = judge("float", docs);
  ASSERT_EQ(expected.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string t = number_text(values[i]);
    ASSERT_EQ(t, expected[i]) << std::bit_cast<std::uint64_t>(values[i]);
    double back = 0;
    std::from_chars(t.data(), t.data() + t.size(), back);
    // Compares bits, because == would take -0.0 and 0.0 as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(values[i])) << t;
  }
}

}  // namespace
}  // namespace quillstow::json
