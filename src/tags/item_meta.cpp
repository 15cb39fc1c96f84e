/*
 * Stores typed metadata values in the item_meta table, reads them back and deletes them. On a
 * write, set checks the item, key, reserved type, value and provenance in turn; check_value maps
 * the value onto four shared columns, and a delete followed by an insert in one transaction
 * replaces the old row. get and remove check the item the same way, and remove passes its key
 * through the same validate_key as set, so both address rows by the folded key. Failures come back
 * as a TagError in the expected result.
 */
#include "tags/item_meta.hpp"

#include <cmath>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "base/white_space.hpp"
#include "tags/fold.hpp"
#include "tags/name_rules.hpp"
#include "tags/store_support.hpp"
#include "tags/tag_store.hpp"

namespace quillstow {

// Indexed by the enum value, so the words must stay in MetaType's order. MetaValueDto::type()
// casts the variant index to that enum, so the variant's alternatives must keep the same order
// too.
std::string_view type_word(MetaType type) {
  static constexpr std::string_view words[] = {"text", "number", "datetime", "geo", "bool"};
  return words[static_cast<int>(type)];
}

namespace item_meta {

using tags::detail::begin_immediate;
using tags::detail::change;
using tags::detail::commit;
using tags::detail::prepare;
using tags::detail::sql_error;

namespace {

// The four value columns of one value.
struct Columns {
  // The trimmed text, the ISO form of a datetime, or "true" / "false"; absent for numbers and geo
  // points.
  std::optional<std::string> text;
  // The folded form, present for Text values only.
  std::optional<std::string> folded;
  // The number, the epoch seconds, the latitude, or 1 / 0 for a bool.
  std::optional<double> num;
  // The longitude; only geo points use it.
  std::optional<double> num2;
};

// True when any code point of `text` satisfies `refused` (ill-formed bytes are no code point).
template <class Pred>
bool any_code_point(std::string_view text, Pred refused) {
  // An undecodable byte is stepped over singly, so the scan picks up again at the next readable
  // code point and always moves forward.
  for (std::size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text, i);
    if (!d) {
      ++i;
      continue;
    }
    if (refused(d->cp)) return true;
    i += d->len;
  }
  return false;
}

TagError not_finite(const std::string& key, std::string_view label) {
  // SQLite would store a NaN as NULL, leaving a row that reads back as no value at all.
  return TagError::ValueOutOfRange{
      key,
      std::string(label) + " is not finite (NaN/inf would corrupt the row \u2014 SQLite stores NaN as NULL)"};
}

TagError out_of_range(const std::string& key, std::string reason) {
  return TagError::ValueOutOfRange{key, std::move(reason)};
}

// Merges the lambdas' call operators into one overload set, from which std::visit picks by
// alternative. There is no catch-all, so a new alternative in MetaValueDto doesn't compile until
// check_value handles it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its base types from the lambdas passed in.
template <class... F>
Overload(F...) -> Overload<F...>;

// Validates a value and lays it out in its columns without touching the database. `key` serves
// only to name the key in range errors.
std::expected<Columns, TagError> check_value(const std::string& key, const MetaValueDto& value) {
  return std::visit(
      Overload{
          [&](const MetaValueDto::Text& v) -> std::expected<Columns, TagError> {
            // Trimming comes first, so the blank test, the length limit and the stored text all
            // refer to the same trimmed string.
            std::string_view t = trim_white_space(v.value);
            if (t.empty()) return std::unexpected(TagError::invalid_input("metadata text value is blank"));
            if (tags::char_count(t) > max_text_chars) {
              return std::unexpected(TagError::invalid_input("metadata text value exceeds 1000 characters"));
            }
            // Only NUL is refused here; a newline inside the text passes, unlike in the datetime
            // text below.
            if (t.find('\0') != std::string_view::npos) {
              return std::unexpected(TagError::invalid_input("metadata text value contains NUL"));
            }
            return Columns{std::string(t), tags::fold(t), std::nullopt, std::nullopt};
          },
          [&](const MetaValueDto::Number& v) -> std::expected<Columns, TagError> {
            if (!std::isfinite(v.value)) return std::unexpected(not_finite(key, "number"));
            return Columns{std::nullopt, std::nullopt, v.value, std::nullopt};
          },
          [&](const MetaValueDto::Datetime& v) -> std::expected<Columns, TagError> {
            if (!std::isfinite(v.epoch_secs)) return std::unexpected(not_finite(key, "epoch_secs"));
            // Zero is refused, while a fraction such as 0.5 passes.
            if (!(v.epoch_secs > 0)) return std::unexpected(out_of_range(key, "datetime epoch must be > 0"));
            std::string_view iso = trim_white_space(v.iso8601);
            // The ISO text is checked for form only: it is neither parsed nor compared with
            // epoch_secs, so agreement between the two is up to the caller.
            if (iso.empty() ||
                any_code_point(iso, [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); })) {
              return std::unexpected(
                  TagError::invalid_input("datetime iso8601 text is blank or contains control characters"));
            }
            return Columns{std::string(iso), std::nullopt, v.epoch_secs, std::nullopt};
          },
          [&](const MetaValueDto::Geo& v) -> std::expected<Columns, TagError> {
            if (!std::isfinite(v.lat)) return std::unexpected(not_finite(key, "lat"));
            if (!std::isfinite(v.lon)) return std::unexpected(not_finite(key, "lon"));
            // The finite checks must come before the range checks, because a NaN compares false
            // with any limit and would slip through. The limits are inclusive: -90 passes, 90.5
            // does not.
            if (std::fabs(v.lat) > 90)
              return std::unexpected(out_of_range(key, "latitude outside [-90, 90]"));
            if (std::fabs(v.lon) > 180)
              return std::unexpected(out_of_range(key, "longitude outside [-180, 180]"));
            return Columns{std::nullopt, std::nullopt, v.lat, v.lon};
          },
          [&](const MetaValueDto::Bool& v) -> std::expected<Columns, TagError> {
            // Fills both a text and a numeric column, so a bool can be matched as "true" or as 1.
            return Columns{std::string(v.value ? "true" : "false"), std::nullopt, v.value ? 1.0 : 0.0,
                           std::nullopt};
          },
      },
      value.value);
}

std::expected<std::string, TagError> check_provenance(std::string_view word) {
  std::string_view t = trim_white_space(word);
  // White space around the word is trimmed away, but inside it is refused: " exif " becomes
  // "exif", while "my app" fails. is_white_space adds the spaces beyond ASCII that the numeric
  // ranges don't cover.
  bool bad = t.empty() || tags::char_count(t) > max_source_chars || any_code_point(t, [](char32_t c) {
               return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c);
             });
  if (bad)
    return std::unexpected(
        TagError::invalid_input("metadata source provenance is blank, over-length, or malformed"));
  return std::string(t);
}

}  // namespace

// Compares exact bytes, so the key must already be folded: "Camera" would be taken for an ordinary
// key.
std::optional<MetaType> reserved_key_type(std::string_view folded_key) {
  if (folded_key == "capture_time") return MetaType::Datetime;
  if (folded_key == "geo") return MetaType::Geo;
  if (folded_key == "place" || folded_key == "camera") return MetaType::Text;
  return std::nullopt;
}

std::expected<void, TagError> set(const sqlite::Database& db, std::string_view source_kind,
                                  std::string_view source_id, std::string_view key, const MetaValueDto& value,
                                  std::string_view provenance) {
  // The checks run in a fixed order and the first failure is returned, so with several bad
  // arguments the caller hears about the earliest one only.
  if (auto ok = tags::check_item(source_kind, source_id); !ok) return std::unexpected(ok.error());
  auto folded = validate_key(key);
  if (!folded) return std::unexpected(folded.error());
  // A key of the user's own takes a value of any type; only the reserved keys hold one type.
  if (const auto expected = reserved_key_type(*folded); expected && value.type() != *expected) {
    // Names the expected type first, then the given one: a text under "geo" reports "geo" and
    // "text".
    return std::unexpected(TagError::KeyTypeMismatch{*folded, std::string(type_word(*expected)),
                                                     std::string(type_word(value.type()))});
  }
  // Gets the folded key, so errors name the key as it is stored, not as it was typed.
  auto columns = check_value(*folded, value);
  if (!columns) return std::unexpected(columns.error());
  auto source = check_provenance(provenance);
  if (!source) return std::unexpected(source.error());

  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  // Deleting no row is not an error, so a first value and a replacement take the same path. A
  // replacement is a new row with a new id and a new created_at; nothing of the old row is carried
  // over.
  auto del = change(db, "DELETE FROM item_meta WHERE source_kind = ?1 AND source_id = ?2 AND key = ?3",
                    source_kind, source_id, *folded);
  if (!del) return std::unexpected(del.error());
  // The arguments are bound by position: ?5 to ?8 are the four Columns members in declaration
  // order, so a change to the column list must be made in the arguments too. SQLite keeps the
  // current time fixed within one statement, so created_at and updated_at start out equal.
  auto ins = change(db,
                    "INSERT INTO item_meta(id, source_kind, source_id, key, "
                    "value_text, value_folded, value_num, value_num2, "
                    "source, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, unixepoch(), unixepoch())",
                    uuid::new_v7(), source_kind, source_id, *folded, columns->text, columns->folded,
                    columns->num, columns->num2, *source);
  if (!ins) return std::unexpected(ins.error());
  // Reached only when both statements succeeded. A failed commit is passed on to the caller, so
  // success means that the replacement was committed.
  return commit(*txn);
}

std::expected<std::vector<MetaRow>, TagError> get(const sqlite::Database& db, std::string_view source_kind,
                                                  std::string_view source_id) {
  if (auto ok = tags::check_item(source_kind, source_id); !ok) return std::unexpected(ok.error());
  // The column order here fixes the indexes 0 to 5 used when the rows are read below.
  auto stmt = prepare(db,
                      "SELECT key, value_text, value_folded, value_num, value_num2, source "
                      "FROM item_meta "
                      "WHERE source_kind = ?1 AND source_id = ?2 "
                      "ORDER BY key, id",
                      source_kind, source_id);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<MetaRow> rows;
  for (;;) {
    // A step has three outcomes: an error, which discards the rows gathered so far; false at the
    // end; or true with a row ready. An item without metadata gives an empty vector, not an error.
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) return rows;
    // Columns that may be NULL are read as optionals, so an absent number stays distinct from 0.
    rows.push_back({stmt->column<std::string>(0), stmt->column<std::optional<std::string>>(1),
                    stmt->column<std::optional<std::string>>(2), stmt->column<std::optional<double>>(3),
                    stmt->column<std::optional<double>>(4), stmt->column<std::string>(5)});
  }
}

std::expected<std::int64_t, TagError> remove(const sqlite::Database& db, std::string_view source_kind,
                                             std::string_view source_id, std::string_view key) {
  if (auto ok = tags::check_item(source_kind, source_id); !ok) return std::unexpected(ok.error());
  auto folded = validate_key(key);
  if (!folded) return std::unexpected(folded.error());
  // A single statement is atomic in SQLite, so no explicit transaction is opened. Reserved keys
  // are deleted like any other, whatever the row's type or provenance.
  return change(db, "DELETE FROM item_meta WHERE source_kind = ?1 AND source_id = ?2 AND key = ?3",
                source_kind, source_id, *folded);
}

}  // namespace item_meta

}  // namespace quillstow
