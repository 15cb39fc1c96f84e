// Codecs of internally tagged enumerations: an object whose tag member names the variant, or an
// array whose first element does, the other members or elements being the variant's content.
//
//   static const json::RecordCodec<After> after("NodePosition::After", {...},
//   json::RecordKind::StructVariant); static const json::TaggedEnumCodec<NodePosition> codec("NodePosition",
//   "type", {
//       json::unit_variant<NodePosition, Append>("append", "Append"),
//       json::struct_variant<NodePosition>("after", "After", after),
//   });
#pragma once

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow::json {

// How a tagged enumeration's C++ type holds its variants. By default the type is itself a
// std::variant of the variants' types; a record that wraps such a variant specialises this.
template <class E>
struct TaggedAlternatives {
  static const E& of(const E& e) { return e; }
  template <class V>
  static E make(V v) {
    return E(std::move(v));
  }
};

// Whether the tag may also be the variant's index in declared order (0 to N-1). Only an
// enumeration that sits inside another variant's content takes it.
enum class TagForm { Name, NameOrIndex };

// One row of an enumeration's table; made by `unit_variant` and `struct_variant`.
template <class E>
class TaggedVariant {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual bool holds(const E& e) const = 0;
    // The content from the object's members other than the tag, or from the elements after it.
    virtual std::expected<E, DecodeError> from_members(const Object& members, std::string_view tag) const = 0;
    virtual std::expected<E, DecodeError> from_elements(std::span<const Value> rest) const = 0;
    virtual void write_content(Writer& out, const E& e) const = 0;
    // "struct variant E::V" for a variant with fields; empty for one without.
    virtual std::string_view content_label() const = 0;
    // The content's members as TypeScript, each followed by "; ".
    virtual void typescript_members(std::string& out) const = 0;
  };

  TaggedVariant(std::string_view wire, std::string_view name, std::shared_ptr<const Impl> impl)
      : wire_(wire), name_(name), impl_(std::move(impl)) {}

  std::string_view wire() const { return wire_; }
  std::string_view name() const { return name_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::string_view wire_;
  std::string_view name_;  // CamelCase, as messages name the variant
  std::shared_ptr<const Impl> impl_;
};

namespace tagged_detail {

template <class E, class V>
bool holds(const E& e) {
  return std::holds_alternative<V>(TaggedAlternatives<E>::of(e));
}

template <class E, class V>
class UnitImpl final : public TaggedVariant<E>::Impl {
 public:
  bool holds(const E& e) const override { return tagged_detail::holds<E, V>(e); }
  // Whatever else the value holds is ignored.
  std::expected<E, DecodeError> from_members(const Object&, std::string_view) const override {
    return TaggedAlternatives<E>::make(V{});
  }
  std::expected<E, DecodeError> from_elements(std::span<const Value>) const override {
    return TaggedAlternatives<E>::make(V{});
  }
  void write_content(Writer&, const E&) const override {}
  std::string_view content_label() const override { return {}; }
  void typescript_members(std::string&) const override {}
};

template <class E, class V>
class StructImpl final : public TaggedVariant<E>::Impl {
 public:
  explicit StructImpl(const RecordCodec<V>& content) : content_(content) {}
  bool holds(const E& e) const override { return tagged_detail::holds<E, V>(e); }
  std::expected<E, DecodeError> from_members(const Object& members, std::string_view tag) const override {
    auto v = content_.decode_object(members, tag);
    if (!v) return std::unexpected(std::move(v.error()));
    return TaggedAlternatives<E>::make(std::move(*v));
  }
  std::expected<E, DecodeError> from_elements(std::span<const Value> rest) const override {
    auto v = content_.decode_elements(rest);
    if (!v) return std::unexpected(std::move(v.error()));
    return TaggedAlternatives<E>::make(std::move(*v));
  }
  void write_content(Writer& out, const E& e) const override {
    content_.write_members(out, std::get<V>(TaggedAlternatives<E>::of(e)));
  }
  std::string_view content_label() const override { return content_.expecting(); }
  void typescript_members(std::string& out) const override { content_.typescript_members(out); }

 private:
  const RecordCodec<V>& content_;
};

}  // namespace tagged_detail

// A variant without fields, held as a default-made V.
template <class E, class V>
TaggedVariant<E> unit_variant(std::string_view wire, std::string_view name) {
  return TaggedVariant<E>(wire, name, std::make_shared<const tagged_detail::UnitImpl<E, V>>());
}

// A variant with fields; `content` is a `RecordKind::StructVariant` record named "E::Name".
template <class E, class V>
TaggedVariant<E> struct_variant(std::string_view wire, std::string_view name, const RecordCodec<V>& content) {
  return TaggedVariant<E>(wire, name, std::make_shared<const tagged_detail::StructImpl<E, V>>(content));
}

template <class E>
class TaggedEnumCodec final : public Codec<E> {
 public:
  // `variants` in declared order: the order of "expected ..." lists and of index tags.
  TaggedEnumCodec(std::string_view name, std::string_view tag,
                  std::initializer_list<TaggedVariant<E>> variants, TagForm form = TagForm::Name)
      : tag_(tag), variants_(variants), form_(form) {
    label_ = "internally tagged enum " + std::string(name);
    index_text_ = "variant index 0 <= i < " + std::to_string(variants_.size());
    for (const TaggedVariant<E>& v : variants_) {
      wires_.push_back(v.wire());
      // A variant's content is named after the enumeration and the variant in its messages.
      assert(v.impl().content_label().empty() ||
             v.impl().content_label() ==
                 "struct variant " + std::string(name) + "::" + std::string(v.name()));
    }
  }

  std::string_view expecting() const override { return label_; }
  std::string_view tag() const { return tag_; }

  std::expected<E, DecodeError> decode(const Value& v) const override {
    if (v.is_object()) {
      const Object& members = v.as_object();
      const Value* tag = members.find(tag_);
      if (!tag) return std::unexpected(msg::missing_field(tag_));
      auto i = variant_of(*tag);
      if (!i) return std::unexpected(std::move(i.error()));
      return variants_[*i].impl().from_members(members, tag_);
    }
    if (v.is_array()) {
      const Array& elements = v.as_array();
      if (elements.empty()) return std::unexpected(msg::missing_field(tag_));
      auto i = variant_of(elements[0]);
      if (!i) return std::unexpected(std::move(i.error()));
      return variants_[*i].impl().from_elements(std::span<const Value>(elements).subspan(1));
    }
    return std::unexpected(msg::invalid_type(describe(v), label_));
  }

  // From text the value is read whole first, then decoded as above.
  std::expected<E, DecodeError> read(Reader& in) const override { return read_whole(*this, in); }

  // One object type per variant, the tag first; the array form is never what the page sends.
  void typescript(std::string& out) const override {
    if (variants_.empty()) out += "never";
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      if (i) out += " | ";
      out += "{ ";
      out += tag_;
      out += ": \"";
      out += variants_[i].wire();
      out += "\"; ";
      variants_[i].impl().typescript_members(out);
      out += "}";
    }
  }

  // The tag first, then the variant's fields in declared order.
  void write(Writer& out, const E& e) const override {
    for (const TaggedVariant<E>& v : variants_) {
      if (!v.impl().holds(e)) continue;
      out.begin_object();
      out.key(tag_);
      out.string(v.wire());
      v.impl().write_content(out, e);
      out.end_object();
      return;
    }
    out.null();  // a value that no row describes: the table is incomplete
  }

 private:
  std::expected<std::size_t, DecodeError> variant_of(const Value& tag) const {
    if (tag.is_string()) {
      for (std::size_t i = 0; i < variants_.size(); ++i)
        if (variants_[i].wire() == tag.as_string()) return i;
      return std::unexpected(msg::unknown_variant(tag.as_string(), wires_));
    }
    if (form_ == TagForm::NameOrIndex && tag.type() == Value::Type::UInt) {
      if (tag.as_uint() < variants_.size()) return static_cast<std::size_t>(tag.as_uint());
      return std::unexpected(msg::invalid_value(describe_unsigned(tag.as_uint()), index_text_));
    }
    return std::unexpected(msg::invalid_type(describe(tag), "variant identifier"));
  }

  std::string_view tag_;
  std::vector<TaggedVariant<E>> variants_;
  TagForm form_;
  std::string label_;
  std::string index_text_;
  std::vector<std::string_view> wires_;
};

}  // namespace quillstow::json
