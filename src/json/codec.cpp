/*
 * Turns JSON text or parsed values into plain C++ values and writes them back, with one unchanging
 * codec object per kind. Reading from text skips white space, looks at the next byte to choose
 * between reading and refusing, and reports errors with a position; decoding a parsed Value uses
 * the same wording without one. The numeric codecs send both routes through one conversion, so
 * their type and range rules cannot drift apart. The parse function at the end bypasses the codecs
 * and runs a Reader over a whole text.
 */
#include "json/codec.hpp"

namespace quillstow::json {

namespace {

// A number at the reader's cursor, or the invalid-type refusal of whatever stands there.
template <class T, class Convert>
std::expected<T, DecodeError> read_number_as(Reader& in, std::string_view kind, Convert convert) {
  const auto c = in.peek_non_white();
  if (!c) return std::unexpected(in.peek_error(Syntax::EofWhileParsingValue));
  // A minus or a digit commits to a number. Other bytes are refused as a wrong type, so "5" in
  // quotes read as u32 is reported as a string, not converted.
  if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(in.invalid_type_here(kind));
  auto n = in.read_number();
  if (!n) return std::unexpected(n.error());
  auto r = convert(*n);
  if (!r) in.fix_position(r.error());
  return r;
}

class TextCodec final : public Codec<std::string> {
 public:
  std::string_view expecting() const override { return "a string"; }
  std::expected<std::string, DecodeError> read(Reader& in) const override {
    const auto c = in.peek_non_white();
    if (!c) return std::unexpected(in.peek_error(Syntax::EofWhileParsingValue));
    // The quote is only looked at here, because read_string consumes the opening quote itself.
    if (*c != '"') return std::unexpected(in.invalid_type_here(expecting()));
    return in.read_string();
  }
  std::expected<std::string, DecodeError> decode(const Value& v) const override {
    if (v.is_string()) return v.as_string();
    return std::unexpected(msg::invalid_type(describe(v), expecting()));
  }
  void write(Writer& out, const std::string& v) const override { out.string(v); }
  void typescript(std::string& out) const override { out += "string"; }
};

class BoolCodec final : public Codec<bool> {
 public:
  std::string_view expecting() const override { return "a boolean"; }
  std::expected<bool, DecodeError> read(Reader& in) const override {
    const auto c = in.peek_non_white();
    if (!c) return std::unexpected(in.peek_error(Syntax::EofWhileParsingValue));
    if (*c != 't' && *c != 'f') return std::unexpected(in.invalid_type_here(expecting()));
    in.eat();
    // The first letter is already eaten, so the rest of the word is matched. What follows is not
    // checked: in "truex" the x is left for the caller's next step to refuse.
    if (auto r = in.read_ident(*c == 't' ? "rue" : "alse"); !r) return std::unexpected(r.error());
    return *c == 't';
  }
  std::expected<bool, DecodeError> decode(const Value& v) const override {
    if (v.is_bool()) return v.as_bool();
    return std::unexpected(msg::invalid_type(describe(v), expecting()));
  }
  void write(Writer& out, const bool& v) const override { out.boolean(v); }
  void typescript(std::string& out) const override { out += "boolean"; }
};

// Accepts integers that fit T. A literal with a fraction or exponent is a float even when whole,
// so 5.0 is refused as a wrong type rather than converted.
template <class T>
class IntegerCodec final : public Codec<T> {
 public:
  explicit IntegerCodec(std::string_view kind) : kind_(kind) {}
  std::string_view expecting() const override { return kind_; }
  std::expected<T, DecodeError> read(Reader& in) const override {
    return read_number_as<T>(in, kind_, [this](const Value& n) { return integer_from<T>(n, kind_); });
  }
  std::expected<T, DecodeError> decode(const Value& v) const override { return integer_from<T>(v, kind_); }
  void write(Writer& out, const T& v) const override {
    if constexpr (std::is_signed_v<T>)
      out.integer(v);
    else
      out.unsigned_integer(v);
  }
  void typescript(std::string& out) const override { out += "number"; }

 private:
  // A view, not a copy: the characters must outlive the codec, as the string literals passed below
  // do.
  std::string_view kind_;
};

// Widens integers instead of refusing them. Beyond 2^53 neighbouring integers can share a double,
// so 9007199254740993 comes out as 9007199254740992.
std::expected<double, DecodeError> double_from(const Value& v) {
  switch (v.type()) {
    case Value::Type::UInt:
      return static_cast<double>(v.as_uint());
    case Value::Type::Int:
      return static_cast<double>(v.as_int());
    case Value::Type::Float:
      return v.as_float();
    default:
      return std::unexpected(msg::invalid_type(describe(v), "f64"));
  }
}

class F64Codec final : public Codec<double> {
 public:
  std::string_view expecting() const override { return "f64"; }
  std::expected<double, DecodeError> read(Reader& in) const override {
    return read_number_as<double>(in, expecting(), double_from);
  }
  std::expected<double, DecodeError> decode(const Value& v) const override { return double_from(v); }
  void write(Writer& out, const double& v) const override { out.number(v); }
  void typescript(std::string& out) const override { out += "number"; }
};

class ValueCodec final : public Codec<Value> {
 public:
  std::string_view expecting() const override { return "any valid JSON value"; }
  std::expected<Value, DecodeError> read(Reader& in) const override { return in.read_value(); }
  std::expected<Value, DecodeError> decode(const Value& v) const override { return v; }
  void write(Writer& out, const Value& v) const override { out.value(v); }
  void typescript(std::string& out) const override { out += "unknown"; }
};

}  // namespace

// The static is built on the first call, and later calls return the same object, so other codecs
// may keep the reference.
const Codec<std::string>& text() {
  static const TextCodec c;
  return c;
}
const Codec<bool>& boolean() {
  static const BoolCodec c;
  return c;
}
const Codec<std::uint16_t>& u16() {
  static const IntegerCodec<std::uint16_t> c("u16");
  return c;
}
const Codec<std::uint32_t>& u32() {
  static const IntegerCodec<std::uint32_t> c("u32");
  return c;
}
const Codec<std::uint64_t>& u64() {
  static const IntegerCodec<std::uint64_t> c("u64");
  return c;
}
const Codec<std::int64_t>& i64() {
  static const IntegerCodec<std::int64_t> c("i64");
  return c;
}
const Codec<double>& f64() {
  static const F64Codec c;
  return c;
}
const Codec<Value>& any_value() {
  static const ValueCodec c;
  return c;
}

std::expected<Value, DecodeError> parse(std::string_view text, std::size_t depth_budget) {
  Reader in(text, depth_budget);
  auto v = in.read_value();
  if (!v) return v;
  if (auto end = in.end_of_text(); !end) return std::unexpected(end.error());
  return v;
}

}  // namespace quillstow::json
