// The written forms: pretty and compact layout, declared member order, none as null, and the
// manifest members appended to an object someone else is writing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/codec.hpp"
#include "json/records.hpp"

namespace quillstow::json {
namespace {

// `z` is inserted before `a` to show that members are written in insertion order and not sorted.
// Empty arrays and objects stay on one line at any depth used here, while a list with a single
// null is still broken over lines.
TEST(Writer, PrettyLayout) {
  Object inner;
  inner.insert("z", Value(1));
  inner.insert("a", Value(Array{}));
  Object o;
  o.insert("empty", Value(Object{}));
  o.insert("list", Value(Array{Value(1), Value("two"), Value(Array{Value(nullptr)}), Value(inner)}));
  o.insert("n", Value(-1.5));
  EXPECT_EQ(to_text(Value(o), Style::Pretty),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    [\n"
            "      null\n"
            "    ],\n"
            "    {\n"
            "      \"z\": 1,\n"
            "      \"a\": []\n"
            "    }\n"
            "  ],\n"
            "  \"n\": -1.5\n"
            "}");
  EXPECT_EQ(to_text(Value(o)), R"({"empty":{},"list":[1,"two",[null],{"z":1,"a":[]}],"n":-1.5})");
}

TEST(Writer, StringsAndNumbers) {
  Writer w;
  w.begin_array();
  w.string(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9\xE2\x80\xA8", 19));
  // The explicit length is needed: built from the literal alone, the string would end at the zero
  // byte and be empty.
  w.string(std::string("\0", 1));
  // 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD in the
  // expected text.
  w.string("bad \xFF byte");
  // JSON has no spelling for infinity or NaN, so both are written as null and the array keeps its
  // element count.
  w.number(std::numeric_limits<double>::infinity());
  w.number(std::nan(""));
  w.number(1e21);
  // The ends of both 64-bit ranges must keep every digit. Sent through a double, the unsigned
  // maximum would round up to 18446744073709551616.
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.end_array();
  EXPECT_EQ(w.text(),
            "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xE2\x80\xA8\",\"\\u0000\",\"bad "
            "\xEF\xBF\xBD byte\","
            "null,null,1e21,-9223372036854775808,18446744073709551615]");
}

TEST(Writer, RecordsInDeclaredOrderWithNoneAsNull) {
  records::Payload p{{{"d1", std::nullopt}, {"d2", std::string("keyring")}}};
  EXPECT_EQ(
      encode(records::witness_payload_codec(), p),
      R"({"destinations":[{"destination_id":"d1","backend":null},{"destination_id":"d2","backend":"keyring"}]})");
  records::FormatManifest m{"quillstow-notebook", "1.0.0", "0190-ab", -5, "quillstow 0.1"};
  EXPECT_EQ(encode(records::format_manifest_codec(), m, Style::Pretty),
            "{\n  \"format\": \"quillstow-notebook\",\n  \"format_version\": \"1.0.0\",\n  \"notebook_id\": "
            "\"0190-ab\",\n"
            "  \"created_at\": -5,\n  \"created_by\": \"quillstow 0.1\"\n}");
  // What is written reads back as the same record.
  EXPECT_EQ(records::read_format_manifest(encode(records::format_manifest_codec(), m, Style::Pretty)), m);
}

// A generation manifest's writer opens the object and hands its writer to the member writers.
std::string manifest_with(const std::vector<records::ManifestEntry>& entries, const records::Freshness& f,
                          const std::optional<Value>& encryption) {
  // The member writers add keys to whatever object is open, so they must run between
  // `begin_object` and `end_object`. The order of the calls is the order of the members in the
  // text.
  Writer w(Style::Pretty);
  w.begin_object();
  w.key("manifest_version");
  w.integer(3);
  records::write_manifest_entries(w, entries);
  records::write_freshness(w, f);
  records::write_encryption(w, encryption);
  w.end_object();
  return w.take();
}

// Nothing is left out when there is nothing to say: the list, the counts, the time and the
// encryption are written as `[]`, `{}`, 0 and null.
TEST(Writer, ManifestMembersWhenEmpty) {
  EXPECT_EQ(manifest_with({}, {}, std::nullopt),
            "{\n"
            "  \"manifest_version\": 3,\n"
            "  \"entries\": [],\n"
            "  \"freshness\": {\n"
            "    \"expected_row_counts\": {},\n"
            "    \"max_updated_at\": 0\n"
            "  },\n"
            "  \"encryption\": null\n"
            "}");
}

TEST(Writer, ManifestMembersWithContent) {
  // The encryption value is written as given, with its members in insertion order, unlike the row
  // counts below.
  Object enc;
  enc.insert("scheme", Value("xchacha20poly1305"));
  enc.insert("chunk", Value(65536));
  enc.insert("aad", Value(Array{Value("x")}));
  records::Freshness f;
  // Given out of order on purpose: the names are written sorted by byte value, so the capital B of
  // `Blobs` comes before `nodes` and `tags`.
  f.expected_row_counts = {{"tags", 2}, {"nodes", 7}, {"Blobs", 1}};
  f.max_updated_at = 1700000000;
  EXPECT_EQ(manifest_with({{"blobs/ab", 12, "ab12"}, {"notebook.db", 4096, "ff00"}}, f, Value(enc)),
            "{\n"
            "  \"manifest_version\": 3,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"path\": \"blobs/ab\",\n"
            "      \"size\": 12,\n"
            "      \"sha256\": \"ab12\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"notebook.db\",\n"
            "      \"size\": 4096,\n"
            "      \"sha256\": \"ff00\"\n"
            "    }\n"
            "  ],\n"
            "  \"freshness\": {\n"
            "    \"expected_row_counts\": {\n"
            "      \"Blobs\": 1,\n"
            "      \"nodes\": 7,\n"
            "      \"tags\": 2\n"
            "    },\n"
            "    \"max_updated_at\": 1700000000\n"
            "  },\n"
            "  \"encryption\": {\n"
            "    \"scheme\": \"xchacha20poly1305\",\n"
            "    \"chunk\": 65536,\n"
            "    \"aad\": [\n"
            "      \"x\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(Value, RepeatedMemberKeepsFirstPlaceLastValue) {
  // Enough members that the object's key index is in use.
  std::string text = "{";
  // Each round leaves a trailing comma, which the repeated members appended next make valid.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"again\",\"k39\":null}";
  auto v = parse(text);
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  // 42 members are written, but `k3` and `k39` each occur twice, which leaves 40.
  ASSERT_EQ(o.size(), 40u);
  EXPECT_EQ(o[3].first, "k3");
  EXPECT_EQ(o[3].second, Value("again"));
  EXPECT_EQ(o[39].second, Value(nullptr));
  EXPECT_EQ(*o.find("k20"), Value(20));
  EXPECT_EQ(o.find("k40"), nullptr);
}

TEST(Value, NumberKinds) {
  // Without a fraction, a non-negative number is UInt and a negative one Int. `-0` becomes a Float
  // because an integer couldn't hold its sign.
  auto v = parse("[5,-5,5.0,-0,18446744073709551615,-9223372036854775808]");
  ASSERT_TRUE(v);
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].type(), Value::Type::UInt);
  EXPECT_EQ(a[1].type(), Value::Type::Int);
  EXPECT_EQ(a[2].type(), Value::Type::Float);
  EXPECT_EQ(a[3].type(), Value::Type::Float);
  // The sign bit is checked because -0.0 and 0.0 compare equal.
  EXPECT_TRUE(std::signbit(a[3].as_float()));
  EXPECT_EQ(a[4].as_uint(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a[5].as_int(), std::numeric_limits<std::int64_t>::min());
  // The constructor follows the parser's rule: a signed 7 is stored as UInt, so a built number and
  // a parsed one have the same type.
  EXPECT_EQ(Value(std::int64_t{7}).type(), Value::Type::UInt);
}

TEST(Value, DepthBudgetIsAParameter) {
  // Ten nested arrays need a budget of 11. With 10, nine brackets pass and the tenth is refused,
  // hence column 10.
  const std::string deep = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parse(deep, 11));
  auto r = parse(deep, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 10");
}

}  // namespace
}  // namespace quillstow::json
