// What `pick_dataset` asks of the open dialog: one file with the one filter "Data table", and only
// once its request has been decoded.
#include <gtest/gtest.h>

#include "dialog_app.hpp"
#include "json/codec.hpp"

namespace quillstow::commands {
namespace {

TEST(PickDatasetDialog, OneFileWithTheDataTableFilterAfterTheRequest) {
  DialogApp app;
  EXPECT_EQ(app.run("pick_dataset", *json::parse(R"({"req":{"page_id":7}})")).json.substr(0, 47),
            "\"invalid args `req` for command `pick_dataset`:");
  EXPECT_TRUE(app.shown.empty());
  EXPECT_EQ(
      app.run("pick_dataset",
              *json::parse(
                  R"({"req":{"page_id":"p","x":0,"y":0,"width":1,"height":1,"z_index":0,"settings":"{}"}})"))
          .json,
      "null");
  ASSERT_EQ(app.shown.size(), 1u);
  const commands::DialogOptions& o = app.shown[0];
  EXPECT_EQ(o.kind, commands::DialogOptions::Kind::open);
  EXPECT_FALSE(o.directory);
  EXPECT_FALSE(o.multiple);
  EXPECT_TRUE(o.title.empty());
  EXPECT_TRUE(o.default_path.empty());
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Data table");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"csv", "json"}));
}

}  // namespace
}  // namespace quillstow::commands
