// The search replies as texts, judged by `jq -c` and by Python's json module: member order, each
// `null` in its place, the tree inside the parse reply, and the capability lists.
#include "protocol/search_reply.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "outside_judges.hpp"
#include "protocol/reply.hpp"
#include "search/parse_capabilities.hpp"

namespace quillstow::command_dto {
namespace {

// Takes the function that returns the codec, not the codec, so a call names the reply directly.
// `T` is deduced from both arguments, which must therefore agree on the reply type.
template <class T>
std::string text_of(const json::Codec<T>& (*reply)(), const T& value) {
  return encode_reply(reply(), value);
}

TEST(SearchReplies, ParseReplyWithAndWithoutATree) {
  ParseSearchQueryReply reply;
  reply.query = search::QueryNode::make(search::QueryOp::And, search::leaf::Kind{"picture"},
                                        search::leaf::DateRange{1709251200, 1711929600});
  // The second diagnostic has the largest unsigned 32-bit value as its end and quotes in its
  // message, so it would expose a signed or narrower number and missing escapes.
  reply.diagnostics = {{12, 22, "interpreted 'March 2024' as a date range"}, {0, 4294967295u, "x \"y\""}};
  const std::string text = text_of(parse_search_query_reply, reply);
  EXPECT_EQ(
      text,
      R"({"query":{"op":"and","left":{"op":"leaf","leaf":{"kind":"kind","value":"picture"}},)"
      R"("right":{"op":"leaf","leaf":{"kind":"date_range","lo_epoch":1709251200.0,"hi_epoch":1711929600.0}}},)"
      R"("diagnostics":[{"start":12,"end":22,"message":"interpreted 'March 2024' as a date range"},)"
      R"({"start":0,"end":4294967295,"message":"x \"y\""}]})");
  // jq writes whole reals without their fraction; Python says each real is in our number form.
  const std::string leaves = judge::python_leaves({text});
  // The whole reals must still be reported as reals with `.0`, while `start`, which directly
  // follows them, is an integer. Searching for the three lines as one block also pins their order.
  EXPECT_NE(leaves.find("$.query.right.leaf.lo_epoch real 1709251200.0\n$.query.right.leaf.hi_epoch real "
                        "1711929600.0\n$.diagnostics[0].start int 12\n"),
            std::string::npos)
      << leaves;
  // The judge marks a real that is not in the expected number form with ` !`, so no such mark may
  // occur.
  EXPECT_EQ(leaves.find(" !"), std::string::npos) << leaves;
  // A default reply keeps both members: the missing tree is null and the empty diagnostics are an
  // empty list.
  const std::string none = text_of(parse_search_query_reply, ParseSearchQueryReply{});
  EXPECT_EQ(none, R"({"query":null,"diagnostics":[]})");
  EXPECT_EQ(judge::python_leaves({none}), "$.query null\n$.diagnostics []\n--\n");
}

TEST(SearchReplies, HitsCarryEveryMemberInOrder) {
  SearchQueryReply reply;
  // Only the kind and the id are set. The seven absent members must each appear as null, so a
  // reader finds the same set of keys in every hit.
  SearchHit bare{"node",       "n1",         std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Fills the nested cell too. Its empty column name has to stay `""` and not become null, and the
  // ellipsis in the snippet is expected as raw UTF-8 and not as an escape.
  SearchHit cell{"dataset_row",
                 "d:r",
                 "nb",
                 "pg",
                 "[alpha] \xE2\x80\xA6",
                 -3.5,
                 "cell",
                 std::nullopt,
                 HitCell{"d", "r", "c1", "", 0, 7}};
  // An infinite score is written as null, so in the text it looks the same as the absent score of
  // `bare`.
  SearchHit odd{"canvas", "c",          "nb",        "pg", "s", std::numeric_limits<double>::infinity(),
                "body",   std::nullopt, std::nullopt};
  reply.hits = {bare, cell, odd};
  // The count is a member of its own that the test sets to match the three hits.
  reply.returned = 3;
  const std::string text = text_of(search_query_reply, reply);
  EXPECT_EQ(
      text,
      R"({"hits":[{"item_kind":"node","item_id":"n1","notebook_id":null,"page_id":null,"snippet":null,)"
      R"("score":null,"matched_field":null,"provenance":null,"cell":null},)"
      R"({"item_kind":"dataset_row","item_id":"d:r","notebook_id":"nb","page_id":"pg",)"
      "\"snippet\":\"[alpha] \xE2\x80\xA6\","
      R"("score":-3.5,"matched_field":"cell","provenance":null,"cell":{"dataset_id":"d","row_id":"r",)"
      R"("column":"c1","column_name":"","column_index":0,"row_index":7}},)"
      R"({"item_kind":"canvas","item_id":"c","notebook_id":"nb","page_id":"pg","snippet":"s","score":null,)"
      R"("matched_field":"body","provenance":null,"cell":null}],"returned":3})");
  // Comparing jq's output byte for byte works here because the only real is -3.5; a whole real
  // would lose its fraction in jq and differ.
  EXPECT_EQ(judge::jq(text), text);
  EXPECT_EQ(text_of(search_query_reply, SearchQueryReply{}), R"({"hits":[],"returned":0})");
}

TEST(SearchReplies, CapabilitiesFromTheFixedTable) {
  const search::parse::CapabilityTable table = search::parse::capabilities();
  // Filled by position, so the order of the values matters. Only the tags are marked as truncated,
  // which lets the text check below notice if the three flags were mixed up.
  SearchCapabilities caps{table.fields,
                          table.kinds,
                          table.date_forms,
                          {{"red", std::nullopt}, {"crimson", "red"}},
                          {{"n1", "Work"}},
                          {},
                          true,
                          false,
                          false,
                          table.supports_glob,
                          table.glob_metachars};
  const std::string text = text_of(search_capabilities_reply, caps);
  EXPECT_EQ(judge::jq(text), text);
  const std::string leaves = judge::python_leaves({text});
  // Members in the reply's order, the tags with `canonical` null for a tag, the empty sections.
  std::vector<std::string> order;
  // Collects the top-level member names from the judge's leaf paths. A line starting
  // `$.tags[0].name` yields `tags`, because the name ends at the first bracket, dot or space.
  // Successive leaves of one member add its name once, while a member that came back later would
  // be listed again and break the comparison.
  for (std::size_t at = 0; (at = leaves.find("$.", at)) != std::string::npos;) {
    const std::size_t end = leaves.find_first_of("[. ", at + 2);
    const std::string name = leaves.substr(at + 2, end - at - 2);
    if (order.empty() || order.back() != name) order.push_back(name);
    at = end;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fields", "kinds", "date_forms", "tags", "notebooks", "sections",
                                             "tags_truncated", "notebooks_truncated", "sections_truncated",
                                             "supports_glob", "glob_metachars"}));
  // Pins what the name list cannot show: the null `canonical`, the empty sections and the value of
  // each flag.
  EXPECT_NE(text.find(R"("tags":[{"name":"red","canonical":null},{"name":"crimson","canonical":"red"}],)"
                      R"("notebooks":[{"id":"n1","name":"Work"}],"sections":[],"tags_truncated":true,)"
                      R"("notebooks_truncated":false,"sections_truncated":false,"supports_glob":true,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"name":"kind","domain":"kind_word"})"), std::string::npos) << text;

  // The `{id, name}` list alone, as a member of an object someone else opened.
  const std::vector<search::parse::ScopeEntry> sections = {{"s\"1", "Home"}};
  // The list codec writes only the value, so whoever opened the object writes the key first. The
  // flag before it shows that the list fits in after another member with its comma in place.
  const std::string fragment = encode_reply([&](json::Writer& out) {
    out.begin_object();
    out.key("x");
    out.boolean(true);
    out.key("sections");
    id_name_list_reply().write(out, sections);
    out.end_object();
  });
  EXPECT_EQ(fragment, R"({"x":true,"sections":[{"id":"s\"1","name":"Home"}]})");
}

}  // namespace
}  // namespace quillstow::command_dto
