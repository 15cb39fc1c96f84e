/*
 * Turns notebook content into index rows without touching the database. The functions check for
 * blank text and leave such rows out, so an empty list means there is nothing to index. Table
 * cells are rendered from JSON values and cut to a fixed length; picture settings and rich-text
 * documents arrive as JSON text and are parsed here first. Rich text goes through a depth-bounded
 * reader and then a walk with its own stack, which sorts the text into title and body. Input that
 * does not parse gives no rows, not an error.
 */
#include "search/extract.hpp"

#include <cmath>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "json/codec.hpp"
#include "json/number_text.hpp"
#include "json/reader.hpp"

namespace quillstow::search::extract {

namespace {

// A cell's text is cut to this many Unicode scalar values.
constexpr std::size_t kMaxCellChars = 1000;

// Rich-text nodes deeper than this are leaves for the walk: their content is never read.
constexpr std::size_t kMaxVisitedDepth = 255;

// Each document level is an object inside its parent's `content` array, so a leaf at depth
// 256 sits 513 containers deep and a "numFmt" leaf's `attrs` at 514. Containers below that
// can never be read by the walk; the reader checks their syntax and keeps them as null.
constexpr std::size_t kDocumentContainerLevels = 2 * (kMaxVisitedDepth + 1) + 2;

// The id and text are taken by value so that callers can move freshly built strings into the row;
// the views are copied because the row must own its data.
IndexRow make_row(std::string_view kind, std::string source_id, std::string_view scope,
                  std::string_view field, std::string text) {
  return IndexRow{std::string(kind), std::move(source_id), std::string(scope), std::string(field),
                  std::move(text)};
}

// A JSON value as the cell's index text; none for null, arrays and objects.
std::optional<std::string> render_cell(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Bool:
      return value.as_bool() ? "true" : "false";
    case json::Value::Type::String:
      // An empty string is returned as it is; dataset_cell drops it later as blank.
      return value.as_string();
    case json::Value::Type::Int:
      return std::to_string(value.as_int());
    case json::Value::Type::UInt:
      return std::to_string(value.as_uint());
    case json::Value::Type::Float:
      // A parsed number is always finite; a value built in code might not be, and has no text.
      if (!std::isfinite(value.as_float())) return std::nullopt;
      return json::number_text(value.as_float());
    case json::Value::Type::Null:
    case json::Value::Type::Array:
    case json::Value::Type::Object:
      return std::nullopt;
  }
  // The switch returns for each listed type, so this is reached only by a value outside them.
  return std::nullopt;
}

// Reads one JSON value, building at most `levels` nested containers; a container deeper than
// that is checked and passed over (iteratively, so no document can exhaust the stack) and
// stands as null.
std::expected<json::Value, json::DecodeError> read_bounded(json::Reader& in, std::size_t levels) {
  const auto c = in.peek_non_white();
  if (!c) return std::unexpected(in.peek_error(json::Syntax::EofWhileParsingValue));
  // A scalar uses up no level, so it is still read in full inside the deepest container that is
  // built.
  if (*c != '[' && *c != '{') return in.read_value();
  // Skipping still consumes the container, which leaves the reader at the text after it, so the
  // siblings that follow are read normally.
  if (levels == 0) {
    if (auto skipped = in.skip_value(); !skipped) return std::unexpected(skipped.error());
    return json::Value();
  }
  // Paired with leave() at the end. The error paths return without it, which is fine because an
  // error abandons the whole parse.
  if (auto entered = in.enter(); !entered) return std::unexpected(entered.error());
  bool first = true;
  json::Value result;
  if (*c == '[') {
    json::Array items;
    for (;;) {
      auto more = in.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = read_bounded(in, levels - 1);
      if (!item) return item;
      items.push_back(std::move(*item));
    }
    if (auto end = in.end_array(); !end) return std::unexpected(end.error());
    result = json::Value(std::move(items));
  } else {
    json::Object members;
    std::string key;
    for (;;) {
      auto more = in.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto colon = in.object_colon(); !colon) return std::unexpected(colon.error());
      auto item = read_bounded(in, levels - 1);
      if (!item) return item;
      members.insert(std::move(key), std::move(*item));
    }
    if (auto end = in.end_object(); !end) return std::unexpected(end.error());
    result = json::Value(std::move(members));
  }
  in.leave();
  return result;
}

std::optional<json::Value> parse_document(std::string_view text) {
  // The budget only has to stay out of the way: read_bounded stops building first.
  json::Reader in(text, kDocumentContainerLevels + 2);
  // A node at depth d is container number 2d + 1, counting the root as 1: depth 256 gives 513, and
  // its attrs object is 514. With 514 levels that object is still built, and a container inside it
  // becomes null.
  auto value = read_bounded(in, kDocumentContainerLevels);
  // The text must hold exactly one value: anything left after it rejects the whole document.
  if (!value || !in.end_of_text()) return std::nullopt;
  return std::move(*value);
}

// A string member of an object, when it is one.
const std::string* string_member(const json::Value& object, std::string_view key) {
  // The returned pointer refers into the object, so it is valid only while that object lives
  // unchanged.
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Breaks go between parts only: two parts give one line break, and an empty list gives an empty
// string, which counts as blank.
std::string join_lines(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\n';
    out += parts[i];
  }
  return out;
}

}  // namespace

// Empty text is blank. Bytes that do not decode as UTF-8 count as content, so text containing them
// is kept.
bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    if (!d || !is_white_space(d->cp)) return false;
    i += d->len;
  }
  return true;
}

std::vector<IndexRow> node_name(std::string_view node_id, std::string_view scope, std::string_view name) {
  std::vector<IndexRow> rows;
  // Blankness only decides whether a row is made; the name is stored with its surrounding white
  // space.
  if (!is_blank(name))
    rows.push_back(make_row("node", std::string(node_id), scope, "name", std::string(name)));
  return rows;
}

std::vector<IndexRow> dataset_column(std::string_view dataset_id, std::string_view scope,
                                     std::string_view column_key, std::string_view column_name) {
  std::vector<IndexRow> rows;
  if (is_blank(column_name)) return rows;
  std::string id = std::string(dataset_id) + "#" + std::string(column_key);
  rows.push_back(make_row("dataset_column", std::move(id), scope, "name", std::string(column_name)));
  return rows;
}

std::vector<IndexRow> dataset_cell(std::string_view dataset_id, std::string_view row_id,
                                   std::string_view scope, std::string_view column_key,
                                   const json::Value& value) {
  std::vector<IndexRow> rows;
  auto rendered = render_cell(value);
  if (!rendered) return rows;
  // The cut comes before the blank test, so a cell of 1000 spaces followed by a word gives no row:
  // what remains after the cut is blank. Cutting by characters keeps a multi-byte character whole.
  const std::string_view text = utf8::first_chars(*rendered, kMaxCellChars);
  if (is_blank(text)) return rows;
  std::string id = std::string(dataset_id) + "#" + std::string(row_id) + "#" + std::string(column_key);
  rows.push_back(make_row("dataset_cell", std::move(id), scope, "cell", std::string(text)));
  return rows;
}

std::vector<IndexRow> calendar_event(std::string_view event_id, std::string_view scope,
                                     std::string_view summary, std::string_view location,
                                     std::string_view description) {
  std::vector<IndexRow> rows;
  if (!is_blank(summary))
    rows.push_back(make_row("calendar_event", std::string(event_id), scope, "title", std::string(summary)));
  // Location comes before description, each on its own line, and a blank one leaves no empty line.
  // Location "Room 4" with a blank description gives the body "Room 4". The title and body rows
  // share the event's id and differ in their field.
  std::vector<std::string_view> body;
  if (!is_blank(location)) body.push_back(location);
  if (!is_blank(description)) body.push_back(description);
  if (!body.empty())
    rows.push_back(make_row("calendar_event", std::string(event_id), scope, "body", join_lines(body)));
  return rows;
}

std::vector<IndexRow> picture_caption(std::string_view instance_id, std::string_view scope,
                                      std::string_view settings) {
  std::vector<IndexRow> rows;
  auto parsed = json::parse(settings);
  if (!parsed || !parsed->is_object()) return rows;
  // Caption and alternative text are judged separately, so there may be two rows, one or none. A
  // member that is not a string counts as missing.
  for (std::string_view field : {"caption", "alt"}) {
    const std::string* text = string_member(*parsed, field);
    if (text != nullptr && !is_blank(*text)) {
      rows.push_back(make_row("picture_caption", std::string(instance_id), scope, field, *text));
    }
  }
  return rows;
}

std::vector<IndexRow> rich_text(std::string_view scope, std::string_view instance_id,
                                std::string_view document) {
  std::vector<IndexRow> rows;
  const auto doc = parse_document(document);
  if (!doc || !doc->is_object()) return rows;
  // The root must carry the type "doc"; other JSON objects give no rows even if they contain text
  // nodes.
  if (const std::string* type = string_member(*doc, "type"); type == nullptr || *type != "doc") return rows;

  // The texts point into `doc`, which outlives them.
  std::vector<std::string_view> title;
  std::vector<std::string_view> body;
  // One node still to visit. The heading flag travels with it because, once popped, a node has no
  // link back to its parents.
  struct Entry {
    const json::Value* node;
    std::size_t depth;
    bool in_heading;
  };
  std::vector<Entry> stack{{&*doc, 0, false}};
  while (!stack.empty()) {
    // Copied, not referenced: the pop destroys the stack's element, and the pushes below may move
    // the storage.
    const Entry entry = stack.back();
    stack.pop_back();
    const json::Value& node = *entry.node;
    if (!node.is_object()) continue;
    auto& out = entry.in_heading ? title : body;
    const std::string* type = string_member(node, "type");
    // Leaves are handled before the depth test, so text at depth 256 is still collected although
    // the content of other nodes at that depth is not.
    if (type != nullptr && *type == "text") {
      if (const std::string* text = string_member(node, "text"); text != nullptr && !text->empty())
        out.push_back(*text);
      continue;
    }
    if (type != nullptr && *type == "numFmt") {
      const json::Value* attrs = node.find("attrs");
      if (attrs != nullptr && attrs->is_object()) {
        if (const std::string* raw = string_member(*attrs, "raw"); raw != nullptr && !raw->empty())
          out.push_back(*raw);
      }
      continue;
    }
    // A node at depth 255 still has its children pushed at depth 256, and the walk goes no deeper.
    if (entry.depth > kMaxVisitedDepth) continue;
    // Once under a heading, always under it: text nested in other nodes inside a heading also goes
    // to the title.
    const bool children_in_heading = entry.in_heading || (type != nullptr && *type == "heading");
    const json::Value* content = node.find("content");
    if (content == nullptr || !content->is_array()) continue;
    const json::Array& children = content->as_array();
    // The stack gives back the last entry first, so children are pushed in reverse: A, B, C go in
    // as C, B, A and are visited as A, B, C. This keeps the lines in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back({&*it, entry.depth + 1, children_in_heading});
    }
  }

  // Each text leaf becomes its own line, even within one paragraph: the leaves "foo" and "bar"
  // give "foo", a line break, then "bar". Headings from the whole document are gathered in one
  // title row.
  std::string title_text = join_lines(title);
  std::string body_text = join_lines(body);
  if (!is_blank(title_text))
    rows.push_back(make_row("canvas", std::string(instance_id), scope, "title", std::move(title_text)));
  if (!is_blank(body_text))
    rows.push_back(make_row("canvas", std::string(instance_id), scope, "body", std::move(body_text)));
  return rows;
}

}  // namespace quillstow::search::extract
