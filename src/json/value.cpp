#include "json/value.hpp"

namespace quillstow::json {

Object::Object(const Object& other) : members_(other.members_) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_.reset();
  }
  return *this;
}

Object::~Object() = default;

void Object::build_index() const {
  index_ = std::make_unique<Index>();
  index_->reserve(members_.size() * 2);
  for (std::size_t i = 0; i < members_.size(); ++i) index_->emplace(members_[i].first, i);
}

void Object::insert(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
  if (index_) {
    index_->emplace(members_.back().first, members_.size() - 1);
  } else if (members_.size() >= kIndexFrom) {
    build_index();
  }
}

const Value* Object::find(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? nullptr : &members_[it->second].second;
  }
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(std::int64_t i) {
  if (i >= 0) v_ = static_cast<std::uint64_t>(i);
  else v_ = i;
}

const Value* Value::find(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

}  // namespace quillstow::json
