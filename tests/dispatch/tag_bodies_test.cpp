// The tag and metadata command bodies on a real notebook: replies, audit events (stream,
// operation, fields in order), and what they leave in `item_tags`, `item_meta` and the search
// index as the sqlite3 shell reads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dispatch/tag_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow::tag_dispatch {
namespace {

using test::item_id;
using test::Lines;
using test::text_of;

using test::kTagDone;
using test::kTagFailed;
// The one reply that every call in `changing_calls` must give on a notebook opened read-only.
const std::string kReadOnly = "notebook bundle is open in read-only mode (forward-compat drift)";

MetaValueDto text_value(std::string v) { return {MetaValueDto::Text{std::move(v)}}; }
MetaValueDto number_value(double v) { return {MetaValueDto::Number{v}}; }
// The seconds and the text name the same moment. Both are stored, the text in `value_text` and the
// seconds in `value_num`, as the metadata test reads them back.
MetaValueDto datetime_value() { return {MetaValueDto::Datetime{1700000000, "2023-11-14T22:13:20Z"}}; }
// The first number ends up in `value_num`; `value_num2` is filled for this type alone among those
// tested.
MetaValueDto geo_value() { return {MetaValueDto::Geo{52.5, 13.4}}; }

class TagBodies : public test::TagNotebook {
 protected:
  // Only an id: the page exists once a test has opened a notebook and called `node` with it.
  const std::string P = item_id('a', 1);
};

// Every changing body, called with ids that would work, replying its error text or "ok".
std::vector<std::pair<std::string, std::function<std::string()>>> changing_calls(NotebookHandle& h,
                                                                                 const std::string& tag,
                                                                                 const std::string& other,
                                                                                 const std::string& page) {
  // The ids are captured by value because callers pass temporaries that are gone before the calls
  // run; the handle is captured by reference and must outlive the list. The list suits notebooks
  // that refuse every call. On a writable one the entries would affect each other, since
  // `delete_tag` removes the tag that `create_tag_alias` names next.
  return {
      {"apply_tag",
       [&h, tag, page] {
         return text_of(apply_tag(h, {tag, "node", page}));
       }},
      {"remove_tag",
       [&h, tag, page] {
         return text_of(remove_tag(h, {tag, "node", page}));
       }},
      {"create_or_get_tag", [&h] { return text_of(create_or_get_tag(h, {"Gamma"})); }},
      {"rename_tag",
       [&h, tag] {
         return text_of(rename_tag(h, {tag, "Renamed"}));
       }},
      {"merge_tags",
       [&h, tag, other] {
         return text_of(merge_tags(h, {other, tag}));
       }},
      {"delete_tag", [&h, tag] { return text_of(delete_tag(h, {tag})); }},
      {"create_tag_alias",
       [&h, tag] {
         return text_of(create_tag_alias(h, {"Other name", tag}));
       }},
      {"delete_tag_alias", [&h] { return text_of(delete_tag_alias(h, {"Nickname"})); }},
      {"set_item_meta",
       [&h, page] {
         return text_of(set_item_meta(h, {"node", page, "place", text_value("x")}));
       }},
      {"remove_item_meta",
       [&h, page] {
         return text_of(remove_item_meta(h, {"node", page, "place"}));
       }},
  };
}

std::vector<std::pair<std::string, std::function<std::string()>>> read_calls(NotebookHandle& h,
                                                                             const std::string& tag,
                                                                             const std::string& page) {
  // Ids are captured by value here for the same reason as in `changing_calls`. `text_of` reduces a
  // successful read to "ok", so tests that care about the content call the body directly.
  return {
      {"list_all_tags", [&h] { return text_of(list_all_tags(h)); }},
      {"list_tags_for_item",
       [&h, page] {
         return text_of(list_tags_for_item(h, {"node", page}));
       }},
      {"list_tag_aliases", [&h, tag] { return text_of(list_tag_aliases(h, {tag})); }},
      {"get_item_meta",
       [&h, page] {
         return text_of(get_item_meta(h, {"node", page}));
       }},
  };
}

TEST_F(TagBodies, WithNoNotebookEveryBodyAnswersAndRecordsNothingExceptTheKindRefusal) {
  // The made-up ids do no harm: the missing notebook is reported before any id is looked up. The
  // calls use the valid kind "node", so the kind check lets them through.
  for (auto& [name, call] : changing_calls(*handle, "t", "u", "p"))
    EXPECT_EQ(call(), "no active notebook") << name;
  for (auto& [name, call] : read_calls(*handle, "t", "p")) EXPECT_EQ(call(), "no active notebook") << name;
  EXPECT_EQ(tag_events(), Lines{});

  // The kind is refused before the notebook is looked at.
  EXPECT_EQ(text_of(apply_tag(*handle, {"t", "Node", "p"})), "unknown taggable source_kind: Node");
  // This early refusal records the kind alone, without the tag id or the item id.
  EXPECT_EQ(tag_events(), (Lines{kTagFailed + "tag_applied source_kind=Node reason=unknown_source_kind"}));
}

TEST_F(TagBodies, FailureTable) {
  open_tags();
  node(P, "page", root, "P");
  // Gives the "canvas item" case an id that exists, but under another kind.
  instance(item_id('b', 1), P, "picture");
  const std::string alpha = tag("Alpha");
  const std::string beta = tag("Beta");
  const std::string missing = item_id('f', 9);
  // Creating the two tags records events of its own, which must not count against the first case.
  captured.clear();

  // Reply and events are both compared in full, so a changed word or field order fails the case.
  // The lambdas refer to the test's locals and run before it returns.
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string reply;
    Lines events;
  } cases[] = {
      {"capitalised kind",
       [&] {
         return text_of(apply_tag(*handle, {alpha, "Node", P}));
       },
       "unknown taggable source_kind: Node",
       {kTagFailed + "tag_applied source_kind=Node reason=unknown_source_kind"}},
      {"kind with a blank",
       [&] {
         // The kind is not trimmed. The reply shows it as given, while the event puts quotes round
         // a value that contains a blank.
         return text_of(apply_tag(*handle, {alpha, "node ", P}));
       },
       "unknown taggable source_kind: node ",
       {kTagFailed + "tag_applied source_kind=\"node \" reason=unknown_source_kind"}},
      {"meta kind",
       [&] {
         return text_of(set_item_meta(*handle, {"page", P, "Mood", text_value("x")}));
       },
       "unknown taggable source_kind: page",
       {kTagFailed + "meta_set source_kind=page reason=unknown_source_kind"}},
      {"canvas item",
       [&] {
         // The id belongs to an instance, and the lookup goes by kind and id together, so asking
         // for it as a canvas finds nothing.
         return text_of(apply_tag(*handle, {alpha, "canvas", item_id('b', 1)}));
       },
       "target item not found",
       {kTagFailed + "tag_applied tag_id=" + alpha + " source_kind=canvas source_id=" + item_id('b', 1) +
        " reason=target_not_found"}},
      {"id naming nothing",
       [&] {
         return text_of(apply_tag(*handle, {alpha, "instance", missing}));
       },
       "target item not found",
       {kTagFailed + "tag_applied tag_id=" + alpha + " source_kind=instance source_id=" + missing +
        " reason=target_not_found"}},
      {"padded id",
       [&] {
         // Ids are matched exactly, unlike names and metadata keys, which lose their outer blanks.
         return text_of(apply_tag(*handle, {alpha, "node", P + " "}));
       },
       "target item not found",
       {kTagFailed + "tag_applied tag_id=" + alpha + " source_kind=node source_id=\"" + P +
        " \" reason=target_not_found"}},
      {"meta on nothing",
       [&] {
         // "Mood" is not a reserved key, so the event says `<custom>` and keeps the user's word
         // out of the log.
         return text_of(set_item_meta(*handle, {"node", missing, "Mood", text_value("x")}));
       },
       "target item not found",
       {kTagFailed + "meta_set source_kind=node source_id=" + missing +
        " key=<custom> reason=target_not_found"}},
      {"unknown tag",
       [&] {
         // The page exists, so the tag is the only thing that can be missing here.
         return text_of(apply_tag(*handle, {missing, "node", P}));
       },
       "tag not found: " + missing,
       {kTagFailed + "tag_applied tag_id=" + missing + " source_kind=node source_id=" + P +
        " reason=tag_not_found"}},
      {"remove with the store's kind check",
       [&] {
         // Unlike `apply_tag`, a removal with a bad kind still records the tag id and the item id.
         return text_of(remove_tag(*handle, {alpha, "Node", P}));
       },
       "unknown taggable source_kind: Node",
       {kTagFailed + "tag_removed tag_id=" + alpha + " source_kind=Node source_id=" + P +
        " reason=unknown_source_kind"}},
      {"self-merge",
       [&] {
         return text_of(merge_tags(*handle, {alpha, alpha}));
       },
       "cannot merge a tag into itself",
       {kTagFailed + "tag_merged winner_id=" + alpha + " loser_id=" + alpha + " reason=self_merge"}},
      {"name collision",
       [&] {
         // " ALPHA" is trimmed and folded to "alpha", which the first tag already holds. The reply
         // names the folded form; the event leaves it out.
         return text_of(rename_tag(*handle, {beta, " ALPHA"}));
       },
       "folded-name collision: alpha",
       {kTagFailed + "tag_renamed tag_id=" + beta + " reason=folded_collision"}},
      {"alias collision",
       [&] {
         // Folding drops the accent, so "bêta" becomes "beta" and meets the name of the other tag.
         // Aliases and tag names therefore share one set of folded names.
         return text_of(create_tag_alias(*handle, {"bêta", alpha}));
       },
       "folded-name collision: beta",
       {kTagFailed + "tag_alias_created tag_id=" + alpha + " reason=folded_collision"}},
      {"blank name",
       [&] { return text_of(create_or_get_tag(*handle, {"  "})); },
       "invalid tag/metadata input: name is blank",
       {kTagFailed + "tag_created reason=validation"}},
      {"delete of an unknown tag",
       [&] { return text_of(delete_tag(*handle, {missing})); },
       "tag not found: " + missing,
       {kTagFailed + "tag_deleted tag_id=" + missing + " reason=tag_not_found"}},
      {"wrong value type",
       [&] {
         // The key is folded to `capture_time` before its type is checked, and both the reply and
         // the event show the folded form. A reserved key accepts one type only.
         return text_of(set_item_meta(*handle, {"node", P, "Capture_Time ", text_value("x")}));
       },
       "metadata key 'capture_time' expects datetime, got text",
       {kTagFailed + "meta_set source_kind=node source_id=" + P +
        " key=capture_time reason=wrong_value_type"}},
      {"blank text value",
       [&] {
         return text_of(set_item_meta(*handle, {"node", P, "Mood", text_value(" ")}));
       },
       "invalid tag/metadata input: metadata text value is blank",
       {kTagFailed + "meta_set source_kind=node source_id=" + P + " key=<custom> reason=validation"}},
      {"remove meta of a bad kind",
       [&] {
         // The event still carries the key, folded from "Geo" to the reserved "geo", although the
         // kind was refused.
         return text_of(remove_item_meta(*handle, {"nodes", P, "Geo"}));
       },
       "unknown taggable source_kind: nodes",
       {kTagFailed + "meta_removed source_kind=nodes source_id=" + P +
        " key=geo reason=unknown_source_kind"}},
      {"read of a bad kind",
       [&] {
         // Reads record no event, not even when they refuse.
         return text_of(list_tags_for_item(*handle, {"Node", P}));
       },
       "unknown taggable source_kind: Node",
       {}},
  };
  for (const Case& c : cases) {
    // Clearing for each case ties the events to that call alone.
    captured.clear();
    EXPECT_EQ(c.call(), c.reply) << c.name;
    EXPECT_EQ(tag_events(), c.events) << c.name;
  }
  // No case succeeds, so both tables must still be empty: a refusal may not leave a partial write
  // behind.
  EXPECT_EQ(cli("SELECT count(*) FROM item_tags; SELECT count(*) FROM item_meta;"), "0\n0\n");
}

TEST_F(TagBodies, ReadOnlyNotebookRefusesEveryChangeSilentlyAndAnswersTheReads) {
  open_tags("Newer.quillstow");
  node(P, "page", root, "P");
  const std::string alpha = tag("Alpha");
  const std::string beta = tag("Beta");
  apply(alpha, "node", P);
  set_text("node", P, "Place", "Berlin");
  // Together with the tag and the "Place" value above, this gives the removing calls something
  // real to remove, so an unchanged notebook proves that they were refused.
  ASSERT_TRUE(create_tag_alias(*handle, {"Nickname", alpha}));
  // The version is raised while the notebook is closed, because the next open is what decides on
  // read-only mode.
  ASSERT_TRUE(shutdown());
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  // Taken after the reopen, so anything the open itself changes is not blamed on the refused
  // calls.
  const std::string before =
      cli("SELECT * FROM item_tags; SELECT * FROM item_meta; SELECT * FROM tags;"
          "SELECT * FROM tag_aliases; SELECT * FROM search_index WHERE source_kind IN ('tag', 'meta');");
  captured.clear();

  for (auto& [name, call] : changing_calls(*handle, alpha, beta, P)) EXPECT_EQ(call(), kReadOnly) << name;
  for (auto& [name, call] : read_calls(*handle, alpha, P)) EXPECT_EQ(call(), "ok") << name;
  EXPECT_EQ(tag_events(), Lines{});
  EXPECT_EQ(
      cli("SELECT * FROM item_tags; SELECT * FROM item_meta; SELECT * FROM tags;"
          "SELECT * FROM tag_aliases; SELECT * FROM search_index WHERE source_kind IN ('tag', 'meta');"),
      before);

  // "ok" alone would also fit an empty answer, so the content is checked too: Alpha comes before
  // Beta and counts its one application.
  auto all = list_all_tags(*handle);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].tag.name, "Alpha");
  EXPECT_EQ((*all)[0].application_count, 1);
  auto aliases = list_tag_aliases(*handle, {alpha});
  ASSERT_TRUE(aliases);
  // An alias is listed with the name as typed and with its folded form.
  EXPECT_EQ(*aliases, (std::vector<tags::AliasDto>{{"Nickname", "nickname"}}));
  auto meta = get_item_meta(*handle, {"node", P});
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->size(), 1u);
  EXPECT_EQ((*meta)[0].value_text, "Berlin");
}

TEST_F(TagBodies, TheTagRowFollowsEveryApplicationAndRemoval) {
  open_tags();
  node(P, "page", root, "P");
  const std::string zeta = tag("Zeta");
  const std::string epee = tag("Épée");
  const std::string apple = tag("apple");
  captured.clear();
  // An item has a single tag row, whose source id is its kind, a colon and its id; the text joins
  // the names of all its tags.
  const std::string tag_row =
      "SELECT scope || '|' || field || '|' || text FROM search_index "
      "WHERE source_kind = 'tag' AND source_id = 'node:" +
      P + "';";
  const std::string applied =
      "SELECT count(*) FROM item_tags WHERE source_kind = 'node' AND source_id = '" + P + "';";

  EXPECT_EQ(apply_tag(*handle, {zeta, "node", P}), true);
  // The scope of a page's row is the node's parent, here the root.
  EXPECT_EQ(cli(tag_row), root + "|tag|Zeta\n");
  EXPECT_EQ(apply_tag(*handle, {epee, "node", P}), true);
  EXPECT_EQ(apply_tag(*handle, {apple, "node", P}), true);
  // The names are sorted without regard to case or accents, not in the order of application. Plain
  // byte order would give "Zeta apple Épée".
  EXPECT_EQ(cli(tag_row), root + "|tag|apple Épée Zeta\n");
  EXPECT_EQ(cli(applied), "3\n");

  // The second application is no new row, yet the index row is written again.
  cli("DELETE FROM search_index WHERE source_kind = 'tag';");
  // The answer is false because the item already had the tag. The row deleted just above must come
  // back all the same, so the index write may not depend on that answer.
  EXPECT_EQ(apply_tag(*handle, {zeta, "node", P}), false);
  EXPECT_EQ(cli(tag_row), root + "|tag|apple Épée Zeta\n");
  EXPECT_EQ(cli(applied), "3\n");

  EXPECT_EQ(remove_tag(*handle, {epee, "node", P}), true);
  EXPECT_EQ(cli(tag_row), root + "|tag|apple Zeta\n");
  // Removing a tag that is not there is no error; it answers false and is still recorded.
  EXPECT_EQ(remove_tag(*handle, {epee, "node", P}), false);
  EXPECT_EQ(remove_tag(*handle, {zeta, "node", P}), true);
  EXPECT_EQ(remove_tag(*handle, {apple, "node", P}), true);
  // When the last tag goes, the row goes with it rather than staying with an empty text.
  EXPECT_EQ(cli(tag_row), "");
  EXPECT_EQ(cli(applied), "0\n");

  const std::string item = " source_kind=node source_id=" + P;
  // Each of the eight calls has its line, in order. The two that changed nothing differ only in
  // `newly_applied=false` and `removed=false`. The direct DELETE through the shell records
  // nothing.
  EXPECT_EQ(tag_events(), (Lines{
                              kTagDone + "tag_applied tag_id=" + zeta + item + " newly_applied=true",
                              kTagDone + "tag_applied tag_id=" + epee + item + " newly_applied=true",
                              kTagDone + "tag_applied tag_id=" + apple + item + " newly_applied=true",
                              kTagDone + "tag_applied tag_id=" + zeta + item + " newly_applied=false",
                              kTagDone + "tag_removed tag_id=" + epee + item + " removed=true",
                              kTagDone + "tag_removed tag_id=" + epee + item + " removed=false",
                              kTagDone + "tag_removed tag_id=" + zeta + item + " removed=true",
                              kTagDone + "tag_removed tag_id=" + apple + item + " removed=true",
                          }));
}

TEST_F(TagBodies, ItemsOfEveryKindAreFoundAndScopedByTheirPage) {
  open_tags();
  node(P, "page", root, "P");
  instance(item_id('b', 9), P, "picture");
  // Must create the dataset and the row whose ids the cases below name.
  table(1, P, 1);
  const std::string t = tag("T");
  // A page is scoped by its parent, while an instance, a dataset and a dataset row on it are all
  // scoped by the page itself. The row does not take its dataset as scope.
  struct Case {
    std::string kind, id, scope;
  } cases[] = {
      {"node", P, root},
      {"instance", item_id('b', 9), P},
      {"dataset", item_id('c', 1), P},
      {"dataset_row", item_id('d', 100), P},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(apply_tag(*handle, {t, c.kind, c.id})), "ok") << c.kind;
    EXPECT_EQ(
        cli("SELECT scope || '|' || text FROM search_index WHERE source_kind = 'tag' AND source_id = '" +
            c.kind + ":" + c.id + "';"),
        c.scope + "|T\n")
        << c.kind;
  }
}

TEST_F(TagBodies, MetadataRowsExistOnlyForTextValuesThatAreNotBlank) {
  open_tags();
  node(P, "page", root, "P");
  captured.clear();
  // Metadata has one row per key, not one per item: the source id is that of the item followed by
  // `#` and the folded key.
  const std::string meta_rows =
      "SELECT source_id || '|' || scope || '|' || text FROM search_index "
      "WHERE source_kind = 'meta' ORDER BY source_id;";
  // In SQL, joining text with NULL gives NULL, so `coalesce` puts a dash where a value is missing;
  // otherwise the whole line would be lost.
  const std::string stored =
      "SELECT key || '|' || coalesce(value_text, '-') || '|' || coalesce(value_num, '-') || "
      "'|' || source FROM item_meta ORDER BY key;";
  const std::string key = "node:" + P;

  // The key becomes "place" and the value loses its outer blanks, but the two blanks inside the
  // value stay as typed.
  EXPECT_EQ(text_of(set_item_meta(*handle, {"node", P, "  Place ", text_value(" Zürich  Nord ")})), "ok");
  EXPECT_EQ(cli(meta_rows), key + "#place|" + root + "|Zürich  Nord\n");
  // A datetime fills `value_text` as well, yet gets no search row. Whether a value is indexed
  // therefore depends on its type, not on that column being filled.
  EXPECT_EQ(text_of(set_item_meta(*handle, {"node", P, "Capture_Time ", datetime_value()})), "ok");
  EXPECT_EQ(text_of(set_item_meta(*handle, {"node", P, "GEO", geo_value()})), "ok");
  // A key of the user's own takes a number; only a text value has a search row.
  EXPECT_EQ(text_of(set_item_meta(*handle, {"node", P, "Rating", number_value(3)})), "ok");
  EXPECT_EQ(cli(meta_rows), key + "#place|" + root + "|Zürich  Nord\n");
  EXPECT_EQ(cli(stored),
            "capture_time|2023-11-14T22:13:20Z|1700000000.0|user\ngeo|-|52.5|user\n"
            "place|Zürich  Nord|-|user\nrating|-|3.0|user\n");
  // "place" is reserved for text, so the number is refused, whereas the user's own key "Rating"
  // took the same number.
  EXPECT_EQ(text_of(set_item_meta(*handle, {"node", P, "Place", number_value(3)})),
            "metadata key 'place' expects text, got number");
  // The answer is the number of rows removed.
  EXPECT_EQ(remove_item_meta(*handle, {"node", P, "rating"}), 1u);

  // A second key has a row of its own; a blank text is refused and changes nothing.
  EXPECT_EQ(text_of(set_item_meta(*handle, {"node", P, "Mood", text_value("calm")})), "ok");
  EXPECT_EQ(cli(meta_rows), key + "#mood|" + root + "|calm\n" + key + "#place|" + root + "|Zürich  Nord\n");
  // The key is folded on removal too, so any spelling reaches the row stored as "mood". The row of
  // the other key stays.
  EXPECT_EQ(remove_item_meta(*handle, {"node", P, "MOOD"}), 1u);
  EXPECT_EQ(cli(meta_rows), key + "#place|" + root + "|Zürich  Nord\n");
  // The refusal must leave the old value and its search row in place, not clear them first.
  EXPECT_NE(text_of(set_item_meta(*handle, {"node", P, "place", text_value("   ")})), "ok");
  EXPECT_EQ(cli(meta_rows), key + "#place|" + root + "|Zürich  Nord\n");

  EXPECT_EQ(remove_item_meta(*handle, {"node", P, " PLACE"}), 1u);
  // A key that is already gone gives 0 rather than an error, and is recorded with `removed=0`.
  EXPECT_EQ(remove_item_meta(*handle, {"node", P, "place"}), 0u);
  EXPECT_EQ(cli(meta_rows), "");
  EXPECT_EQ(cli("SELECT count(*) FROM item_meta WHERE key = 'place';"), "0\n");

  const std::string item = " source_kind=node source_id=" + P;
  // "Rating" and "Mood" both appear as `<custom>`, so their lines can be told apart only by order:
  // the first set and removal are for Rating, the second pair for Mood. The two refusals name
  // "place" because it is reserved.
  EXPECT_EQ(tag_events(), (Lines{
                              kTagDone + "meta_set" + item + " key=place",
                              kTagDone + "meta_set" + item + " key=capture_time",
                              kTagDone + "meta_set" + item + " key=geo",
                              kTagDone + "meta_set" + item + " key=<custom>",
                              kTagFailed + "meta_set" + item + " key=place reason=wrong_value_type",
                              kTagDone + "meta_removed" + item + " key=<custom> removed=1",
                              kTagDone + "meta_set" + item + " key=<custom>",
                              kTagDone + "meta_removed" + item + " key=<custom> removed=1",
                              kTagFailed + "meta_set" + item + " key=place reason=validation",
                              kTagDone + "meta_removed" + item + " key=place removed=1",
                              kTagDone + "meta_removed" + item + " key=place removed=0",
                          }));

  auto rows = get_item_meta(*handle, {"node", P});
  ASSERT_TRUE(rows);
  // Of all the keys set above, only `capture_time` and `geo` were never removed.
  ASSERT_EQ(rows->size(), 2u);
  for (const MetaRow& r : *rows) EXPECT_EQ(r.value_num2.has_value(), r.key == "geo") << r.key;
}

TEST_F(TagBodies, AuditedKeyNamesOnlyTheReservedKeys) {
  // A reserved key is recognised after trimming, case folding and dropping accents, and the
  // trimming includes the wide blank U+3000. The match is on the whole key: "cameras" is not
  // "camera", and a blank does not stand in for the underscore. Anything else, the empty key
  // included, is recorded as `<custom>`.
  struct Case {
    std::string key, audited;
  } cases[] = {
      {"capture_time", "capture_time"},
      {"Capture_Time ", "capture_time"},
      {"\u3000GEO\t", "geo"},
      {"Pláce", "place"},
      {"CAMERA", "camera"},
      {"cameras", "<custom>"},
      {"capture time", "<custom>"},
      {"", "<custom>"},
      {"Mood", "<custom>"},
  };
  for (const Case& c : cases) EXPECT_EQ(audit_meta_key(c.key), c.audited) << c.key;
}

TEST_F(TagBodies, TagWideChangesAndAliasesRecordTheirEvents) {
  open_tags();
  node(P, "page", root, "P");
  const std::string q = item_id('a', 2);
  node(q, "page", root, "Q");
  const std::string a = tag("Alpha");
  const std::string b = tag("Beta");
  apply(a, "node", P);
  apply(a, "node", q);
  // Drops the events of the set-up, so the first `tag_created` line below comes from the lookup of
  // " ALPHA".
  captured.clear();

  // An existing name and an alias both give the existing tag back.
  auto same = create_or_get_tag(*handle, {" ALPHA"});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, a);
  ASSERT_TRUE(create_tag_alias(*handle, {"First", a}));
  // Works only while the alias exists, so this lookup has to come before the alias is deleted.
  auto by_alias = create_or_get_tag(*handle, {"first"});
  ASSERT_TRUE(by_alias);
  EXPECT_EQ(by_alias->id, a);
  EXPECT_EQ(delete_tag_alias(*handle, {"FIRST "}), true);
  // The alias is already gone, so the answer is false; the call is recorded nevertheless.
  EXPECT_EQ(delete_tag_alias(*handle, {"first"}), false);

  auto renamed = rename_tag(*handle, {a, "Äpfel"});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Äpfel");
  // The tag's name is copied into the row of each item that carries it, so a rename has to rewrite
  // both rows. The event counts these items as `carriers=2`.
  EXPECT_EQ(
      cli("SELECT source_id || '|' || text FROM search_index WHERE source_kind = 'tag' ORDER BY source_id;"),
      "node:" + P + "|Äpfel\nnode:" + q + "|Äpfel\n");

  // `create_or_get_tag` records `tag_created` even when it hands back an existing tag, which is
  // why that line appears twice with the same id.
  EXPECT_EQ(tag_events(), (Lines{
                              kTagDone + "tag_created tag_id=" + a,
                              kTagDone + "tag_alias_created tag_id=" + a,
                              kTagDone + "tag_created tag_id=" + a,
                              kTagDone + "tag_alias_deleted removed=true",
                              kTagDone + "tag_alias_deleted removed=false",
                              kTagDone + "tag_renamed tag_id=" + a + " carriers=2 reindex_failed=0",
                          }));
  // No event names an alias, a tag name or a value.
  for (const std::string& line : tag_events()) {
    EXPECT_EQ(line.find("First"), std::string::npos) << line;
    // The search leaves out the first letter, so it finds the new name however the "Ä" is written.
    EXPECT_EQ(line.find("pfel"), std::string::npos) << line;
  }

  captured.clear();
  // This tag was never applied, so there are no carriers and no rows to write again.
  EXPECT_EQ(text_of(delete_tag(*handle, {b})), "ok");
  EXPECT_EQ(tag_events(), (Lines{kTagDone + "tag_deleted tag_id=" + b + " carriers=0 reindex_failed=0"}));
}

}  // namespace
}  // namespace quillstow::tag_dispatch
