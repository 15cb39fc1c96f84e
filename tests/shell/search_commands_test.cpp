// The search commands through the real dispatcher: the decoding table of their requests, the
// answers with no notebook open, and a notebook filled with the sqlite3 shell, rebuilt, parsed and
// searched, the replies compared byte for byte and their numbers judged by jq.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_judges.hpp"
#include "json/writer.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

// The whole reply as raw JSON, quotes included, because the commands' answers are compared as
// text. In the decoding table it stands for success: a request that reaches this refusal was
// decoded first.
constexpr std::string_view no_notebook = "\"no active notebook\"";

using test::jq;

using test::req_argument;

// A text leaf of the advanced language, as the page sends it back.
std::string text_query(std::string_view word, std::string_view limit) {
  // The writer escapes the word and puts the quotes round it, so it is spliced in bare. The limit
  // is spliced in as raw text, which lets a test send -1, 1.5 or 4294967296, numbers that an
  // unsigned 32-bit parameter could not carry.
  json::Writer w;
  w.string(word);
  return req_argument(R"({"query":{"op":"leaf","leaf":{"kind":"text","token":)" + w.take() +
                      R"(,"prefix":false}},"limit":)" + std::string(limit) + R"(,"offset":0})");
}

// The application starts with no notebook. A test that needs one calls open() first, and the two
// tests that check refusals leave it out on purpose.
class SearchCommands : public ::testing::Test {
 protected:
  void open() {
    fs::create_directories(book);
    json::Writer path;
    path.string(book.string());
    const auto r = t.call("open_or_create_notebook", R"({"req":{"path":)" + path.take() + "}}");
    ASSERT_TRUE(r.ok) << r.json;
  }
  // Works on the database file directly, past the application that has it open. The sqlite3 shell
  // ends each printed row with a newline, which the caller has to cut off before comparing.
  std::string sql(const std::string& statements) {
    return run("sqlite3 " + shell_quote((book / "notebook.db").string()) + " " + shell_quote(statements)).out;
  }
  // Successes and refusals both come back in the JSON text, so a test compares one string and
  // needs no separate check of the ok flag.
  std::string call(std::string_view name, std::string_view args) {
    return t.call(std::string(name), std::string(args)).json;
  }

  // The order of these members matters: the initializer of book reads dir, and t, declared last,
  // is destroyed before the temporary folder is.
  test::TempDir dir;
  fs::path book = dir / "Search.quillstow";
  test::TestApplication t;
};

// Each row: command, arguments, the answer (with no notebook open, a request that decodes reaches
// the body and answers "no active notebook").
TEST_F(SearchCommands, RequestsAreDecodedBeforeTheBodyIsAsked) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string answer;  // a substring of the answer
  };
  // A Case holds std::string, and a string_view does not convert to one implicitly, hence this
  // copy.
  const std::string nb(no_notebook);
  // A command without parameters takes {} and [] alike and ignores unknown members, but refuses
  // null and a list with an element too many. For search_query the limit 4294967295, which is 2^32
  // - 1, still decodes, while one more, a negative number or a fraction is refused.
  const std::vector<Case> cases{
      {"search_capabilities", req_argument("{}"), nb},
      {"search_capabilities", req_argument("[]"), nb},
      {"search_capabilities", req_argument(R"({"unrelated":1})"), nb},
      {"search_capabilities", req_argument("null"), "invalid args `req` for command `search_capabilities`"},
      {"search_capabilities", req_argument("[1]"), "invalid args `req` for command `search_capabilities`"},
      {"search_capabilities", "{}", "missing required key req"},
      {"rebuild_search_index", req_argument("{}"), nb},
      {"rebuild_search_index", req_argument("[]"), nb},
      {"rebuild_search_index", req_argument("7"), "invalid args `req` for command `rebuild_search_index`"},
      {"parse_search_query", req_argument(R"({"text":"a","mode":"plain"})"), nb},
      {"parse_search_query", req_argument(R"(["a",{"advanced":null}])"), nb},
      {"parse_search_query", req_argument(R"({"text":"a"})"), "missing field `mode`"},
      {"parse_search_query", req_argument(R"({"text":"a","mode":"Plain"})"), "Plain"},
      {"parse_search_query", req_argument(R"(["a"])"), "struct ParseSearchQueryRequest with 2 elements"},
      {"parse_search_query", req_argument(R"(["a","plain",1])"), "fewer elements in array"},
      {"search_query", text_query("x", "4294967295"), nb},
      {"search_query", text_query("x", "-1"), "invalid args `req` for command `search_query`"},
      {"search_query", text_query("x", "4294967296"), "invalid args `req` for command `search_query`"},
      {"search_query", text_query("x", "1.5"), "invalid args `req` for command `search_query`"},
      {"search_query",
       req_argument(R"({"query":{"op":"leaf","leaf":{"kind":"text","token":"x","prefix":false}},"limit":1})"),
       "missing field `offset`"},
  };
  for (const Case& c : cases) {
    // A substring is enough here, since the decoding refusals carry more text than the part each
    // row names.
    const std::string answer = call(c.command, c.args);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.command << " " << c.args << " -> " << answer;
  }
}

TEST_F(SearchCommands, AnOversizedTreeIsRefusedEvenWithNoNotebookOpen) {
  const std::string leaf = R"({"op":"leaf","leaf":{"kind":"text","token":"x","prefix":false}})";
  std::string tree = leaf;
  // Each pass puts the tree so far on the left of a new "and" node with a fresh leaf on the right.
  // After 40 passes there are 40 "and" nodes and 41 leaves, and the leftmost leaf lies under 40
  // parents. The refusal names the size and not the missing notebook, so the size is judged before
  // a notebook is asked for.
  for (int i = 0; i < 40; ++i) tree = R"({"op":"and","left":)" + tree + R"(,"right":)" + leaf + "}";
  EXPECT_EQ(call("search_query", req_argument(R"({"query":)" + tree + R"(,"limit":5,"offset":0})")),
            "\"search query too complex\"");
}

// The steps build on each other: capabilities of a new notebook, rows added by hand, a rebuild,
// then a parsed query that is handed to the search. Moving the insert further up would change the
// empty lists expected at the start.
TEST_F(SearchCommands, AFilledNotebookIsRebuiltParsedAndSearched) {
  open();
  const std::string caps = call("search_capabilities", req_argument("{}"));
  EXPECT_EQ(
      jq("[.fields[0], .kinds, .date_forms, .tags, .sections, .tags_truncated, .supports_glob, "
         ".glob_metachars]",
         caps),
      R"([{"name":"kind","domain":"kind_word"},["picture","calendar","page","notebook","section","canvas","table"],)"
      R"(["YYYY","YYYY-MM","YYYY-MM-DD"],[],[],false,true,["*","?","[…]"]])")
      << caps;
  // keys_unsorted keeps the order in which the reply wrote its members, where jq's keys would sort
  // them, so this also pins the order of the fields.
  EXPECT_EQ(
      jq("keys_unsorted", caps),
      R"(["fields","kinds","date_forms","tags","notebooks","sections","tags_truncated","notebooks_truncated","sections_truncated","supports_glob","glob_metachars"])");

  // Both nodes hang under the root, which the subquery finds as the node without a parent. The
  // page is there to be found by its name, the group to show up as a section.
  sql("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
      "('10000000-0000-4000-8000-000000000001', 'page', (SELECT id FROM nodes WHERE parent_id IS NULL), "
      "'alpha notes', 'b0', 1, 1),"
      "('10000000-0000-4000-8000-000000000002', 'group', (SELECT id FROM nodes WHERE parent_id IS NULL), "
      "'Travel', 'b1', 1, 1);");
  const std::string rebuilt = call("rebuild_search_index", req_argument("[]"));
  const std::string rows = sql("SELECT count(*) FROM search_index;");
  // The shell prints the count with a newline, so the last character is dropped: "5\n" becomes "5"
  // and the expected reply {"rows_indexed":5}.
  EXPECT_EQ(rebuilt, R"({"rows_indexed":)" + rows.substr(0, rows.size() - 1) + "}");
  // Only the group is listed as a section; the page added beside it is not.
  EXPECT_EQ(jq(".sections", call("search_capabilities", req_argument("{}"))),
            R"([{"id":"10000000-0000-4000-8000-000000000002","name":"Travel"}])");

  const std::string parsed = call("parse_search_query", req_argument(R"({"text":"alpha","mode":"plain"})"));
  // A plain word is the tag of that name or the word itself.
  EXPECT_EQ(
      parsed,
      R"({"query":{"op":"or","left":{"op":"leaf","leaf":{"kind":"tag","value":"alpha"}},)"
      R"("right":{"op":"leaf","leaf":{"kind":"text","token":"alpha","prefix":false}}},"diagnostics":[]})");
  // The parser's tree goes back into search_query unchanged, so this also checks that one command
  // accepts what the other one writes.
  const std::string tree = jq(".query", parsed);

  // A limit of 0 is a valid request with an empty answer, not a refusal.
  EXPECT_EQ(call("search_query", req_argument(R"({"query":)" + tree + R"(,"limit":0,"offset":0})")),
            R"({"hits":[],"returned":0})");
  const std::string found =
      call("search_query", req_argument(R"({"query":)" + tree + R"(,"limit":1000,"offset":0})"));
  // The filter gives two results, the list of hits and the count, which jq prints on separate
  // lines. For a page found by its own name, item_id and page_id are the same.
  EXPECT_EQ(jq("[.hits[] | [.item_kind, .item_id, .page_id, .matched_field, .provenance, .cell]], .returned",
               found),
            "[[\"node\",\"10000000-0000-4000-8000-000000000001\",\"10000000-0000-4000-8000-000000000001\","
            "\"name\",null,null]]\n1")
      << found;
  EXPECT_EQ(
      jq(".hits[0] | keys_unsorted", found),
      R"(["item_kind","item_id","notebook_id","page_id","snippet","score","matched_field","provenance","cell"])");
  // The snippet puts square brackets round the matched word.
  EXPECT_EQ(jq(".hits[0].snippet", found), "\"[alpha] notes\"");
  // There is one hit in all, so an offset of 1 steps past it, and returned counts the hits in this
  // reply, not the total.
  EXPECT_EQ(call("search_query", req_argument(R"({"query":)" + tree + R"(,"limit":5,"offset":1})")),
            R"({"hits":[],"returned":0})");
}

}  // namespace
}  // namespace quillstow
