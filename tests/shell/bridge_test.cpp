// The loopback bridge with curl as judge: its permission check for the page's origin and a foreign
// one, the granted and refused plugin commands with their exact texts, and its binding to
// 127.0.0.1 alone (ss).
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillstow {
namespace {

using test::shell_quote;

TEST(Bridge, PermissionsThroughHttp) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "page");
  // The page holds no script of its own, so the count of 1 at the end of the output means the
  // bridge put the start.js tag in.
  test::write_file(dir / "page/index.html", "<html><head></head><body></body></html>");
  const std::string program = std::string(std::getenv("QS_BINARY_DIR")) + "/tests/support/qs_test_bridge";
  // post takes an origin and a command, with %7C standing for '|' in the URL. The dialog answer is
  // queued before dialog|open asks for it, and destroy runs before the window state is read. ss
  // prints a line for each listening socket on the port, so a second bound address would show up
  // as an extra line. The port and the "at" number differ between runs and are replaced by PORT
  // and T.
  const std::string script = R"SH(
set -u
coproc BR { env -i XDG_DATA_HOME="$DIR/data" "$PROGRAM" --page "$DIR/page" 2>/dev/null; }
read -r -u "${BR[0]}" PORT
O="http://127.0.0.1:$PORT"
post() { curl -s -X POST -H "Origin: $1" "$O/__qs/invoke/$2" -d '{}'; echo; }
post "$O" 'plugin:dialog%7Cmessage'
post "$O" 'plugin:dialog%7Cconfirm'
post "$O" 'plugin:opener%7Copen_url'
post "$O" 'plugin:window%7Cclose'
post "$O" 'plugin:window%7Cset_title'
post "$O" 'plugin:nosuch%7Cx'
post http://evil.test list_all_tags
post http://evil.test 'plugin:dialog%7Copen'
post "$O" list_all_tags
curl -s -X POST "$O/__qs/test/dialog" -d '{"answer":"/picked"}' >/dev/null
post "$O" 'plugin:dialog%7Copen'
ss -ltnH "sport = :$PORT" | awk '{print $4}' | sed "s/:$PORT\$/:PORT/"
post "$O" 'plugin:window%7Cdestroy'
curl -s "$O/__qs/test/window" | sed 's/"at":[0-9]*/"at":T/'; echo
curl -s "$O/" | grep -c 'src="/__qs/start.js"'
exec {BR[1]}>&-
wait
)SH";
  const auto r = test::run("DIR=" + shell_quote(dir.path().string()) + " PROGRAM=" + shell_quote(program) +
                           " bash -c " + shell_quote(script));
  // Lines follow the order of the script. list_all_tags appears twice: from the foreign origin it
  // meets the ACL text, while from the page's own origin it gets past that check and fails only
  // because the body {} has no req.
  EXPECT_EQ(
      r.out,
      "\"Command plugin:dialog|message not allowed by ACL\"\n"
      "\"Command plugin:dialog|confirm not allowed by ACL\"\n"
      "\"Command plugin:opener|open_url not allowed by ACL\"\n"
      "\"Command plugin:window|close not allowed by ACL\"\n"
      "\"Command plugin:window|set_title not allowed by ACL\"\n"
      "\"Command plugin:nosuch|x not allowed by ACL\"\n"
      "\"Command list_all_tags not allowed by ACL\"\n"
      "\"Command plugin:dialog|open not allowed by ACL\"\n"
      "\"invalid args `req` for command `list_all_tags`: command list_all_tags missing required key req\"\n"
      "\"/picked\"\n"
      "127.0.0.1:PORT\n"
      "null\n"
      "{\"destroyed\":true,\"at\":T}\n"
      "1\n");
}

}  // namespace
}  // namespace quillstow
