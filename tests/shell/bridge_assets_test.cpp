// The test bridge serves the program's embedded front end by the asset scheme's rules: curl -i
// shows each answer's status, Content-Type, Access-Control-Allow-Origin and the page's policy.
#include <gtest/gtest.h>

#include <sstream>

#include "shell/asset_scheme.hpp"
#include "shell/page_policy.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

using test::shell_quote;

// The bridge program (its target is being renamed; either name will do).
std::string bridge_program() {
  // QS_BINARY_DIR has to be set in the environment, because the path is built straight from the
  // pointer getenv returns.
  const fs::path dir = fs::path(std::getenv("QS_BINARY_DIR")) / "tests/support";
  return fs::exists(dir / "qs_test_bridge") ? (dir / "qs_test_bridge").string()
                                            : (dir / "qs_bridge_host").string();
}

TEST(BridgeAssets, CurlSeesTheAssetSchemeAnswers) {
  // curl keeps a fragment to itself, so for the last entry the bridge sees /x?v=2 while the
  // expected answer is worked out from the text with #top; both must come out alike.
  std::vector<std::string> requests{"/",           "/assets/",  "/no-such-page", "/index%2Ehtml",
                                    "/Index.html", "/x?v=2#top"};
  for (const auto& e : app::embedded_assets().entries()) requests.push_back(std::string(e.key) + "?v=2");
  std::string paths;
  for (const auto& r : requests) paths += r + "\n";

  test::TempDir dir;
  // The bridge prints its port first, and the script passes the origin on as its own first line.
  // Each path read from stdin then gives one line: sed stops at the blank line so that body text
  // cannot match, and tr joins the kept headers with '|' in the order they were sent. Closing the
  // bridge's stdin comes before wait, which returns once the bridge has ended.
  const std::string script = R"SH(
set -u
coproc BR { env -i XDG_DATA_HOME="$DIR/data" "$PROGRAM" 2>/dev/null; }
read -r -u "${BR[0]}" PORT
echo "http://127.0.0.1:$PORT"
while read -r path; do
  curl -si "http://127.0.0.1:$PORT$path" -o "$DIR/answer"
  tr -d '\r' < "$DIR/answer" | sed -n '1,/^$/p' | grep -iE '^(HTTP/|content-type:|access-control-allow-origin:|content-security-policy:)' | tr '\n' '|'
  echo
done
exec {BR[1]}>&-
wait
)SH";
  const auto r =
      test::run("DIR=" + shell_quote(dir.path().string()) + " PROGRAM=" + shell_quote(bridge_program()) +
                    " bash -c " + shell_quote(script),
                paths);
  std::istringstream lines(r.out);
  std::string origin;
  std::getline(lines, origin);
  ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << r.out;
  for (const auto& request : requests) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << request;
    // The port is known only at run time, so the in-process answer is computed with the origin the
    // script reported.
    const auto want = app::answer_asset_request(app::embedded_assets(), origin + request, origin);
    // Header order counts here, and the closing '|' is the last header's newline. Any status but
    // 200 is expected with the reason Internal Server Error.
    EXPECT_EQ(line, "HTTP/1.1 " + std::to_string(want.status) +
                        (want.status == 200 ? " OK" : " Internal Server Error") +
                        "|Content-Type: " + want.content_type + "|Access-Control-Allow-Origin: " + origin +
                        "|Content-Security-Policy: " + std::string(app::content_security_policy) + "|")
        << request;
  }
}

}  // namespace
}  // namespace quillstow
