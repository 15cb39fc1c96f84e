// Reply shapes: the table of a record that is only ever written (a command's reply), from which
// both its writer and the TypeScript type of the page's generated command map follow.
//
//   const json::Codec<GroupDto>& group_reply() {
//     static const json::Shape<GroupDto> shape("GroupDto", {
//         json::member("id", &GroupDto::id),
//         json::member("parent_group_id", &GroupDto::parent_group_id),
//     });
//     return shape;
//   }
//
// A shape is a codec, so lists, maps and optionals of it are written as any other value; it reads
// nothing. A named shape is typed by its name, and its definition is printed once into the map
// (`export interface GroupDto { ... }`); a shape without a name is typed inline.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.hpp"
#include "json/containers.hpp"

namespace quillstow::json {

// A type the generated map defines once by name (a shape, or a codec of a union of forms).
class NamedType {
 public:
  virtual ~NamedType() = default;
  virtual std::string_view type_name() const = 0;
  // `export interface Name { ... }` (or `export type Name = ...;`) and a line break.
  virtual void definition(std::string& out) const = 0;
};

// Every named shape made so far, in the order they were made (a shape is made when its accessor
// is first called).
std::vector<const NamedType*> named_types();
void add_named_type(const NamedType& type);

template <class T>
const Codec<T>& codec_of();

template <class T>
const Codec<std::optional<T>>& composite_codec(const std::optional<T>*) {
  static const OptionalCodec<T> codec(codec_of<T>());
  return codec;
}
template <class T>
const Codec<std::vector<T>>& composite_codec(const std::vector<T>*) {
  static const ListCodec<T> codec(codec_of<T>());
  return codec;
}
template <class T>
const Codec<std::map<std::string, T>>& composite_codec(const std::map<std::string, T>*) {
  static const MapCodec<T> codec(codec_of<T>());
  return codec;
}

// The codec of a plain kind, or of an optional, list or map of one, for a member of that type.
template <class T>
const Codec<T>& codec_of() {
  if constexpr (std::same_as<T, std::string>) {
    return text();
  } else if constexpr (std::same_as<T, bool>) {
    return boolean();
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    return u16();
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    return u32();
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    return u64();
  } else if constexpr (std::same_as<T, std::int64_t>) {
    return i64();
  } else if constexpr (std::same_as<T, double>) {
    return f64();
  } else if constexpr (std::same_as<T, Value>) {
    return any_value();
  } else {
    return composite_codec(static_cast<const T*>(nullptr));
  }
}

// Bytes held in a string, written as a list of numbers (`Writer::byte_list`) and typed as one;
// as every reply codec, it reads nothing.
const Codec<std::string>& byte_numbers();

// One member of a shape: its name, how its value is written and typed, and whether it is left out.
template <class Rec>
class OutField {
 public:
  explicit OutField(std::string_view name) : name_(name) {}
  virtual ~OutField() = default;
  std::string_view name() const { return name_; }
  virtual bool omitted(const Rec&) const { return false; }
  virtual void write(Writer& out, const Rec& rec) const = 0;
  // `name: T` (or `name?: T` for a member that may be left out).
  virtual void typescript(std::string& out) const = 0;

 private:
  std::string_view name_;
};

template <class Rec, class M>
class OutMember final : public OutField<Rec> {
 public:
  OutMember(std::string_view name, M Rec::*member, const Codec<M>& codec)
      : OutField<Rec>(name), member_(member), codec_(codec) {}
  void write(Writer& out, const Rec& rec) const override { codec_.write(out, rec.*member_); }
  void typescript(std::string& out) const override {
    out += this->name();
    out += ": ";
    codec_.written_typescript(out);
  }

 private:
  M Rec::*member_;
  const Codec<M>& codec_;
};

// A member written only when it has a value.
template <class Rec, class M>
class OutPresent final : public OutField<Rec> {
 public:
  OutPresent(std::string_view name, std::optional<M> Rec::*member, const Codec<M>& codec)
      : OutField<Rec>(name), member_(member), codec_(codec) {}
  bool omitted(const Rec& rec) const override { return !(rec.*member_).has_value(); }
  void write(Writer& out, const Rec& rec) const override { codec_.write(out, *(rec.*member_)); }
  void typescript(std::string& out) const override {
    out += this->name();
    out += "?: ";
    codec_.written_typescript(out);
  }

 private:
  std::optional<M> Rec::*member_;
  const Codec<M>& codec_;
};

// A list member written only when it holds something: a reply keeps its usual members while
// there is nothing to add.
template <class Rec, class M>
class OutNonEmpty final : public OutField<Rec> {
 public:
  OutNonEmpty(std::string_view name, M Rec::*member, const Codec<M>& codec)
      : OutField<Rec>(name), member_(member), codec_(codec) {}
  bool omitted(const Rec& rec) const override { return (rec.*member_).empty(); }
  void write(Writer& out, const Rec& rec) const override { codec_.write(out, rec.*member_); }
  void typescript(std::string& out) const override {
    out += this->name();
    out += "?: ";
    codec_.written_typescript(out);
  }

 private:
  M Rec::*member_;
  const Codec<M>& codec_;
};

// A member worked out from the record as it is written.
template <class Rec, class M>
class OutComputed final : public OutField<Rec> {
 public:
  OutComputed(std::string_view name, M (*value)(const Rec&), const Codec<M>& codec)
      : OutField<Rec>(name), value_(value), codec_(codec) {}
  void write(Writer& out, const Rec& rec) const override { codec_.write(out, value_(rec)); }
  void typescript(std::string& out) const override {
    out += this->name();
    out += ": ";
    codec_.written_typescript(out);
  }

 private:
  M (*value_)(const Rec&);
  const Codec<M>& codec_;
};

template <class Rec>
using OutRow = std::shared_ptr<const OutField<Rec>>;

template <class Rec, class M>
OutRow<Rec> member(std::string_view name, M Rec::*m, const Codec<M>& codec = codec_of<M>()) {
  return std::make_shared<OutMember<Rec, M>>(name, m, codec);
}

template <class Rec, class M>
OutRow<Rec> member_if_present(std::string_view name, std::optional<M> Rec::*m,
                              const Codec<M>& codec = codec_of<M>()) {
  return std::make_shared<OutPresent<Rec, M>>(name, m, codec);
}

template <class Rec, class M>
OutRow<Rec> member_if_nonempty(std::string_view name, M Rec::*m, const Codec<M>& codec = codec_of<M>()) {
  return std::make_shared<OutNonEmpty<Rec, M>>(name, m, codec);
}

template <class Rec, class M>
OutRow<Rec> computed(std::string_view name, M (*value)(const Rec&), const Codec<M>& codec = codec_of<M>()) {
  return std::make_shared<OutComputed<Rec, M>>(name, value, codec);
}

template <class Rec>
class Shape final : public Codec<Rec>, public NamedType {
 public:
  Shape(std::string_view name, std::initializer_list<OutRow<Rec>> fields) : name_(name), fields_(fields) {
    if (!name_.empty()) add_named_type(*this);
  }

  std::string_view expecting() const override { return name_; }
  // Replies are not read back.
  std::expected<Rec, DecodeError> read(Reader&) const override { return refused(); }
  std::expected<Rec, DecodeError> decode(const Value&) const override { return refused(); }

  void write(Writer& out, const Rec& rec) const override {
    out.begin_object();
    for (const auto& f : fields_) {
      if (f->omitted(rec)) continue;
      out.key(f->name());
      f->write(out, rec);
    }
    out.end_object();
  }

  void typescript(std::string& out) const override {
    if (name_.empty())
      members(out);
    else
      out += name_;
  }
  std::string_view type_name() const override { return name_; }
  void definition(std::string& out) const override {
    out += "export interface ";
    out += name_;
    out += ' ';
    members(out);
    out += '\n';
  }

 private:
  void members(std::string& out) const {
    out += "{ ";
    for (const auto& f : fields_) {
      f->typescript(out);
      out += "; ";
    }
    out += "}";
  }
  static std::expected<Rec, DecodeError> refused() {
    return std::unexpected(DecodeError{"a reply shape is written, never read"});
  }

  std::string_view name_;
  std::vector<OutRow<Rec>> fields_;
};

// A member that is always one word: it tells the page which form of a reply it holds.
template <class Rec>
class FormWord final : public OutField<Rec> {
 public:
  FormWord(std::string_view name, std::string_view word) : OutField<Rec>(name), word_(word) {}
  void write(Writer& out, const Rec&) const override { out.string(word_); }
  void typescript(std::string& out) const override {
    out += this->name();
    out += ": \"";
    out += word_;
    out += '"';
  }

 private:
  std::string_view word_;
};

template <class Rec>
OutRow<Rec> form_word(std::string_view name, std::string_view word) {
  return std::make_shared<FormWord<Rec>>(name, word);
}

// One form of a reply that takes several: the shape it is written with when the value is in it.
template <class Rec>
class Form {
 public:
  virtual ~Form() = default;
  // Writes `rec` when it is in this form; false (and nothing written) otherwise.
  virtual bool write_if(Writer& out, const Rec& rec) const = 0;
  virtual void typescript(std::string& out) const = 0;
};

template <class Rec, class Alt>
class FormOf final : public Form<Rec> {
 public:
  FormOf(const Alt* (*in_form)(const Rec&), std::initializer_list<OutRow<Alt>> fields)
      : in_form_(in_form), shape_("", fields) {}
  bool write_if(Writer& out, const Rec& rec) const override {
    const Alt* alt = in_form_(rec);
    if (!alt) return false;
    shape_.write(out, *alt);
    return true;
  }
  void typescript(std::string& out) const override { shape_.typescript(out); }

 private:
  const Alt* (*in_form_)(const Rec&);
  Shape<Alt> shape_;
};

template <class Rec>
using FormRow = std::shared_ptr<const Form<Rec>>;

// The form that `in_form` finds in a value (null: not this form), written by the shape of `fields`.
template <class Alt, class Rec>
FormRow<Rec> form(const Alt* (*in_form)(const Rec&), std::initializer_list<OutRow<Alt>> fields) {
  return std::make_shared<FormOf<Rec, Alt>>(in_form, fields);
}

// A reply that takes one of several forms, each a shape that tells the page by a `form_word` which
// form it is: written as the form the value is in, typed as the union of the forms and defined
// once in the map by its name (`export type Name = { ... } | { ... };`).
template <class Rec>
class Forms final : public Codec<Rec>, public NamedType {
 public:
  Forms(std::string_view name, std::initializer_list<FormRow<Rec>> forms) : name_(name), forms_(forms) {
    add_named_type(*this);
  }

  std::string_view expecting() const override { return name_; }
  // Replies are not read back.
  std::expected<Rec, DecodeError> read(Reader&) const override { return refused(); }
  std::expected<Rec, DecodeError> decode(const Value&) const override { return refused(); }

  // Every value is in one of the forms; one in none would be a fault of the forms' list, and is
  // written as null rather than as nothing.
  void write(Writer& out, const Rec& rec) const override {
    for (const auto& f : forms_)
      if (f->write_if(out, rec)) return;
    out.null();
  }
  void typescript(std::string& out) const override { out += name_; }
  std::string_view type_name() const override { return name_; }
  void definition(std::string& out) const override {
    out += "export type ";
    out += name_;
    out += " = ";
    const char* between = "";
    for (const auto& f : forms_) {
      out += std::exchange(between, " | ");
      f->typescript(out);
    }
    out += ";\n";
  }

 private:
  static std::expected<Rec, DecodeError> refused() {
    return std::unexpected(DecodeError{"a reply shape is written, never read"});
  }

  std::string_view name_;
  std::vector<FormRow<Rec>> forms_;
};

}  // namespace quillstow::json
