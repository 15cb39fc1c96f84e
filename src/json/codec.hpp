// Codecs: how one kind of value is read from text, decoded from an already parsed value and
// written. Records, lists, maps and enumerations are built from these (see record.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/decode_error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillstow::json {

template <class T>
class Codec {
 public:
  using value_type = T;
  virtual ~Codec() = default;

  // What a refusal names as expected: "a string", "u32", "struct Lease".
  virtual std::string_view expecting() const = 0;
  // Reads one value from text; the reader stands before the value (white space allowed).
  virtual std::expected<T, DecodeError> read(Reader& in) const = 0;
  // Decodes an already parsed value; the error has no position.
  virtual std::expected<T, DecodeError> decode(const Value& v) const = 0;
  virtual void write(Writer& out, const T& v) const = 0;
  // Appends the TypeScript type of the values it reads, for the page's generated command map.
  virtual void typescript(std::string& out) const = 0;
  // Appends the TypeScript type of the values it writes, for the replies in the page's map: the
  // same as what it reads, except in records, whose members with a default may be left out when
  // read but are always written (unless written only when they differ from it).
  virtual void written_typescript(std::string& out) const { typescript(out); }
};

// The codecs of the plain kinds.
const Codec<std::string>& text();
const Codec<bool>& boolean();
const Codec<std::uint16_t>& u16();
const Codec<std::uint32_t>& u32();
const Codec<std::uint64_t>& u64();
const Codec<std::int64_t>& i64();
const Codec<double>& f64();
// Any JSON value, kept as parsed (draws on the depth budget when read from text).
const Codec<Value>& any_value();

// Takes an integer of kind T out of a parsed number (or refuses any other value) with the
// messages "invalid value: integer `N`, expected u32" and "invalid type: ..., expected u32".
template <class T>
std::expected<T, DecodeError> integer_from(const Value& v, std::string_view kind) {
  switch (v.type()) {
    case Value::Type::UInt:
      if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(v.as_uint());
      return std::unexpected(msg::invalid_value(describe_unsigned(v.as_uint()), kind));
    case Value::Type::Int:
      if constexpr (std::is_signed_v<T>) {
        if (v.as_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return static_cast<T>(v.as_int());
      }
      return std::unexpected(msg::invalid_value(describe_signed(v.as_int()), kind));
    default:
      return std::unexpected(msg::invalid_type(describe(v), kind));
  }
}

// A whole JSON text as one value of the codec: white space around it, nothing after it.
template <class T>
std::expected<T, DecodeError> decode_text(const Codec<T>& codec, std::string_view text) {
  Reader in(text);
  auto v = codec.read(in);
  if (!v) return v;
  if (auto end = in.end_of_text(); !end) return std::unexpected(end.error());
  return v;
}

// Reads one value whole, then decodes it; an error is placed after the value. For codecs whose
// rules must see the whole value before any part of it (enumerations).
template <class T>
std::expected<T, DecodeError> read_whole(const Codec<T>& codec, Reader& in) {
  auto v = in.read_value();
  if (!v) return std::unexpected(v.error());
  auto decoded = codec.decode(*v);
  if (!decoded) in.fix_position(decoded.error());
  return decoded;
}

template <class T>
std::expected<T, DecodeError> decode_value(const Codec<T>& codec, const Value& v) {
  return codec.decode(v);
}

template <class T>
std::string encode(const Codec<T>& codec, const T& v, Style style = Style::Compact) {
  Writer w(style);
  codec.write(w, v);
  return w.take();
}

// A whole JSON text as a generic value; `depth_budget` bounds the nesting (127 levels by
// default).
std::expected<Value, DecodeError> parse(std::string_view text,
                                        std::size_t depth_budget = Reader::kDepthBudget);

}  // namespace quillstow::json
