// The reply text forms: an error as a JSON string, values and `null`, and one member of each kind a
// reply shape writes, in its value form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/shape.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {
namespace {

// Pins the exact bytes of reply texts. The first two tests cover encode_error, null_reply and
// encode_reply for a ready json::Value. The last describes a struct with a json::Shape, fills it
// with boundary values and compares the whole encoded object, so a change in number format,
// escaping or member order shows up as a text difference.
TEST(Reply, ErrorsAreJsonStrings) {
  EXPECT_EQ(encode_error("no active notebook"), R"("no active notebook")");
  EXPECT_EQ(encode_error("a \"b\" \\ c\nd\te\x1b\x7f \xC3\xA9\xE2\x80\xA8"),
            "\"a \\\"b\\\" \\\\ c\\nd\\te\\u001b\x7f \xC3\xA9\xE2\x80\xA8\"");
  // The length 4 is needed because a string built from the pointer alone would end at the leading
  // NUL.
  EXPECT_EQ(encode_error(std::string("\0\b\f\r", 4)), R"("\u0000\b\f\r")");
  EXPECT_EQ(encode_error(""), R"("")");
}

TEST(Reply, ValuesAndNull) {
  EXPECT_EQ(null_reply, "null");
  EXPECT_EQ(encode_reply(json::Value(true)), "true");
  EXPECT_EQ(encode_reply(json::Value(std::uint64_t{3})), "3");
  // Spacing is dropped and 2.50 shrinks to 2.5, but b stays ahead of a: members are not sorted.
  EXPECT_EQ(encode_reply(*json::parse(R"( { "b" : [ 1 , 2.50 ] , "a" : null } )")),
            R"({"b":[1,2.5],"a":null})");
}

// One member of each kind a reply shape writes, each in its value form.
struct Fields {
  std::string s;
  std::optional<std::string> none;
  std::optional<std::string> some;
  bool b = true;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  std::int64_t x = 0;
  std::optional<std::int64_t> oi_none;
  std::optional<std::int64_t> oi;
  double whole = 0;
  double big = 0;
  double small = 0;
  // JSON has no spelling for NaN or infinity, so this field and inf are expected as null.
  double nan = 0;
  double inf = 0;
  std::optional<double> of_none;
  // Holds a value, yet is still written as null because that value is infinite; of_none is null
  // because it is empty.
  std::optional<double> of_inf;
  std::optional<double> of;
  std::vector<std::string> list;
  std::vector<std::string> empty;
};

TEST(Reply, FieldWriters) {
  // The order of this list sets the order of the members in the text.
  static const json::Shape<Fields> shape("", {
                                                 json::member("s", &Fields::s),
                                                 json::member("none", &Fields::none),
                                                 json::member("some", &Fields::some),
                                                 json::member("b", &Fields::b),
                                                 json::member("u32", &Fields::u32),
                                                 json::member("u64", &Fields::u64),
                                                 json::member("i64", &Fields::i64),
                                                 json::member("x", &Fields::x),
                                                 json::member("oi_none", &Fields::oi_none),
                                                 json::member("oi", &Fields::oi),
                                                 json::member("whole", &Fields::whole),
                                                 json::member("big", &Fields::big),
                                                 json::member("small", &Fields::small),
                                                 json::member("nan", &Fields::nan),
                                                 json::member("inf", &Fields::inf),
                                                 json::member("of_none", &Fields::of_none),
                                                 json::member("of_inf", &Fields::of_inf),
                                                 json::member("of", &Fields::of),
                                                 json::member("list", &Fields::list),
                                                 json::member("empty", &Fields::empty),
                                             });
  // Initialised by position, so the values must follow the declaration order of Fields. The
  // integers sit at the limits of their types: u64 is 18446744073709551615, which a detour through
  // double would round. The optional that holds 0 must come out as 0, not null.
  const Fields fields{"x\ny",
                      std::nullopt,
                      std::string("{\"a\":1}"),
                      false,
                      4294967295u,
                      std::numeric_limits<std::uint64_t>::max(),
                      std::numeric_limits<std::int64_t>::min(),
                      -40,
                      std::nullopt,
                      0,
                      3.0,
                      1e21,
                      0.25,
                      std::nan(""),
                      -std::numeric_limits<double>::infinity(),
                      std::nullopt,
                      std::numeric_limits<double>::infinity(),
                      1700000000000.0,
                      {"a", "b\"c"},
                      {}};
  const std::string text = encode_reply(shape, fields);
  // A whole double keeps its fraction, 3.0, so it stays distinct from an integer, and 1e21 has no
  // plus sign. The text in "some" looks like JSON but is written as a quoted string, not as a
  // nested object.
  EXPECT_EQ(
      text,
      R"({"s":"x\ny","none":null,"some":"{\"a\":1}","b":false,"u32":4294967295,"u64":18446744073709551615,)"
      R"("i64":-9223372036854775808,"x":-40,"oi_none":null,"oi":0,"whole":3.0,"big":1e21,"small":0.25,)"
      R"("nan":null,"inf":null,"of_none":null,"of_inf":null,"of":1700000000000.0,"list":["a","b\"c"],"empty":[]})");
}

}  // namespace
}  // namespace quillstow::command_dto
