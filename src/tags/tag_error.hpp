// The one error of the tag and item-metadata store: eight variants, each with its fields and one
// fixed message that the command bodies pass on as their error text.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillstow {

class TagError {
 public:
  // A failing statement (SQLite's own message) or the read-back of a tag that is not there.
  struct Sqlite {
    std::string text;
    friend bool operator==(const Sqlite&, const Sqlite&) = default;
  };
  // A refused name, key, item id, value or provenance word.
  struct InvalidInput {
    std::string message;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
  };
  struct UnknownSourceKind {
    std::string kind;  // as received
    friend bool operator==(const UnknownSourceKind&, const UnknownSourceKind&) = default;
  };
  struct TagNotFound {
    std::string id;  // as received
    friend bool operator==(const TagNotFound&, const TagNotFound&) = default;
  };
  struct FoldedNameCollision {
    std::string folded;
    friend bool operator==(const FoldedNameCollision&, const FoldedNameCollision&) = default;
  };
  struct SelfMerge {
    friend bool operator==(const SelfMerge&, const SelfMerge&) = default;
  };
  struct KeyTypeMismatch {
    std::string key;       // folded
    std::string expected;  // type words: "text", "number", "datetime", "geo", "bool"
    std::string given;
    friend bool operator==(const KeyTypeMismatch&, const KeyTypeMismatch&) = default;
  };
  struct ValueOutOfRange {
    std::string key;  // folded
    std::string reason;
    friend bool operator==(const ValueOutOfRange&, const ValueOutOfRange&) = default;
  };

  // In declaration order; the command bodies map each to an audit reason word.
  using Variant = std::variant<Sqlite, InvalidInput, UnknownSourceKind, TagNotFound, FoldedNameCollision,
                               SelfMerge, KeyTypeMismatch, ValueOutOfRange>;

  template <class V>
  requires std::constructible_from<Variant, V&&> TagError(V&& v) : v_(std::forward<V>(v)) {}

  static TagError invalid_input(std::string message) { return InvalidInput{std::move(message)}; }

  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The variant's name ("TagNotFound").
  std::string_view name() const;
  // The fixed display text.
  std::string message() const;

  friend bool operator==(const TagError&, const TagError&) = default;

 private:
  Variant v_;
};

}  // namespace quillstow
