// Codecs of word (unit-variant) enumerations: a fixed set of words, each written as a JSON
// string and read from a string or from an object with one member named by the word.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace quillstow::json {

// What the member value of the one-member object form may be.
enum class UnitForm {
  Null,              // only null
  NullOrEmptyObject  // null or {}
};

template <class E>
class WordEnumCodec final : public Codec<E> {
 public:
  struct Word {
    std::string_view name;
    E value;
  };

  // `words` in declared order: the order in which "expected ..." lists them.
  WordEnumCodec(std::initializer_list<Word> words, UnitForm unit = UnitForm::Null)
      : words_(words), unit_(unit) {
    for (const Word& w : words_) names_.push_back(w.name);
  }

  std::string_view expecting() const override { return "string or map"; }
  std::span<const std::string_view> names() const { return names_; }

  // The word alone: it must equal a word exactly.
  std::expected<E, DecodeError> from_name(std::string_view name) const {
    for (const Word& w : words_)
      if (w.name == name) return w.value;
    return std::unexpected(msg::unknown_variant(name, names_));
  }

  std::string_view name_of(E value) const {
    for (const Word& w : words_)
      if (w.value == value) return w.name;
    return {};
  }

  std::expected<E, DecodeError> decode(const Value& v) const override {
    if (v.is_string()) return from_name(v.as_string());
    if (!v.is_object()) return std::unexpected(msg::invalid_type(describe(v), "string or map"));
    const Object& o = v.as_object();
    if (o.size() != 1) return std::unexpected(msg::invalid_value(kDescribeMap, "map with a single key"));
    auto e = from_name(o[0].first);
    if (!e) return e;
    const Value& unit = o[0].second;
    const bool unit_ok = unit.is_null() || (unit_ == UnitForm::NullOrEmptyObject && unit.is_object() &&
                                            unit.as_object().empty());
    if (!unit_ok) return std::unexpected(msg::invalid_type(describe(unit), "unit"));
    return e;
  }

  // From text the value is read whole first, then decoded as above.
  std::expected<E, DecodeError> read(Reader& in) const override { return read_whole(*this, in); }

  void write(Writer& out, const E& value) const override { out.string(name_of(value)); }
  // The words; the one-key map form is never what the page sends.
  void typescript(std::string& out) const override {
    if (words_.empty()) out += "never";
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (i) out += " | ";
      out += '"';
      out += words_[i].name;
      out += '"';
    }
  }

 private:
  std::vector<Word> words_;
  std::vector<std::string_view> names_;
  UnitForm unit_;
};

}  // namespace quillstow::json
