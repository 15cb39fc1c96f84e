// The tagged enumeration codec over a test enumeration with unit and field variants: every
// message of its rules, read from text and decoded from a parsed value alike.
#include "json/tagged_enum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "json/codec.hpp"

namespace quillstow::json {
namespace {

namespace shape {
// Has no fields, so the tag is all that is written for it; further members or elements in the
// input are skipped.
struct Dot {};
struct Circle {
  double radius = 0;
};
struct Rect {
  std::int64_t w = 0;
  std::int64_t h = 0;
};
}  // namespace shape
using Shape = std::variant<shape::Dot, shape::Circle, shape::Rect>;

// The order of the variants matters: it is the order in which an unknown tag's message lists them.
// Each variant has two spellings: the lower-case tag, such as `circle`, is what the text holds,
// while the record codec's `Shape::Circle` turns up in length errors. The record codecs are
// statics declared ahead of `c`, so they exist before it is built and are destroyed after it.
const TaggedEnumCodec<Shape>& shape_codec() {
  static const RecordCodec<shape::Circle> circle(
      "Shape::Circle", {required("radius", &shape::Circle::radius, f64())}, RecordKind::StructVariant);
  static const RecordCodec<shape::Rect> rect(
      "Shape::Rect", {required("w", &shape::Rect::w, i64()), required("h", &shape::Rect::h, i64())},
      RecordKind::StructVariant);
  static const TaggedEnumCodec<Shape> c("Shape", "type",
                                        {
                                            unit_variant<Shape, shape::Dot>("dot", "Dot"),
                                            struct_variant<Shape>("circle", "Circle", circle),
                                            struct_variant<Shape>("rect", "Rect", rect),
                                        });
  return c;
}

// Two variants, nested inside a variant of `Frame`, where the tag may be an index.
namespace pin {
struct Loose {};
struct At {
  std::string where;
};
}  // namespace pin
using Pin = std::variant<pin::Loose, pin::At>;

// Both codecs are built on the first call, whichever form is asked for, and they share the record
// codec `at`. Their variant tables must stay alike, since the tests treat the tag form as the only
// difference. A variant's place in the table is its index: 0 is `loose`, 1 is `at`.
const TaggedEnumCodec<Pin>& pin_codec(TagForm form) {
  static const RecordCodec<pin::At> at("Pin::At", {required("where", &pin::At::where, text())},
                                       RecordKind::StructVariant);
  static const TaggedEnumCodec<Pin> by_name("Pin", "kind",
                                            {
                                                unit_variant<Pin, pin::Loose>("loose", "Loose"),
                                                struct_variant<Pin>("at", "At", at),
                                            });
  static const TaggedEnumCodec<Pin> by_index("Pin", "kind",
                                             {
                                                 unit_variant<Pin, pin::Loose>("loose", "Loose"),
                                                 struct_variant<Pin>("at", "At", at),
                                             },
                                             TagForm::NameOrIndex);
  return form == TagForm::Name ? by_name : by_index;
}

namespace frame {
struct Free {};
struct Pinned {
  Pin pin;
};
}  // namespace frame
using Frame = std::variant<frame::Free, frame::Pinned>;

// Nests a pin codec that accepts an index inside an enumeration built without that option. This
// shows that the setting belongs to one codec and doesn't spread to the enumeration around it.
const TaggedEnumCodec<Frame>& frame_codec() {
  static const RecordCodec<frame::Pinned> pinned(
      "Frame::Pinned", {required("pin", &frame::Pinned::pin, pin_codec(TagForm::NameOrIndex))},
      RecordKind::StructVariant);
  static const TaggedEnumCodec<Frame> c("Frame", "type",
                                        {
                                            unit_variant<Frame, frame::Free>("free", "Free"),
                                            struct_variant<Frame>("pinned", "Pinned", pinned),
                                        });
  return c;
}

// The same outcome both ways: "ok <written back>" or "err <message>"; a text read's error must
// carry a position, which is dropped for the comparison.
template <class T>
std::string both_ways_outcome(const Codec<T>& codec, const std::string& text) {
  // The text must be well-formed JSON, because the value route needs a parsed tree. Syntax errors
  // therefore can't be table cases and are tested through `decode_text` alone.
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text;
  if (!parsed) return "parse";
  auto from_value = codec.decode(*parsed);
  auto from_text = decode_text(codec, text);
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << text;
  // Two successes are compared by their written form, which needs no equality operator on the
  // variant types. The returned string is also that written form, so a case shows how its input is
  // normalised: members given as `h`, `type`, `w` come back as `type`, `w`, `h`.
  if (from_value && from_text) {
    EXPECT_EQ(encode(codec, *from_value), encode(codec, *from_text)) << text;
    return "ok " + encode(codec, *from_value);
  }
  // A parsed value no longer knows where it stood in the text, so its error must have no position,
  // while the text read's error must have one. Only the messages are compared with each other.
  if (!from_value && !from_text) {
    EXPECT_FALSE(from_value.error().has_position()) << text;
    EXPECT_TRUE(from_text.error().has_position()) << text;
    EXPECT_EQ(from_value.error().message, from_text.error().message) << text;
    return "err " + from_value.error().message;
  }
  // Reached only when one route succeeded and the other failed. The expectation above has already
  // reported that, and this word can't equal an expected outcome, since those begin with `ok` or
  // `err`.
  return "mismatch";
}

struct TextCase {
  const char* text;
  const char* expected;
};

TEST(TaggedEnum, ShapeTable) {
  // An array is the positional form: the tag comes first, then the fields in declared order, so
  // `["rect",3,-4]` gives w 3 and h -4. Lengths in the messages leave out the tag: `["circle"]`
  // has length 0 and `["circle",1,2]` length 2. Too few and too many elements are worded
  // differently. A wrong element is reported before a wrong length, as in `["rect",1.5,2,3]`,
  // where the 1.5 decides although there is also one element too many.
  const TextCase cases[] = {
      {R"({"type":"dot"})", R"(ok {"type":"dot"})"},
      {R"({"x":1,"type":"dot","y":[1,{}]})", R"(ok {"type":"dot"})"},
      {R"(["dot",1,"two",[3]])", R"(ok {"type":"dot"})"},
      {R"({"radius":2,"type":"circle"})", R"(ok {"type":"circle","radius":2.0})"},
      {R"({"type":"circle","radius":0.5,"extra":null})", R"(ok {"type":"circle","radius":0.5})"},
      {R"(["circle",-1.5])", R"(ok {"type":"circle","radius":-1.5})"},
      {R"({"h":-4,"type":"rect","w":3})", R"(ok {"type":"rect","w":3,"h":-4})"},
      {R"(["rect",3,-4])", R"(ok {"type":"rect","w":3,"h":-4})"},
      {R"({"type":"circle"})", "err missing field `radius`"},
      {R"({"type":"rect","h":1})", "err missing field `w`"},
      {R"(["circle"])", "err invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {R"(["circle",1,2])", "err invalid length 2, expected 1 element in sequence"},
      {R"(["rect",1])", "err invalid length 1, expected struct variant Shape::Rect with 2 elements"},
      {R"(["rect",1,2,3])", "err invalid length 3, expected 2 elements in sequence"},
      {R"(["rect",1.5,2,3])", "err invalid type: floating point `1.5`, expected i64"},
      {R"({"radius":1})", "err missing field `type`"},
      {"[]", "err missing field `type`"},
      {"{}", "err missing field `type`"},
      {R"({"type":5})", "err invalid type: integer `5`, expected variant identifier"},
      {R"({"type":0})", "err invalid type: integer `0`, expected variant identifier"},
      {R"([1,2])", "err invalid type: integer `1`, expected variant identifier"},
      {R"({"type":null})", "err invalid type: null, expected variant identifier"},
      {R"({"type":["dot"]})", "err invalid type: sequence, expected variant identifier"},
      {R"({"type":"Dot"})", "err unknown variant `Dot`, expected one of `dot`, `circle`, `rect`"},
      {R"(["square"])", "err unknown variant `square`, expected one of `dot`, `circle`, `rect`"},
      {R"("dot")", "err invalid type: string \"dot\", expected internally tagged enum Shape"},
      {"null", "err invalid type: null, expected internally tagged enum Shape"},
      {"3.5", "err invalid type: floating point `3.5`, expected internally tagged enum Shape"},
      {"true", "err invalid type: boolean `true`, expected internally tagged enum Shape"},
      {R"({"type":"circle","radius":"2"})", "err invalid type: string \"2\", expected f64"},
      {R"({"type":"rect","w":1.0,"h":2})", "err invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"rect","w":9223372036854775808,"h":2})",
       "err invalid value: integer `9223372036854775808`, expected i64"},
      // The first bad member decides, in the order of the text; the tag is checked first.
      {R"({"w":"a","type":"rect","h":"b"})", "err invalid type: string \"a\", expected i64"},
      {R"({"w":"a","type":"nope"})", "err unknown variant `nope`, expected one of `dot`, `circle`, `rect`"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(both_ways_outcome(shape_codec(), c.text), c.expected) << c.text;
}

TEST(TaggedEnum, TwoVariantsAndIndexTags) {
  // With two variants the message joins the names with `or`; the three-variant table above expects
  // the `one of` wording instead. The integer tag is refused here although 1 would be a valid
  // index under the other form.
  const TextCase pins[] = {
      {R"({"kind":"nowhere"})", "err unknown variant `nowhere`, expected `loose` or `at`"},
      {R"({"kind":1,"where":"x"})", "err invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"at","where":"x"})", R"(ok {"kind":"at","where":"x"})"},
  };
  for (const TextCase& c : pins)
    EXPECT_EQ(both_ways_outcome(pin_codec(TagForm::Name), c.text), c.expected) << c.text;

  // An index is accepted on reading but never kept: `"kind":1` is written back as `"kind":"at"`. A
  // non-negative integer outside the table is an invalid value, and the largest 64-bit one must be
  // refused as such rather than wrap round to a small index. -1 and 1.0 are an invalid type
  // instead, as is -0, which is read as the floating point number -0.0.
  const TextCase frames[] = {
      {R"({"type":"pinned","pin":{"kind":1,"where":"x"}})",
       R"(ok {"type":"pinned","pin":{"kind":"at","where":"x"}})"},
      {R"({"type":"pinned","pin":[0,"ignored"]})", R"(ok {"type":"pinned","pin":{"kind":"loose"}})"},
      {R"(["pinned",[1,"y"]])", R"(ok {"type":"pinned","pin":{"kind":"at","where":"y"}})"},
      {R"({"type":"pinned","pin":{"kind":"at","where":"z"}})",
       R"(ok {"type":"pinned","pin":{"kind":"at","where":"z"}})"},
      {R"({"type":"pinned","pin":{"kind":2}})",
       "err invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":"pinned","pin":[18446744073709551615]})",
       "err invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 2"},
      {R"({"type":"pinned","pin":{"kind":-1}})",
       "err invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"pinned","pin":{"kind":1.0}})",
       "err invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":"pinned","pin":{"kind":-0}})",
       "err invalid type: floating point `-0.0`, expected variant identifier"},
      {R"({"type":"pinned","pin":{"kind":1}})", "err missing field `where`"},
      {R"({"type":"pinned","pin":[1]})",
       "err invalid length 0, expected struct variant Pin::At with 1 element"},
      {R"({"type":"pinned"})", "err missing field `pin`"},
      {R"(["pinned"])", "err invalid length 0, expected struct variant Frame::Pinned with 1 element"},
      // Only the nested enumeration takes an index.
      {R"({"type":1,"pin":[0]})", "err invalid type: integer `1`, expected variant identifier"},
  };
  for (const TextCase& c : frames) EXPECT_EQ(both_ways_outcome(frame_codec(), c.text), c.expected) << c.text;
}

TEST(TaggedEnum, TextReadsPlaceTheErrorAfterTheValue) {
  auto r = decode_text(shape_codec(), "{\"type\":\n \"circle\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "missing field `radius` at line 2 column 10");
  // The tag alone already settles a `Dot`, yet the remaining text must still be read to its end,
  // or this comma would go unnoticed.
  auto syntax = decode_text(shape_codec(), R"({"type":"dot",})");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message, "trailing comma");
}

TEST(TaggedEnum, WritesTheTagFirst) {
  // The tag isn't a field of the struct; the enumeration codec adds it ahead of the record's own
  // members.
  EXPECT_EQ(encode(shape_codec(), Shape(shape::Rect{-1, 2})), R"({"type":"rect","w":-1,"h":2})");
  EXPECT_EQ(encode(shape_codec(), Shape(shape::Dot{})), R"({"type":"dot"})");
  // In the pretty form the tag is laid out like an ordinary member, at the same indent as the
  // fields.
  EXPECT_EQ(encode(shape_codec(), Shape(shape::Circle{0.1}), Style::Pretty),
            "{\n  \"type\": \"circle\",\n  \"radius\": 0.1\n}");
}

}  // namespace
}  // namespace quillstow::json
