// `open_external_link` through qs_invoke with fake desktop launchers first on PATH (recording their
// arguments, able to fail), the audit files searched for the links; and `record_shutdown` waiting
// for the notebook commands that arrived before it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "command_judges.hpp"
#include "dispatch/notebook_handle.hpp"
#include "invoke_session.hpp"
#include "json/writer.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::json_text;
using test::run;
using test::shell_quote;

// Every launcher the opener tries, each appending "<name>|<arg>|<arg>…" to `calls` and failing
// while a file "fail-<name>" exists.
void write_launchers(const fs::path& bin) {
  fs::create_directories(bin);
  for (const char* name : {"xdg-open", "gio", "gnome-open", "kde-open"}) {
    const fs::path script = bin / name;
    test::write_file(script,
                     "#!/bin/sh\nd=$(dirname \"$0\")\nn=$(basename \"$0\")\nline=\"$n\"\n"
                     "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                     "printf '%s\\n' \"$line\" >> \"$d/calls\"\n"
                     "[ -e \"$d/fail-$n\" ] && exit 1\nexit 0\n");
    ::chmod(script.c_str(), 0755);
  }
}

TEST(LinkCommand, CheckedLinksReachTheLauncherAndOnlyTheirSchemeIsRecorded) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  write_launchers(bin);
  struct Case {
    std::string href;
    std::string answer;    // the reply line's member
    std::string launched;  // what the launchers recorded, or ""
    std::vector<std::string> failing{};
  };
  const std::vector<Case> cases{
      {"", R"("err":"unsafe_scheme")", ""},
      {"javascript:alert('secret-js')", R"("err":"unsafe_scheme")", ""},
      {"https://blocked.test/secret-blocked", R"("err":"blocklist")", ""},
      {"https://deep.BLOCKED.test./secret-deep", R"("err":"blocklist")", ""},
      {"https://example.org/secret a?b=1&c=$(touch x)", R"("ok":null)",
       "xdg-open|https://example.org/secret a?b=1&c=$(touch x)\n"},
      {"  mailto:secret-mail@example.org \n", R"("ok":null)", "xdg-open|mailto:secret-mail@example.org\n"},
      {"https://example.org/secret-gio",
       R"("ok":null)",
       "xdg-open|https://example.org/secret-gio\ngio|open|https://example.org/secret-gio\n",
       {"xdg-open"}},
      {"https://example.org/secret-none",
       R"("err":"open_failed")",
       "xdg-open|https://example.org/secret-none\ngio|open|https://example.org/secret-none\n"
       "gnome-open|https://example.org/secret-none\nkde-open|https://example.org/secret-none\n",
       {"xdg-open", "gio", "gnome-open", "kde-open"}},
  };
  test::InvokeSession s("env -i PATH=" + shell_quote(bin.string()) +
                        ":/usr/bin:/bin XDG_DATA_HOME=" + shell_quote((dir / "data").string()) + " " +
                        shell_quote(test::InvokeSession::program()) + " 2>/dev/null");
  int id = 0;
  for (const auto& c : cases) {
    fs::remove(bin / "calls");
    for (const auto& f : c.failing) test::write_file(bin / ("fail-" + f), "");
    EXPECT_EQ(s.call("open_external_link", R"({"href":)" + json_text(c.href) + "}"),
              "{\"id\":" + std::to_string(id++) + "," + c.answer + "}")
        << c.href;
    EXPECT_EQ(fs::exists(bin / "calls") ? test::read_file(bin / "calls") : "", c.launched) << c.href;
    for (const auto& f : c.failing) fs::remove(bin / ("fail-" + f));
  }
  EXPECT_FALSE(fs::exists(bin / "x"));
  EXPECT_EQ(s.finish(), 0);
  const std::string logs = shell_quote((dir / "data/com.ferncroft.quillstow/logs").string());
  EXPECT_EQ(run("grep -h link_interaction " + logs +
                "/audit-*.log | sed 's/.*op=//; s/ stream=\"quillstow.link_interaction\"//'")
                .out,
            "\"link_blocked\" fields=scheme=unknown reason=unsafe_scheme\n"
            "\"link_blocked\" fields=scheme=javascript reason=unsafe_scheme\n"
            "\"link_blocked\" fields=scheme=https reason=blocklist\n"
            "\"link_blocked\" fields=scheme=https reason=blocklist\n"
            "\"link_opened\" fields=scheme=https\n"
            "\"link_opened\" fields=scheme=mailto\n"
            "\"link_opened\" fields=scheme=https\n"
            "\"link_open_failed\" fields=scheme=https\n");
  EXPECT_EQ(run("cat " + logs + "/audit-*.log | grep -c secret").out, "0\n");
}

TEST(ShutdownCommand, WaitsForTheNotebookCommandsThatArrivedBeforeIt) {
  test::TempDir dir;
  test::TestApplication t;
  fs::create_directories(dir / "N.quillstow");
  ASSERT_TRUE(t.call("open_or_create_notebook",
                     R"({"req":{"path":)" + json_text((dir / "N.quillstow").string()) + "}}")
                  .ok);
  // A long notebook job holds the notebook; a save queued behind it must still find it open.
  std::latch release(1);
  std::promise<void> holding;
  t.commands().replace("back_up_now", [&](app::App& app, commands::Request r) {
    auto guard = commands::state<NotebookHandle>(app)->lock_active();
    holding.set_value();
    release.wait();
    r.reply.ok("\"backed up\"");
  });
  // The save arrived before the shutdown record but reaches the lock late (as when the worker
  // threads are all busy): the record must still wait for it.
  t.commands().replace("rename_node", [](app::App& app, commands::Request r) {
    // The lateness is the case itself, not a wait: the test's outcome does not depend on its length.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto guard = commands::state<NotebookHandle>(app)->lock_active();
    r.reply.ok(guard ? "\"saved\"" : "\"lost\"");
  });
  auto backup = t.start("back_up_now");
  holding.get_future().wait();
  auto save = t.start("rename_node");
  auto shutdown =
      t.start("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})");
  // Commands without the notebook keep answering meanwhile.
  EXPECT_EQ(t.call("health_check", R"({"req":{"message":""}})").json, R"({"status":"ok","echo":"echo: "})");
  EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(backup.get().json, "\"backed up\"");
  EXPECT_EQ(save.get().json, "\"saved\"");
  EXPECT_EQ(shutdown.get().json, "true");
  EXPECT_EQ(t.call("is_notebook_open").json, "false");
}

}  // namespace
}  // namespace quillstow
