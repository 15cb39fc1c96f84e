// Input text -> decoded record (written back compactly) or the exact message, for the shared
// stored records and the generic value.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/codec.hpp"
#include "json/records.hpp"

namespace quillstow::json {
namespace {

using records::Lease;

// "ok <compact form>" or "err <message with position>".
template <class T>
std::string outcome(const Codec<T>& codec, std::string_view text) {
  // Decodes straight from the text, so an error carries its line and column. A decoded record is
  // encoded again, which makes member order, defaults and array form visible in one string:
  // ["r1",5] comes back as {"run_id":"r1","acquired_at":5}.
  auto r = decode_text(codec, text);
  if (!r) return "err " + r.error().to_string();
  return "ok " + encode(codec, *r);
}

// Goes through a parsed value instead of the text. That loses positions, and parse has already
// merged repeated members: run_id given as "a" and then "r" decodes to "r" here, while outcome
// reports a duplicate field.
template <class T>
std::string value_outcome(const Codec<T>& codec, std::string_view text) {
  auto v = parse(text);
  // A separate prefix tells a syntax error found by parse from a refusal by the codec. Parse
  // errors still have a position.
  if (!v) return "parse " + v.error().to_string();
  auto r = decode_value(codec, *v);
  if (!r) return "err " + r.error().to_string();
  return "ok " + encode(codec, *r);
}

// One row of the table. Results are plain strings, so codecs for different record types fit one
// table, and a refusal is compared in the same way as a success.
struct Case {
  const char* what;
  // Type-erased, because each lambda below has its own closure type.
  std::function<std::string(std::string_view)> decode;
  // An owning string, since some rows are built by concatenation, such as 300 opening brackets
  // followed by 300 closing ones.
  std::string text;
  std::string expected;
};

// The codec counts three elements although two are required: ["r1",5] is accepted and the absent
// third is left out of the output, but ["r1"] is refused with "invalid length 1". Elements after
// the third are trailing characters.
auto lease = [](std::string_view t) { return outcome(records::lease_codec(), t); };
// Covers the signed 64-bit member. -9223372036854775808 is accepted, 9223372036854775808 is an
// invalid value, and 1.5 is an invalid type: a wrong range and a wrong kind are worded
// differently.
auto manifest = [](std::string_view t) { return outcome(records::format_manifest_codec(), t); };
// Both {} and [] give an empty destinations list. Inside an entry, the object form may leave out
// backend, which is then written as null, but the array form must spell it out: ["d",null] is read
// and ["d"] is refused.
auto witness = [](std::string_view t) { return outcome(records::witness_payload_codec(), t); };
// Map keys behave unlike record members: a repeated key is no error and the last value wins. Keys
// are written in byte order, so "Z" (0x5A) precedes "z" (0x7A), and "é", which starts with 0xC3,
// comes last.
auto freshness = [](std::string_view t) { return outcome(records::freshness_codec(), t); };
// The top level is a list whose items may mix object and array form. They are written back as
// objects in declared order, whatever order the input used.
auto entries = [](std::string_view t) { return outcome(records::manifest_entries_codec(), t); };
// Covers the bounds of the 32-bit member: 4294967296 and -1 are both invalid values, not invalid
// types, because they are still integers.
auto source = [](std::string_view t) { return outcome(records::source_info_codec(), t); };
// The generic value keeps the kind of a number: 1.0 stays "1.0", -0 becomes "-0.0", and an integer
// too large for 64 bits turns into floating point. A repeated member keeps its first place but
// takes the last value.
auto value = [](std::string_view t) { return outcome(any_value(), t); };
// A word is accepted as a string or as a map with that word as its single key and null or {} as
// its content, so {"path":null} decodes to "path". Two keys, none, or other content are refused.
auto addressing = [](std::string_view t) { return value_outcome(records::addressing_codec(), t); };
// Same codec as lease, but a long array is counted as a whole: four elements give "invalid length
// 4, expected fewer elements in array", where the text reader stops at the fourth and reports
// trailing characters.
auto lease_from_value = [](std::string_view t) { return value_outcome(records::lease_codec(), t); };
// Checks that a defaulted list is filled in for a short array on this route too.
auto witness_from_value = [](std::string_view t) {
  return value_outcome(records::witness_payload_codec(), t);
};

// A record with a generic value inside, as the versioned files' envelope has.
struct Holder {
  Value v;
};
const RecordCodec<Holder>& holder_codec() {
  // Built on first use and returned by reference, so later calls share one codec. The holder
  // object itself uses one level of the depth budget: 126 arrays inside it are read, while with
  // 127 the last one is refused at column 132, five bytes of {"v": plus 127 brackets.
  static const RecordCodec<Holder> c("Holder", {required("v", &Holder::v, any_value())});
  return c;
}
auto holder = [](std::string_view t) { return outcome(holder_codec(), t); };

// Required members after a defaulted one.
struct Mixed {
  std::string a;
  // Differs on purpose from the codec's default of 7: a 7 in the output shows that the codec
  // supplied it, not this initialiser.
  std::uint32_t b = 0;
  bool c = false;
};
const RecordCodec<Mixed>& mixed_codec() {
  // The defaulted member sits between two required ones. In object form b may be absent, though a
  // null b is still an error. In array form ["x"] ends at b with c still to come, so it is refused
  // with the number of elements present, 1.
  static const RecordCodec<Mixed> c("Mixed", {
                                                 required("a", &Mixed::a, text()),
                                                 defaulted("b", &Mixed::b, u32(), 7),
                                                 required("c", &Mixed::c, boolean()),
                                             });
  return c;
}
auto mixed = [](std::string_view t) { return outcome(mixed_codec(), t); };
// Same record and input as the text route, to show that the two messages differ just by the
// position at the end.
auto mixed_from_value = [](std::string_view t) { return value_outcome(mixed_codec(), t); };

// Must stand above kCases, which copies it while being initialised; variables in one source file
// are initialised in the order of their definitions.
const std::string kLease = R"(ok {"run_id":"r1","acquired_at":5})";

const Case kCases[] = {
    // Object and array forms, member order, undeclared members.
    {"object", lease, R"({"run_id":"r1","acquired_at":5})", kLease},
    {"reverse order", lease, R"({"acquired_at":5,"run_id":"r1"})", kLease},
    {"array form", lease, R"(["r1",5])", kLease},
    {"white space everywhere", lease, " \t\r\n{ \"run_id\" : \"r1\" ,\n \"acquired_at\" : 5 }\n", kLease},
    {"undeclared member, nested", lease,
     R"({"x":{"a":[[[{"b":null}]]],"c":"\ud800"},"run_id":"r1","acquired_at":5})", kLease},
    {"undeclared member beyond the depth budget", lease,
     R"({"deep":)" + std::string(300, '[') + std::string(300, ']') + R"(,"run_id":"r1","acquired_at":5})",
     kLease},
    {"undeclared member twice", lease, R"({"x":1,"x":2,"run_id":"r1","acquired_at":5})", kLease},
    {"key with an escape", lease, R"({"run\u005fid":"r1","acquired_at":5})", kLease},
    {"escapes decoded", lease, R"({"run_id":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","acquired_at":0})",
     "ok {\"run_id\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\",\"acquired_at\":0}"},
    {"u64 maximum", lease, R"(["r",18446744073709551615])",
     R"(ok {"run_id":"r","acquired_at":18446744073709551615})"},

    // Refusals of the record's shape.
    {"array too short", lease, R"(["r1"])",
     "err invalid length 1, expected struct Lease with 3 elements at line 1 column 6"},
    {"empty array", lease, "[]",
     "err invalid length 0, expected struct Lease with 3 elements at line 1 column 2"},
    {"array too long", lease, R"(["r1",5,"restore",6])", "err trailing characters at line 1 column 19"},
    {"array trailing comma", lease, R"(["r1",5,])", "err trailing comma at line 1 column 9"},
    {"array cut short", lease, R"(["r1",5)", "err EOF while parsing a list at line 1 column 7"},
    {"duplicate member", lease, R"({"run_id":"a","run_id":"b","acquired_at":1})",
     "err duplicate field `run_id` at line 1 column 23"},
    {"duplicate even when equal", lease, R"({"run_id":"a","acquired_at":1,"run_id":"a"})",
     "err duplicate field `run_id` at line 1 column 39"},
    {"missing member", lease, R"({"acquired_at":1})", "err missing field `run_id` at line 1 column 17"},
    {"missing second member", lease, R"({"run_id":"a"})",
     "err missing field `acquired_at` at line 1 column 14"},
    {"key differs in case", lease, R"({"Run_id":"a","acquired_at":1})",
     "err missing field `run_id` at line 1 column 30"},
    {"null record", lease, "null", "err invalid type: null, expected struct Lease at line 1 column 4"},
    {"string record", lease, R"("x")",
     "err invalid type: string \"x\", expected struct Lease at line 1 column 3"},
    {"number record", lease, "12 ",
     "err invalid type: integer `12`, expected struct Lease at line 1 column 3"},
    {"no value", lease, "+", "err expected value at line 1 column 1"},
    {"byte-order mark", lease, "\xEF\xBB\xBF{}", "err expected value at line 1 column 1"},
    {"empty text", lease, "", "err EOF while parsing a value at line 1 column 0"},
    {"white space only", lease, "\n", "err EOF while parsing a value at line 2 column 0"},
    {"second value", lease, R"({"run_id":"a","acquired_at":1} {})",
     "err trailing characters at line 1 column 32"},

    // Member kinds.
    {"u64 negative", lease, R"({"run_id":"a","acquired_at":-1})",
     "err invalid value: integer `-1`, expected u64 at line 1 column 31"},
    {"u64 fraction", lease, R"({"run_id":"a","acquired_at":1.0})",
     "err invalid type: floating point `1.0`, expected u64 at line 1 column 32"},
    {"u64 exponent", lease, R"({"run_id":"a","acquired_at":1e3})",
     "err invalid type: floating point `1000.0`, expected u64 at line 1 column 32"},
    {"u64 minus zero", lease, R"({"run_id":"a","acquired_at":-0})",
     "err invalid type: floating point `-0.0`, expected u64 at line 1 column 31"},
    {"u64 beyond 64 bits", lease, R"({"run_id":"a","acquired_at":18446744073709551616})",
     "err invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 49"},
    {"u64 as string", lease, R"({"run_id":"a","acquired_at":"5"})",
     "err invalid type: string \"5\", expected u64 at line 1 column 32"},
    {"string as null", lease, R"({"run_id":null,"acquired_at":1})",
     "err invalid type: null, expected a string at line 1 column 15"},
    {"string as boolean", lease, R"({"run_id":true,"acquired_at":1})",
     "err invalid type: boolean `true`, expected a string at line 1 column 15"},
    {"string as array", lease, R"({"run_id":[1],"acquired_at":1})",
     "err invalid type: sequence, expected a string at line 1 column 11"},
    {"string as object", lease, R"({"run_id":{},"acquired_at":1})",
     "err invalid type: map, expected a string at line 1 column 11"},
    {"string description escapes", lease, "{\"run_id\":\"x\",\"acquired_at\":\"a\\\"b\\\\c\\n\\u001b\"}",
     "err invalid type: string \"a\\\"b\\\\c\\n\\u{1b}\", expected u64 at line 1 column 46"},
    {"first error wins", lease, R"({"acquired_at":"x","run_id":5})",
     "err invalid type: string \"x\", expected u64 at line 1 column 19"},
    {"error on a later line", lease, "{\n  \"run_id\": 7,\n  \"acquired_at\": 1\n}",
     "err invalid type: integer `7`, expected a string at line 2 column 14"},
    {"error before a line feed", lease, "{\"run_id\": 7\n}",
     "err invalid type: integer `7`, expected a string at line 2 column 0"},
    {"i64 fraction", manifest,
     R"({"format":"f","format_version":"1","notebook_id":"n","created_at":1.5,"created_by":"c"})",
     "err invalid type: floating point `1.5`, expected i64 at line 1 column 70"},
    {"i64 too large", manifest,
     R"({"format":"f","format_version":"1","notebook_id":"n","created_at":9223372036854775808,"created_by":"c"})",
     "err invalid value: integer `9223372036854775808`, expected i64 at line 1 column 86"},
    {"i64 minimum", manifest, R"(["f","1","n",-9223372036854775808,"c"])",
     R"(ok {"format":"f","format_version":"1","notebook_id":"n","created_at":-9223372036854775808,"created_by":"c"})"},
    {"missing last member", manifest,
     R"({"format":"f","format_version":"1","notebook_id":"n","created_at":1})",
     "err missing field `created_by` at line 1 column 68"},
    {"u32 too large", source, R"({"schema_version":4294967296,"app_version":"1"})",
     "err invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
    {"u32 negative", source, R"([-1,"1"])",
     "err invalid value: integer `-1`, expected u32 at line 1 column 4"},

    // Syntax.
    {"missing colon", lease, R"({"run_id" "a"})", "err expected `:` at line 1 column 11"},
    {"missing comma", lease, R"({"run_id":"a" "acquired_at":1})",
     "err expected `,` or `}` at line 1 column 15"},
    {"object trailing comma", lease, R"({"run_id":"a",})", "err trailing comma at line 1 column 15"},
    {"key not a string", lease, R"({run_id:1})", "err key must be a string at line 1 column 2"},
    {"key after comma not a string", lease, R"({"run_id":"a",5:1})",
     "err key must be a string at line 1 column 15"},
    {"object cut short", lease, R"({"run_id":"a")", "err EOF while parsing an object at line 1 column 13"},
    {"string cut short", lease, R"({"run_id":"a)", "err EOF while parsing a string at line 1 column 12"},
    {"misspelt literal", lease, R"({"run_id":nul,"acquired_at":1})",
     "err expected ident at line 1 column 14"},
    {"literal cut short", lease, R"({"run_id":tr)", "err EOF while parsing a value at line 1 column 12"},
    {"leading zero", lease, R"({"run_id":"a","acquired_at":01})", "err invalid number at line 1 column 30"},
    {"plus sign", lease, R"({"run_id":"a","acquired_at":+1})", "err expected value at line 1 column 29"},
    {"bare minus", lease, R"({"run_id":"a","acquired_at":-})", "err invalid number at line 1 column 30"},
    {"fraction without digits", lease, R"({"run_id":"a","acquired_at":1.})",
     "err invalid number at line 1 column 31"},
    {"exponent without digits", lease, R"({"run_id":"a","acquired_at":1e})",
     "err invalid number at line 1 column 31"},
    {"out of range", lease, R"({"run_id":"a","acquired_at":1e400})",
     "err number out of range at line 1 column 33"},
    {"NaN word", value, "NaN", "err expected value at line 1 column 1"},
    {"unknown escape", lease, R"({"run_id":"\x"})", "err invalid escape at line 1 column 13"},
    {"bad hex escape", lease, R"({"run_id":"\u12G4"})", "err invalid escape at line 1 column 17"},
    {"leading surrogate alone", lease, R"({"run_id":"\ud800"})",
     "err unexpected end of hex escape at line 1 column 18"},
    {"leading surrogate, other escape", lease, R"({"run_id":"\ud800\n"})",
     "err unexpected end of hex escape at line 1 column 19"},
    {"trailing surrogate alone", lease, R"({"run_id":"\udc00"})",
     "err lone leading surrogate in hex escape at line 1 column 17"},
    {"two leading surrogates", lease, R"({"run_id":"\ud800\ud800"})",
     "err lone leading surrogate in hex escape at line 1 column 23"},
    {"raw control character", lease, "{\"run_id\":\"a\tb\"}",
     "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
    {"ill-formed UTF-8", lease, "{\"run_id\":\"a\xFF\",\"acquired_at\":1}",
     "err invalid unicode code point at line 1 column 14"},
    {"ill-formed UTF-8 in a key", lease, "{\"\xC0\xAF\":1}",
     "err invalid unicode code point at line 1 column 5"},
    {"ill-formed UTF-8 in a skipped value", lease, "{\"x\":\"\xED\xA0\x80\"}",
     "err invalid unicode code point at line 1 column 10"},

    // Depth: 127 levels are read, the 128th is refused.
    {"127 levels", value, std::string(127, '[') + std::string(127, ']'),
     "ok " + std::string(127, '[') + std::string(127, ']')},
    {"128 levels", value, std::string(128, '[') + std::string(128, ']'),
     "err recursion limit exceeded at line 1 column 128"},
    {"record counts in the budget", holder, R"({"v":)" + std::string(126, '[') + std::string(126, ']') + "}",
     "ok {\"v\":" + std::string(126, '[') + std::string(126, ']') + "}"},
    {"record counts in the budget, one more", holder,
     R"({"v":)" + std::string(127, '[') + std::string(127, ']') + "}",
     "err recursion limit exceeded at line 1 column 132"},

    // Optional and defaulted members.
    {"defaulted member absent", mixed, R"({"c":true,"a":"x"})", R"(ok {"a":"x","b":7,"c":true})"},
    {"array ends at a defaulted member before a required one", mixed, R"(["x"])",
     "err invalid length 1, expected struct Mixed with 3 elements at line 1 column 5"},
    {"value: array ends before a required one", mixed_from_value, R"(["x"])",
     "err invalid length 1, expected struct Mixed with 3 elements"},
    {"defaulted member null", mixed, R"({"a":"x","b":null,"c":true})",
     "err invalid type: null, expected u32 at line 1 column 18"},
    {"payload empty object", witness, "{}", R"(ok {"destinations":[]})"},
    {"payload empty array", witness, "[]", R"(ok {"destinations":[]})"},
    {"entry without backend", witness, R"({"destinations":[{"destination_id":"d"}]})",
     R"(ok {"destinations":[{"destination_id":"d","backend":null}]})"},
    {"entry with null backend", witness, R"({"destinations":[{"destination_id":"d","backend":null}]})",
     R"(ok {"destinations":[{"destination_id":"d","backend":null}]})"},
    {"entry as short array", witness, R"({"destinations":[["d"]]})",
     "err invalid length 1, expected struct StoredEntry with 2 elements at line 1 column 23"},
    {"entry as array with null", witness, R"([[["d",null]]])",
     R"(ok {"destinations":[{"destination_id":"d","backend":null}]})"},
    {"entry backend a number", witness, R"([[["d",5]]])",
     "err invalid type: integer `5`, expected a string at line 1 column 9"},
    {"destinations null", witness, R"({"destinations":null})",
     "err invalid type: null, expected a sequence at line 1 column 21"},

    // Maps and lists.
    {"map key twice", freshness, R"({"expected_row_counts":{"b":1,"a":2,"b":3},"max_updated_at":9})",
     R"(ok {"expected_row_counts":{"a":2,"b":3},"max_updated_at":9})"},
    {"map keys in byte order", freshness,
     R"({"expected_row_counts":{"\u00e9":1,"z":2,"Z":3},"max_updated_at":-1})",
     "ok {\"expected_row_counts\":{\"Z\":3,\"z\":2,\"\xC3\xA9\":1},\"max_updated_at\":-1}"},
    {"map not an object", freshness, R"({"expected_row_counts":[],"max_updated_at":9})",
     "err invalid type: sequence, expected a map at line 1 column 24"},
    {"map value wrong", freshness, R"({"expected_row_counts":{"a":"1"},"max_updated_at":9})",
     "err invalid type: string \"1\", expected i64 at line 1 column 32"},
    {"entries read back in declared order", entries, R"([{"sha256":"h","size":3,"path":"p"},["q",0,"g"]])",
     R"(ok [{"path":"p","size":3,"sha256":"h"},{"path":"q","size":0,"sha256":"g"}])"},
    {"list separator", entries, R"([["q",0,"g"] ["q",0,"g"]])",
     "err expected `,` or `]` at line 1 column 14"},
    {"list trailing comma", entries, R"([["q",0,"g"],])", "err trailing comma at line 1 column 14"},
    {"list leading comma", entries, R"([,["q",0,"g"]])", "err expected value at line 1 column 2"},

    // Generic values.
    {"repeated member keeps the first place", value, R"({"a":1,"b":2,"a":3})", R"(ok {"a":3,"b":2})"},
    {"numbers keep their kind", value, "[0,-1,1.0,-0,1e2,18446744073709551616,-9223372036854775809,1.5e-7]",
     "ok [0,-1,1.0,-0.0,100.0,1.8446744073709552e19,-9.223372036854776e18,1.5e-7]"},
    {"tiny numbers become zero", value, "[1e-400,-1e-400]", "ok [0.0,-0.0]"},
    {"long mantissa", value, "[0.1000000000000000000000000000000000000001]", "ok [0.1]"},

    // Decoding an already parsed value: no position, and a long array says so.
    {"value: long array", lease_from_value, R"(["r",1,"delete",2])",
     "err invalid length 4, expected fewer elements in array"},
    {"value: missing member", lease_from_value, R"({"run_id":"r"})", "err missing field `acquired_at`"},
    {"value: repeated member is no error", lease_from_value, R"({"run_id":"a","run_id":"r","acquired_at":5})",
     R"(ok {"run_id":"r","acquired_at":5})"},
    {"value: wrong record kind", lease_from_value, "true",
     "err invalid type: boolean `true`, expected struct Lease"},
    {"value: defaulted list in array", witness_from_value, "[]", R"(ok {"destinations":[]})"},

    // Word enumerations from a parsed value.
    {"addressing name", addressing, R"("path")", R"(ok "path")"},
    {"addressing map with null", addressing, R"({"path":null})", R"(ok "path")"},
    {"addressing map with empty object", addressing, R"({"virtual-hosted":{}})", R"(ok "virtual-hosted")"},
    {"addressing empty map", addressing, "{}", "err invalid value: map, expected map with a single key"},
    {"addressing two keys", addressing, R"({"path":null,"virtual-hosted":null})",
     "err invalid value: map, expected map with a single key"},
    {"addressing number", addressing, "5", "err invalid type: integer `5`, expected string or map"},
    {"addressing capitals", addressing, R"("PATH")",
     "err unknown variant `PATH`, expected `virtual-hosted` or `path`"},
    {"addressing unit not null", addressing, R"({"path":1})", "err invalid type: integer `1`, expected unit"},
    {"addressing unit a non-empty map", addressing, R"({"path":{"a":1}})",
     "err invalid type: map, expected unit"},
};

TEST(DecodeTable, EveryCase) {
  // EXPECT lets the remaining rows run after a failure. The label and the input are printed
  // because the compared strings alone may not tell which row failed.
  for (const Case& c : kCases) EXPECT_EQ(c.decode(c.text), c.expected) << c.what << "\n  input: " << c.text;
}

// Names are matched exactly, including case, so "Host" is refused although "host" is known.
TEST(DecodeTable, DestinationKindFromName) {
  EXPECT_EQ(records::read_destination_kind("host"), records::DestinationKind::Host);
  EXPECT_EQ(records::read_destination_kind("object-store"), records::DestinationKind::ObjectStore);
  auto bad = records::read_destination_kind("Host");
  // Has to stop the test here, since the next line reads the error of a result that must be a
  // failure.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "unknown variant `Host`, expected `object-store` or `host`");
}

// Unlike the destination kind, an unknown name is no error here: it maps to Skip. Case counts, so
// "Bucket" is skipped too.
TEST(DecodeTable, ObjectStoreFieldNames) {
  EXPECT_EQ(records::object_store_field("bucket"), records::ObjectStoreField::Bucket);
  EXPECT_EQ(records::object_store_field("region"), records::ObjectStoreField::Region);
  EXPECT_EQ(records::object_store_field("host"), records::ObjectStoreField::Host);
  EXPECT_EQ(records::object_store_field("addressing"), records::ObjectStoreField::Addressing);
  EXPECT_EQ(records::object_store_field("Bucket"), records::ObjectStoreField::Skip);
  EXPECT_EQ(records::object_store_field("endpoint"), records::ObjectStoreField::Skip);
}

// The wording depends on how many names are known: one is given alone and three are introduced by
// "one of". The form for two, joined by "or", is covered by the destination kind test above.
TEST(DecodeTable, UnknownVariantLists) {
  // The message lists the names in the order of this array, unsorted.
  const std::string_view three[] = {"notebook", "group", "page"};
  EXPECT_EQ(msg::unknown_variant("folder", three).message,
            "unknown variant `folder`, expected one of `notebook`, `group`, `page`");
  const std::string_view one[] = {"only"};
  EXPECT_EQ(msg::unknown_variant("x", one).message, "unknown variant `x`, expected `only`");
}

// A missing generation gets a fixed label; a present one is returned unchanged.
TEST(DecodeTable, GenerationLabel) {
  EXPECT_EQ(records::generation_label(std::nullopt), "legacy");
  EXPECT_EQ(records::generation_label(std::string("g-7")), "g-7");
}

// An owner's reader hands the reader to a member reader just after the member's colon and
// carries on after the value.
TEST(MemberReaders, ContinueTheEnclosingText) {
  // Adjacent literals join into one object. It mixes the forms on purpose: source is an array,
  // freshness has its members out of written order, entries is empty, and tail is a member no
  // reader here knows.
  const std::string text =
      R"({"snapshot":{"path":"s.db","size":7,"sha256":"ab"},"source":[18,"1.2.0"],)"
      R"("freshness":{"max_updated_at":4,"expected_row_counts":{"n":2}},"entries":[],"tail":true})";
  Reader in(text);
  // The calls follow the order an owner's reader uses: look at the opening brace, enter, loop over
  // the keys, end the object, leave, then check the end of the text.
  ASSERT_EQ(in.peek_non_white(), '{');
  ASSERT_TRUE(in.enter());
  // Both live outside the loop because they are handed to next_key on every turn; the loop itself
  // assigns neither.
  bool first = true;
  std::string key;
  std::vector<std::string> seen;
  for (;;) {
    // The result has two layers: a failed result is a syntax error, while a successful one holding
    // false means there are no more members.
    auto more = in.next_key(first, key);
    ASSERT_TRUE(more) << more.error().to_string();
    if (!*more) break;
    // The colon must be consumed first, because a member reader starts at the value.
    ASSERT_TRUE(in.object_colon());
    // Recorded before the value is read, so the final comparison shows the order in which members
    // were met.
    seen.push_back(key);
    if (key == "snapshot") {
      // Must stop right after its own closing brace. If it read less or more, the next call to
      // next_key would not find the comma it needs.
      auto s = records::read_snapshot_record(in);
      ASSERT_TRUE(s);
      EXPECT_EQ(*s, (records::SnapshotRecord{"s.db", 7, "ab"}));
    } else if (key == "source") {
      auto s = records::read_source_info(in);
      ASSERT_TRUE(s);
      EXPECT_EQ(*s, (records::SourceInfo{18, "1.2.0"}));
    } else if (key == "freshness") {
      auto f = records::read_freshness(in);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->max_updated_at, 4);
      EXPECT_EQ(f->expected_row_counts.at("n"), 2);
    } else if (key == "entries") {
      // An empty list is a successful result with no items, not a failure, and its brackets still
      // have to be consumed.
      auto e = records::read_manifest_entries(in);
      ASSERT_TRUE(e);
      EXPECT_TRUE(e->empty());
    } else {
      // A member that nobody reads must be stepped over all the same, or the next key would be
      // looked for inside its value.
      ASSERT_TRUE(in.skip_value());
    }
  }
  ASSERT_TRUE(in.end_object());
  // Pairs with enter() above, after the object has been closed. The end_of_text check then
  // confirms that nothing was left unread.
  in.leave();
  EXPECT_TRUE(in.end_of_text());
  // Guards against a loop that ends early: without it, a reader that swallowed later members could
  // pass unnoticed.
  EXPECT_EQ(seen, (std::vector<std::string>{"snapshot", "source", "freshness", "entries", "tail"}));
}

// Positions are counted from the start of the enclosing text, not of the member. Here -2 takes
// columns 32 and 33, and the number is reported at the comma after it, column 34.
TEST(MemberReaders, ErrorInsideAMemberCarriesItsPosition) {
  const std::string text = "{\"snapshot\":{\"path\":\"s\",\"size\":-2,\"sha256\":\"h\"}}";
  Reader in(text);
  ASSERT_TRUE(in.peek_non_white());
  ASSERT_TRUE(in.enter());
  bool first = true;
  std::string key;
  // Checks just that the call succeeded. The member itself is known from the fixed text, so the
  // key is not compared.
  ASSERT_TRUE(in.next_key(first, key));
  ASSERT_TRUE(in.object_colon());
  auto s = records::read_snapshot_record(in);
  // The refusal comes from the member reader itself, so the object is left half read and the
  // closing calls of the test above are not made.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "invalid value: integer `-2`, expected u64 at line 1 column 34");
}

}  // namespace
}  // namespace quillstow::json
