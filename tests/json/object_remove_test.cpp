// Removing a key from an object: the then last member takes the removed one's place, whether the
// object is searched linearly or through its key index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillstow::json {
namespace {

Object object_of(std::initializer_list<std::pair<const char*, int>> members) {
  Object o;
  for (const auto& [k, v] : members) o.insert(k, Value(v));
  return o;
}

TEST(ObjectRemove, LastMemberMovesIntoThePlace) {
  struct Case {
    std::vector<std::string> remove;
    std::string written;
  };
  const std::vector<Case> cases = {
      {{"scrollTopPx"}, R"({"a":1,"c":3,"b":2})"},  {{"c"}, R"({"a":1,"scrollTopPx":10,"b":2})"},
      {{"a"}, R"({"c":3,"scrollTopPx":10,"b":2})"}, {{"scrollTopPx", "a"}, R"({"b":2,"c":3})"},
      {{"a", "scrollTopPx", "b", "c"}, R"({})"},    {{"missing"}, R"({"a":1,"scrollTopPx":10,"b":2,"c":3})"},
  };
  for (const auto& c : cases) {
    Object o = object_of({{"a", 1}, {"scrollTopPx", 10}, {"b", 2}, {"c", 3}});
    for (const auto& key : c.remove) EXPECT_EQ(o.remove(key), key != "missing") << key;
    EXPECT_EQ(to_text(Value(o)), c.written);
  }
  Object o = object_of({{"a", 1}, {"b", 2}});
  ASSERT_TRUE(o.remove("a"));
  EXPECT_FALSE(o.remove("a"));
  o.insert("a", Value(5));  // a removed key comes back at the end
  EXPECT_EQ(to_text(Value(o)), R"({"b":2,"a":5})");
}

// Random inserts and removals against a vector model, across the size at which the key index
// is built, so that the index's deletions are exercised with long probe runs.
TEST(ObjectRemove, AgreesWithAModel) {
  std::mt19937_64 rng(1213);
  for (const std::size_t keys : {8u, 20u, 300u, 5000u}) {
    Object o;
    std::vector<std::string> model;
    for (std::size_t step = 0; step < keys * 6; ++step) {
      const std::string key = "k" + std::to_string(rng() % keys);
      const auto at = std::find(model.begin(), model.end(), key);
      if (rng() % 3 == 0) {
        EXPECT_EQ(o.remove(key), at != model.end());
        if (at != model.end()) {
          *at = model.back();
          model.pop_back();
        }
      } else {
        o.insert(key, Value(key));
        if (at == model.end()) model.push_back(key);
      }
    }
    ASSERT_EQ(o.size(), model.size()) << keys;
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(o[i].first, model[i]);
      const Value* v = o.find(model[i]);
      ASSERT_NE(v, nullptr) << model[i];
      EXPECT_EQ(v->as_string(), model[i]);
    }
    for (std::size_t k = 0; k < keys; ++k) {
      const std::string key = "k" + std::to_string(k);
      EXPECT_EQ(o.find(key) != nullptr, std::find(model.begin(), model.end(), key) != model.end()) << key;
    }
  }
}

}  // namespace
}  // namespace quillstow::json
