// Objects keep first-insertion order with the last value of a repeated key, whether they are
// searched linearly (few members) or through their key index (many), and copies stay searchable.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/value.hpp"

namespace quillstow::json {
namespace {

// Random keys from a small alphabet so that repeats are common, checked against a model that
// records first positions and last values.
TEST(Object, AgreesWithAModelAcrossTheIndexThreshold) {
  std::mt19937_64 rng(20261213);
  for (const std::size_t inserts : {1u, 15u, 16u, 17u, 40u, 1000u, 20000u}) {
    Object obj;
    std::vector<std::string> order;
    std::map<std::string, std::string> last;
    for (std::size_t i = 0; i < inserts; ++i) {
      std::string key = "k" + std::to_string(rng() % (inserts / 2 + 1));
      if (!last.contains(key)) order.push_back(key);
      last[key] = std::to_string(i);
      obj.insert(key, Value(std::to_string(i)));
    }
    const Object copy = obj;
    Object assigned;
    assigned = obj;
    for (const Object* o : {static_cast<const Object*>(&obj), &copy, static_cast<const Object*>(&assigned)}) {
      ASSERT_EQ(o->size(), order.size()) << inserts;
      for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ((*o)[i].first, order[i]);
        const Value* v = o->find(order[i]);
        ASSERT_NE(v, nullptr) << order[i];
        EXPECT_EQ(v->as_string(), last[order[i]]);
      }
      EXPECT_EQ(o->find("absent"), nullptr);
      EXPECT_EQ(o->find(""), nullptr);
    }
  }
}

// 200,000 distinct members read in one document: a lookup per member that scanned the members
// would take billions of comparisons here.
TEST(Object, ReadingManyMembersStaysLinear) {
  constexpr int n = 200000;
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"m7\":-1}";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  const Object& obj = v->as_object();
  ASSERT_EQ(obj.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(obj[7].first, "m7");
  EXPECT_EQ(obj.find("m7")->as_int(), -1);
  EXPECT_EQ(obj.find("m199999")->as_uint(), 199999u);
}

}  // namespace
}  // namespace quillstow::json
