#include "protocol/reply.hpp"

namespace quillstow::command_dto {

std::string encode_reply(const json::Value& reply) {
  return encode_reply([&](json::Writer& out) { out.value(reply); });
}

std::string encode_error(std::string_view text) {
  return encode_reply([&](json::Writer& out) { out.string(text); });
}

void begin_struct(json::Writer& out) { out.begin_object(); }

void serialize_str_field(json::Writer& out, std::string_view name, std::string_view value) {
  out.key(name);
  out.string(value);
}

void serialize_opt_str_field(json::Writer& out, std::string_view name,
                             const std::optional<std::string>& value) {
  out.key(name);
  if (value)
    out.string(*value);
  else
    out.null();
}

void serialize_bool_field(json::Writer& out, std::string_view name, bool value) {
  out.key(name);
  out.boolean(value);
}

void serialize_u32_field(json::Writer& out, std::string_view name, std::uint32_t value) {
  out.key(name);
  out.unsigned_integer(value);
}

void serialize_u64_field(json::Writer& out, std::string_view name, std::uint64_t value) {
  out.key(name);
  out.unsigned_integer(value);
}

void serialize_i64_field(json::Writer& out, std::string_view name, std::int64_t value) {
  out.key(name);
  out.integer(value);
}

void serialize_opt_i64_field(json::Writer& out, std::string_view name,
                             const std::optional<std::int64_t>& value) {
  out.key(name);
  if (value)
    out.integer(*value);
  else
    out.null();
}

void serialize_f64_field(json::Writer& out, std::string_view name, double value) {
  out.key(name);
  out.number(value);
}

void serialize_opt_f64_field(json::Writer& out, std::string_view name, const std::optional<double>& value) {
  out.key(name);
  if (value)
    out.number(*value);
  else
    out.null();
}

void serialize_str_list_field(json::Writer& out, std::string_view name, std::span<const std::string> values) {
  out.key(name);
  out.begin_array();
  for (const std::string& v : values) out.string(v);
  out.end_array();
}

void end_struct(json::Writer& out) { out.end_object(); }

}  // namespace quillstow::command_dto
