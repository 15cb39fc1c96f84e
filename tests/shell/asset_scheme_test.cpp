// The embedded front end and the asset scheme: the path rules, the fallbacks to the page, the
// content types and headers over the test page; the brotli command as judge of every embedded
// stream; the packing tool over names of every kind.
#include "shell/asset_scheme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "asset_cases.hpp"
#include "shell/page_policy.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

using test::run;
using test::shell_quote;

constexpr std::string_view origin = "quillstow://app";

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string header(const app::AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

TEST(AssetScheme, PathOfARequest) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"quillstow://app", "index.html"},
      {"quillstow://app/", "index.html"},
      {"quillstow://app//", ""},  // one slash removed, the other is the leading one
      {"quillstow://app/a/b/?q#f", "a/b"},
      {"quillstow://app/index%2Ehtml", "index.html"},
      {"quillstow://app/%2F", "/"},  // decoded after the trailing slash was removed
      {"quillstow://app/caf%C3%A9", "caf\u00e9"},
      {"quillstow://app/bad%FFbyte", "bad\uFFFDbyte"},  // ill-formed UTF-8 is repaired
      {"quillstow://app/half%4", "half%4"},
      {"quillstow://app/%zz", "%zz"},
      {"http://127.0.0.1:5173/x", "index.html"},  // another origin: the empty path
      {"", "index.html"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(app::asset_path(uri, origin), path) << uri;
}

// The header carries the page's own policy: the meta tag of the front end's page, read from the
// source tree, says the same.
TEST(AssetScheme, ThePolicyHeaderIsThePagesMetaPolicy) {
  const std::string page = test::read_file(fs::path(std::getenv("QS_SOURCE_DIR")) / "web/index.html");
  const std::string tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  const auto at = page.find(tag);
  ASSERT_NE(at, std::string::npos);
  const auto end = page.find('"', at + tag.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(page.substr(at + tag.size(), end - at - tag.size()), app::content_security_policy);
}

TEST(PagePolicy, NavigationStaysWithinThePagesOrigin) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"quillstow://app", true},
      {"quillstow://app/", true},
      {"quillstow://app/index.html?x=1#top", true},
      {"quillstow://app?x", true},
      {"quillstow://app#x", true},
      {"QUILLSTOW://APP/", true},  // scheme and host compare without case
      {"quillstow://app.example/", false},
      {"quillstow://app@evil.test/", false},
      {"quillstow://app:8080/", false},
      {"quillstow://ap", false},
      {"quillstow://other/", false},
      {"https://example.test/", false},
      {"http://127.0.0.1:5173/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(app::navigation_allowed(uri, origin), allowed) << uri;
  // The development build's page keeps to its own origin in the same way.
  EXPECT_TRUE(app::navigation_allowed("http://127.0.0.1:5173/src/main.ts", "http://127.0.0.1:5173"));
  EXPECT_FALSE(app::navigation_allowed("http://127.0.0.1:51730/", "http://127.0.0.1:5173"));
  EXPECT_FALSE(app::navigation_allowed("quillstow://app/", ""));
}

TEST(AssetScheme, AnswersTheTestPage) {
  const std::string pack = test::fixture_pack_bytes();
  std::vector<app::AssetEntry> entries;
  const app::AssetTable table = test::table_of(pack, entries);
  ASSERT_EQ(entries.size(), 4u);
  const fs::path page = std::getenv("QS_FIXTURE_PAGE");
  for (const auto& c : test::fixture_asset_cases()) {
    SCOPED_TRACE(c.request);
    const auto r = app::answer_asset_request(table, std::string(origin) + c.request, origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(header(r, "Content-Security-Policy"), app::content_security_policy);
    EXPECT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(text_of(r.body), test::read_file(page / c.served.substr(1)));
  }
}

TEST(AssetScheme, ATableWithoutThePageAnswers500) {
  const std::string pack = test::fixture_pack_bytes();
  std::vector<app::AssetEntry> entries;
  test::table_of(pack, entries);
  std::erase_if(entries, [](const app::AssetEntry& e) { return e.key == "/index.html"; });
  const app::AssetTable table(entries);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/", "asset not found: index.html"},
      {"/no-such-page?x=1", "asset not found: no-such-page"},
      {"/assets/", "asset not found: assets"},
  };
  for (const auto& [request, body] : cases) {
    const auto r = app::answer_asset_request(table, std::string(origin) + request, origin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(header(r, "Content-Security-Policy"), app::content_security_policy);
    EXPECT_EQ(text_of(r.body), body);
  }
  // The script is still served by its own key.
  EXPECT_EQ(app::answer_asset_request(table, "quillstow://app/assets/app.js", origin).status, 200);
}

TEST(AssetScheme, AStreamThatDoesNotDecodeCountsAsMissing) {
  const std::string pack = test::fixture_pack_bytes();
  std::vector<app::AssetEntry> entries;
  test::table_of(pack, entries);
  // "/assets/app.css" cut short, then with a byte after its end: both fall back to the page.
  for (const bool cut : {true, false}) {
    std::vector<app::AssetEntry> damaged = entries;
    std::vector<std::uint8_t> longer;
    for (auto& e : damaged) {
      if (e.key != "/assets/app.css") continue;
      if (cut) {
        e.stream = e.stream.first(e.stream.size() / 2);
      } else {
        longer.assign(e.stream.begin(), e.stream.end());
        longer.push_back(0);
        e.stream = longer;
      }
    }
    const app::AssetTable table(damaged);
    EXPECT_FALSE(table.lookup("/assets/app.css"));
    const auto r = app::answer_asset_request(table, "quillstow://app/assets/app.css", origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");  // the page, sniffed
  }
}

// The brotli command decompresses every stream the program carries to the very file it came from,
// and the table holds every file of the folder it was made from, no more.
TEST(EmbeddedAssets, EveryStreamDecodesToItsFileByTheBrotliCommand) {
  const fs::path source =
      test::read_file(fs::path(std::getenv("QS_BINARY_DIR")) / "src/shell/assets/stamp/source-folder.txt");
  std::vector<std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(source)) {
    if (f.is_regular_file()) files.push_back("/" + f.path().lexically_relative(source).generic_string());
  }
  std::sort(files.begin(), files.end());
  const app::AssetTable& table = app::embedded_assets();
  std::vector<std::string> keys;
  for (const auto& e : table.entries()) keys.emplace_back(e.key);
  ASSERT_EQ(keys, files);

  test::TempDir scratch;
  for (const auto& e : table.entries()) {
    SCOPED_TRACE(std::string(e.key));
    const fs::path stream = scratch / "stream.br";
    test::write_file(stream,
                     std::string_view(reinterpret_cast<const char*>(e.stream.data()), e.stream.size()));
    const fs::path original = source / std::string(e.key).substr(1);
    EXPECT_EQ(
        run("brotli -d -c " + shell_quote(stream.string()) + " | cmp - " + shell_quote(original.string()))
            .exit_code,
        0);
    // Every request for the file itself is answered with it, typed by content, then extension.
    const auto r = app::answer_asset_request(table, std::string(origin) + std::string(e.key), origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), fs::file_size(original));
    const std::map<std::string, std::string> types{{".woff2", "application/font-woff"},
                                                   {".css", "text/css"},
                                                   {".js", "text/javascript"},
                                                   {".html", "text/html"}};
    if (auto t = types.find(fs::path(std::string(e.key)).extension().string()); t != types.end()) {
      EXPECT_EQ(r.content_type, t->second);
    }
  }
}

TEST(PackAssets, KeepsEveryNameAndByte) {
  test::TempDir scratch;
  const fs::path in = scratch / "dist";
  const std::map<std::string, std::string> files{
      {"a b.txt", "spaces"},
      {"caf\u00e9 \"quoted\" \\ back.js", "console.log('\u2028');"},
      {"nested/deeper/x.bin", std::string("\0\1\2\xff", 4)},
      {"empty", ""},
      {"big.txt", std::string(300000, 'q')},
  };
  for (const auto& [name, bytes] : files) {
    fs::create_directories((in / name).parent_path());
    test::write_file(in / name, bytes);
  }
  const std::string tool = std::getenv("QS_PACK_TOOL");
  const fs::path pack = scratch / "out.pack";
  ASSERT_EQ(run(shell_quote(tool) + " " + shell_quote(in.string()) + " " + shell_quote(pack.string()) + " " +
                shell_quote((scratch / "stamp.hpp").string()))
                .exit_code,
            0);
  const std::string bytes = test::read_file(pack);
  std::vector<app::AssetEntry> entries;
  const app::AssetTable table = test::table_of(bytes, entries);
  ASSERT_EQ(entries.size(), files.size());
  for (const auto& [name, content] : files) {
    auto got = table.lookup("/" + name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(text_of(*got), content) << name;
  }
  EXPECT_LT(table.find("/big.txt")->stream.size(), 1000u);

  // An empty folder packs to an empty table, which answers every request with the 500.
  fs::create_directories(scratch / "none");
  ASSERT_EQ(run(shell_quote(tool) + " " + shell_quote((scratch / "none").string()) + " " +
                shell_quote(pack.string()) + " " + shell_quote((scratch / "stamp.hpp").string()))
                .exit_code,
            0);
  const std::string empty = test::read_file(pack);
  std::vector<app::AssetEntry> none;
  EXPECT_EQ(app::answer_asset_request(test::table_of(empty, none), "quillstow://app/", origin).status, 500);
  // A damaged pack is refused whole.
  for (std::size_t cut : {std::size_t{3}, std::size_t{12}, bytes.size() / 2}) {
    EXPECT_FALSE(app::parse_asset_pack({reinterpret_cast<const std::uint8_t*>(bytes.data()), cut})) << cut;
  }
}

}  // namespace
}  // namespace quillstow
