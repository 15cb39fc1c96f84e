// What every decoder of a command's argument returns: the decoded value, or the bare decoding
// message ("missing field `name`") that the command wraps into its argument error.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "json/codec.hpp"

namespace quillstow::command_dto {

template <class T>
using Decoded = std::expected<T, std::string>;

// A parsed value through one codec; the message carries no position (there is no text).
template <class T>
Decoded<T> decode_with(const json::Codec<T>& codec, const json::Value& value) {
  auto r = codec.decode(value);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace quillstow::command_dto
