// What `pick_photo` asks of the open dialog: one file, not a folder, with the one filter "Images".
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <typeindex>

#include "commands/task_frame.hpp"
#include "commands/wired_tasks.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::commands {
namespace {

class DialogApp : public shell::Application {
public:
  DialogApp() : handle_(registry_) {
    states_[typeid(NotebookHandle)] = &handle_;
    states_[typeid(DropEventAllowList)] = &drops_;
  }
  void* find_state(std::type_index type) override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  runtime::Runtime& runtime() override { return runtime_; }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  std::optional<std::vector<std::filesystem::path>> open_file_dialog(const shell::DialogOptions& options) override {
    shown.push_back(options);
    return std::nullopt;
  }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }

  std::vector<shell::DialogOptions> shown;

private:
  ValidatedBundleRegistry registry_;
  NotebookHandle handle_;
  DropEventAllowList drops_;
  std::map<std::type_index, void*> states_;
  runtime::Runtime runtime_;
};

TEST(PickPhotoDialog, OneFileWithTheImagesFilter) {
  DialogApp app;
  TaskBody body = find_wired_task("pick_photo");
  ASSERT_NE(body, nullptr);
  std::promise<Answer> answered;
  body(app, Request{"pick_photo", command_dto::ArgumentPayload{}, "", "main",
                    ReplyHandle([&](Answer a) { answered.set_value(std::move(a)); })});
  EXPECT_EQ(answered.get_future().get().json, "null");
  ASSERT_EQ(app.shown.size(), 1u);
  const shell::DialogOptions& o = app.shown[0];
  EXPECT_EQ(o.kind, shell::DialogOptions::Kind::open);
  EXPECT_FALSE(o.directory);
  EXPECT_FALSE(o.multiple);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Images");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "avif"}));
}

}  // namespace
}  // namespace quillstow::commands
