// The item metadata store: typed values under folded keys, at most one per item and key, each
// with a provenance word ("user" from the commands, "exif" from the picture capture).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notebook/sqlite.hpp"
#include "tags/tag_error.hpp"

namespace quillstow {

// Declared in this order; the words are "text", "number", "datetime", "geo", "bool".
enum class MetaType { Text, Number, Datetime, Geo, Bool };
std::string_view type_word(MetaType type);

// A metadata value as the command protocol carries it, tagged by its type.
struct MetaValueDto {
  struct Text {
    std::string value;
  };
  struct Number {
    double value;
  };
  struct Datetime {
    double epoch_secs;  // Unix seconds
    std::string iso8601;
  };
  struct Geo {
    double lat;
    double lon;
  };
  struct Bool {
    bool value;
  };
  std::variant<Text, Number, Datetime, Geo, Bool> value;

  MetaType type() const { return static_cast<MetaType>(value.index()); }
};

// One stored value; the table's nulls are absent values.
struct MetaRow {
  std::string key;
  std::optional<std::string> value_text;
  std::optional<std::string> value_folded;
  std::optional<double> value_num;
  std::optional<double> value_num2;
  std::string source;
  friend bool operator==(const MetaRow&, const MetaRow&) = default;
};

namespace item_meta {

// Longest text value, in code points of the trimmed text.
inline constexpr std::size_t max_text_chars = 1000;
// Longest provenance word.
inline constexpr std::size_t max_source_chars = 64;

// The type a reserved folded key takes: "capture_time" a datetime, "geo" a geo point, "place"
// and "camera" a text. None for every other key, which takes a value of any of the five types.
std::optional<MetaType> reserved_key_type(std::string_view folded_key);

// Replaces the item's value under the key (whatever its type and provenance) with `value`. Every
// check comes before the database is touched; the delete and the insert share one transaction.
std::expected<void, TagError> set(const sqlite::Database& db, std::string_view source_kind,
                                  std::string_view source_id, std::string_view key, const MetaValueDto& value,
                                  std::string_view provenance);
// The item's values, ordered by key, then row id.
std::expected<std::vector<MetaRow>, TagError> get(const sqlite::Database& db, std::string_view source_kind,
                                                  std::string_view source_id);
// The number of rows deleted; 0 when the item has no such key.
std::expected<std::int64_t, TagError> remove(const sqlite::Database& db, std::string_view source_kind,
                                             std::string_view source_id, std::string_view key);

}  // namespace item_meta

}  // namespace quillstow
