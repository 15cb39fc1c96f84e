#include "json/shape.hpp"

#include <mutex>

namespace quillstow::json {

namespace {

struct NamedTypes {
  std::mutex lock;
  std::vector<const NamedType*> made;
};

NamedTypes& registry() {
  static NamedTypes types;
  return types;
}

}  // namespace

std::vector<const NamedType*> named_types() {
  NamedTypes& r = registry();
  std::lock_guard guard(r.lock);
  return r.made;
}

void add_named_type(const NamedType& type) {
  NamedTypes& r = registry();
  std::lock_guard guard(r.lock);
  r.made.push_back(&type);
}

}  // namespace quillstow::json
