/*
 * Keeps the members of a JSON object in a vector that preserves their order, with a hash table of
 * positions beside it once the object is large. Insertion, lookup and removal go through the table
 * when `index_` is non-empty and scan the vector otherwise. The table finds keys through
 * `members_`, so a member that changes position must have its slot updated too.
 */
#include "json/value.hpp"

namespace quillstow::json {

Object::Object(const Object& other) : members_(other.members_), index_(other.index_) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_ = other.index_;
  }
  return *this;
}

Object::~Object() = default;

// The slot that holds `key`, or the empty slot where it would go. The table is kept at most half
// full, so a probe always ends.
std::size_t Object::slot_of(std::string_view key) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(key)&mask;
  while (index_[slot] != 0 && members_[index_[slot] - 1].first != key) slot = (slot + 1) & mask;
  return slot;
}

void Object::index_member(std::size_t position) const {
  index_[slot_of(members_[position].first)] = static_cast<std::uint32_t>(position + 1);
}

void Object::build_index() const {
  // An object of 16 to 32 members gets 64 slots; the 33rd would need 66, so the insert that adds
  // it rebuilds the table with 128.
  std::size_t slots = 64;
  while (slots < members_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < members_.size(); ++i) index_member(i);
}

void Object::insert(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
  if (!index_.empty() && members_.size() * 2 <= index_.size()) {
    index_member(members_.size() - 1);
  } else if (members_.size() >= kIndexFrom) {
    build_index();
  }
}

const Value* Object::find(std::string_view key) const {
  if (!index_.empty()) {
    const std::uint32_t at = index_[slot_of(key)];
    return at == 0 ? nullptr : &members_[at - 1].second;
  }
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

void Object::erase_slot(std::size_t slot) const {
  // Backward-shift deletion: later members of the probe run move up so that no lookup stops
  // early at the freed slot.
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = slot;
  for (std::size_t next = (hole + 1) & mask; index_[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = std::hash<std::string_view>{}(members_[index_[next] - 1].first) & mask;
    // An entry stays when its home slot lies cyclically after the hole and up to `next`, since its
    // probe never crosses the hole. With hole 62 and next 1 in a 64-slot table, home 63 stays,
    // while home 60 moves to slot 62.
    const bool home_after_hole = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!home_after_hole) {
      index_[hole] = index_[next];
      hole = next;
    }
  }
  index_[hole] = 0;
}

bool Object::remove(std::string_view key) {
  std::size_t position = members_.size();
  if (!index_.empty()) {
    const std::size_t slot = slot_of(key);
    if (index_[slot] == 0) return false;
    position = index_[slot] - 1;
    erase_slot(slot);
  } else {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first == key) {
        position = i;
        break;
      }
    }
    if (position == members_.size()) return false;
  }
  const std::size_t last = members_.size() - 1;
  if (position != last) {
    // The slot is redirected before the move below: `slot_of` compares keys through `members_`, so
    // the last member's key must still be in its old place.
    if (!index_.empty()) index_[slot_of(members_[last].first)] = static_cast<std::uint32_t>(position + 1);
    members_[position] = std::move(members_[last]);
  }
  members_.pop_back();
  return true;
}

// Order counts, so equal members in a different order compare unequal. The index only mirrors
// `members_` and is left out.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(std::int64_t i) {
  // 5 goes to the unsigned alternative and is read with `as_uint`; -5 goes to the signed one and
  // is read with `as_int`.
  if (i >= 0)
    v_ = static_cast<std::uint64_t>(i);
  else
    v_ = i;
}

const Value* Value::find(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }

}  // namespace quillstow::json
