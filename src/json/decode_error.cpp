/*
 * Composes the fixed wording of decode failures and the descriptions of offending values that go
 * into it. The message builders leave the position unset, and a reader that knows its place in the
 * text fills it in later. A thread-local flag, held by a WithheldStrings object, changes what
 * descriptions reveal, so the wording depends on the scope in which the error is built, not on
 * where it is printed.
 */
#include "json/decode_error.hpp"

#include "base/debug_text.hpp"
#include "json/number_text.hpp"
#include "json/value.hpp"

namespace quillstow::json {

namespace {
// Set while a `WithheldStrings` lives on this thread.
thread_local bool strings_withheld = false;
}  // namespace

std::string DecodeError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace msg {

// Just the message is given; line stays 0, which marks the error as unplaced and lets
// Reader::fix_position place it.
DecodeError invalid_type(std::string_view unexpected, std::string_view expected) {
  return {"invalid type: " + std::string(unexpected) + ", expected " + std::string(expected)};
}

DecodeError invalid_value(std::string_view unexpected, std::string_view expected) {
  return {"invalid value: " + std::string(unexpected) + ", expected " + std::string(expected)};
}

DecodeError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

DecodeError missing_field(std::string_view name) { return {"missing field `" + std::string(name) + "`"}; }

DecodeError duplicate_field(std::string_view name) { return {"duplicate field `" + std::string(name) + "`"}; }

std::string one_of(std::span<const std::string_view> variants) {
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  switch (variants.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return tick(variants[0]);
    case 2:
      return tick(variants[0]) + " or " + tick(variants[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        // A comma goes before each variant except the first, so none trails.
        if (i) out += ", ";
        out += tick(variants[i]);
      }
      return out;
    }
  }
}

DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  // Drops the name taken from the input but still lists the variants supplied by the caller.
  if (strings_withheld) return {"unknown variant, expected " + one_of(variants)};
  return {"unknown variant `" + std::string(name) + "`, expected " + one_of(variants)};
}

}  // namespace msg

std::string describe_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string describe_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
// The ".0" of number_text keeps a whole float apart from an integer: 5.0 is shown as 5.0, not 5.
std::string describe_float(double d) { return "floating point `" + number_text(d) + "`"; }
std::string describe_string(std::string_view s) {
  return strings_withheld ? "string" : "string " + debug_quote(s);
}

// Saves the earlier state before setting the flag, so scopes nest: an inner one restores true on
// leaving, and the outermost restores false.
WithheldStrings::WithheldStrings() : outer_(strings_withheld) { strings_withheld = true; }
WithheldStrings::~WithheldStrings() { strings_withheld = outer_; }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

// Arrays and objects are named by kind alone, so their contents stay out of the message and their
// size costs nothing.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return std::string(kDescribeNull);
    case Value::Type::Bool:
      return describe_bool(v.as_bool());
    case Value::Type::Int:
      return describe_signed(v.as_int());
    case Value::Type::UInt:
      return describe_unsigned(v.as_uint());
    case Value::Type::Float:
      return describe_float(v.as_float());
    case Value::Type::String:
      return describe_string(v.as_string());
    case Value::Type::Array:
      return std::string(kDescribeSeq);
    case Value::Type::Object:
      return std::string(kDescribeMap);
  }
  return {};
}

}  // namespace quillstow::json
