/*
 * Finds a command's argument by key and words the errors for it. The two lookups differ in what
 * they make of an absent or null member, and both return pointers into the caller's payload, so
 * that payload has to outlive the decoding.
 */
#include "protocol/argument.hpp"

#include "json/codec.hpp"

namespace quillstow::command_dto {

namespace {

std::string missing_key(std::string_view key, std::string_view command) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace

Decoded<const json::Value*> take_argument(const ArgumentPayload& args, std::string_view key,
                                          std::string_view command) {
  const json::Value* object = std::get_if<json::Value>(&args);
  if (!object) return std::unexpected(bytes_payload(key, command));
  // A member that is present but null passes here and goes on to the decoder.
  const json::Value* member = object->find(key);
  if (!member) return std::unexpected(missing_key(key, command));
  return member;
}

Decoded<const json::Value*> take_optional_argument(const ArgumentPayload& args, std::string_view key,
                                                   std::string_view command) {
  const json::Value* object = std::get_if<json::Value>(&args);
  if (!object) return std::unexpected(bytes_payload(key, command));
  const json::Value* member = object->find(key);
  // This nullptr is a success, so callers test the result first and the pointer second.
  if (!member || member->is_null()) return nullptr;
  return member;
}

// The message may itself be a lookup error: "invalid args `id` for command `open`: command open
// missing required key id".
std::string argument_error(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

Decoded<std::string> decode_text(const json::Value& value) { return decode_with(json::text(), value); }

}  // namespace quillstow::command_dto
