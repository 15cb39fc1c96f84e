// The generic JSON value: objects keep their members in order, a member repeated within one
// object keeps its last value at its first position, and integers and floats stay apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillstow::json {

class Value;

// The members of a JSON object in the order they were first inserted.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  Object(const Object& other);
  Object& operator=(const Object& other);
  Object(Object&&) noexcept = default;
  Object& operator=(Object&&) noexcept = default;
  ~Object();

  // Sets `key` to `value`: a new key goes to the end, an existing one keeps its place and
  // takes the new value.
  void insert(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Removes `key` and moves the then last member into its place (the other members keep
  // theirs). False when there was no such key.
  bool remove(std::string_view key);

  // Defined below `Value`: a member is complete only there.
  std::size_t size() const;
  bool empty() const;
  const Member& operator[](std::size_t i) const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  // Small objects are searched linearly; a large one gets a key index so that reading a
  // hostile text with many members stays linear. The index is an open-addressed table of member
  // positions (plus one; 0 is an empty slot) that compares keys through `members_`, so building
  // it copies no key and costs one allocation.
  static constexpr std::size_t kIndexFrom = 16;
  void build_index() const;
  void index_member(std::size_t position) const;
  std::size_t slot_of(std::string_view key) const;
  void erase_slot(std::size_t slot) const;

  std::vector<Member> members_;
  mutable std::vector<std::uint32_t> index_;
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Integers: a value of 0 or more is held as unsigned, a negative one as signed, as a reader
  // would hold the same literal.
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i);
  Value(std::uint64_t u) : v_(u) {}
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(json::Array a) : v_(std::move(a)) {}
  Value(json::Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Int || type() == Type::UInt || type() == Type::Float; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors; each may be called only on a value of its type.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const json::Array& as_array() const { return std::get<json::Array>(v_); }
  json::Array& as_array() { return std::get<json::Array>(v_); }
  const json::Object& as_object() const { return std::get<json::Object>(v_); }
  json::Object& as_object() { return std::get<json::Object>(v_); }

  // A member of an object, or null when this is not an object or has no such member.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, json::Array,
               json::Object>
      v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline const Object::Member& Object::operator[](std::size_t i) const { return members_[i]; }
inline std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }

}  // namespace quillstow::json
