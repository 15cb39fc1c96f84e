/*
 * Copies the groups and canvas instances of one page onto another, on a connection the caller
 * already holds, and hands back which copy stands for which source. copy_instances checks both
 * pages, lets copy_groups build the old-to-new group map, then creates each instance, attaches it
 * to its mapped group and fills in its content. Caption anchors wait for a second pass, because
 * they may name an instance that is copied later. The code opens and ends no transaction itself,
 * so after an error the caller must roll back the rows already written.
 */
#include "dispatch/template_dispatch_copy.hpp"

#include <utility>
#include <vector>

#include "canvas/groups.hpp"
#include "canvas/instance_docs.hpp"
#include "canvas/instances.hpp"
#include "datasets/dataset_reads.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillstow::template_dispatch {

namespace {

using Result = std::expected<void, std::string>;

// Settings are only ever rewritten when they are a JSON object; anything else stays text.
std::optional<json::Object> settings_object(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->as_object());
}

// Only a JSON boolean true counts: a missing key, the text "true" or the number 1 all give false,
// as do settings that are not an object.
bool keeps_content(const std::optional<json::Object>& settings) {
  if (!settings) return false;
  const json::Value* keep = settings->find("templateKeepContent");
  return keep != nullptr && keep->is_bool() && keep->as_bool();
}

// The flag goes in first, then the kept keys that the source has and that suit the kind. For a
// picture with rotation 90, scale 2 and a caption, the result holds placeholder true and rotation
// 90: scale is kept only for calendars and caption is not in the table.
std::string placeholder_settings(std::string_view kind, const std::optional<json::Object>& source) {
  json::Object out;
  out.insert("placeholder", json::Value(true));
  if (source) {
    for (const KeptKey& row : PLACEHOLDER_KEPT_KEYS) {
      if (!row.only_kind.empty() && row.only_kind != kind) continue;
      if (const json::Value* v = source->find(row.key)) out.insert(std::string(row.key), *v);
    }
  }
  return json::to_text(json::Value(std::move(out)));
}

// A dropped document or table keeps no scroll position; text without one is kept byte for byte.
std::string without_scroll(std::string_view text, std::optional<json::Object> settings) {
  // Both arguments must describe the same document, since the answer is built from one or the
  // other: settings that did not parse to an object, or that hold neither key, give back the text.
  if (!settings || (!settings->find("scrollTopPx") && !settings->find("scrollLeftPx")))
    return std::string(text);
  settings->remove("scrollTopPx");
  settings->remove("scrollLeftPx");
  return json::to_text(json::Value(std::move(*settings)));
}

Result store_result(const std::expected<void, FileServiceError>& r) {
  if (!r) return std::unexpected(store_error_text(r.error()));
  return {};
}

// Seeds the copy's sketch with the source's document, or with a blank one when the source has
// none and `blank_when_absent`.
Result copy_sketch(const sqlite::Database& db, std::string_view from, std::string_view to,
                   bool blank_when_absent) {
  // The read has two layers: a failed read is an error, while a successful read with an empty
  // inner value means the source has no document.
  auto doc = instance_docs::read_sketch_doc(db, from);
  if (!doc) return std::unexpected(std::string(copy_read_failed));
  if (!*doc) return blank_when_absent ? store_result(instance_docs::seed_sketch_doc(db, to, 1)) : Result{};
  // The copy is seeded first and then updated with the source's data, both under the source's
  // schema version, not the version 1 that blank documents get.
  if (auto r = store_result(instance_docs::seed_sketch_doc(db, to, (*doc)->schema_version)); !r) return r;
  return store_result(instance_docs::update_sketch_doc(db, to, (*doc)->data, (*doc)->schema_version));
}

Result copy_rich_text(const sqlite::Database& db, std::string_view from, std::string_view to) {
  auto doc = instance_docs::read_rich_text_doc(db, from);
  if (!doc) return std::unexpected(std::string(copy_read_failed));
  if (!*doc) return store_result(instance_docs::seed_rich_text_doc(db, to, 1, false));
  if (auto r = store_result(instance_docs::seed_rich_text_doc(db, to, (*doc)->schema_version, false)); !r)
    return r;
  return store_result(instance_docs::update_rich_text_doc(db, to, (*doc)->data, (*doc)->schema_version));
}

Result copy_content(const sqlite::Database& db, const InstanceDto& source, std::string_view copy_id,
                    bool dropped) {
  const std::string_view kind = source.kind;
  if (kind == "sketch") {
    if (dropped) return store_result(instance_docs::seed_sketch_doc(db, copy_id, 1));
    return copy_sketch(db, source.id, copy_id, true);
  }
  // A picture's sketch is optional: a dropped picture gets none, and a kept one gets a sketch only
  // if its source has one. A sketch instance asks for a blank document instead.
  if (kind == "picture") return dropped ? Result{} : copy_sketch(db, source.id, copy_id, false);
  if (kind == "rich_text") {
    if (dropped) return store_result(instance_docs::seed_rich_text_doc(db, copy_id, 1, false));
    return copy_rich_text(db, source.id, copy_id);
  }
  if (kind == "database" || kind == "spreadsheet") {
    auto copied = dropped ? localdb::copy_dataset(db, source.id, copy_id)
                          : localdb::copy_dataset_for_template(db, source.id, copy_id);
    if (!copied) return std::unexpected(dataset_error_text(copied.error()));
  }
  return {};  // a calendar's events are not copied
}

// Groups whose parent is not copied yet wait for the next pass; a pass that places none means
// a parent that is not on the page, or a loop.
std::expected<std::unordered_map<std::string, std::string>, std::string> copy_groups(
    const sqlite::Database& db, std::string_view source_page_id, std::string_view dest_page_id) {
  auto listed = groups::list_for_page_unlocked(db, source_page_id);
  if (!listed) return std::unexpected(std::string(copy_read_failed));
  std::unordered_map<std::string, std::string> map;
  std::vector<const GroupDto*> pending;
  for (const GroupDto& g : *listed) pending.push_back(&g);
  // If the list is C (inside B), B (inside A), A, the first pass places A, the second B and the
  // third C. Groups listed parent first all go in one pass, as the map is filled while the pass
  // runs.
  while (!pending.empty()) {
    std::vector<const GroupDto*> deferred;
    for (const GroupDto* g : pending) {
      std::optional<std::string> parent;
      if (g->parent_group_id) {
        const auto found = map.find(*g->parent_group_id);
        if (found == map.end()) {
          deferred.push_back(g);
          continue;
        }
        parent = found->second;
      }
      auto inserted = groups::insert(db, dest_page_id, parent, g->settings);
      if (!inserted) return std::unexpected(store_error_text(inserted.error()));
      map.emplace(g->id, std::move(inserted->id));
    }
    // Without this stop, a pass that places nothing would repeat for ever with the same pending
    // list.
    if (deferred.size() == pending.size())
      return std::unexpected(std::string("internal: group remap did not converge"));
    pending = std::move(deferred);
  }
  return map;
}

// Works from the settings text the copy was created with, not from the row, and writes the whole
// object back, so a change made to the row in between would be lost. Placeholders leave early,
// since caption is not among their kept keys. An anchor without an entry in the map keeps its old
// value.
Result rewrite_caption_anchor(const sqlite::Database& db, const std::string& copy_id,
                              std::string_view settings, const InstanceIdMap& ids) {
  auto object = settings_object(settings);
  if (!object) return {};
  json::Value* caption = object->find("caption");
  if (caption == nullptr || !caption->is_object()) return {};
  json::Value* anchor = caption->as_object().find("anchor");
  if (anchor == nullptr || !anchor->is_string()) return {};
  const auto mapped = ids.find(anchor->as_string());
  if (mapped == ids.end()) return {};
  *anchor = json::Value(mapped->second);
  if (!db.execute("UPDATE canvas_instances SET settings = ?2 WHERE id = ?1", copy_id,
                  json::to_text(json::Value(std::move(*object)))))
    return std::unexpected(std::string(copy_read_failed));
  return {};
}

}  // namespace

std::string store_error_text(const FileServiceError& error) { return error.message(); }
std::string dataset_error_text(const DatasetError& error) { return error.message(); }

std::expected<void, std::string> require_page(const sqlite::Database& db, std::string_view page_id) {
  auto stmt = db.prepare("SELECT kind FROM nodes WHERE id = ?1");
  if (!stmt || !stmt->bind(1, page_id)) return std::unexpected(std::string(copy_read_failed));
  // A failed step and a step without a row are told apart: the first is a read failure, the second
  // means there is no such node.
  auto row = stmt->step();
  if (!row) return std::unexpected(std::string(copy_read_failed));
  if (!*row) return std::unexpected(std::string("page not found"));
  if (stmt->column<std::string>(0) != "page") return std::unexpected(std::string("target is not a page"));
  return {};
}

std::expected<InstanceIdMap, std::string> copy_instances(const sqlite::Database& db,
                                                         std::string_view source_page_id,
                                                         std::string_view dest_page_id, bool drop_content,
                                                         const std::optional<std::string>& placeholder_hash) {
  if (auto r = require_page(db, source_page_id); !r) return std::unexpected(r.error());
  if (auto r = require_page(db, dest_page_id); !r) return std::unexpected(r.error());

  auto group_map = copy_groups(db, source_page_id, dest_page_id);
  if (!group_map) return std::unexpected(group_map.error());

  auto sources = instances::list_for_page_unlocked(db, source_page_id);
  if (!sources) return std::unexpected(std::string(copy_read_failed));

  InstanceIdMap ids;
  std::vector<std::pair<std::string, std::string>> captions;  // copy id, settings it was made with
  for (const InstanceDto& source : *sources) {
    std::optional<json::Object> settings = settings_object(source.settings);
    const bool dropped = drop_content && !keeps_content(settings);

    std::string hash = source.source_hash;
    std::string copy_settings;
    if (dropped && (source.kind == "picture" || source.kind == "calendar")) {
      // The hash is demanded only when an instance needs it, so a page without dropped pictures or
      // calendars can be copied without one.
      if (!placeholder_hash) return std::unexpected(std::string("internal: missing placeholder blob"));
      hash = *placeholder_hash;
      copy_settings = placeholder_settings(source.kind, settings);
    } else if (dropped) {
      // The parsed settings are moved from here, so they must not be read again in this round.
      copy_settings = without_scroll(source.settings, std::move(settings));
    } else {
      copy_settings = source.settings;
    }

    const InstancePlacement placement{source.x, source.y, source.width, source.height, source.z_index};
    auto created = instances::create(db, dest_page_id, source.kind, hash, placement, copy_settings,
                                     source.schema_version);
    if (!created) return std::unexpected(store_error_text(created.error()));

    if (source.group_id) {
      // A group id that is not in the map leaves the copy ungrouped instead of failing.
      if (const auto g = group_map->find(*source.group_id); g != group_map->end()) {
        if (!db.execute("UPDATE canvas_instances SET group_id = ?2 WHERE id = ?1", created->id, g->second))
          return std::unexpected(std::string(copy_read_failed));
      }
    }
    ids.emplace(source.id, created->id);
    captions.emplace_back(created->id, std::move(copy_settings));

    if (auto r = copy_content(db, source, created->id, dropped); !r) return std::unexpected(r.error());
  }

  // Runs once the id map is complete: if the first instance's caption names the third, the new id
  // does not exist until the third has been created.
  for (const auto& [copy_id, text] : captions) {
    if (auto r = rewrite_caption_anchor(db, copy_id, text, ids); !r) return std::unexpected(r.error());
  }
  return ids;
}

}  // namespace quillstow::template_dispatch
