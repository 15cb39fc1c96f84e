// A command's arguments: the payload the command channel hands a task, taking one argument out
// of it by key, and the "invalid args" text every argument failure answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::command_dto {

// A request that carried raw bytes instead of JSON text.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// The argument object as the channel parsed it (any JSON value: one that is not an object has
// no members), or a bytes body.
using ArgumentPayload = std::variant<json::Value, BytesPayload>;

// The member `key` of the argument object. Absent (also when the payload is not an object):
// "command {command} missing required key {key}"; a bytes payload: "command {command} expected a
// value for key {key} but the IPC call used a bytes payload". The pointer, never null, points
// into `args`.
Decoded<const json::Value*> take_argument(const ArgumentPayload& args, std::string_view key,
                                          std::string_view command);
// The pointer would outlive a payload that ends with the call.
Decoded<const json::Value*> take_argument(ArgumentPayload&& args, std::string_view key,
                                          std::string_view command) = delete;

// An argument that may be left out: an absent member and `null` both give a null pointer. A
// bytes payload fails as above.
Decoded<const json::Value*> take_optional_argument(const ArgumentPayload& args, std::string_view key,
                                                   std::string_view command);
Decoded<const json::Value*> take_optional_argument(ArgumentPayload&& args, std::string_view key,
                                                   std::string_view command) = delete;

// "invalid args `{key}` for command `{command}`: {message}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view message);

// A plain text argument ("invalid type: ..., expected a string").
Decoded<std::string> decode_text(const json::Value& value);

// Takes the argument and decodes it: the value, or the whole argument error text.
template <class Decoder>
auto decode_argument(const ArgumentPayload& args, std::string_view key, std::string_view command,
                     Decoder&& decode) -> decltype(decode(std::declval<const json::Value&>())) {
  auto taken = take_argument(args, key, command);
  if (!taken) return std::unexpected(argument_error(key, command, taken.error()));
  auto decoded = decode(**taken);
  if (!decoded) return std::unexpected(argument_error(key, command, decoded.error()));
  return decoded;
}

// The same for an argument that may be left out or `null`: none then.
template <class Decoder>
auto decode_optional_argument(const ArgumentPayload& args, std::string_view key, std::string_view command,
                              Decoder&& decode)
    -> Decoded<std::optional<typename decltype(decode(std::declval<const json::Value&>()))::value_type>> {
  auto taken = take_optional_argument(args, key, command);
  if (!taken) return std::unexpected(argument_error(key, command, taken.error()));
  if (!*taken) return std::nullopt;
  auto decoded = decode(**taken);
  if (!decoded) return std::unexpected(argument_error(key, command, decoded.error()));
  return std::move(*decoded);
}

}  // namespace quillstow::command_dto
