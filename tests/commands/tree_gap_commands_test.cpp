// Every command that places a node, repeated into one gap whose neighbours' keys are already near
// the length cap, through the real dispatcher (qs_invoke): each call succeeds, the siblings are
// re-spaced when a key would pass the cap, and the order the sqlite3 shell reads back is the one
// the calls asked for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../shell/command_judges.hpp"
#include "../shell/invoke_session.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::shell_quote;

// Enough calls to pass the cap from the fixture's keys (about 65 for one gap) well before the end.
constexpr int kRepeats = 100;

std::string repeated(std::string_view byte, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += byte;
  return out;
}

// Key texts of 254 characters: A and B differ in their last body byte only, so every key between
// them is one byte longer; C's body is all 0xff bytes, so every key after it is too.
const std::string kKeyA = repeated("90", 125) + "1080";
const std::string kKeyB = repeated("90", 125) + "1180";
const std::string kKeyC = repeated("ff", 126) + "80";

class GapFixture {
 public:
  GapFixture() : session_(command()) {
    const std::string opened =
        session_.call("open_or_create_notebook",
                      R"({"req":{"path":)" + json_text((dir_ / "Book.quillstow").string()) + "}}");
    root = jq(".ok.root_nodes[0].id", opened);
    root = root.substr(1, root.size() - 2);
    group = add("group", root, "G", R"({"type":"append"})");
    other = add("group", root, "H", R"({"type":"append"})");
    a = add("page", group, "A", R"({"type":"append"})");
    b = add("page", group, "B", R"({"type":"append"})");
    c = add("page", group, "C", R"({"type":"append"})");
    sql("UPDATE nodes SET position = '" + kKeyA + "' WHERE id = '" + a + "'; UPDATE nodes SET position = '" +
        kKeyB + "' WHERE id = '" + b + "'; UPDATE nodes SET position = '" + kKeyC + "' WHERE id = '" + c +
        "';");
  }

  // The answer's "ok" record, or a failure naming the call and its answer.
  std::string ok(std::string_view cmd, const std::string& args) {
    const std::string answer = session_.call(cmd, args);
    EXPECT_NE(answer.find(R"(,"ok":)"), std::string::npos) << cmd << " " << args << " -> " << answer;
    return answer;
  }
  // The id of the node record an answer carries.
  static std::string id_of(const std::string& answer) {
    constexpr std::string_view head = R"(,"ok":{"id":")";
    const std::size_t at = answer.find(head);
    return at == std::string::npos ? std::string() : answer.substr(at + head.size(), 36);
  }
  std::string add(std::string_view kind, const std::string& parent, std::string_view name,
                  const std::string& position) {
    return id_of(ok("insert_node", R"({"req":{"kind":")" + std::string(kind) + R"(","parent_id":)" +
                                       json_text(parent) + R"(,"name":)" + json_text(name) +
                                       R"(,"position":)" + position + "}}"));
  }
  void move(const std::string& id, const std::string& parent, const std::string& position) {
    const std::string answer =
        ok("move_node", R"({"req":{"node_id":)" + json_text(id) + R"(,"new_parent_id":)" + json_text(parent) +
                            R"(,"position":)" + position + "}}");
    EXPECT_NE(answer.find(R"("status":"moved")"), std::string::npos) << answer;
  }
  static std::string after(const std::string& sibling) {
    return R"({"type":"after","sibling_id":)" + json_text(sibling) + "}";
  }
  static std::string before(const std::string& sibling) {
    return R"({"type":"before","sibling_id":)" + json_text(sibling) + "}";
  }
  static std::string node_ref(const std::string& id) {
    return R"({"req":{"node_id":)" + json_text(id) + "}}";
  }

  std::string sql(const std::string& q) { return test::sqlite(dir_ / "Book.quillstow/notebook.db", q); }
  // The ids of the group's children in key order, one a line, as the sqlite3 shell reads them.
  std::string order() {
    return sql("SELECT id FROM nodes WHERE parent_id = '" + group + "' ORDER BY position;");
  }
  static std::string lines(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += id + "\n";
    return out;
  }

  std::string root, group, other, a, b, c;
  std::vector<std::string> made;  // what the repeated calls made, in call order

 private:
  std::string command() {
    return "env -i XDG_DATA_HOME=" + shell_quote((dir_ / "data").string()) + " " +
           shell_quote(test::InvokeSession::program()) + " 2>/dev/null";
  }
  test::TempDir dir_;
  test::InvokeSession session_;
};

std::vector<std::string> reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

template <class... Parts>
std::vector<std::string> join(const Parts&... parts) {
  std::vector<std::string> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

TEST(TreeGapCommands, EveryPlacingCommandPassesTheCapAndKeepsTheOrderAsked) {
  struct Case {
    const char* name;
    std::function<void(GapFixture&)> setup;
    std::function<void(GapFixture&, int)> step;
    std::function<std::vector<std::string>(GapFixture&)> expected;
  };
  const Case cases[] = {
      {"insert after A", [](GapFixture&) {},
       [](GapFixture& f, int i) {
         f.made.push_back(f.add("page", f.group, "n" + std::to_string(i), GapFixture::after(f.a)));
       },
       [](GapFixture& f) {
         return join(std::vector{f.a}, reversed(f.made), std::vector{f.b, f.c});
       }},
      {"insert before B", [](GapFixture&) {},
       [](GapFixture& f, int i) {
         f.made.push_back(f.add("page", f.group, "n" + std::to_string(i), GapFixture::before(f.b)));
       },
       [](GapFixture& f) {
         return join(std::vector{f.a}, f.made, std::vector{f.b, f.c});
       }},
      {"move X and Y in turn to after A",
       [](GapFixture& f) {
         f.made.push_back(f.add("page", f.other, "X", R"({"type":"append"})"));
         f.made.push_back(f.add("page", f.other, "Y", R"({"type":"append"})"));
       },
       [](GapFixture& f, int i) { f.move(f.made[i % 2], f.group, GapFixture::after(f.a)); },
       [](GapFixture& f) {
         return std::vector{f.a, f.made[1], f.made[0], f.b, f.c};
       }},
      {"move X and Y in turn to the end",
       [](GapFixture& f) {
         f.made.push_back(f.add("page", f.other, "X", R"({"type":"append"})"));
         f.made.push_back(f.add("page", f.other, "Y", R"({"type":"append"})"));
       },
       [](GapFixture& f, int i) { f.move(f.made[i % 2], f.group, R"({"type":"append"})"); },
       [](GapFixture& f) {
         return std::vector{f.a, f.b, f.c, f.made[0], f.made[1]};
       }},
      {"clone A", [](GapFixture&) {},
       [](GapFixture& f, int) { f.made.push_back(f.id_of(f.ok("clone_node", GapFixture::node_ref(f.a)))); },
       [](GapFixture& f) {
         return join(std::vector{f.a}, reversed(f.made), std::vector{f.b, f.c});
       }},
      {"archive X, insert after A, retrieve X",
       [](GapFixture& f) { f.made.push_back(f.add("page", f.group, "X", GapFixture::after(f.a))); },
       [](GapFixture& f, int i) {
         f.ok("archive_node", R"({"req":{"node_id":)" + json_text(f.made[0]) + R"(,"reason":"superseded"}})");
         f.made.push_back(f.add("page", f.group, "n" + std::to_string(i), GapFixture::after(f.a)));
         f.ok("retrieve_node", GapFixture::node_ref(f.made[0]));
       },
       [](GapFixture& f) {
         std::vector<std::string> inserted(f.made.begin() + 1, f.made.end());
         return join(std::vector{f.a}, reversed(inserted), std::vector{f.made[0], f.b, f.c});
       }},
      {"new page from a template",
       [](GapFixture& f) {
         const std::string source = f.add("page", f.other, "Weekly", R"({"type":"append"})");
         f.made.push_back(
             f.id_of(f.ok("make_template", R"({"req":{"source_page_id":)" + json_text(source) + "}}")));
       },
       [](GapFixture& f, int) {
         f.made.push_back(
             f.id_of(f.ok("new_from_template", R"({"req":{"template_page_id":)" + json_text(f.made[0]) +
                                                   R"(,"parent_id":)" + json_text(f.group) + "}}")));
       },
       [](GapFixture& f) {
         return join(std::vector{f.a, f.b, f.c}, std::vector<std::string>(f.made.begin() + 1, f.made.end()));
       }},
      {"make a template of A", [](GapFixture&) {},
       [](GapFixture& f, int) {
         f.made.push_back(
             f.id_of(f.ok("make_template", R"({"req":{"source_page_id":)" + json_text(f.a) + "}}")));
       },
       [](GapFixture& f) {
         return join(std::vector{f.a, f.b, f.c}, f.made);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GapFixture f;
    c.setup(f);
    for (int i = 0; i < kRepeats && !testing::Test::HasFailure(); ++i) c.step(f, i);
    EXPECT_EQ(f.order(), GapFixture::lines(c.expected(f)));
    // Every stored key is a well-formed key within the cap, and nothing is left archived.
    EXPECT_EQ(f.sql("SELECT count(*) FROM nodes WHERE length(position) > 256 OR length(position) % 2 = 1 "
                    "OR position GLOB '*[^0-9a-f]*' OR substr(position, -2) <> '80';"),
              "0\n");
    EXPECT_EQ(f.sql("SELECT count(*) FROM nodes WHERE is_archived = 1;"), "0\n");
    // The keys were re-spaced at least once: none of the fixture's long keys is left.
    EXPECT_EQ(f.sql("SELECT count(*) FROM nodes WHERE position IN ('" + kKeyA + "', '" + kKeyB + "', '" +
                    kKeyC + "');"),
              "0\n");
  }
}

}  // namespace
}  // namespace quillstow
