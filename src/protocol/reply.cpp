/*
 * Wraps a JSON value or an error text in a lambda for the `encode_reply` template, which owns the
 * writer.
 */
#include "protocol/reply.hpp"

namespace quillstow::command_dto {

std::string encode_reply(const json::Value& reply) {
  return encode_reply([&](json::Writer& out) { out.value(reply); });
}

std::string encode_error(std::string_view text) {
  return encode_reply([&](json::Writer& out) { out.string(text); });
}

}  // namespace quillstow::command_dto
