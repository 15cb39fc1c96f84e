// The item metadata store on a real notebook database: the checks in their order, what each type
// stores in which column (read back with the sqlite3 shell), replacement and removal.
#include "tags/item_meta.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tag_db.hpp"

namespace quillstow {
namespace {

using test::TagDb;
using V = MetaValueDto;

// These five builders wrap a plain value in the alternative they name, so one case table can mix
// types. Number and boolean stay apart because a refusal names the type it received, as in
// "expects geo, got number".
V text(std::string s) { return V{V::Text{std::move(s)}}; }
V number(double d) { return V{V::Number{d}}; }
V datetime(double e, std::string iso) { return V{V::Datetime{e, std::move(iso)}}; }
V geo(double lat, double lon) { return V{V::Geo{lat, lon}}; }
V boolean(bool b) { return V{V::Bool{b}}; }

// Writes go through the store on the fixture's connection, while rows() reads through the sqlite3
// shell. The shell has a connection of its own, so a change that was never committed would not
// show up in the expected rows.
class ItemMeta : public TagDb {
 protected:
  // Flattens the result to one string, "" for success and the error message otherwise, so a single
  // comparison covers both outcomes. The defaults give user-sourced metadata on instance i1, and
  // tests name another item or source where it matters.
  std::string set(const std::string& key, const V& v, const std::string& source = "user",
                  const std::string& kind = "instance", const std::string& id = "i1") {
    auto r = item_meta::set(db(), kind, id, key, v, source);
    return r ? "" : r.error().message();
  }
  // quote() keeps SQL NULL apart from an empty string or the text 'NULL', and prints a real with
  // its decimal point, so 90.0 also shows how the number was stored. Sorting by key makes the
  // output independent of insertion order.
  std::string rows() const {
    return cli(
        "SELECT source_kind, source_id, key, quote(value_text), quote(value_folded), quote(value_num), "
        "quote(value_num2), source FROM item_meta ORDER BY key, id;");
  }
};

// Each entry must yield exactly one message. Entries that break several rules at once pin which
// check comes first, so reordering the checks in set changes a message here even when the same
// inputs are still refused.
TEST_F(ItemMeta, RefusalsInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The tail shared by the non-finite refusals. The name of the offending part, epoch_secs, lat or
  // lon, is put before it in each case.
  const std::string not_finite =
      " is not finite (NaN/inf would corrupt the row \u2014 SQLite stores NaN as NULL)";
  struct Case {
    std::string kind, key;
    V value;
    std::string source, message;
  };
  // The first entry has a bad kind, a blank key, a blank value and a blank source, and reports the
  // kind; the second reports the key. Within geo, (100, NaN) reports lon, so both coordinates are
  // tested for being finite before either range, and (-90.5, 181) reports latitude before
  // longitude. For datetime, the epoch is judged before the text, as (0, "") shows.
  const Case cases[] = {
      {"Instance", "", text(""), "", "unknown taggable source_kind: Instance"},
      {"instance", "\t", text(""), "", "invalid tag/metadata input: metadata key is blank"},
      {"instance", "capture time", text("x"), "user",
       "invalid tag/metadata input: metadata key contains whitespace or control characters"},
      {"instance", "Capture_Time", text("2024"), "user",
       "metadata key 'capture_time' expects datetime, got text"},
      {"instance", "GEO", number(1), "user", "metadata key 'geo' expects geo, got number"},
      {"instance", "camera", geo(1, 1), "user", "metadata key 'camera' expects text, got geo"},
      {"instance", "place", boolean(true), "user", "metadata key 'place' expects text, got bool"},
      {"instance", "note", text(" \u3000 "), "user",
       "invalid tag/metadata input: metadata text value is blank"},
      {"instance", "note", text(std::string(1001, 'x')), "user",
       "invalid tag/metadata input: metadata text value exceeds 1000 characters"},
      {"instance", "note", text(std::string("a\0b", 3)), "user",
       "invalid tag/metadata input: metadata text value contains NUL"},
      {"instance", "capture_time", datetime(nan, ""), "user",
       "metadata value out of range for key 'capture_time': epoch_secs" + not_finite},
      {"instance", "capture_time", datetime(-inf, "x"), "user",
       "metadata value out of range for key 'capture_time': epoch_secs" + not_finite},
      {"instance", "capture_time", datetime(0, ""), "user",
       "metadata value out of range for key 'capture_time': datetime epoch must be > 0"},
      {"instance", "capture_time", datetime(-1, "x"), "user",
       "metadata value out of range for key 'capture_time': datetime epoch must be > 0"},
      {"instance", "capture_time", datetime(1, "  "), "user",
       "invalid tag/metadata input: datetime iso8601 text is blank or contains control characters"},
      {"instance", "capture_time", datetime(1, "2024\t01"), "user",
       "invalid tag/metadata input: datetime iso8601 text is blank or contains control characters"},
      {"instance", "capture_time", datetime(1, "2024\u008501"), "user",
       "invalid tag/metadata input: datetime iso8601 text is blank or contains control characters"},
      {"instance", "geo", geo(inf, nan), "user",
       "metadata value out of range for key 'geo': lat" + not_finite},
      {"instance", "geo", geo(100, nan), "user",
       "metadata value out of range for key 'geo': lon" + not_finite},
      {"instance", "geo", geo(90.000001, 0), "user",
       "metadata value out of range for key 'geo': latitude outside [-90, 90]"},
      {"instance", "geo", geo(-90.5, 181), "user",
       "metadata value out of range for key 'geo': latitude outside [-90, 90]"},
      {"instance", "geo", geo(0, -180.0000001), "user",
       "metadata value out of range for key 'geo': longitude outside [-180, 180]"},
      {"instance", "place", text("x"), "",
       "invalid tag/metadata input: metadata source provenance is blank, over-length, or malformed"},
      {"instance", "place", text("x"), std::string(65, 'p'),
       "invalid tag/metadata input: metadata source provenance is blank, over-length, or malformed"},
      {"instance", "place", text("x"), "ex if",
       "invalid tag/metadata input: metadata source provenance is blank, over-length, or malformed"},
      {"instance", "place", text("x"), "ex\u00A0if",
       "invalid tag/metadata input: metadata source provenance is blank, over-length, or malformed"},
      {"instance", "place", text("x"), "ex\x7Fif",
       "invalid tag/metadata input: metadata source provenance is blank, over-length, or malformed"},
  };
  // The item id is fixed and valid here, so no entry can fail on it. The blank id gets its own
  // check after the loop.
  for (const auto& c : cases) {
    auto r = item_meta::set(db(), c.kind, "i1", c.key, c.value, c.source);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(item_meta::set(db(), "node", " ", "k", text("x"), "user").error().message(),
            "invalid tag/metadata input: source_id is blank");
  // One look at the end covers the refusals together: had any of them written a row before
  // failing, it would be listed here.
  EXPECT_EQ(rows(), "");
}

// Accepted values at the edges of the rules, with the trimming and folding that set applies before
// storing. The expected block is sorted by folded key, so "cafe" comes before "capture_time".
TEST_F(ItemMeta, EachTypeInItsColumns) {
  EXPECT_EQ(set("  Capture_Time ", datetime(1709626830.5, " 2024-03-05T08:20:30.5Z ")), "");
  // Both coordinates sit exactly on their limits, so the ranges are inclusive. The source loses
  // its trailing blank, whereas a blank inside it, as in "ex if", is refused.
  EXPECT_EQ(set("geo", geo(90, -180), "exif "), "");
  EXPECT_EQ(set("Place", text("  Caf\u00E9 Central\n")), "");
  // The text limit applies after trimming: 1000 characters and two trailing blanks are stored as
  // 1000, while 1001 characters are refused.
  EXPECT_EQ(set("note", text(std::string(1000, 'n') + "  ")), "");
  // Trimming leaves the tab inside the value alone, and it survives in both text columns. Key and
  // folded value lose case and accents, the value as typed loses neither.
  EXPECT_EQ(set("caf\u00C9", text("\u00C9T\u00C9\tx")), "");
  EXPECT_EQ(rows(),
            "instance|i1|cafe|'\u00C9T\u00C9\tx'|'ete\tx'|NULL|NULL|user\n"
            "instance|i1|capture_time|'2024-03-05T08:20:30.5Z'|NULL|1709626830.5|NULL|user\n"
            "instance|i1|geo|NULL|NULL|90.0|-180.0|exif\n"
            "instance|i1|note|'" +
                std::string(1000, 'n') + "'|'" + std::string(1000, 'n') +
                "'|NULL|NULL|user\n"
                "instance|i1|place|'Caf\u00E9 Central'|'cafe central'|NULL|NULL|user\n");
  // Counts the rows that meet the whole condition, so 5 means that each of the five has a
  // 36-character id with version digit 7 at position 15 and two equal timestamps close to the
  // present.
  EXPECT_EQ(cli("SELECT count(*) FROM item_meta WHERE length(id) = 36 AND substr(id, 15, 1) = '7' "
                "AND created_at = updated_at AND abs(created_at - unixepoch()) < 5;"),
            "5\n");
}

TEST_F(ItemMeta, AKeyOfTheUsersOwnTakesEveryTypeAndTheReservedKeysTheirOwn) {
  // Each of the five types under a key that is not reserved, stored by its type's rules.
  EXPECT_EQ(set("rating", number(4.5)), "");
  // A boolean fills two columns, the word in value_text and 1.0 or 0.0 in value_num. Its
  // value_folded stays NULL, since just text values get a fold.
  EXPECT_EQ(set("Done", boolean(true)), "");
  EXPECT_EQ(set("draft", boolean(false)), "");
  EXPECT_EQ(set("due", datetime(1700000000, " 2023-11-14T22:13:20Z ")), "");
  EXPECT_EQ(set("home", geo(-33.86, 151.21)), "");
  EXPECT_EQ(set("mood", text(" Calm ")), "");
  EXPECT_EQ(rows(),
            "instance|i1|done|'true'|NULL|1.0|NULL|user\n"
            "instance|i1|draft|'false'|NULL|0.0|NULL|user\n"
            "instance|i1|due|'2023-11-14T22:13:20Z'|NULL|1700000000.0|NULL|user\n"
            "instance|i1|home|NULL|NULL|-33.86|151.21|user\n"
            "instance|i1|mood|'Calm'|'calm'|NULL|NULL|user\n"
            "instance|i1|rating|NULL|NULL|4.5|NULL|user\n");
  auto got = item_meta::get(db(), "instance", "i1");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 6u);
  EXPECT_EQ((*got)[0], (MetaRow{"done", "true", std::nullopt, 1.0, std::nullopt, "user"}));
  // A later value of another type replaces the earlier one; the value checks still apply.
  EXPECT_EQ(set("rating", text("five")), "");
  // value_num must be NULL again. If the 4.5 survived beside 'five', the row would carry values of
  // two types.
  EXPECT_EQ(cli("SELECT quote(value_text), quote(value_num) FROM item_meta WHERE key = 'rating';"),
            "'five'|NULL\n");
  EXPECT_EQ(set("rating", number(std::numeric_limits<double>::infinity())),
            "metadata value out of range for key 'rating': number is not finite (NaN/inf would corrupt the "
            "row \u2014 "
            "SQLite stores NaN as NULL)");
  // The coordinate ranges belong to the geo type and not to the reserved key "geo", so they hold
  // under a user's own key as well.
  EXPECT_EQ(set("home", geo(91, 0)),
            "metadata value out of range for key 'home': latitude outside [-90, 90]");

  // The reserved keys keep their one type each, looked up with the folded key.
  EXPECT_EQ(item_meta::reserved_key_type("capture_time"), MetaType::Datetime);
  EXPECT_EQ(item_meta::reserved_key_type("geo"), MetaType::Geo);
  EXPECT_EQ(item_meta::reserved_key_type("place"), MetaType::Text);
  EXPECT_EQ(item_meta::reserved_key_type("camera"), MetaType::Text);
  // The lookup does not fold its argument. A caller that passed the key as typed would get no
  // reserved type and so skip the type check.
  EXPECT_EQ(item_meta::reserved_key_type("Geo"), std::nullopt);
  EXPECT_EQ(item_meta::reserved_key_type("rating"), std::nullopt);
  // set folds "Camera" before the lookup, so a different spelling cannot get round the type of a
  // reserved key.
  EXPECT_EQ(set("Camera", number(1)), "metadata key 'camera' expects text, got number");
  EXPECT_EQ(set("capture_time", boolean(true)), "metadata key 'capture_time' expects datetime, got bool");
  EXPECT_EQ(type_word(MetaType::Bool), "bool");
}

TEST_F(ItemMeta, ASecondSetReplacesTheFirst) {
  EXPECT_EQ(set("camera", text("Acme X1"), "exif"), "");
  std::string first_id = cli("SELECT id FROM item_meta;");
  EXPECT_EQ(set("CAMERA", text("Other"), "user"), "");
  EXPECT_EQ(rows(), "instance|i1|camera|'Other'|'other'|NULL|NULL|user\n");
  // The replacement is a row with a new id, so an item_meta id does not identify a key's value
  // across two calls of set.
  EXPECT_NE(cli("SELECT id FROM item_meta;"), first_id);
  // Another item's value under the same key is its own.
  EXPECT_EQ(set("camera", text("Third"), "user", "instance", "i2"), "");
  EXPECT_EQ(cli("SELECT count(*) FROM item_meta;"), "2\n");
}

// Forces the insert to fail and expects the earlier value to survive, which requires replacement
// to be all or nothing.
TEST_F(ItemMeta, AFailedSetKeepsTheEarlierValue) {
  EXPECT_EQ(set("place", text("Paris")), "");
  // RAISE(ABORT) undoes just the failing statement and leaves an open transaction open, so the
  // rollback has to come from set. A TEMP trigger lives in this connection alone and does not
  // affect the shell that reads the rows.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON item_meta BEGIN SELECT RAISE(ABORT, 'refused by test'); "
      "END");
  EXPECT_EQ(set("place", text("Rome")), "tags sqlite error: refused by test");
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(rows(), "instance|i1|place|'Paris'|'paris'|NULL|NULL|user\n");
}

TEST_F(ItemMeta, GetAndRemove) {
  EXPECT_EQ(set("zeta", text("z")), "");
  EXPECT_EQ(set("Alpha", text("a")), "");
  EXPECT_EQ(set("\u00E9clair", text("e")), "");  // folds to "eclair"
  EXPECT_EQ(set("geo", geo(1.5, 2.5)), "");
  auto got = item_meta::get(db(), "instance", "i1");
  ASSERT_TRUE(got);
  std::string keys;
  for (const auto& r : *got) keys += r.key + " ";
  // The order follows the folded key, so the entry set as "Éclair" is listed as "eclair" between
  // alpha and geo.
  EXPECT_EQ(keys, "alpha eclair geo zeta ");
  EXPECT_EQ((*got)[2], (MetaRow{"geo", std::nullopt, std::nullopt, 1.5, 2.5, "user"}));
  // An item without metadata gives an empty list, whereas a kind that is not taggable is an error.
  EXPECT_TRUE(item_meta::get(db(), "instance", "other")->empty());
  EXPECT_EQ(item_meta::get(db(), "widget", "i1").error().message(), "unknown taggable source_kind: widget");

  // remove returns how many rows went, so a missing key is 0 and no error. The key is trimmed and
  // folded as in set, and a malformed key or blank item id is still refused.
  EXPECT_EQ(item_meta::remove(db(), "instance", "i1", "missing"), 0);
  EXPECT_EQ(item_meta::remove(db(), "instance", "i1", " \u00C9CLAIR "), 1);
  EXPECT_EQ(item_meta::remove(db(), "instance", "i1", "bad key").error().message(),
            "invalid tag/metadata input: metadata key contains whitespace or control characters");
  EXPECT_EQ(item_meta::remove(db(), "instance", "", "zeta").error().message(),
            "invalid tag/metadata input: source_id is blank");
  EXPECT_EQ(cli("SELECT key FROM item_meta ORDER BY key;"), "alpha\ngeo\nzeta\n");
}

}  // namespace
}  // namespace quillstow
