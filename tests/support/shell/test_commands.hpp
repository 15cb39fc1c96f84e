// The harnesses' command table: the shipped one, with a command's body replaced, its next
// call held for a while before it runs, its next calls failed with a text, or a row of a test
// build added. Installed on an App before its first request; test builds only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace quillstow::test {

class TestCommands final : public app::Commands {
 public:
  using Body = std::function<void(app::App&, commands::Request)>;

  // Runs `body` in place of the row's frame for every later call of `command`.
  void replace(std::string command, Body body);
  // The next call of `command` waits `delay` on its worker before it runs.
  void hold_next(std::string command, std::chrono::milliseconds delay);
  // The next `count` calls of `command` answer `text` as their error.
  void fail_next(std::string command, std::string text, int count);
  // A row found beside the command table's (its name must not be one of them).
  void add(commands::Command row);

  const commands::Command* find(std::string_view name) const override;
  void run(app::App& app, const commands::Command& row, commands::Request request) const override;

 private:
  struct Plan {
    std::optional<std::chrono::milliseconds> hold;
    std::optional<std::string> fail;
    Body body;
  };
  Plan take_plan(std::string_view command) const;

  mutable std::mutex mutex_;
  std::map<std::string, Body, std::less<>> bodies_;
  mutable std::map<std::string, std::chrono::milliseconds, std::less<>> holds_;
  mutable std::map<std::string, std::pair<std::string, int>, std::less<>> fails_;
  std::vector<commands::Command> added_;  // sorted by name
};

// The test table of `app`, installed on first use (before the app's first request).
TestCommands& test_commands(app::App& app);

}  // namespace quillstow::test
