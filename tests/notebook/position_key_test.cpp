// Position keys: the worked examples, the refusals, and randomized checks that every rule
// result sorts where it must, in byte form and in text form alike.
#include "notebook/position_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "notebook/nodes_position.hpp"

namespace quillstow::nodes {
namespace {

// An error of another kind yields a marker that carries its name. The marker equals none of the
// reasons expected in the tests, so a failed comparison prints what really came back.
std::string reason_of(const FileServiceError& e) {
  auto* p = e.get_if<fse::InvalidPosition>();
  return p ? p->reason : "<not InvalidPosition: " + std::string(e.name()) + ">";
}

// Folds a result into one string so that a table can hold keys and refusals in the same column. A
// key is hex digits and a refusal starts with "refused ", so the two cannot be confused. T has to
// convert to std::string, because the value is returned as it is.
template <class T>
std::string outcome(const std::expected<T, FileServiceError>& r) {
  if (r) return *r;
  return "refused " + reason_of(r.error());
}

// Decoding then encoding again: the lower-case text, or the refusal.
std::string decoded(std::string_view text) {
  auto body = decode_position(text);
  return body ? encode_position(*body) : "refused " + reason_of(body.error());
}

// In each row op chooses the function under test; b matters for "between" alone and stays empty
// otherwise.
struct Example {
  const char* op;
  const char* a;
  const char* b;
  const char* expected;
};

TEST(PositionKey, WorkedExamples) {
  const Example examples[] = {
      {"after", "80", "", "c080"},
      {"after", "c080", "", "c180"},
      {"after", "ff80", "", "ffc080"},
      {"before", "80", "", "4080"},
      {"before", "4080", "", "3f80"},
      {"before", "0080", "", "004080"},
      {"between", "80", "c080", "bf80"},
      {"between", "4080", "80", "4180"},
      {"between", "4080", "c080", "80"},
      {"between", "bf80", "c080", "bfc080"},
      {"between", "7f80", "80", "7fc080"},
      {"between", "80", "8080", "804080"},
      {"between", "80", "80", "refused before_must_be_lexicographically_less_than_after"},
  };
  for (const auto& ex : examples) {
    std::string op = ex.op;
    // Whatever is not "after" or "before" is run as between, so a new op needs its own branch
    // here.
    std::string got = op == "after"    ? outcome(position_after(ex.a))
                      : op == "before" ? outcome(position_before(ex.a))
                                       : outcome(position_between(ex.a, ex.b));
    EXPECT_EQ(got, ex.expected) << op << " " << ex.a << " " << ex.b;
  }
}

TEST(PositionKey, Refusals) {
  struct Case {
    const char* what;
    std::string got;
    const char* expected;
  };
  // 254 digits are 127 body bytes, and the terminator brings the text to 256 characters, the
  // longest allowed. An all-ff body has no byte left to raise and an all-00 body none to lower, so
  // the next key would need a 128th body byte and is refused.
  const std::string all_ff_at_cap = std::string(254, 'f') + "80";
  const std::string all_00_at_cap = std::string(254, '0') + "80";
  // In the last row 'B' sorts before 'a' as text, so the order test passes. The decoded bytes b0
  // and a0 descend, however, so the refusal comes from the midpoint search instead.
  const Case cases[] = {
      {"decode odd length", decoded("8"), "refused unparseable_hex"},
      {"decode non-hex", decoded("8g"), "refused unparseable_hex"},
      {"decode sign", decoded("+80"), "refused unparseable_hex"},
      {"decode empty", decoded(""), "refused missing_magic_sentinel"},
      {"decode no terminator", decoded("00"), "refused missing_magic_sentinel"},
      {"decode terminator not last", decoded("8000"), "refused missing_magic_sentinel"},
      {"decode upper-case", decoded("C080"), "c080"},
      {"after at cap", outcome(position_after(all_ff_at_cap)), "refused exceeds_length_cap"},
      {"before at cap", outcome(position_before(all_00_at_cap)), "refused exceeds_length_cap"},
      {"after bad text", outcome(position_after("zz")), "refused unparseable_hex"},
      {"between swapped", outcome(position_between("c080", "80")),
       "refused before_must_be_lexicographically_less_than_after"},
      // The order test comes before decoding, so garbage in the wrong order is an order refusal.
      {"between swapped garbage", outcome(position_between("zz", "z")),
       "refused before_must_be_lexicographically_less_than_after"},
      {"between bad lower", outcome(position_between("00", "80")), "refused missing_magic_sentinel"},
      {"between bad upper", outcome(position_between("80", "c08")), "refused unparseable_hex"},
      // Upper-case digits sort apart from their lower-case value.
      {"between upper-case", outcome(position_between("B080", "a080")),
       "refused no_midpoint_between_adjacent_positions"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Stored keys meet a stricter rule than decode_position: C080 decodes in the test above but is
// refused here, since upper-case digits would break the match between text order and byte order.
TEST(PositionKey, StoredKeyRule) {
  auto check = [](std::string_view text) -> std::string {
    auto r = check_stored_position(text);
    return r ? "ok" : reason_of(r.error());
  };
  EXPECT_EQ(check(""), "empty");
  EXPECT_EQ(check(std::string(254, '1') + "80"), "ok");
  EXPECT_EQ(check(std::string(256, 'f') + "80"), "exceeds_length_cap");
  // This text is exactly 256 characters long, so the length passes and the bad last digit is what
  // refuses it.
  EXPECT_EQ(check(std::string(254, '1') + "8g"), "unparseable_hex");
  EXPECT_EQ(check("8"), "unparseable_hex");
  EXPECT_EQ(check("0180"), "ok");
  EXPECT_EQ(check("C080"), "unparseable_hex");
  EXPECT_EQ(check("c08A80"), "unparseable_hex");
  EXPECT_EQ(check("c0"), "missing_magic_sentinel");
  EXPECT_EQ(check(" 80"), "unparseable_hex");
}

TEST(PositionKey, AppendAndPrependRunsFollowTheRules) {
  // Appending: 80, c080, c180, ..., fe80, ff80, ffc080.
  std::string key = "80";
  std::vector<std::string> run{key};
  // The result is dereferenced unchecked, which holds because these keys reach six characters at
  // most, far below the cap. Bytes c0 to ff take 64 appends, so ff80 lands at index 64 and the
  // next append adds a second byte.
  for (int i = 0; i < 65; ++i) run.push_back(key = *position_after(key));
  EXPECT_EQ(run[1], "c080");
  EXPECT_EQ(run[2], "c180");
  EXPECT_EQ(run[63], "fe80");
  EXPECT_EQ(run[64], "ff80");
  EXPECT_EQ(run[65], "ffc080");
  EXPECT_TRUE(std::ranges::is_sorted(run));

  // Prepending: 80, 4080, 3f80, ..., 0080, 004080.
  key = "80";
  run = {key};
  // Going down takes one step more than going up: 40 to 00 is 65 values, so 0080 lands at index 65
  // and the 66th prepend adds a byte.
  for (int i = 0; i < 66; ++i) run.push_back(key = *position_before(key));
  EXPECT_EQ(run[1], "4080");
  EXPECT_EQ(run[2], "3f80");
  EXPECT_EQ(run[65], "0080");
  EXPECT_EQ(run[66], "004080");
  // Prepending yields descending keys. The reversal has to come after the index checks, which
  // count prepends from the front.
  std::ranges::reverse(run);
  EXPECT_TRUE(std::ranges::is_sorted(run));
}

TEST(PositionKey, EndlessAppendingStopsAtTheCapNotPastIt) {
  std::string key = "80";
  int appended = 0;
  for (;;) {
    auto next = position_after(key);
    if (!next) {
      EXPECT_EQ(reason_of(next.error()), "exceeds_length_cap");
      break;
    }
    // ASSERT leaves the test at once; with EXPECT, a key that failed to advance could keep this
    // loop running forever.
    ASSERT_GT(*next, key);
    ASSERT_LE(next->size(), position_max_text);
    key = *next;
    ++appended;
  }
  // One byte of growth per 64 appends, 127 body bytes at most.
  EXPECT_EQ(appended, 127 * 64);
  EXPECT_EQ(key.size(), 256u);
}

// Random bodies leaning on the bytes where the rules branch.
PositionBody random_body(std::mt19937_64& rng) {
  static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x3f, 0x40, 0x7e, 0x7f,
                                                 0x80, 0x81, 0xbf, 0xc0, 0xfe, 0xff};
  std::uniform_int_distribution<int> len(0, 6);
  std::uniform_int_distribution<int> pick(0, 15);
  PositionBody b(static_cast<std::size_t>(len(rng)));
  // Twelve of the sixteen draws take a byte from the table and the other four take the low eight
  // bits of a fresh random number. A length of 0 gives the empty body, whose key is "80".
  for (auto& byte : b) {
    int p = pick(rng);
    byte = p < 12 ? interesting[p] : static_cast<std::uint8_t>(rng());
  }
  return b;
}

// The terminator takes part in the ordering, so bare bodies do not sort as keys do. An empty body
// precedes {40} as a vector, yet as keys 40 80 comes before 80. The parameter is a copy, so the
// caller's body stays unchanged.
PositionBody byte_form(PositionBody b) {
  b.push_back(position_terminator);
  return b;
}

TEST(PositionKey, RandomizedRulesSortWhereTheyMust) {
  const auto seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  // The seed differs from run to run; the trace adds it to failure messages so that a failing run
  // can be replayed.
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int n = 0; n < 100000; ++n) {
    PositionBody a = random_body(rng), b = random_body(rng);
    const std::string ta = encode_position(a), tb = encode_position(b);
    // Text order is byte-form order.
    ASSERT_EQ(ta < tb, byte_form(a) < byte_form(b)) << ta << " " << tb;
    ASSERT_EQ(*decode_position(ta), a);

    PositionBody after = body_after(a), before = body_before(a);
    ASSERT_LT(byte_form(a), byte_form(after)) << ta;
    ASSERT_LT(byte_form(before), byte_form(a)) << ta;
    ASSERT_LE(after.size(), a.size() + 1);
    ASSERT_LE(before.size(), a.size() + 1);

    // No key lies strictly between equal keys, so the checks below need two different ones.
    if (ta == tb) continue;
    const auto& [lo, hi] = ta < tb ? std::pair{a, b} : std::pair{b, a};
    auto mid = body_between(lo, hi);
    ASSERT_TRUE(mid.has_value()) << encode_position(lo) << " " << encode_position(hi);
    ASSERT_LT(byte_form(lo), byte_form(*mid)) << encode_position(lo) << " " << encode_position(hi);
    ASSERT_LT(byte_form(*mid), byte_form(hi)) << encode_position(lo) << " " << encode_position(hi);
    ASSERT_LE(mid->size(), std::max(lo.size(), hi.size()) + 1);
    // The wrong way round there is never a key.
    ASSERT_FALSE(body_between(hi, lo).has_value());

    // The text interface must give the same key as the byte rule. Bodies here have at most 6 bytes
    // and a midpoint at most 7, so the cap cannot interfere.
    auto text_mid = position_between(encode_position(lo), encode_position(hi));
    ASSERT_TRUE(text_mid.has_value());
    ASSERT_EQ(*text_mid, encode_position(*mid));
    ASSERT_TRUE(check_stored_position(*text_mid).has_value());
  }
}

TEST(PositionKey, RepeatedSplittingKeepsOrderUntilTheCap) {
  // Always splitting the same gap is the worst case for growth; every key stays in order and
  // within the cap, and the first refusal is the cap.
  const auto seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 50; ++round) {
    std::string lo = "4080", hi = "c080";
    // Each pass replaces one end, picked by a random bit, with the midpoint, so the gap keeps
    // shrinking. There are finitely many keys within the cap, so a refusal must come in the end.
    for (;;) {
      auto mid = position_between(lo, hi);
      if (!mid) {
        ASSERT_EQ(reason_of(mid.error()), "exceeds_length_cap");
        break;
      }
      ASSERT_LT(lo, *mid);
      ASSERT_LT(*mid, hi);
      ASSERT_LE(mid->size(), position_max_text);
      (rng() & 1 ? lo : hi) = *mid;
    }
  }
}

}  // namespace
}  // namespace quillstow::nodes

namespace quillstow {
namespace {

// Re-spaced keys: valid stored keys, strictly ascending, all before "80" (so appends start over
// there), and with room for a key between neighbours and before the first.
TEST(PositionKey, RespacedKeysAreSortedShortAndLeaveRoom) {
  for (std::size_t count : {0u, 1u, 2u, 62u, 63u, 64u, 126u, 16255u, 16256u, 100000u}) {
    const auto keys = nodes::respaced_positions(count);
    ASSERT_EQ(keys.size(), count);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(nodes::check_stored_position(keys[i])) << count << " " << keys[i];
      ASSERT_LT(keys[i], std::string(nodes::first_position)) << count;
      // Eight characters are three body bytes and the terminator.
      ASSERT_LE(keys[i].size(), 8u) << count;
      if (i > 0) {
        ASSERT_LT(keys[i - 1], keys[i]) << count;
        ASSERT_TRUE(nodes::position_between(keys[i - 1], keys[i])) << count << " " << i;
      }
    }
    // With a count of 0 there is no front or back to look at.
    if (count > 0) {
      ASSERT_TRUE(nodes::position_before(keys.front())) << count;
      // Appending after the last re-spaced key must give first_position exactly, not merely some
      // later key.
      EXPECT_EQ(*nodes::position_after(keys.back()), nodes::first_position) << count;
    }
  }
}

}  // namespace
}  // namespace quillstow
