// Link opening: the accept-or-refuse rule, the host a browser would visit judged by Node's URL
// parser, and the embedded host list checked with coreutils.
#include "dispatch/link_open.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/link_open_blocklist.hpp"
#include "test_support.hpp"

namespace quillstow::test {
namespace {

using link_open::LinkRefusal;
namespace blocklist = link_open::blocklist;

fs::path binary_dir() {
  const char* dir = std::getenv("QS_BINARY_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

// The host as the plain cut reads it (authority up to "/", "?" or "#", after the last "@",
// before the first ":"), which is what a browser does not do.
std::optional<std::string> literal_host(std::string_view link) {
  const auto sep = link.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view a = link.substr(sep + 3);
  a = a.substr(0, a.find_first_of("/?#"));
  if (const auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  a = a.substr(0, a.find(':'));
  if (a.empty()) return std::nullopt;
  std::string out(a);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Node's WHATWG URL parser on each link: the hostname, or "!invalid".
std::vector<std::string> node_hostnames(const std::vector<std::string>& links) {
  std::string input;
  for (const auto& l : links) input += l + "\n";
  const auto r =
      run("node -e 'const lines=require(\"fs\").readFileSync(0,\"utf8\").split(\"\\n\");lines.pop();"
          "for(const l of lines){let h;try{h=new URL(l).hostname}catch(e){h=\"!invalid\"}console.log(h)}'",
          input);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct WebCase {
  std::string link;
  bool blocked_variant;  // names the stand-in "blocked.test" (or a sub-domain) in some disguise
  bool literal_misses;   // the plain cut would not have found it
};

const std::vector<WebCase> web_cases = {
    {"http://blocked.test\\@good.example/", true, true},
    {"http:///blocked.test/", true, true},
    {"http://\\blocked.test/", true, true},
    {"https://\\/\\blocked.test/x", true, true},
    {"http://blocked%2Etest/", true, true},
    {"http://blocked%2etest/", true, true},
    {"http://%62locked.test/", true, true},
    {"http://\xEF\xBC\xA2\xEF\xBC\xAC\xEF\xBC\xAF\xEF\xBC\xA3\xEF\xBC\xAB\xEF\xBC\xA5\xEF\xBC\xA4.test/",
     true, true},
    {"http://blocked\xE3\x80\x82test/", true, true},
    {"http://www.blocked\xEF\xBC\x8Etest/", true, true},
    {"HTTP://BLOCKED.TEST/Path", true, false},
    {"http://user:secret@blocked.test:8443/a?b#c", true, false},
    {"https://blocked.test./", true, false},
    {"https://deep.sub.blocked.test/", true, false},
    {"http://blocked.test#@good.example/", true, false},
    {"https://good.example/blocked.test", false, false},
    {"https://user@good.example:8080/", false, false},
    {"https://example.com/path?q=1#frag", false, false},
    {"http://b\xC3\xBC"
     "cher.test/",
     false, false},
    {"http://0x7f.1/", false, false},
    {"http://[::1]:8080/", false, false},
    {"http://a%zzb.test/", false, false},
};

TEST(LinkHost, MatchesNodesUrlParser) {
  std::vector<std::string> links;
  for (const auto& c : web_cases) links.push_back(c.link);
  const auto expected = node_hostnames(links);
  ASSERT_EQ(expected.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto ours = link_open::web_host(links[i]);
    const std::string got = ours ? ours->value_or("") : "!invalid";
    EXPECT_EQ(got, expected[i]) << links[i];
  }
}

TEST(LinkHost, EveryDisguiseOfABlockedNameIsRefused) {
  for (const auto& c : web_cases) {
    const auto r = link_open::check_link(c.link);
    if (c.blocked_variant) {
      ASSERT_FALSE(r) << c.link;
      EXPECT_EQ(r.error(), LinkRefusal::Blocklist) << c.link;
    } else if (c.link.find("%zz") != std::string::npos) {
      ASSERT_FALSE(r) << c.link;
      EXPECT_EQ(r.error(), LinkRefusal::NotOpenable) << c.link;
    } else {
      EXPECT_TRUE(r) << c.link;
    }
    if (c.literal_misses) {
      const auto literal = literal_host(c.link);
      EXPECT_FALSE(literal && blocklist::is_blocked(*literal)) << c.link;
    }
  }
}

TEST(LinkHost, InternationalNamesAreLookedUpInPunycode) {
  const std::string list = blocklist::key_of("xn--bcher-kva.test") + "\n";
  for (const std::string link : {"http://b\xC3\xBC"
                                 "cher.test/",
                                 "https://B\xC3\x9C"
                                 "CHER.test/",
                                 "http://shop.xn--bcher-kva.test/"}) {
    const auto r = link_open::check_link(link, list);
    ASSERT_FALSE(r) << link;
    EXPECT_EQ(r.error(), LinkRefusal::Blocklist) << link;
  }
  EXPECT_TRUE(link_open::check_link("http://bucher.test/", list));
}

TEST(LinkHost, OtherSchemesKeepThePlainCut) {
  EXPECT_EQ(link_open::host_of("file://Server/share/x.exe"), "server");
  EXPECT_EQ(link_open::host_of("ftp://u@Host.Example:21/"), "host.example");
  EXPECT_EQ(link_open::host_of("mailto:someone@example.com"), std::nullopt);
  EXPECT_EQ(link_open::host_of("http:///"), std::nullopt);
  EXPECT_EQ(link_open::host_of("http://a%zzb.test/"), std::nullopt);
}

struct RuleCase {
  std::string link;
  std::optional<LinkRefusal> refusal;  // none: accepted
  std::string accepted;                // the answered text when accepted
  std::string label;
};

TEST(LinkRule, CaseTable) {
  const std::vector<RuleCase> cases = {
      {"  https://example.com/a \t\n", std::nullopt, "https://example.com/a", "https"},
      {"\xE3\x80\x80HTTPS://Example.com/A\xC2\xA0", std::nullopt, "HTTPS://Example.com/A", "https"},
      {"-https://example.com", LinkRefusal::UnsafeScheme, "", "-https"},
      {"", LinkRefusal::UnsafeScheme, "", "unknown"},
      {" \t ", LinkRefusal::UnsafeScheme, "", "unknown"},
      {"https://exa\nmple.com", LinkRefusal::UnsafeScheme, "", "https"},
      {"https://example.com/\x7f", LinkRefusal::UnsafeScheme, "", "https"},
      {"https://example.com/\xC2\x85x", LinkRefusal::UnsafeScheme, "", "https"},
      {"ftp://example.com/file", LinkRefusal::UnsafeScheme, "", "ftp"},
      {"javascript:alert(1)", LinkRefusal::UnsafeScheme, "", "javascript"},
      {"JavaScript:alert(1)", LinkRefusal::UnsafeScheme, "", "javascript"},
      {"x-custom+v1.2:thing", LinkRefusal::UnsafeScheme, "", "x-custom+v1.2"},
      {"example.com/no-colon", LinkRefusal::NotOpenable, "", "unknown"},
      {":starts-with-colon", LinkRefusal::NotOpenable, "", "unknown"},
      {"my link:here", LinkRefusal::NotOpenable, "", "my link"},
      {"http:/", LinkRefusal::UnsafeScheme, "", "http"},
      {"https:/x", LinkRefusal::UnsafeScheme, "", "https"},
      {"mailto:someone@example.com", std::nullopt, "mailto:someone@example.com", "mailto"},
      {"MAILTO:a@b", std::nullopt, "MAILTO:a@b", "mailto"},
      {"file:///home/u/tool.exe", std::nullopt, "file:///home/u/tool.exe", "file"},
      {"file:///home/u/run.sh", std::nullopt, "file:///home/u/run.sh", "file"},
      {"\\\\host\\share\\doc.bat", std::nullopt, "\\\\host\\share\\doc.bat", "unc"},
      {"\\\\", std::nullopt, "\\\\", "unc"},
      {"https://sub.known-bad.test/", LinkRefusal::Blocklist, "", "https"},
      {"https://a.b.c.tracker.example.net/x", LinkRefusal::Blocklist, "", "https"},
      {"https://example.net/", std::nullopt, "https://example.net/", "https"},
      {"http://test/", std::nullopt, "http://test/", "http"},
      {"http://localhost:8080/", std::nullopt, "http://localhost:8080/", "http"},
      {"http:///", std::nullopt, "http:///", "http"},
  };
  for (const auto& c : cases) {
    const auto r = link_open::check_link(c.link);
    if (c.refusal) {
      ASSERT_FALSE(r) << c.link;
      EXPECT_EQ(r.error(), *c.refusal) << c.link;
    } else {
      ASSERT_TRUE(r) << c.link << " " << link_open::refusal_word(r.error());
      EXPECT_EQ(*r, c.accepted);
    }
    EXPECT_EQ(link_open::scheme_label(c.link), c.label) << c.link;
  }
  EXPECT_EQ(link_open::refusal_word(LinkRefusal::UnsafeScheme), "unsafe_scheme");
  EXPECT_EQ(link_open::refusal_word(LinkRefusal::NotOpenable), "not_openable");
  EXPECT_EQ(link_open::refusal_word(LinkRefusal::ExecExtension), "exec_extension");
  EXPECT_EQ(link_open::refusal_word(LinkRefusal::Blocklist), "blocklist");
}

TEST(Blocklist, SingleLabelHostsAreNeverLookedUp) {
  // A list that holds the key of "test" and of "localhost" still lets them through.
  std::vector<std::string> keys = {blocklist::key_of("test"), blocklist::key_of("localhost")};
  std::sort(keys.begin(), keys.end());
  const std::string list = keys[0] + "\n" + keys[1] + "\n";
  EXPECT_FALSE(blocklist::is_blocked("test", list));
  EXPECT_FALSE(blocklist::is_blocked("localhost.", list));
  EXPECT_FALSE(blocklist::is_blocked(".localhost..", list));
  EXPECT_FALSE(blocklist::is_blocked("a.test", list));  // "test" alone is never a suffix
  EXPECT_TRUE(blocklist::is_blocked("Blocked.Test.", blocklist::embedded()));
  EXPECT_TRUE(blocklist::is_blocked("x..blocked.test"));
  EXPECT_FALSE(blocklist::is_blocked("blocked.test", ""));
}

// The generated file is the embedded one, and coreutils agree with every line of it.
TEST(Blocklist, GeneratedFileCheckedWithOutsideTools) {
  const fs::path file = binary_dir() / "data" / "hosts.sha256";
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes, std::string(blocklist::embedded()));
  const std::string q = shell_quote(file.string());
  const auto chars = run("wc -c < " + q);
  const auto lines = run("wc -l < " + q);
  EXPECT_EQ(std::stoul(chars.out), 13 * std::stoul(lines.out));
  EXPECT_EQ(run("LC_ALL=C sort -c -u " + q).exit_code, 0);

  std::vector<std::string> names;
  std::istringstream in(read_file(source_dir() / "data" / "blocked-hosts.txt"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') names.push_back(line);
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::stoul(lines.out), names.size());
  for (const auto& name : names) {
    const auto key = run("printf %s " + shell_quote(name) + " | sha256sum | cut -c1-12");
    ASSERT_EQ(key.out.size(), 13u) << name;
    EXPECT_NE(bytes.find(key.out), std::string::npos) << name;
    EXPECT_EQ(key.out.substr(0, 12), blocklist::key_of(name));
    EXPECT_TRUE(blocklist::is_blocked(name)) << name;
  }
}

// A list of the real list's size (11,151,751 bytes) made from synthetic names.
TEST(Blocklist, FullSizeListFindsEveryListedNameAndNoOther) {
  constexpr std::size_t count = 857'827;
  const auto name = [](std::size_t i) { return "host-" + std::to_string(i) + ".example"; };
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back(blocklist::key_of(name(i)));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ASSERT_EQ(keys.size(), count);
  std::string list;
  list.reserve(13 * count);
  for (const auto& k : keys) list += k + "\n";
  ASSERT_EQ(list.size(), 11'151'751u);

  std::size_t missed = 0;
  std::size_t wrongly = 0;
  for (std::size_t i = 0; i < count; ++i) missed += blocklist::is_blocked(name(i), list) ? 0 : 1;
  for (std::size_t i = count; i < count + 100'000; ++i)
    wrongly += blocklist::is_blocked(name(i), list) ? 1 : 0;
  EXPECT_EQ(missed, 0u);
  EXPECT_EQ(wrongly, 0u);
  EXPECT_TRUE(blocklist::is_blocked("www.host-5.example", list));
  EXPECT_FALSE(blocklist::is_blocked("host-5.example.org", list));
}

}  // namespace
}  // namespace quillstow::test
