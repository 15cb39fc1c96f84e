// An application for the picker tasks alone: a notebook handle with no notebook open, an empty
// allow-list, and an open dialog that records what it was asked to show and answers `answer`.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/task_frame.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::commands {

class DialogApp : public commands::Application {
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
  std::optional<std::vector<std::filesystem::path>> open_file_dialog(
      const commands::DialogOptions& options) override {
    shown.push_back(options);
    return answer;
  }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }

  // Runs the wired task of `command` with `payload` and waits for its answer.
  Answer run(const std::string& command, command_dto::ArgumentPayload payload = {}) {
    const Command* row = find_command(command);
    if (row == nullptr) return Answer{false, "not wired"};
    std::promise<Answer> answered;
    row->frame.serve(*this, Request{command, std::move(payload), "", "main",
                                    ReplyHandle([&](Answer a) { answered.set_value(std::move(a)); })});
    return answered.get_future().get();
  }

  std::vector<commands::DialogOptions> shown;
  std::optional<std::vector<std::filesystem::path>> answer;

 private:
  ValidatedBundleRegistry registry_;
  NotebookHandle handle_;
  DropEventAllowList drops_;
  std::map<std::type_index, void*> states_;
  runtime::Runtime runtime_;
};

}  // namespace quillstow::commands
