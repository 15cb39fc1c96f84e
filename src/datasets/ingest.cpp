/*
 * Turns CSV or JSON bytes into columns with type hints and rows of compact JSON text. Delimited
 * text is read twice, first to measure and classify, then to write the rows. JSON values pass
 * through build_table, which finds column names and cells, and then build_columns, which draws the
 * hints from those cells; a single top-level object skips build_table and becomes a key and value
 * table. Both paths drop and count rows past kMaxIngestRows, cut long cell text, and refuse a
 * table wider than kMaxColumns.
 */
#include "datasets/ingest.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/joined_text.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "datasets/cells.hpp"
#include "datasets/csv_reader.hpp"
#include "datasets/field_kinds.hpp"
#include "json/codec.hpp"
#include "json/number_text.hpp"
#include "json/writer.hpp"

namespace quillstow::localdb::ingest {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Left in place, the mark would stick to the first header name or stand in front of the JSON text.
std::string_view without_bom(std::string_view input) {
  return input.starts_with(kBom) ? input.substr(kBom.size()) : input;
}

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return csv::is_ascii_white(static_cast<unsigned char>(c)); });
}

// The keys are built once, on the first call, and handed out by reference. The index is unchecked,
// so i must be below kMaxColumns.
const std::string& col_key(std::size_t i) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (std::size_t n = 0; n < kMaxColumns; ++n) k.push_back(std::string("c").append(std::to_string(n)));
    return k;
  }();
  return keys[i];
}

// Names count from 1 while keys count from 0: column 0 is "Column 1" with key "c0".
std::string position_name(std::size_t i) { return "Column " + std::to_string(i + 1); }

// What the non-empty fields of one delimited-text column have all been so far.
struct FieldStats {
  // The three flags below start true and can only turn false, so a column without fields would
  // pass as numbers; this one tells that case apart.
  bool any = false;
  bool numbers = true;
  bool booleans = true;
  bool dates = true;

  // Callers skip empty fields, so gaps do not spoil a kind: "12", "" and "3.5" stay a number
  // column, while "12" and "n/a" become text.
  void add(std::string_view f) {
    any = true;
    if (numbers) numbers = parse_number(f).has_value();
    if (booleans) booleans = parse_bool(f).has_value();
    if (dates) dates = is_date_text(f);
  }
  // No field fits two of the three forms, so once any is set at most one flag is still true and
  // the order of those tests does not matter.
  ColumnTypeHint hint() const {
    if (!any) return ColumnTypeHint::Unknown;
    if (numbers) return ColumnTypeHint::Number;
    if (booleans) return ColumnTypeHint::Boolean;
    if (dates) return ColumnTypeHint::Date;
    return ColumnTypeHint::Text;
  }
};

// Appends the field's bytes as text, each ill-formed UTF-8 sequence becoming U+FFFD.
void append_text(std::string& out, std::string_view bytes) {
  if (utf8::is_valid(bytes))
    out.append(bytes);
  else
    out += utf8::decode_lossy(bytes);
}

// A JSON value as a cell: null is no cell, arrays and objects become their compact text, and
// text is cut to the cell limit.
std::optional<json::Value> to_cell(json::Value v, std::uint64_t& cells_truncated) {
  std::string text;
  switch (v.type()) {
    case json::Value::Type::Null:
      // The caller then leaves the member out of the row, so a null and a missing member look the
      // same.
      return std::nullopt;
    case json::Value::Type::String:
      text = std::move(v).as_string();
      break;
    case json::Value::Type::Array:
    case json::Value::Type::Object:
      text = json::to_text(v, json::Style::Compact);
      break;
    default:
      return v;
  }
  if (cut_to_boundary(text, kMaxCellBytes)) ++cells_truncated;
  return json::Value(std::move(text));
}

}  // namespace

// Joined with the header's words, so "empty" and "_input" give "empty_input" and the part the page
// looks for is spelled in one place.
constexpr std::string_view input_tail = "_input";
constexpr std::string_view csv_head = "csv_";
constexpr std::string_view json_head = "json_";

std::string_view reason_word(IngestError e) {
  switch (e) {
    case IngestError::EmptyInput:
      return joined_text<empty_word, input_tail>;
    case IngestError::CsvMalformed:
      return joined_text<csv_head, malformed_word>;
    case IngestError::JsonMalformed:
      return joined_text<json_head, malformed_word>;
    case IngestError::NoColumns:
      return no_columns_word;
    case IngestError::TooManyColumns:
      return "too_many_columns";
  }
  return "";
}

std::expected<IngestOutcome, IngestError> ingest_csv(std::string_view input, bool has_header) {
  const std::string_view body = without_bom(input);
  if (is_blank(body)) return std::unexpected(IngestError::EmptyInput);
  const char delimiter = csv::sniff_delimiter(body);

  // Two readings of the input: the first finds the width, the header and each column's kind; the
  // second writes the kept rows in those kinds. Reading twice costs less than holding a million
  // fields in between.
  csv::Reader reader(body, delimiter);
  csv::Record rec;
  std::string scratch;  // a field's text when its bytes are not all well-formed UTF-8
  // The view may point into scratch, which the next ill-formed field overwrites, so use it before
  // asking for another field or reading another record.
  auto field_text = [&](std::size_t i) -> std::string_view {
    const std::string_view bytes = rec[i];
    if (utf8::is_valid(bytes)) return bytes;
    scratch = utf8::decode_lossy(bytes);
    return scratch;
  };

  std::vector<std::string> header;
  std::size_t records = 0, width = 0, kept = 0, cells = 0, cell_bytes = 0;
  std::uint64_t rows_truncated = 0;
  std::vector<FieldStats> stats;
  while (reader.next(rec)) {
    // Every record counts here, the dropped ones too: a too-wide table is refused wherever
    // its widest record lies.
    if (rec.size() > kMaxColumns) return std::unexpected(IngestError::TooManyColumns);
    ++records;
    // Taken before the row limit is applied, so a dropped row can still add a column.
    width = std::max(width, rec.size());
    if (has_header && records == 1) {
      for (std::size_t i = 0; i < rec.size(); ++i) append_text(header.emplace_back(), rec[i]);
      continue;
    }
    // Reading goes on past the limit only to count the dropped rows and check their width; their
    // fields have no say in the hints.
    if (kept >= kMaxIngestRows) {
      ++rows_truncated;
      continue;
    }
    ++kept;
    if (stats.size() < rec.size()) stats.resize(rec.size());
    for (std::size_t i = 0; i < rec.size(); ++i) {
      if (rec[i].empty()) continue;
      const std::string_view text = field_text(i);
      stats[i].add(text);
      ++cells;
      cell_bytes += text.size();
    }
  }
  if (records == 0) return std::unexpected(IngestError::EmptyInput);
  // The header or a dropped row may be wider than every kept row. The added entries have seen no
  // field and give Unknown, and the loop below can index up to width.
  stats.resize(width);

  IngestOutcome out;
  out.rows_truncated = rows_truncated;
  out.columns.reserve(width);
  std::vector<std::string> member_heads;  // `"c<i>":`
  member_heads.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    // A missing or empty header field falls back to its position: a header of "id" and "" over
    // three columns gives "id", "Column 2" and "Column 3".
    std::string name = i < header.size() && !header[i].empty() ? header[i] : position_name(i);
    out.columns.push_back({col_key(i), std::move(name), stats[i].hint(), static_cast<std::int64_t>(i)});
    member_heads.push_back("\"" + col_key(i) + "\":");
  }

  // Each kept row is written as the compact text of its object: members in field order, empty
  // fields left out, each value in its column's form.
  out.rows.reserve(kept, cell_bytes + cells * 10 + kept * 2);
  // The same body and delimiter must be used as in the first reading, so that the same records
  // come back in the same order and the hints hold for each field.
  csv::Reader again(body, delimiter);
  if (has_header) again.next(rec);
  std::string cut;
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars has room
  // for every value.
  char digits[24];
  for (std::size_t r = 0; r < kept && again.next(rec); ++r) {
    std::string& text = out.rows.open_row();
    text += '{';
    bool first = true;
    for (std::size_t i = 0; i < rec.size(); ++i) {
      if (rec[i].empty()) continue;
      const std::string_view field = field_text(i);
      // The comma depends on what was written, not on i: text fields "a", "" and "b" give
      // {"c0":"a","c2":"b"}.
      if (!first) text += ',';
      first = false;
      text += member_heads[i];
      switch (out.columns[i].type_hint) {
        case ColumnTypeHint::Number: {
          // A Number hint means parse_number accepted every non-empty field of this column in the
          // first reading, so there is a value here; the Boolean case relies on parse_bool in the
          // same way.
          auto n = *parse_number(field);
          // The parsed value is written, not the field's spelling: "007" becomes 7 and "+5"
          // becomes 5.
          if (auto* v = std::get_if<std::int64_t>(&n))
            text.append(digits, std::to_chars(digits, digits + sizeof digits, *v).ptr);
          else
            json::append_number(text, std::get<double>(n));
          break;
        }
        case ColumnTypeHint::Boolean:
          text += *parse_bool(field) ? "true" : "false";
          break;
        // Dates and text are both quoted, and a number in a mixed column stays text: "12" beside
        // "n/a" is written with its quotes. Unknown cannot occur, since a non-empty field has set
        // any.
        default:
          if (field.size() > kMaxCellBytes) {
            cut.assign(field);
            cut_to_boundary(cut, kMaxCellBytes);
            ++out.cells_truncated;
            json::append_quoted(text, cut);
          } else {
            json::append_quoted(text, field);
          }
      }
    }
    text += '}';
    out.rows.close_row();
  }
  return out;
}

std::expected<Table, IngestError> build_table(std::vector<json::Value> values) {
  Table t;
  // Cutting comes first, so dropped values influence neither the column names nor the choice of
  // table form below. With 50,003 values, 3 are counted as dropped.
  if (values.size() > kMaxIngestRows) {
    t.rows_truncated = values.size() - kMaxIngestRows;
    values.resize(kMaxIngestRows);
  }
  const bool any_object = std::any_of(values.begin(), values.end(), [](auto& v) { return v.is_object(); });
  const bool any_array = std::any_of(values.begin(), values.end(), [](auto& v) { return v.is_array(); });
  t.rows.reserve(values.size());

  // One object is enough to choose this form; values that are not objects, arrays included, keep
  // their place as empty rows.
  if (any_object) {
    std::unordered_map<std::string, std::size_t> index;
    for (auto& v : values) {
      json::Object row;
      if (v.is_object()) {
        for (const auto& [name, member] : v.as_object()) {
          // Columns are numbered by first appearance: {"a":1} then {"b":2,"a":3} gives names a, b
          // and rows {"c0":1} and {"c1":2,"c0":3}. A name gets its column even when its value is
          // null.
          auto [it, fresh] = index.try_emplace(name, t.names.size());
          if (fresh) {
            // Checked before the name is added, so 256 names pass and the 257th refuses the whole
            // table.
            if (t.names.size() == kMaxColumns) return std::unexpected(IngestError::TooManyColumns);
            t.names.push_back(name);
          }
          if (auto cell = to_cell(member, t.cells_truncated))
            row.insert(col_key(it->second), std::move(*cell));
        }
      }
      t.rows.emplace_back(std::move(row));
    }
  } else if (any_array) {
    // The longest array sets the width; shorter ones simply lack the later members, and scalars
    // among the arrays become empty rows.
    std::size_t width = 0;
    for (const auto& v : values)
      if (v.is_array()) width = std::max(width, v.as_array().size());
    if (width > kMaxColumns) return std::unexpected(IngestError::TooManyColumns);
    for (std::size_t i = 0; i < width; ++i) t.names.push_back(position_name(i));
    for (auto& v : values) {
      json::Object row;
      if (v.is_array()) {
        auto& elements = v.as_array();
        for (std::size_t i = 0; i < elements.size(); ++i) {
          if (auto cell = to_cell(std::move(elements[i]), t.cells_truncated))
            row.insert(col_key(i), std::move(*cell));
        }
      }
      t.rows.emplace_back(std::move(row));
    }
  } else {
    // An empty list also ends up here and gives a "value" column without rows. A null among the
    // scalars gives an empty row.
    t.names.push_back("value");
    for (auto& v : values) {
      json::Object row;
      if (auto cell = to_cell(std::move(v), t.cells_truncated)) row.insert(col_key(0), std::move(*cell));
      t.rows.emplace_back(std::move(row));
    }
  }
  return t;
}

std::expected<IngestOutcome, IngestError> build_columns(Table table) {
  // Happens when the values bring no names at all, as with [{}] or [[]].
  if (table.names.empty()) return std::unexpected(IngestError::NoColumns);
  if (table.names.size() > kMaxColumns) return std::unexpected(IngestError::TooManyColumns);
  const std::size_t width = table.names.size();

  // Unlike FieldStats this judges the JSON type, not the spelling: the string "12" is text here,
  // and only strings can count as dates.
  struct CellStats {
    bool any = false, numbers = true, booleans = true, dates = true;
  };
  std::vector<CellStats> stats(width);
  for (const auto& row : table.rows) {
    if (!row.is_object()) continue;
    for (const auto& [key, cell] : row.as_object()) {
      // Keys are "c<i>" as built above; anything else names no column.
      std::size_t i = 0;
      if (key.size() < 2 || key[0] != 'c') continue;
      bool digits = true;
      for (std::size_t k = 1; k < key.size() && digits; ++k) {
        digits = key[k] >= '0' && key[k] <= '9';
        i = i * 10 + static_cast<std::size_t>(key[k] - '0');
        // Stopping at width keeps i from overflowing on a long run of digits and keeps the col_key
        // call below within its range.
        if (i >= width) digits = false;
      }
      // The comparison also rejects leading zeros: "c01" yields 1, but that column's key is "c1".
      if (!digits || key != col_key(i)) continue;
      auto& s = stats[i];
      s.any = true;
      s.numbers = s.numbers && cell.is_number();
      s.booleans = s.booleans && cell.is_bool();
      s.dates = s.dates && cell.is_string() && is_date_text(cell.as_string());
    }
  }

  IngestOutcome out;
  out.rows_truncated = table.rows_truncated;
  out.cells_truncated = table.cells_truncated;
  for (std::size_t i = 0; i < width; ++i) {
    const auto& s = stats[i];
    ColumnTypeHint hint = !s.any       ? ColumnTypeHint::Unknown
                          : s.numbers  ? ColumnTypeHint::Number
                          : s.booleans ? ColumnTypeHint::Boolean
                          : s.dates    ? ColumnTypeHint::Date
                                       : ColumnTypeHint::Text;
    out.columns.push_back({col_key(i), std::move(table.names[i]), hint, static_cast<std::int64_t>(i)});
  }
  out.rows.reserve(table.rows.size(), 0);
  for (const auto& row : table.rows) out.rows.push_back(row);
  return out;
}

std::expected<IngestOutcome, IngestError> ingest_json(std::string_view input) {
  const std::string_view body = without_bom(input);
  if (is_blank(body)) return std::unexpected(IngestError::EmptyInput);

  std::vector<json::Value> values;
  // Strict JSON is UTF-8 throughout; text with an ill-formed byte can only be JSON Lines.
  std::optional<json::Value> doc;
  if (utf8::is_valid(body)) {
    if (auto parsed = json::parse(body)) doc = std::move(*parsed);
  }
  // Each member becomes a row: {"a":1,"b":null} gives {"c0":"a","c1":1} and {"c0":"b"}. A JSON
  // Lines input holding a single object parses as one document and takes this path too.
  if (doc && doc->is_object()) {
    Table t;
    t.names = {"Key", "Value"};
    const auto& members = doc->as_object();
    const std::size_t kept = std::min(members.size(), kMaxIngestRows);
    t.rows_truncated = members.size() - kept;
    t.rows.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      const auto& [name, member] = members[i];
      json::Object row;
      row.insert(col_key(0), json::Value(name));  // member names are never cut
      if (auto cell = to_cell(member, t.cells_truncated)) row.insert(col_key(1), std::move(*cell));
      t.rows.emplace_back(std::move(row));
    }
    return build_columns(std::move(t));
  }
  if (doc && doc->is_array()) {
    values = std::move(doc->as_array());
  } else if (doc) {
    // A lone scalar is treated as a list of one and becomes a single row under "value".
    values.push_back(std::move(*doc));
  } else {
    // The lines below are views into this string, so it must outlive the loop.
    const std::string text = utf8::decode_lossy(body);
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // Without a further newline find returns npos; the line was then all of rest, and emptying
      // rest ends the loop.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = trim_white_space(line);
      if (line.empty()) continue;
      auto v = json::parse(line);
      // One unreadable line refuses the whole input; lines already parsed are not kept.
      if (!v) return std::unexpected(IngestError::JsonMalformed);
      values.push_back(std::move(*v));
    }
    // Reached when every line was empty after trimming, although is_blank let the text through.
    if (values.empty()) return std::unexpected(IngestError::JsonMalformed);
  }
  auto table = build_table(std::move(values));
  if (!table) return std::unexpected(table.error());
  return build_columns(std::move(*table));
}

}  // namespace quillstow::localdb::ingest
