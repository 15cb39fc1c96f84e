// The reply text forms: an error as a JSON string, values and `null`, and one member per field
// writer in its value form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {
namespace {

TEST(Reply, ErrorsAreJsonStrings) {
  EXPECT_EQ(encode_error("no active notebook"), R"("no active notebook")");
  EXPECT_EQ(encode_error("a \"b\" \\ c\nd\te\x1b\x7f \xC3\xA9\xE2\x80\xA8"),
            "\"a \\\"b\\\" \\\\ c\\nd\\te\\u001b\x7f \xC3\xA9\xE2\x80\xA8\"");
  EXPECT_EQ(encode_error(std::string("\0\b\f\r", 4)), R"("\u0000\b\f\r")");
  EXPECT_EQ(encode_error(""), R"("")");
}

TEST(Reply, ValuesAndNull) {
  EXPECT_EQ(null_reply, "null");
  EXPECT_EQ(encode_reply(json::Value(true)), "true");
  EXPECT_EQ(encode_reply(json::Value(std::uint64_t{3})), "3");
  EXPECT_EQ(encode_reply(*json::parse(R"( { "b" : [ 1 , 2.50 ] , "a" : null } )")),
            R"({"b":[1,2.5],"a":null})");
}

TEST(Reply, FieldWriters) {
  const std::vector<std::string> names = {"a", "b\"c"};
  const std::string text = encode_reply([&](json::Writer& out) {
    begin_struct(out);
    serialize_str_field(out, "s", "x\ny");
    serialize_opt_str_field(out, "none", std::nullopt);
    serialize_opt_str_field(out, "some", std::string("{\"a\":1}"));
    serialize_bool_field(out, "b", false);
    serialize_u32_field(out, "u32", 4294967295u);
    serialize_u64_field(out, "u64", std::numeric_limits<std::uint64_t>::max());
    serialize_i64_field(out, "i64", std::numeric_limits<std::int64_t>::min());
    serialize_i64_field(out, "x", -40);
    serialize_opt_i64_field(out, "oi_none", std::nullopt);
    serialize_opt_i64_field(out, "oi", 0);
    serialize_f64_field(out, "whole", 3.0);
    serialize_f64_field(out, "big", 1e21);
    serialize_f64_field(out, "small", 0.25);
    serialize_f64_field(out, "nan", std::nan(""));
    serialize_f64_field(out, "inf", -std::numeric_limits<double>::infinity());
    serialize_opt_f64_field(out, "of_none", std::nullopt);
    serialize_opt_f64_field(out, "of_inf", std::numeric_limits<double>::infinity());
    serialize_opt_f64_field(out, "of", 1700000000000.0);
    serialize_str_list_field(out, "list", names);
    serialize_str_list_field(out, "empty", {});
    end_struct(out);
  });
  EXPECT_EQ(
      text,
      R"({"s":"x\ny","none":null,"some":"{\"a\":1}","b":false,"u32":4294967295,"u64":18446744073709551615,)"
      R"("i64":-9223372036854775808,"x":-40,"oi_none":null,"oi":0,"whole":3.0,"big":1e21,"small":0.25,)"
      R"("nan":null,"inf":null,"of_none":null,"of_inf":null,"of":1700000000000.0,"list":["a","b\"c"],"empty":[]})");
}

}  // namespace
}  // namespace quillstow::command_dto
