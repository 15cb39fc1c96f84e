// The whole argument path as a command task runs it: argument text -> the channel's parse (127
// levels) -> take_argument -> the record's decoder -> argument_error, compared byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec_decoder.hpp"
#include "json/codec.hpp"
#include "protocol/argument.hpp"
#include "protocol/canvas_requests.hpp"
#include "protocol/document_requests.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/notebook_requests.hpp"
#include "protocol/reply.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::command_dto {
namespace {

// A record's codec on one argument, written back by the same codec: "ok <decoded value written
// back>" or the error text.
using ArgumentDecode =
    std::function<std::string(const ArgumentPayload&, std::string_view key, std::string_view command)>;

// Wraps a record's codec as an ArgumentDecode, so that one table can hold records of different
// types behind the same signature. The codec is captured by reference and not copied, so it must
// outlive the returned function; a temporary would also bind to the parameter and leave the
// function with a dangling reference.
template <class T>
ArgumentDecode via_argument(const json::Codec<T>& codec) {
  return [&codec](const ArgumentPayload& args, std::string_view key, std::string_view command) {
    // Key and command are handed on because decode_argument puts both into its error text. The
    // inner lambda runs only the record's own decoding, so its messages carry no prefix yet.
    auto r =
        decode_argument(args, key, command, [&codec](const json::Value& v) { return decode_with(codec, v); });
    // Writing the value back shows what the decoder filled in or normalised: an absent parent_id
    // appears as null, and a number given as 3 comes back as 3.0. The "ok " prefix keeps a decoded
    // value from being mistaken for an error text.
    return r ? "ok " + json::encode(codec, *r) : r.error();
  };
}

// Runs one argument text through parse and decode and returns a single string for every outcome:
// "parse ..." when the text is not accepted as JSON, otherwise whatever the ArgumentDecode
// returns.
std::string through_channel(const ArgumentDecode& decode, std::string_view command,
                            std::string_view args_text, std::string_view key = "req") {
  auto args = json::parse(args_text);  // the channel's budget: 127 levels
  // The prefix marks a failure that came before decoding, so no key or command appears in it. The
  // decoder is not called in this case.
  if (!args) return "parse " + args.error().to_string();
  return decode(ArgumentPayload(std::move(*args)), key, command);
}

// Kept at namespace scope because two tests share it and the case table stores its address.
// new_node_codec() is therefore called during static initialisation and must be able to deliver
// its codec that early.
const ArgumentDecode new_node = via_argument(new_node_codec());

// Builds the expected error for a key and command. For example, err("insert_node", "missing field
// `name`") gives "invalid args `req` for command `insert_node`: missing field `name`". The prefix
// comes from argument_error itself, so rows using this helper check only the message; the rows
// that spell out the whole text are the ones that pin the prefix.
std::string err(std::string_view command, std::string_view message, std::string_view key = "req") {
  // The order differs from this helper's own: key first, then command. All three parameters here
  // are string views, so a swap would compile and show up only as wrong text.
  return argument_error(key, command, message);
}

// One row of the table: an argument text sent to a command's decoder, and the exact string that
// must come back.
struct Case {
  const char* command;
  // Points at a decoder owned elsewhere, which must stay alive until the loop over the rows has
  // finished.
  const ArgumentDecode* decode;
  // Owns its text on purpose: some rows pass c_str() of a temporary concatenation, and a plain
  // pointer would dangle once that temporary was gone.
  std::string args;
  std::string expected;
};

// Each row is independent, so a new one can go anywhere in the table. A row's decoder must be
// declared before the table, because the row stores its address.
TEST(ArgumentPath, SpecificationExamples) {
  // A record with one field, which shows the singular wording "with 1 element" for an empty array,
  // and that ["a1"] fills node_id by position.
  const ArgumentDecode node_ref = via_argument(node_ref_codec());
  // Covers the i64 range and the spelling of numbers. The lowest value, -9223372036854775808, is
  // accepted, while 9223372036854775808 is one too high and is refused as an integer.
  // 18446744073709551616 no longer fits 64 bits, so it is reported as floating point. 12.0, 1e2
  // and -0 are refused as floating point too, although their values are whole.
  const ArgumentDecode create_instance = via_argument(create_instance_request_codec());
  // Sets an optional field against a required one: without z_minor the record decodes and writes
  // null, without settings it fails.
  const ArgumentDecode update_instance = via_argument(update_instance_request_codec());
  // Covers the edges of u32: 4294967295 is accepted, while -1 and 4294967296 are refused as
  // invalid values, not as invalid types, since both are still integers.
  const ArgumentDecode shutdown = via_argument(record_shutdown_request_codec());
  // An empty list is valid, and a lone string is not taken as a list of one. A bad element is
  // reported by its own type error, without its position in the list.
  const ArgumentDecode group = via_argument(group_membership_request_codec());
  const ArgumentDecode node_settings = via_argument(set_node_settings_request_codec());
  // page_opening defaults to false when absent, but an explicit null is an error. In array form
  // the last element may be left out, so seven elements decode; six fail, and the message still
  // says 8 because the defaulted field counts towards the total.
  const ArgumentDecode rich_text = via_argument(create_rich_text_instance_request_codec());
  // The only field has a default, so both {} and [] decode to quick false. The default does not
  // loosen the upper limit: [true,1] is still too long.
  const ArgumentDecode health = via_argument(check_notebook_health_request_codec());
  // An optional field is not the same as a defaulted one. {} gives a null parent_id, but [] fails
  // because the array form needs the element to be there; [null] satisfies it.
  const ArgumentDecode children = via_argument(get_children_request_codec());
  // Used only with {}, so the failure is the missing key and the record's fields never come into
  // play.
  const ArgumentDecode make_template = via_argument(make_template_request_codec());
  // A record nested under plan, given as an object or as an array. With only vacuum present
  // several fields are missing, and the error names recompute_refcounts, the first of them in
  // written order.
  const ArgumentDecode repair = via_argument(repair_notebook_request_codec());
  // An enumeration tagged by kind. Having two variants, its unknown-variant message reads
  // "expected `path` or `registered`", whereas the enumerations with three or more say "expected
  // one of".
  const ArgumentDecode backup = via_argument(backup_request_codec());
  // The inner array ["path","/b"] counts as a single element, so the length reported is that of
  // the outer array: 1 out of 2.
  const ArgumentDecode generation = via_argument(generation_request_codec());
  // Covers a tagged value whose array form carries the tag first. Lengths are counted after the
  // tag: ["datetime",1.5] has length 1 and ["geo",1,2,3] has length 3, each against 2 expected.
  const ArgumentDecode meta = via_argument(set_item_meta_request_codec());

  // The shared result for rows that spell the same node differently: parent_id absent or null, an
  // unknown field or extra argument ignored, array forms, the kind as {"page":null}, and a
  // sibling_id that append does not use.
  const std::string append_node =
      R"(ok {"kind":"page","parent_id":null,"name":"A","position":{"type":"append"}})";
  // Stops right after the colon of x, so a row appends a number and "}}", which closes the record
  // and the argument object. The other fields are valid, leaving x as the only possible cause of
  // an error. Although x comes last here, it is written back in its place before y.
  const std::string i64_at_x =
      R"({"req":{"page_id":"p","kind":"picture","source_hash":"h","y":0,"width":1,"height":1,"z_index":0,"settings":"{}","x":)";
  // Where the payload is not an object, as with [], null, "req" or 7, the expected text is the
  // same as for {}: the key is missing. An array holding an object with req does not count either.
  const Case cases[] = {
      {"insert_node", &new_node,
       R"({"req":{"kind":"page","parent_id":null,"name":"A","position":{"type":"append"}}})", append_node},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":{"type":"append"}}})",
       append_node},
      {"insert_node", &new_node,
       R"({"req":{"kind":"page","name":"A","colour":1,"position":{"type":"append"}}})", append_node},
      {"insert_node", &new_node,
       R"({"req":{"kind":"page","name":"A","position":{"type":"append"}},"req2":5})", append_node},
      {"insert_node", &new_node, R"({"req":["page",null,"A",{"type":"append"}]})", append_node},
      {"insert_node", &new_node, R"({"req":["page",null,"A",["append"]]})", append_node},
      // The argument object itself.
      {"insert_node", &new_node, "{}", err("insert_node", "command insert_node missing required key req")},
      {"insert_node", &new_node, "[]", err("insert_node", "command insert_node missing required key req")},
      {"insert_node", &new_node, R"([{"req":1}])",
       err("insert_node", "command insert_node missing required key req")},
      {"insert_node", &new_node, "null", err("insert_node", "command insert_node missing required key req")},
      {"insert_node", &new_node, R"("req")",
       err("insert_node", "command insert_node missing required key req")},
      {"insert_node", &new_node, "7", err("insert_node", "command insert_node missing required key req")},
      {"make_template", &make_template, "{}",
       "invalid args `req` for command `make_template`: command make_template missing required key req"},
      {"insert_node", &new_node, R"({"req":null})",
       "invalid args `req` for command `insert_node`: invalid type: null, expected struct NewNode"},
      {"insert_node", &new_node, R"({"req":"A"})",
       err("insert_node", "invalid type: string \"A\", expected struct NewNode")},
      // A repeated member: the later value at the earlier place.
      {"insert_node", &new_node,
       R"({"req":{"kind":"page","name":"a","position":{"type":"append"},"name":"b"}})",
       R"(ok {"kind":"page","parent_id":null,"name":"b","position":{"type":"append"}})"},
      {"insert_node", &new_node, R"({"req":null,"req":{"kind":"group","name":"A","position":["prepend"]}})",
       R"(ok {"kind":"group","parent_id":null,"name":"A","position":{"type":"prepend"}})"},
      // Array forms.
      {"insert_node", &new_node, R"({"req":["page",null,"A"]})",
       err("insert_node", "invalid length 3, expected struct NewNode with 4 elements")},
      {"insert_node", &new_node, R"({"req":["page",null,"A",{"type":"append"},5]})",
       err("insert_node", "invalid length 5, expected fewer elements in array")},
      {"insert_node", &new_node, R"({"req":[]})",
       err("insert_node", "invalid length 0, expected struct NewNode with 4 elements")},
      {"get_node", &node_ref, R"({"req":["a1","x"]})",
       err("get_node", "invalid length 2, expected fewer elements in array")},
      {"get_node", &node_ref, R"({"req":[]})",
       err("get_node", "invalid length 0, expected struct NodeRef with 1 element")},
      {"get_node", &node_ref, R"({"req":["a1"]})", R"(ok {"node_id":"a1"})"},
      // Fields.
      {"insert_node", &new_node, R"({"req":{"kind":"page","position":{"type":"append"}}})",
       err("insert_node", "missing field `name`")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A"}})",
       "invalid args `req` for command `insert_node`: missing field `position`"},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":null,"position":{"type":"append"}}})",
       "invalid args `req` for command `insert_node`: invalid type: null, expected a string"},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"","position":{"type":"append"}}})",
       R"(ok {"kind":"page","parent_id":null,"name":"","position":{"type":"append"}})"},
      {"insert_node", &new_node, R"({"req":{"kind":"folder","name":"A","position":{"type":"append"}}})",
       "invalid args `req` for command `insert_node`: unknown variant `folder`, expected one of `notebook`, "
       "`group`, `page`"},
      {"create_instance", &create_instance, (i64_at_x + "12.5}}").c_str(),
       "invalid args `req` for command `create_instance`: invalid type: floating point `12.5`, expected i64"},
      {"create_instance", &create_instance, (i64_at_x + "12.0}}").c_str(),
       err("create_instance", "invalid type: floating point `12.0`, expected i64")},
      {"create_instance", &create_instance, (i64_at_x + "1e2}}").c_str(),
       err("create_instance", "invalid type: floating point `100.0`, expected i64")},
      {"create_instance", &create_instance, (i64_at_x + "-0}}").c_str(),
       err("create_instance", "invalid type: floating point `-0.0`, expected i64")},
      {"create_instance", &create_instance, (i64_at_x + "9223372036854775808}}").c_str(),
       err("create_instance", "invalid value: integer `9223372036854775808`, expected i64")},
      {"create_instance", &create_instance, (i64_at_x + "18446744073709551616}}").c_str(),
       err("create_instance", "invalid type: floating point `1.8446744073709552e19`, expected i64")},
      {"create_instance", &create_instance, (i64_at_x + "-9223372036854775808}}").c_str(),
       R"(ok {"page_id":"p","kind":"picture","source_hash":"h","x":-9223372036854775808,"y":0,"width":1,"height":1,"z_index":0,"settings":"{}"})"},
      {"create_instance", &create_instance,
       R"({"req":{"page_id":"p","kind":"video","source_hash":"h","x":1,"y":2,"width":3,"height":4,"z_index":5,"settings":"{}"}})",
       R"(ok {"page_id":"p","kind":"video","source_hash":"h","x":1,"y":2,"width":3,"height":4,"z_index":5,"settings":"{}"})"},
      {"record_shutdown", &shutdown, R"({"req":{"flush_ok":true,"failed_stores":-1,"timed_out":false}})",
       err("record_shutdown", "invalid value: integer `-1`, expected u32")},
      {"record_shutdown", &shutdown,
       R"({"req":{"flush_ok":true,"failed_stores":4294967296,"timed_out":false}})",
       err("record_shutdown", "invalid value: integer `4294967296`, expected u32")},
      {"record_shutdown", &shutdown, R"({"req":[true,4294967295,false]})",
       R"(ok {"flush_ok":true,"failed_stores":4294967295,"timed_out":false})"},
      {"group_instances", &group, R"({"req":{"group_id":"g","instance_ids":["a",7]}})",
       err("group_instances", "invalid type: integer `7`, expected a string")},
      {"group_instances", &group, R"({"req":{"group_id":"g","instance_ids":[]}})",
       R"(ok {"group_id":"g","instance_ids":[]})"},
      {"group_instances", &group, R"({"req":{"group_id":"g","instance_ids":"a"}})",
       err("group_instances", "invalid type: string \"a\", expected a sequence")},
      {"set_node_settings", &node_settings, R"({"req":{"node_id":"n","settings":null}})",
       R"(ok {"node_id":"n","settings":null})"},
      {"update_instance", &update_instance,
       R"({"req":{"id":"i","x":1,"y":2,"width":3,"height":4,"z_index":5,"settings":"{}"}})",
       R"(ok {"id":"i","x":1,"y":2,"width":3,"height":4,"z_index":5,"z_minor":null,"settings":"{}"})"},
      {"update_instance", &update_instance,
       R"({"req":{"id":"i","x":1,"y":2,"width":3,"height":4,"z_index":5,"z_minor":2,"settings":"{}"}})",
       R"(ok {"id":"i","x":1,"y":2,"width":3,"height":4,"z_index":5,"z_minor":2,"settings":"{}"})"},
      {"update_instance", &update_instance,
       R"({"req":{"id":"i","x":1,"y":2,"width":3,"height":4,"z_index":5}})",
       err("update_instance", "missing field `settings`")},
      {"create_rich_text_instance", &rich_text,
       R"({"req":{"page_id":"p","x":10,"y":20,"width":300,"height":200,"z_index":1,"settings":"{}"}})",
       R"(ok {"page_id":"p","x":10,"y":20,"width":300,"height":200,"z_index":1,"settings":"{}","page_opening":false})"},
      {"create_rich_text_instance", &rich_text,
       R"({"req":{"page_id":"p","x":10,"y":20,"width":300,"height":200,"z_index":1,"settings":"{}","page_opening":null}})",
       err("create_rich_text_instance", "invalid type: null, expected a boolean")},
      {"create_rich_text_instance", &rich_text, R"({"req":["p",10,20,300,200,1,"{}"]})",
       R"(ok {"page_id":"p","x":10,"y":20,"width":300,"height":200,"z_index":1,"settings":"{}","page_opening":false})"},
      {"create_rich_text_instance", &rich_text, R"({"req":["p",10,20,300,200,1]})",
       err("create_rich_text_instance",
           "invalid length 6, expected struct CreateRichTextInstanceRequest with 8 elements")},
      {"check_notebook_health", &health, R"({"req":{}})", R"(ok {"quick":false})"},
      {"check_notebook_health", &health, R"({"req":[]})", R"(ok {"quick":false})"},
      {"check_notebook_health", &health, R"({"req":[true]})", R"(ok {"quick":true})"},
      {"check_notebook_health", &health, R"({"req":[true,1]})",
       err("check_notebook_health", "invalid length 2, expected fewer elements in array")},
      {"check_notebook_health", &health, R"({"req":{"quick":null}})",
       err("check_notebook_health", "invalid type: null, expected a boolean")},
      {"get_children", &children, R"({"req":{"parent_id":null}})", R"(ok {"parent_id":null})"},
      {"get_children", &children, R"({"req":{}})", R"(ok {"parent_id":null})"},
      {"get_children", &children, R"({"req":[]})",
       err("get_children", "invalid length 0, expected struct GetChildrenRequest with 1 element")},
      {"get_children", &children, R"({"req":[null]})", R"(ok {"parent_id":null})"},
      // NodeKind.
      {"insert_node", &new_node, R"({"req":{"kind":{"page":null},"name":"A","position":{"type":"append"}}})",
       append_node},
      {"insert_node", &new_node, R"({"req":{"kind":{"page":1},"name":"A","position":{"type":"append"}}})",
       err("insert_node", "invalid type: integer `1`, expected unit")},
      {"insert_node", &new_node, R"({"req":{"kind":{"page":{}},"name":"A","position":{"type":"append"}}})",
       err("insert_node", "invalid type: map, expected unit")},
      {"insert_node", &new_node, R"({"req":{"kind":{},"name":"A","position":{"type":"append"}}})",
       err("insert_node", "invalid value: map, expected map with a single key")},
      {"insert_node", &new_node,
       R"({"req":{"kind":{"page":null,"group":null},"name":"A","position":{"type":"append"}}})",
       err("insert_node", "invalid value: map, expected map with a single key")},
      {"insert_node", &new_node, R"({"req":{"kind":7,"name":"A","position":{"type":"append"}}})",
       err("insert_node", "invalid type: integer `7`, expected string or map")},
      {"insert_node", &new_node, R"({"req":{"kind":"Page","name":"A","position":{"type":"append"}}})",
       err("insert_node", "unknown variant `Page`, expected one of `notebook`, `group`, `page`")},
      // NodePosition.
      {"insert_node", &new_node,
       R"({"req":{"kind":"page","name":"A","position":{"type":"append","sibling_id":"x"}}})", append_node},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":{"sibling_id":"x"}}})",
       err("insert_node", "missing field `type`")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":{"type":"before"}}})",
       err("insert_node", "missing field `sibling_id`")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":{"type":5}}})",
       err("insert_node", "invalid type: integer `5`, expected variant identifier")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":["after","x7"]}})",
       R"(ok {"kind":"page","parent_id":null,"name":"A","position":{"type":"after","sibling_id":"x7"}})"},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":"append"}})",
       err("insert_node", "invalid type: string \"append\", expected internally tagged enum NodePosition")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":{"type":"last"}}})",
       err("insert_node", "unknown variant `last`, expected one of `append`, `prepend`, `after`, `before`")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":["after"]}})",
       err("insert_node", "invalid length 0, expected struct variant NodePosition::After with 1 element")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":["after","s7","x"]}})",
       err("insert_node", "invalid length 2, expected 1 element in sequence")},
      {"insert_node", &new_node, R"({"req":{"kind":"page","name":"A","position":[]}})",
       err("insert_node", "missing field `type`")},
      // The shared records and the other tagged enumerations.
      {"repair_notebook", &repair, R"({"req":{"plan":{"vacuum":true}}})",
       err("repair_notebook", "missing field `recompute_refcounts`")},
      {"repair_notebook", &repair, R"({"req":{"plan":[false,false,true,false]}})",
       R"(ok {"plan":{"recompute_refcounts":false,"remove_orphan_files":false,"vacuum":true,"rebuild_search_index":false}})"},
      {"repair_notebook", &repair, R"({"req":{"plan":[false,false,true]}})",
       err("repair_notebook", "invalid length 3, expected struct RepairPlanDto with 4 elements")},
      {"back_up_now", &backup, R"({"req":{"destination":{"kind":"registered","entry_id":"e1"}}})",
       R"(ok {"destination":{"kind":"registered","entry_id":"e1"}})"},
      {"back_up_now", &backup, R"({"req":{"destination":{"kind":"path","path":"/srv/backup"}}})",
       R"(ok {"destination":{"kind":"path","path":"/srv/backup"}})"},
      {"back_up_now", &backup, R"({"req":{"destination":{"kind":"registered"}}})",
       err("back_up_now", "missing field `entry_id`")},
      {"back_up_now", &backup, R"({"req":{"destination":{"entry_id":"e1"}}})",
       err("back_up_now", "missing field `kind`")},
      {"back_up_now", &backup, R"({"req":{"destination":{"kind":"s3"}}})",
       err("back_up_now", "unknown variant `s3`, expected `path` or `registered`")},
      {"delete_backup_generation", &generation, R"({"req":[["path","/b"]]})",
       err("delete_backup_generation",
           "invalid length 1, expected struct GenerationRequest with 2 elements")},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":{"type":"number","value":3}}})",
       R"(ok {"source_kind":"node","source_id":"n","key":"k","value":{"type":"number","value":3.0}})"},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":{"type":"number","value":"3"}}})",
       err("set_item_meta", "invalid type: string \"3\", expected f64")},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":{"type":"datetime","epoch_secs":1700000000}}})",
       err("set_item_meta", "missing field `iso8601`")},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":{"type":"geo","lat":1.5,"lon":2}}})",
       R"(ok {"source_kind":"node","source_id":"n","key":"k","value":{"type":"geo","lat":1.5,"lon":2.0}})"},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":{"type":"colour"}}})",
       err("set_item_meta",
           "unknown variant `colour`, expected one of `text`, `number`, `datetime`, `geo`, `bool`")},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":["datetime",1.5]}})",
       err("set_item_meta",
           "invalid length 1, expected struct variant MetaValueDto::Datetime with 2 elements")},
      {"set_item_meta", &meta,
       R"({"req":{"source_kind":"node","source_id":"n","key":"k","value":["geo",1,2,3]}})",
       err("set_item_meta", "invalid length 3, expected 2 elements in sequence")},
  };
  // EXPECT lets the remaining rows run after a mismatch. The command and argument text are printed
  // because many rows share a command and the table has no row names.
  for (const Case& c : cases)
    EXPECT_EQ(through_channel(*c.decode, c.command, c.args), c.expected) << c.command << " " << c.args;
}

// Calls the codec without an argument around it, so the expected errors are bare messages with no
// key or command prefix.
TEST(ArgumentPath, FormFileDestination) {
  const auto outcome = [](std::string_view text) {
    // The parse result is dereferenced unchecked, so each text passed in must be valid JSON.
    auto r = decode_with(form_file_destination_codec(), *json::parse(text));
    return r ? "ok " + json::encode(form_file_destination_codec(), *r) : r.error();
  };
  // The bundle variant has no folder, so the one given is ignored and does not come back in the
  // output.
  EXPECT_EQ(outcome(R"({"kind":"bundle","folder":"/tmp"})"), R"(ok {"kind":"bundle"})");
  EXPECT_EQ(outcome(R"({"kind":"external"})"), "missing field `folder`");
  // In array form the tag comes first and the variant's fields follow, so "/srv" lands in folder.
  EXPECT_EQ(outcome(R"(["external","/srv"])"), R"(ok {"kind":"external","folder":"/srv"})");
  EXPECT_EQ(outcome(R"({"kind":"cloud"})"), "unknown variant `cloud`, expected `bundle` or `external`");
  // A value that is neither an object nor an array cannot carry a tag, so the message names the
  // enumeration instead of a missing field.
  EXPECT_EQ(outcome("5"), "invalid type: integer `5`, expected internally tagged enum FormFileDestination");
}

TEST(ArgumentPath, BytesPayloadAndPlainArguments) {
  // The expected texts depend on the kind of payload, not on these bytes: a raw payload has no
  // members to look a key up in.
  const ArgumentPayload bytes = BytesPayload{{1, 2, 3}};
  // decode_argument wraps the complaint in the "invalid args" prefix, so the command is named
  // twice.
  EXPECT_EQ(decode_argument(bytes, "req", "insert_node", test::decoded_by<new_node_codec>).error(),
            "invalid args `req` for command `insert_node`: command insert_node expected a value for key req "
            "but the "
            "IPC call used a bytes payload");
  // take_optional_argument returns the bare message without that prefix. Being optional does not
  // help here: a bytes payload is an error, not an absent value.
  EXPECT_EQ(take_optional_argument(bytes, "destinationPath", "backup_staleness").error(),
            "command backup_staleness expected a value for key destinationPath but the IPC call used a bytes "
            "payload");

  // A command whose argument is a plain string under its own key, decoded by decode_text instead
  // of a record codec. The error prefix names root accordingly.
  const auto root = [](std::string_view args) {
    auto r =
        decode_argument(ArgumentPayload(*json::parse(args)), "root", "list_notebooks_in_root", decode_text);
    return r ? "ok " + *r : r.error();
  };
  EXPECT_EQ(root(R"({"root":5})"),
            "invalid args `root` for command `list_notebooks_in_root`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(root(R"({"root":"/home/a"})"), "ok /home/a");
  // Another member does not stand in for the key, so this counts as missing and not as a wrong
  // type.
  EXPECT_EQ(root(R"({"name":"x"})"),
            "invalid args `root` for command `list_notebooks_in_root`: command list_notebooks_in_root "
            "missing required key root");

  // An optional plain argument: absent and null are none alike; a present value decodes.
  const auto path = [](std::string_view args) {
    // The result has two layers: the outer one tells failure from success, the inner one tells an
    // absent value from a present one.
    auto r = decode_optional_argument(ArgumentPayload(*json::parse(args)), "destinationPath",
                                      "backup_staleness", decode_text);
    // The outer layer has to be checked first, because the next line looks inside the result.
    if (!r) return r.error();
    return *r ? "some " + **r : std::string("none");
  };
  EXPECT_EQ(path("{}"), "none");
  EXPECT_EQ(path(R"({"destinationPath":null})"), "none");
  // An array has no destinationPath, so the optional form reads it as none, where a required
  // argument would report a missing key.
  EXPECT_EQ(path("[1]"), "none");
  EXPECT_EQ(path(R"({"destinationPath":"/b"})"), "some /b");
  // Only absence and null mean none. A present value of the wrong type is still an error, with the
  // usual prefix.
  EXPECT_EQ(path(R"({"destinationPath":false})"),
            "invalid args `destinationPath` for command `backup_staleness`: invalid type: boolean `false`, "
            "expected a string");
}

// Checks both sides of the depth limit: 127 levels get through to the decoder, 128 are stopped by
// the parser.
TEST(ArgumentPath, TheChannelReadsAtMost127Levels) {
  // The argument object is the first level; `req` holds an array nested to the given level.
  const auto nested = [](int levels) {
    std::string s = "{\"req\":";
    // Starts at 1 because the object already counts as a level: nested(127) adds 126 arrays. The
    // next loop must close exactly as many, or the text would fail for a reason other than depth.
    for (int i = 1; i < levels; ++i) s += "[";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
  };
  // The text parses, so the error comes from the decoder. The outer array is taken as the record's
  // array form, and its first element, the kind, is itself an array.
  EXPECT_EQ(through_channel(new_node, "insert_node", nested(127)),
            err("insert_node", "invalid type: sequence, expected string or map"));
  // The column follows from the text: {"req": takes 7 characters, and the 127th bracket, which
  // opens level 128, stands at 7 + 127 = 134. A change to the prefix in nested moves this number.
  EXPECT_EQ(through_channel(new_node, "insert_node", nested(128)),
            "parse recursion limit exceeded at line 1 column 134");
}

}  // namespace
}  // namespace quillstow::command_dto
