// Record descriptors: one table per record type (member names, codecs and presences in
// declared order) from which its text reader, value decoder and writer all follow.
//
//   static const json::RecordCodec<Lease> codec("Lease", {
//       json::required("run_id", &Lease::run_id, json::text()),
//       json::required("acquired_at", &Lease::acquired_at, json::u64()),
//   });
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/codec.hpp"
#include "json/containers.hpp"

namespace quillstow::json {

enum class Presence {
  Required,   // must be present; null only when its codec takes null
  Optional,   // absent or null: none
  Defaulted,  // absent: the default; a present value must be valid
  Lenient,    // absent, or present with a value its codec refuses: the default, silently
};

template <class Rec>
class FieldBase {
 public:
  FieldBase(std::string_view name, Presence presence) : name_(name), presence_(presence) {}
  virtual ~FieldBase() = default;

  std::string_view name() const { return name_; }
  Presence presence() const { return presence_; }
  // Written only when its value differs from the default.
  void set_omit_default() { omit_default_ = true; }

  virtual Status read(Reader& in, Rec& rec) const = 0;
  virtual Status decode(const Value& v, Rec& rec) const = 0;
  virtual void fill_absent(Rec& rec) const = 0;
  virtual bool omitted(const Rec& rec) const = 0;
  virtual void write(Writer& out, const Rec& rec) const = 0;
  // The member as the generated command map types it: `name: T`, or `name?: T` when it may be left out.
  virtual void typescript(std::string& out) const = 0;
  // The member as written: `name: T`, or `name?: T` when it is written only when it differs from its default.
  virtual void written_typescript(std::string& out) const = 0;

 protected:
  std::string_view name_;
  Presence presence_;
  bool omit_default_ = false;
};

// Whether a member's values can be compared with its default. A std::variant announces `==`
// whatever its alternatives are, so it is asked about each of them.
template <class T>
struct Comparable : std::bool_constant<std::equality_comparable<T>> {};
template <class... Ts>
struct Comparable<std::variant<Ts...>> : std::bool_constant<(Comparable<Ts>::value && ...)> {};
template <class T>
struct Comparable<std::optional<T>> : Comparable<T> {};

template <class Rec, class M>
class MemberField final : public FieldBase<Rec> {
 public:
  MemberField(std::string_view name, Presence presence, M Rec::*member, const Codec<M>& codec,
              std::optional<M> fallback, std::shared_ptr<const Codec<M>> owned = nullptr)
      : FieldBase<Rec>(name, presence),
        member_(member),
        codec_(codec),
        fallback_(std::move(fallback)),
        owned_(std::move(owned)) {}

  Status read(Reader& in, Rec& rec) const override {
    if (this->presence_ == Presence::Lenient) {
      auto v = in.read_value();
      if (!v) return std::unexpected(v.error());
      return decode(*v, rec);
    }
    auto v = codec_.read(in);
    if (!v) return std::unexpected(v.error());
    rec.*member_ = std::move(*v);
    return {};
  }

  Status decode(const Value& v, Rec& rec) const override {
    auto d = codec_.decode(v);
    if (!d) {
      if (this->presence_ != Presence::Lenient) return std::unexpected(d.error());
      rec.*member_ = *fallback_;
      return {};
    }
    rec.*member_ = std::move(*d);
    return {};
  }

  void fill_absent(Rec& rec) const override { rec.*member_ = fallback_ ? *fallback_ : M{}; }

  bool omitted(const Rec& rec) const override {
    // Only a member with a default can be left out, and only one that can be compared.
    if constexpr (Comparable<M>::value)
      return this->omit_default_ && fallback_ && rec.*member_ == *fallback_;
    else
      return false;
  }

  void write(Writer& out, const Rec& rec) const override { codec_.write(out, rec.*member_); }
  void typescript(std::string& out) const override {
    out += this->name_;
    if (this->presence_ != Presence::Required) out += "?";
    out += ": ";
    codec_.typescript(out);
  }
  void written_typescript(std::string& out) const override {
    out += this->name_;
    if (this->omit_default_) out += "?";
    out += ": ";
    codec_.written_typescript(out);
  }

 private:
  M Rec::*member_;
  const Codec<M>& codec_;
  std::optional<M> fallback_;
  std::shared_ptr<const Codec<M>> owned_;  // keeps a codec made for this field alive
};

// One row of a record's table; made by the functions below.
template <class Rec>
class Field {
 public:
  explicit Field(std::shared_ptr<FieldBase<Rec>> impl) : impl_(std::move(impl)) {}
  // Leaves the member out of the written object while it holds its default.
  Field skip_when_default() && {
    impl_->set_omit_default();
    return std::move(*this);
  }
  const std::shared_ptr<FieldBase<Rec>>& impl() const { return impl_; }

 private:
  std::shared_ptr<FieldBase<Rec>> impl_;
};

template <class Rec, class T>
Field<Rec> required(std::string_view name, T Rec::*member, const Codec<T>& codec) {
  return Field<Rec>(
      std::make_shared<MemberField<Rec, T>>(name, Presence::Required, member, codec, std::nullopt));
}

template <class Rec, class T>
Field<Rec> optional(std::string_view name, std::optional<T> Rec::*member, const Codec<T>& codec) {
  auto owned = std::make_shared<const OptionalCodec<T>>(codec);
  return Field<Rec>(std::make_shared<MemberField<Rec, std::optional<T>>>(name, Presence::Optional, member,
                                                                         *owned, std::optional<T>(), owned));
}

// A member that may be null and may be left out, also at the end of the array form: none
// either way.
template <class Rec, class T>
Field<Rec> defaulted_optional(std::string_view name, std::optional<T> Rec::*member, const Codec<T>& codec) {
  auto owned = std::make_shared<const OptionalCodec<T>>(codec);
  return Field<Rec>(std::make_shared<MemberField<Rec, std::optional<T>>>(name, Presence::Defaulted, member,
                                                                         *owned, std::optional<T>(), owned));
}

template <class Rec, class T>
Field<Rec> defaulted(std::string_view name, T Rec::*member, const Codec<T>& codec,
                     std::type_identity_t<T> fallback = T{}) {
  return Field<Rec>(
      std::make_shared<MemberField<Rec, T>>(name, Presence::Defaulted, member, codec, std::move(fallback)));
}

template <class Rec, class T>
Field<Rec> lenient(std::string_view name, T Rec::*member, const Codec<T>& codec,
                   std::type_identity_t<T> fallback) {
  return Field<Rec>(
      std::make_shared<MemberField<Rec, T>>(name, Presence::Lenient, member, codec, std::move(fallback)));
}

// What a record is called in messages: "struct Lease", or "struct variant NodePosition::Before"
// for the content of a tagged enumeration's variant.
enum class RecordKind { Struct, StructVariant };

template <class Rec>
class RecordCodec final : public Codec<Rec> {
 public:
  RecordCodec(std::string_view name, std::initializer_list<Field<Rec>> fields,
              RecordKind kind = RecordKind::Struct)
      : RecordCodec(name, std::span<const Field<Rec>>(fields.begin(), fields.size()), kind) {}
  // A table put together from parts (records that share a run of fields).
  RecordCodec(std::string_view name, const std::vector<Field<Rec>>& fields,
              RecordKind kind = RecordKind::Struct)
      : RecordCodec(name, std::span<const Field<Rec>>(fields), kind) {}
  RecordCodec(std::string_view name, std::span<const Field<Rec>> fields, RecordKind kind) : kind_(kind) {
    label_ = (kind == RecordKind::Struct ? "struct " : "struct variant ") + std::string(name);
    for (const Field<Rec>& f : fields) fields_.push_back(f.impl());
    const std::size_t n = fields_.size();
    count_text_ = label_ + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }

  std::string_view expecting() const override { return label_; }
  // "struct Lease with 2 elements": what a too-short array form is told.
  const std::string& count_text() const { return count_text_; }

  std::expected<Rec, DecodeError> read(Reader& in) const override {
    const auto c = in.peek_non_white();
    if (!c) return std::unexpected(in.peek_error(Syntax::EofWhileParsingValue));
    if (*c != '{' && *c != '[') return std::unexpected(in.invalid_type_here(label_));
    if (auto r = in.enter(); !r) return std::unexpected(r.error());
    auto rec = *c == '{' ? read_members(in) : read_elements(in);
    // The closing bracket is passed even after a failure, so that an error about the
    // record as a whole (a missing member) is placed after it.
    const Status closed = *c == '{' ? in.end_object() : in.end_array();
    in.leave();
    if (!rec) {
      in.fix_position(rec.error());
      return rec;
    }
    if (!closed) return std::unexpected(closed.error());
    return rec;
  }

  std::expected<Rec, DecodeError> decode(const Value& v) const override {
    if (v.is_object()) return decode_object(v.as_object());
    if (v.is_array()) return decode_elements(v.as_array());
    return std::unexpected(msg::invalid_type(describe(v), label_));
  }

  // The object form from parsed members; members of other names are skipped, and so is the
  // member named `except` (a tagged enumeration's tag, which is not part of its content).
  std::expected<Rec, DecodeError> decode_object(const Object& members, std::string_view except = {}) const {
    Rec rec{};
    std::vector<char> seen(fields_.size(), 0);
    for (const auto& [key, value] : members) {
      if (!except.empty() && key == except) continue;
      const int i = index_of(key);
      if (i < 0) continue;
      if (auto r = fields_[i]->decode(value, rec); !r) return std::unexpected(r.error());
      seen[i] = 1;
    }
    if (auto r = finish(rec, seen); !r) return std::unexpected(r.error());
    return rec;
  }

  // The array form from parsed elements: element i is member i.
  std::expected<Rec, DecodeError> decode_elements(std::span<const Value> elements) const {
    Rec rec{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < elements.size()) {
        if (auto r = fields_[i]->decode(elements[i], rec); !r) return std::unexpected(r.error());
      } else if (auto r = absent_element(i, elements.size(), rec); !r) {
        return std::unexpected(r.error());
      }
    }
    if (elements.size() > fields_.size()) {
      const std::size_t n = fields_.size();
      if (kind_ == RecordKind::Struct)
        return std::unexpected(msg::invalid_length(elements.size(), "fewer elements in array"));
      return std::unexpected(msg::invalid_length(
          elements.size(), std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence")));
    }
    return rec;
  }

  void write(Writer& out, const Rec& rec) const override {
    out.begin_object();
    write_members(out, rec);
    out.end_object();
  }

  // Objects only: the array form the decoder also takes is never what the page sends.
  void typescript(std::string& out) const override {
    out += "{ ";
    typescript_members(out);
    out += "}";
  }
  void written_typescript(std::string& out) const override {
    out += "{ ";
    for (const auto& f : fields_) {
      f->written_typescript(out);
      out += "; ";
    }
    out += "}";
  }

  // The members' types alone, each followed by "; " (after a tag, say).
  void typescript_members(std::string& out) const {
    for (const auto& f : fields_) {
      f->typescript(out);
      out += "; ";
    }
  }

  // The members alone, into an object the caller has opened (after a tag, say).
  void write_members(Writer& out, const Rec& rec) const {
    for (const auto& f : fields_) {
      if (f->omitted(rec)) continue;
      out.key(f->name());
      f->write(out, rec);
    }
  }

 private:
  int index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i]->name() == key) return static_cast<int>(i);
    return -1;
  }

  // After the last member: the first required member without a value, in declared order,
  // refuses the record; the others take their absent value.
  Status finish(Rec& rec, const std::vector<char>& seen) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i]->presence() == Presence::Required)
        return std::unexpected(msg::missing_field(fields_[i]->name()));
      fields_[i]->fill_absent(rec);
    }
    return {};
  }

  // The array form ended, after `present` elements, before member i.
  Status absent_element(std::size_t i, std::size_t present, Rec& rec) const {
    const Presence p = fields_[i]->presence();
    if (p == Presence::Defaulted || p == Presence::Lenient) {
      fields_[i]->fill_absent(rec);
      return {};
    }
    return std::unexpected(msg::invalid_length(present, count_text_));
  }

  std::expected<Rec, DecodeError> read_members(Reader& in) const {
    Rec rec{};
    std::vector<char> seen(fields_.size(), 0);
    bool first = true;
    std::string key;
    for (;;) {
      auto more = in.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const int i = index_of(key);
      if (i >= 0 && seen[i]) return std::unexpected(msg::duplicate_field(fields_[i]->name()));
      if (auto r = in.object_colon(); !r) return std::unexpected(r.error());
      if (i < 0) {
        if (auto r = in.skip_value(); !r) return std::unexpected(r.error());
        continue;
      }
      if (auto r = fields_[i]->read(in, rec); !r) return std::unexpected(r.error());
      seen[i] = 1;
    }
    if (auto r = finish(rec, seen); !r) return std::unexpected(r.error());
    return rec;
  }

  std::expected<Rec, DecodeError> read_elements(Reader& in) const {
    Rec rec{};
    bool first = true;
    std::size_t present = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      auto more = in.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (auto r = absent_element(i, present, rec); !r) return std::unexpected(r.error());
        continue;
      }
      if (auto r = fields_[i]->read(in, rec); !r) return std::unexpected(r.error());
      ++present;
    }
    return rec;
  }

  RecordKind kind_;
  std::string label_;
  std::string count_text_;
  std::vector<std::shared_ptr<FieldBase<Rec>>> fields_;
};

}  // namespace quillstow::json
