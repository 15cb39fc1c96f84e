// What `pick_photo` asks of the open dialog: one file, not a folder, with the one filter "Images".
#include <gtest/gtest.h>

#include "dialog_app.hpp"

namespace quillstow::commands {
namespace {

TEST(PickPhotoDialog, OneFileWithTheImagesFilter) {
  DialogApp app;
  EXPECT_EQ(app.run("pick_photo").json, "null");
  ASSERT_EQ(app.shown.size(), 1u);
  const commands::DialogOptions& o = app.shown[0];
  EXPECT_EQ(o.kind, commands::DialogOptions::Kind::open);
  EXPECT_FALSE(o.directory);
  EXPECT_FALSE(o.multiple);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Images");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "avif"}));
}

}  // namespace
}  // namespace quillstow::commands
