// The staleness of an encrypted folder through the real dispatcher (qs_invoke), with the real
// Secret Service (the private keyring of with_keyring.sh) behind the session: the data key
// unwrapped once is kept in the process, so asking again derives nothing (qs_invoke's count of
// started Argon2id derivations is the judge), and "Lock now" drops it, so the folder is locked
// again until it is unlocked. grep finds the passphrase nowhere in the data folder or stderr.
#include <gtest/gtest.h>

#include "../shell/command_judges.hpp"
#include "../shell/invoke_session.hpp"
#include "keyring_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

TEST(StalenessKey, TheSecondAskDerivesNothingAndLockDropsTheKey) {
  QS_REQUIRE_KEYRING();
  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path dest = dir / "dest";
  const fs::path book = dir / "Stale.quillstow";
  const fs::path err = dir / "stderr.txt";
  fs::create_directories(dest);
  std::string env = "env -i PATH=/usr/bin:/bin HOME=" + shell_quote(dir.path().string()) +
                    " XDG_DATA_HOME=" + shell_quote(data.string());
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    if (const char* v = std::getenv(name)) env += std::string(" ") + name + "=" + shell_quote(v);
  test::InvokeSession s(env + " " + shell_quote(test::InvokeSession::program()) + " --open " +
                        shell_quote(book.string()) + " 2>" + shell_quote(err.string()));

  const std::string pass = "Heliotrope-Bramble-3381";
  const std::string d = R"({"kind":"path","path":)" + test::json_text(dest.string()) + "}";
  const std::string begun =
      s.call("begin_backup_encryption",
             R"({"req":{"destination":)" + d + R"(,"passphrase":)" + test::json_text(pass) + "}}");
  const std::string code = test::jq(".ok.rendered", begun);
  ASSERT_NE(code, "null") << begun;
  ASSERT_EQ(test::jq(".ok", s.call("confirm_backup_encryption",
                                   R"({"req":{"destination":)" + d + R"(,"transcribed":)" + code +
                                       R"(},"passphrase":)" + test::json_text(pass) + "}")),
            "null");
  const std::string backed_up = s.call("back_up_now", R"({"req":{"destination":)" + d + "}}");
  ASSERT_NE(backed_up.find("\"ok\""), std::string::npos) << backed_up;

  int next_id = 1000;
  const auto derivations = [&] {
    s.send(R"({"ctl":"derivations","id":)" + std::to_string(++next_id) + "}");
    return test::jq(".ok", s.read_line());
  };
  const auto staleness = [&] {
    return test::jq(
        "[.ok.state, .ok.signal]",
        s.call("backup_staleness", R"({"destinationPath":)" + test::json_text(dest.string()) + "}"));
  };

  // The backup unwrapped the key with the remembered passphrase; the staleness asks reuse it.
  const std::string after_backup = derivations();
  EXPECT_EQ(staleness(), R"(["up_to_date",false])");
  EXPECT_EQ(derivations(), after_backup);
  EXPECT_EQ(staleness(), R"(["up_to_date",false])");
  EXPECT_EQ(derivations(), after_backup);

  // "Lock now" drops the kept key with the remembered passphrase.
  EXPECT_EQ(s.call("forget_all_backup_keys").find("\"err\""), std::string::npos);
  EXPECT_EQ(staleness(), R"(["locked",true])");
  EXPECT_EQ(staleness(), R"(["locked",true])");
  EXPECT_EQ(derivations(), after_backup);

  // Unlocked again, the first ask derives once and the next none.
  const std::string unlocked =
      s.call("unlock_backup_destination",
             R"({"req":{"destination":)" + d + R"(,"passphrase":)" + test::json_text(pass) + "}}");
  EXPECT_EQ(test::jq(".ok.remembered", unlocked), "true") << unlocked;
  const std::string after_unlock = derivations();
  EXPECT_EQ(staleness(), R"(["up_to_date",false])");
  const std::string after_first = derivations();
  EXPECT_EQ(std::stoull(after_first), std::stoull(after_unlock) + 1);
  EXPECT_EQ(staleness(), R"(["up_to_date",false])");
  EXPECT_EQ(derivations(), after_first);
  EXPECT_EQ(s.finish(), 0);

  EXPECT_EQ(run("grep -rlF -e " + shell_quote(pass) + " " + shell_quote(data.string()) + " " +
                shell_quote(err.string()))
                .out,
            "");
}

}  // namespace
}  // namespace quillstow
