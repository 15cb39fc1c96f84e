/*
 * Lays test behaviour over the shipped command table. Tests arm bodies, holds and failures under
 * one mutex; a run takes what applies to its command as a plan, then acts on it in the order hold,
 * failure, replaced body, shipped body. Holds and failures are used up as they are taken, while a
 * replaced body stays.
 */
#include "shell/test_commands.hpp"

#include <algorithm>
#include <thread>

namespace quillstow::test {

void TestCommands::replace(std::string command, Body body) {
  std::lock_guard lock(mutex_);
  bodies_[std::move(command)] = std::move(body);
}

void TestCommands::hold_next(std::string command, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  holds_[std::move(command)] = delay;
}

void TestCommands::fail_next(std::string command, std::string text, int count) {
  std::lock_guard lock(mutex_);
  fails_[std::move(command)] = {std::move(text), count};
}

void TestCommands::add(commands::Command row) {
  std::lock_guard lock(mutex_);
  // Inserting at the upper bound keeps the rows sorted by name.
  added_.insert(std::ranges::upper_bound(added_, row.name, {}, &commands::Command::name), row);
}

const commands::Command* TestCommands::find(std::string_view name) const {
  if (const commands::Command* row = commands::find_command(name)) return row;
  std::lock_guard lock(mutex_);
  return commands::find_in(added_, name);
}

TestCommands::Plan TestCommands::take_plan(std::string_view command) const {
  std::lock_guard lock(mutex_);
  Plan plan;
  if (auto it = holds_.find(command); it != holds_.end()) {
    plan.hold = it->second;
    holds_.erase(it);
  }
  if (auto it = fails_.find(command); it != fails_.end()) {
    plan.fail = it->second.first;
    // With a count of 2, the first call leaves 1 and the second leaves 0, which drops the entry.
    if (--it->second.second <= 0) fails_.erase(it);
  }
  if (auto it = bodies_.find(command); it != bodies_.end()) plan.body = it->second;
  return plan;
}

void TestCommands::run(app::App& app, const commands::Command& row, commands::Request request) const {
  // The mutex is free again once the plan is taken, so a held command does not stall the others.
  Plan plan = take_plan(row.name);
  // A harness's stand-in for a slow command: the page under test waits on its answer, not on this.
  if (plan.hold) std::this_thread::sleep_for(*plan.hold);
  if (plan.fail) return request.reply.fail(*plan.fail);
  if (plan.body) return plan.body(app, std::move(request));
  Commands::run(app, row, std::move(request));
}

TestCommands& test_commands(app::App& app) {
  std::shared_ptr<const app::Commands> table = app.commands();
  // The table is handed out as const, but the one made below is a non-const object, so the cast
  // may be written through.
  if (auto* installed = dynamic_cast<const TestCommands*>(table.get()))
    return const_cast<TestCommands&>(*installed);
  auto made = std::make_shared<TestCommands>();
  app.use_commands(made);
  return *made;
}

}  // namespace quillstow::test
