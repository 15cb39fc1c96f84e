// A command's answer as JSON text: the reply (a record through its writer, a value, `null`) or
// the error text as a JSON string, and the field writers that reply records are written with.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/codec.hpp"
#include "json/writer.hpp"

namespace quillstow::command_dto {

// Replies are built in one buffer that starts at this size.
inline constexpr std::size_t reply_buffer_bytes = 128;

// The reply text of whatever `write` writes into a compact writer.
template <class Write>
requires std::invocable<Write, json::Writer&> std::string encode_reply(Write&& write) {
  json::Writer out;
  out.reserve(reply_buffer_bytes);
  std::forward<Write>(write)(out);
  return out.take();
}

// A reply through a record's codec.
template <class T>
std::string encode_reply(const json::Codec<T>& codec, const T& reply) {
  return encode_reply([&](json::Writer& out) { codec.write(out, reply); });
}

std::string encode_reply(const json::Value& reply);

// The reply of a command that answers no data.
inline constexpr std::string_view null_reply = "null";

// An error answered to the front end: the text as a JSON string.
std::string encode_error(std::string_view text);

// The field writers: each appends one member, name and value, to the object being written, in
// the value form of its kind (reals in their shortest form, `null` when not finite or none).
void begin_struct(json::Writer& out);
void serialize_str_field(json::Writer& out, std::string_view name, std::string_view value);
void serialize_opt_str_field(json::Writer& out, std::string_view name,
                             const std::optional<std::string>& value);
void serialize_bool_field(json::Writer& out, std::string_view name, bool value);
void serialize_u32_field(json::Writer& out, std::string_view name, std::uint32_t value);
void serialize_u64_field(json::Writer& out, std::string_view name, std::uint64_t value);
void serialize_i64_field(json::Writer& out, std::string_view name, std::int64_t value);
void serialize_opt_i64_field(json::Writer& out, std::string_view name,
                             const std::optional<std::int64_t>& value);
void serialize_f64_field(json::Writer& out, std::string_view name, double value);
void serialize_opt_f64_field(json::Writer& out, std::string_view name, const std::optional<double>& value);
void serialize_str_list_field(json::Writer& out, std::string_view name, std::span<const std::string> values);
void end_struct(json::Writer& out);

// A list of records as a JSON array, each element written by `write_one(out, element)`.
template <class T, class WriteOne>
void serialize_list(json::Writer& out, std::span<const T> items, WriteOne&& write_one) {
  out.begin_array();
  for (const T& item : items) write_one(out, item);
  out.end_array();
}

}  // namespace quillstow::command_dto
