// Codecs of lists, maps of string to T, and values that may be null.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace quillstow::json {

// A JSON array, each element read by the element codec ("a sequence").
template <class T>
class ListCodec final : public Codec<std::vector<T>> {
 public:
  // Keeps a reference and does not own it, so the element codec must outlive this one; a temporary
  // would leave it dangling.
  explicit ListCodec(const Codec<T>& element) : element_(element) {}

  std::string_view expecting() const override { return "a sequence"; }

  std::expected<std::vector<T>, DecodeError> read(Reader& in) const override {
    const auto c = in.peek_non_white();
    if (!c) return std::unexpected(in.peek_error(Syntax::EofWhileParsingValue));
    if (*c != '[') return std::unexpected(in.invalid_type_here(expecting()));
    // Consumes the bracket and takes one level of the depth budget, so it must follow the check
    // that a bracket is there.
    if (auto r = in.enter(); !r) return std::unexpected(r.error());
    std::vector<T> items;
    // Belongs to this one list: next_element uses it to tell whether a comma must come before the
    // element, and nested lists have their own.
    bool first = true;
    for (;;) {
      auto more = in.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = element_.read(in);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    // next_element stops in front of the closing bracket without consuming it; this call does
    // that.
    if (auto r = in.end_array(); !r) return std::unexpected(r.error());
    // Pairs with enter, so that later siblings do not pay for this list's level. Error returns
    // skip it, since a failed read is abandoned as a whole.
    in.leave();
    return items;
  }

  std::expected<std::vector<T>, DecodeError> decode(const Value& v) const override {
    if (!v.is_array()) return std::unexpected(msg::invalid_type(describe(v), expecting()));
    std::vector<T> items;
    items.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      auto item = element_.decode(e);
      // The first bad element ends the decode with its own message unchanged; the index of the
      // element is not added.
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

  void write(Writer& out, const std::vector<T>& items) const override {
    out.begin_array();
    for (const T& item : items) element_.write(out, item);
    out.end_array();
  }
  // The Array form keeps a union element whole: an optional string gives Array<string | null>,
  // where a [] suffix would bind to null alone.
  void typescript(std::string& out) const override {
    out += "Array<";
    element_.typescript(out);
    out += ">";
  }
  void written_typescript(std::string& out) const override {
    out += "Array<";
    // Asks for the element's written form, so a record deep inside a list still shows which
    // members its output has.
    element_.written_typescript(out);
    out += ">";
  }

 private:
  const Codec<T>& element_;
};

// A JSON object read as a map from its keys to values of T ("a map"). A repeated key takes
// the later value; the map is held, and written, in ascending byte order of its keys.
template <class T>
class MapCodec final : public Codec<std::map<std::string, T>> {
 public:
  using Map = std::map<std::string, T>;
  explicit MapCodec(const Codec<T>& element) : element_(element) {}

  std::string_view expecting() const override { return "a map"; }

  std::expected<Map, DecodeError> read(Reader& in) const override {
    const auto c = in.peek_non_white();
    if (!c) return std::unexpected(in.peek_error(Syntax::EofWhileParsingValue));
    if (*c != '{') return std::unexpected(in.invalid_type_here(expecting()));
    if (auto r = in.enter(); !r) return std::unexpected(r.error());
    Map items;
    bool first = true;
    std::string key;
    for (;;) {
      // Clears and refills key on each turn, which is why the key may be moved away below.
      auto more = in.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto r = in.object_colon(); !r) return std::unexpected(r.error());
      auto item = element_.read(in);
      if (!item) return std::unexpected(item.error());
      // Assigns rather than inserts, so {"a":1,"a":2} yields 2 for a; a plain insert would keep 1.
      items.insert_or_assign(std::move(key), std::move(*item));
    }
    if (auto r = in.end_object(); !r) return std::unexpected(r.error());
    in.leave();
    return items;
  }

  std::expected<Map, DecodeError> decode(const Value& v) const override {
    if (!v.is_object()) return std::unexpected(msg::invalid_type(describe(v), expecting()));
    Map items;
    for (const auto& [key, e] : v.as_object()) {
      auto item = element_.decode(e);
      if (!item) return std::unexpected(item.error());
      // The key is copied because the parsed value is const and stays intact for its owner.
      items.insert_or_assign(key, std::move(*item));
    }
    return items;
  }

  void typescript(std::string& out) const override {
    out += "Record<string, ";
    element_.typescript(out);
    out += ">";
  }
  void written_typescript(std::string& out) const override {
    out += "Record<string, ";
    element_.written_typescript(out);
    out += ">";
  }
  void write(Writer& out, const Map& items) const override {
    out.begin_object();
    for (const auto& [key, item] : items) {
      // The key must go out before its value; the element codec writes the value alone and knows
      // nothing of the key.
      out.key(key);
      element_.write(out, item);
    }
    out.end_object();
  }

 private:
  const Codec<T>& element_;
};

// `null` for none, otherwise a value of the inner codec (whose messages apply).
template <class T>
class OptionalCodec final : public Codec<std::optional<T>> {
 public:
  explicit OptionalCodec(const Codec<T>& inner) : inner_(inner) {}

  // Refusals name the inner kind alone: a number where an optional string is wanted says "expected
  // a string", with no mention of null.
  std::string_view expecting() const override { return inner_.expecting(); }

  std::expected<std::optional<T>, DecodeError> read(Reader& in) const override {
    const auto c = in.peek_non_white();
    // No other JSON value starts with n, so null is settled before the inner codec sees it. An
    // optional of any_value therefore reads null as none, not as a present null. End of text falls
    // through to the inner codec.
    if (c && *c == 'n') {
      in.eat();
      if (auto r = in.read_ident("ull"); !r) return std::unexpected(r.error());
      return std::optional<T>();
    }
    auto v = inner_.read(in);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  std::expected<std::optional<T>, DecodeError> decode(const Value& v) const override {
    if (v.is_null()) return std::optional<T>();
    auto inner = inner_.decode(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }

  void typescript(std::string& out) const override {
    inner_.typescript(out);
    out += " | null";
  }
  void written_typescript(std::string& out) const override {
    inner_.written_typescript(out);
    out += " | null";
  }
  void write(Writer& out, const std::optional<T>& v) const override {
    // None becomes an explicit null, which read and decode turn back into none.
    if (v)
      inner_.write(out, *v);
    else
      out.null();
  }

 private:
  // Not owned; the inner codec must outlive this one.
  const Codec<T>& inner_;
};

}  // namespace quillstow::json
