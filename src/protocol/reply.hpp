// A command's answer as JSON text: the reply (a record through its codec or a writer, a value,
// `null`) or the error text as a JSON string.
#pragma once

#include <concepts>
#include <cstddef>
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

}  // namespace quillstow::command_dto
