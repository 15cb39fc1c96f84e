// The dispatcher and tasks on the real worker threads through the in-process test application:
// a body holding the notebook lock stalls only the tasks that need it, pickers waiting on dialogs
// leave the rest running, and the frame's state and blocking-pool failures answer their texts.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>

#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "shell/test_application.hpp"

namespace quillstow {
namespace {

using commands::Answer;
using commands::Request;

// The zero timeout makes this a poll: it reports the state at once and never blocks the test.
bool ready(const std::future<Answer>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The first body takes the lock and parks on the latch, so the second parks on the lock until the
// test counts the latch down. Both answers are collected before the end because the first body
// refers to locals of the test.
TEST(Threads, AHeldNotebookLockStallsOnlyTheNotebookTaskBehindIt) {
  test::TestApplication t;
  std::latch release(1);
  std::promise<void> holding;
  t.commands().replace("get_node", [&](app::App& app, Request r) {
    auto guard = commands::state<NotebookHandle>(app)->lock_active();
    // Signalled only once the guard is held, so a waiter on this promise knows the lock is taken.
    holding.set_value();
    release.wait();
    r.reply.ok("\"first\"");
  });
  t.commands().replace("get_children", [](app::App& app, Request r) {
    auto guard = commands::state<NotebookHandle>(app)->lock_active();
    r.reply.ok("\"second\"");
  });
  auto first = t.start("get_node");
  // Without this wait the second task could win the lock and answer at once.
  holding.get_future().wait();
  auto second = t.start("get_children");
  // While both wait, the main thread answers the quit gate and other tasks start and answer.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.call("quit_gate_refused").json, "null");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(t.call("health_check", R"({"req":{"message":"x"}})").json,
              R"({"status":"ok","echo":"echo: x"})");
  }
  // Twenty-eight other calls have been answered by now, yet neither lock user has finished.
  EXPECT_FALSE(ready(first));
  EXPECT_FALSE(ready(second));
  // Has to come before the gets below, which would otherwise block forever.
  release.count_down();
  EXPECT_EQ(first.get().json, "\"first\"");
  EXPECT_EQ(second.get().json, "\"second\"");
}

TEST(Threads, PickersWaitingOnDialogsDoNotStopOtherCommands) {
  test::TestApplication t;
  // The body blocks inside the dialog call until the test answers it; an empty answer, as from a
  // cancelled dialog, becomes null.
  t.commands().replace("pick_ics", [](app::App& app, Request r) {
    auto picked = commands::open_file_dialog(app, commands::DialogOptions{});
    r.reply.ok(picked ? "\"" + picked->front().string() + "\"" : "null");
  });
  auto a = t.start("pick_ics");
  auto b = t.start("pick_ics");
  while (t.waiting_dialogs() < 2) std::this_thread::yield();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(t.call("get_node", "{\"req\":{}}").json,
              "\"invalid args `req` for command `get_node`: missing field `node_id`\"");
  t.answer_next_dialog(std::vector<std::filesystem::path>{"/one.ics"});
  t.answer_next_dialog(std::nullopt);
  // Either picker may have reached the dialogs first, so both pairings of answers are accepted.
  const std::string got = a.get().json + " " + b.get().json;
  EXPECT_TRUE(got == "\"/one.ics\" null" || got == "null \"/one.ics\"") << got;
}

TEST(Threads, FrameFailuresAnswerTheirTexts) {
  test::TestApplication t({.before_initial_state = test::leave_unmanaged<DropEventAllowList>});
  EXPECT_EQ(
      t.call("add_ics", "{}").json,
      "\"state not managed for field `dropList` on command `add_ics`. You must call `.manage()` before using "
      "this command\"");
  t.commands().replace("check_notebook_health", [](app::App& app, Request r) {
    commands::hand_to_pool(app, r, {}, [] { return commands::TaskResult("{\"ok\":true}"); });
  });
  EXPECT_EQ(t.call("check_notebook_health").json, "{\"ok\":true}");
  // The same replaced command now meets a failing pool: the caller must still get an answer, a
  // refusal with a fixed text, not wait forever.
  t.fault_blocking_pool(true);
  const Answer faulted = t.call("check_notebook_health");
  EXPECT_FALSE(faulted.ok);
  EXPECT_EQ(faulted.json, "\"the task did not run to completion\"");
}

TEST(Threads, ForeignOriginsAndUnknownNamesAreRefused) {
  test::TestApplication t;
  // The future lets the test thread wait for a reply given on another thread.
  std::promise<Answer> answered;
  t.on_main([&] {
    t.app().receive(
        app::ChannelRequest{"list_all_tags", std::string("{}"), "http://evil.test", "main",
                            commands::ReplyHandle([&](Answer a) { answered.set_value(std::move(a)); })});
  });
  EXPECT_EQ(answered.get_future().get().json, "\"Command list_all_tags not allowed by ACL\"");
  // From the application's own origin the same command gets as far as its arguments, so the
  // refusal above was about the origin.
  EXPECT_EQ(
      t.call("list_all_tags").json,
      "\"invalid args `req` for command `list_all_tags`: command list_all_tags missing required key req\"");
}

TEST(Threads, DropsReachTheAllowListAndThePageListeners) {
  test::TestApplication t;
  EXPECT_EQ(t.call("plugin:event|listen", R"({"event":"drag-drop","handler":7})").json, "1");
  // The file has to exist, since canonical throws for a missing path.
  const auto file = t.data_dir() / "dropped.png";
  test::write_file(file, "x");
  t.on_main([&] {
    t.app().on_window_event(WindowEvent{WindowEvent::Kind::drag_drop, {file.string()}, 3, 4});
  });
  // The allow list is asked for the canonical path, while the page below receives the path as it
  // was dropped.
  EXPECT_TRUE(commands::state<DropEventAllowList>(t.app())->take(std::filesystem::canonical(file)));
  ASSERT_EQ(t.page_events().size(), 1u);
  EXPECT_EQ(t.page_events()[0],
            "drag-drop {\"paths\":[\"" + file.string() + "\"],\"position\":{\"x\":3.0,\"y\":4.0}}");
  // A reload clears the page's listeners: the next drop reaches nobody.
  t.on_main([&] { t.app().page_reset("main"); });
  t.on_main([&] {
    t.app().on_window_event(WindowEvent{WindowEvent::Kind::drag_drop, {file.string()}, 0, 0});
  });
  EXPECT_EQ(t.page_events().size(), 1u);
}

}  // namespace
}  // namespace quillstow
