// What `pick_ics` asks of the open dialog: one file with the one filter "Calendar" for `ics`, and
// only after its request has been decoded.
#include <gtest/gtest.h>

#include "dialog_app.hpp"
#include "json/codec.hpp"

namespace quillstow::commands {
namespace {

command_dto::ArgumentPayload args(std::string_view text) { return *json::parse(text); }

TEST(PickIcsDialog, OneFileWithTheCalendarFilterAfterTheRequestDecoded) {
  DialogApp app;
  const std::string malformed[] = {
      R"({})",
      R"({"req":null})",
      R"({"req":["p",0,0,1,1,0]})",
      R"({"req":{"page_id":"p","x":1.5,"y":0,"width":1,"height":1,"z_index":0,"settings":"{}"}})",
  };
  for (const std::string& text : malformed) {
    const Answer a = app.run("pick_ics", args(text));
    EXPECT_FALSE(a.ok) << text;
    EXPECT_NE(a.json.find("`req`"), std::string::npos) << a.json;
  }
  EXPECT_TRUE(app.shown.empty());

  const Answer cancelled =
      app.run("pick_ics", args(R"({"req":["p",0,0,0,1,0,"{}"]})"));  // width 0 is the body's to refuse
  EXPECT_EQ(cancelled.json, "null");
  ASSERT_EQ(app.shown.size(), 1u);
  const commands::DialogOptions& o = app.shown[0];
  EXPECT_EQ(o.kind, commands::DialogOptions::Kind::open);
  EXPECT_FALSE(o.directory);
  EXPECT_FALSE(o.multiple);
  EXPECT_TRUE(o.title.empty());
  EXPECT_TRUE(o.default_path.empty());
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Calendar");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"ics"}));
}

}  // namespace
}  // namespace quillstow::commands
