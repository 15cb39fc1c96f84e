// The cell size rule and the JSON text cells are stored in.
#include "datasets/cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillstow::localdb {
namespace {

TEST(Cells, Fits) {
  EXPECT_TRUE(cell_fits(json::Value(std::string(65536, 'a'))));
  EXPECT_FALSE(cell_fits(json::Value(std::string(65537, 'a'))));
  // A string is measured by its bytes, not by its JSON text with quotes and escapes.
  EXPECT_TRUE(cell_fits(json::Value(std::string(65536, '"'))));
  EXPECT_TRUE(cell_fits(json::Value(12)));
  EXPECT_TRUE(cell_fits(json::Value()));
  // Anything else by its compact text: ["aaa…"] is the string plus four bytes.
  EXPECT_TRUE(cell_fits(json::Value(json::Array{json::Value(std::string(65532, 'a'))})));
  EXPECT_FALSE(cell_fits(json::Value(json::Array{json::Value(std::string(65533, 'a'))})));
  EXPECT_FALSE(cell_fits(json::Value(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(cell_fits(json::Value(json::Array{json::Value(std::nan(""))})));
}

TEST(Cells, JsonText) {
  json::Object o;
  o.insert("b", json::Value(1.5));
  o.insert("a", json::Value("x\"\n"));
  EXPECT_EQ(json_text(json::Value(o)), R"({"b":1.5,"a":"x\"\n"})");
  auto bad = json_text(json::Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "number is not finite");
}

TEST(Cells, CutToBoundary) {
  std::string s = "a\u00e9\u20ac";  // 1 + 2 + 3 bytes
  for (auto [max, expected] : std::initializer_list<std::pair<std::size_t, std::string>>{
           {6, "a\u00e9\u20ac"}, {5, "a\u00e9"}, {4, "a\u00e9"}, {3, "a\u00e9"}, {2, "a"}, {1, "a"}, {0, ""}}) {
    std::string t = s;
    EXPECT_EQ(cut_to_boundary(t, max), max < 6) << max;
    EXPECT_EQ(t, expected) << max;
  }
}

}  // namespace
}  // namespace quillstow::localdb
