/*
 * Copies pages inside the open notebook: a page into a template, a template into a new page, or
 * one page's instances onto another page. Each public body hands `run_body` its event names and a
 * copy step, and `run_body` checks the ids, runs the step in one transaction and writes the audit
 * event. `copy_instances` returns a map from old to new instance ids, which
 * `rewrite_page_settings` uses to point the copied settings at the copies. An error in the copy
 * step travels up as text and undoes all its database changes.
 */
#include "dispatch/template_dispatch.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "audit/audit_emit.hpp"
#include "canvas/blob_store.hpp"
#include "canvas/instances.hpp"
#include "dispatch/content_frame.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillstow::template_dispatch {

namespace {

constexpr std::string_view instance_stream = "quillstow.instance_mutation";
constexpr std::string_view instance_failed_stream = "quillstow.instance_mutation_failed";
// `make_template` appends this and `new_from_template` strips it, leading blank included, so both
// depend on the same text.
constexpr std::string_view template_suffix = " (template)";

// Borrows the file service's own message, so a read-only notebook is refused in the same words
// here.
std::string read_only_text() { return FileServiceError(fse::ReadOnlyBundle{}).message(); }

// The connection lock over one deferred transaction: a failed begin or commit is the store's
// SQLite text, and every failure rolls back before the lock is let go.
template <class T>
std::expected<T, std::string> in_transaction(
    const NotebookConnection& store,
    const std::function<std::expected<T, std::string>(const sqlite::Database&)>& body) {
  auto guard = db::lock_connection(store);
  if (!guard) return std::unexpected(guard.error().message());
  const sqlite::Database& db = guard->database();
  // Declared after `guard` and so destroyed before it; the other way round, the rollback would run
  // without the lock.
  auto txn = sqlite::Transaction::begin(db);
  if (!txn) return std::unexpected(db::sqlite_error(txn.error()).message());
  auto out = body(db);
  if (!out) return out;  // the transaction rolls back as it goes out of scope
  // The body's result counts only after the commit. When that fails, the caller gets the error and
  // not a row that was never stored.
  if (auto c = txn->commit(); !c) return std::unexpected(db::sqlite_error(c.error()).message());
  return out;
}

std::expected<NodeRow, std::string> read_back(const sqlite::Database& db, std::string_view id) {
  auto row = nodes::get_node_in_tx(db, id);
  // The page was inserted moments ago in this transaction, so a missing row is treated like a
  // failed read.
  if (!row || !*row) return std::unexpected(std::string(copy_read_failed));
  return std::move(**row);
}

// Puts the new page last under its parent. The returned row shows the page as inserted; flags and
// settings written later need `read_back`.
std::expected<NodeRow, std::string> insert_page(const sqlite::Database& db, std::optional<std::string> parent,
                                                std::string name) {
  NewNode node{NodeKind::Page, std::move(parent), std::move(name), node_position::Append{}};
  auto inserted = nodes::insert_node_in_tx(db, node);
  if (!inserted) return std::unexpected(inserted.error().message());
  return std::move(*inserted);
}

// Keeps the order and drops entries that are not strings or have no copy: ["a", 7, "b", "c"] with
// a→x and c→z becomes ["x", "z"].
json::Value remapped_tab_order(const json::Array& order, const InstanceIdMap& ids) {
  json::Array out;
  for (const json::Value& entry : order) {
    if (!entry.is_string()) continue;
    if (const auto found = ids.find(entry.as_string()); found != ids.end()) out.emplace_back(found->second);
  }
  return json::Value(std::move(out));
}

// What tells the three bodies apart in their shared frame.
struct BodyEvents {
  std::string_view stream;
  std::string_view failed_stream;
  std::string_view op;
  std::string_view failed_reason;    // every failure after the frame's own refusals
  std::string_view invalid_message;  // an id of the wrong shape
  std::string_view success_field;
};

using Prepare =
    std::function<std::expected<void, std::string>(const ActiveNotebook&, const NotebookConnection&)>;

// A do-nothing step for bodies without preparation; an empty `std::function` would throw when
// called.
const Prepare nothing_before =
    [](const ActiveNotebook&, const NotebookConnection&) -> std::expected<void, std::string> { return {}; };

std::string node_id_of(const NodeRow& row) { return row.id; }

// The frame the three bodies share: the id shapes (failure event "invalid_id"), the open
// notebook, the read-only refusal, `prepare` (before the connection lock; its refusals write no
// event), `work` in one transaction, and one event written after the connection lock is let go
// and before the open notebook is.
template <class T>
std::expected<T, std::string> run_body(
    NotebookHandle& handle, const BodyEvents& events, std::initializer_list<std::string_view> ids,
    const Prepare& prepare, const std::function<std::expected<T, std::string>(const sqlite::Database&)>& work,
    const std::function<std::string(const T&)>& success_value) {
  // The event gets a fixed word, while the caller gets the detailed message, so error texts never
  // enter the audit record.
  const auto fail = [&](std::string_view reason) {
    audit_emit::emit_failed(events.failed_stream, events.op, {{"reason", reason}});
  };
  // Checked before the notebook is asked for, so a malformed id is refused even when none is open.
  // The first bad id ends the body with one event.
  for (std::string_view id : ids) {
    if (!is_id_shaped(id)) {
      fail("invalid_id");
      return std::unexpected(std::string(events.invalid_message));
    }
  }
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook, const NotebookConnection& store) -> std::expected<T, std::string> {
        if (store.read_only()) {
          fail(events.failed_reason);
          return std::unexpected(read_only_text());
        }
        if (auto r = prepare(notebook, store); !r) return std::unexpected(r.error());
        auto out = in_transaction<T>(store, work);
        if (!out) {
          fail(events.failed_reason);
          return out;
        }
        // The commit has succeeded by now, so the event never reports a copy that was rolled back.
        audit_emit::emit(events.stream, events.op, {{events.success_field, success_value(*out)}});
        return out;
      });
}

}  // namespace

// Checks length and alphabet, in either letter case, but not where the hyphens stand. Whether the
// id names anything is left to the lookups.
bool is_id_shaped(std::string_view id) {
  if (id.size() != 36) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Reads the source's settings and writes them to the target, leaving the source as it was. It runs
// inside the caller's transaction and after `copy_instances`, whose map it needs. Three settings
// can name instances: ids with a copy are replaced, and ids without one are dropped from the tab
// order but kept in the other two.
std::expected<void, std::string> rewrite_page_settings(const sqlite::Database& db,
                                                       std::string_view source_page_id,
                                                       std::string_view target_page_id,
                                                       const InstanceIdMap& ids) {
  auto row = nodes::query_node_row(db, source_page_id);
  if (!row) {
    // A missing row arrives as an error and not as an empty value, so only its code tells it from
    // a real read failure.
    if (row.error().code == 101)
      return std::unexpected(std::string("page not found"));  // SQLITE_DONE: no row
    return std::unexpected(std::string(copy_read_failed));
  }
  // Without settings there is nothing to carry over, and the target row is not touched.
  if (!row->settings) return {};

  std::string text = *row->settings;
  // Text that does not parse, or is not an object, skips the rewriting and is copied unchanged.
  // Anything else is written out anew, so its spacing may differ from the source.
  if (auto parsed = json::parse(text); parsed && parsed->is_object()) {
    json::Object& settings = parsed->as_object();
    if (json::Value* order = settings.find("formTabOrder"); order && order->is_array()) {
      *order = remapped_tab_order(order->as_array(), ids);
    }
    if (json::Value* dest = settings.find("formDestination"); dest && dest->is_object()) {
      const json::Value* kind = dest->as_object().find("kind");
      json::Value* id = dest->as_object().find("id");
      // The id is looked up only for the kind "canvas"; for another kind it stays even if the map
      // holds the same text.
      if (kind && kind->is_string() && kind->as_string() == "canvas" && id && id->is_string()) {
        // An id without a copy stays, so the destination keeps pointing where it did.
        if (const auto found = ids.find(id->as_string()); found != ids.end())
          *id = json::Value(found->second);
      }
    }
    // Follows the rule of the destination id: replaced when it has a copy, otherwise kept.
    if (json::Value* target = settings.find("formTargetId"); target && target->is_string()) {
      if (const auto found = ids.find(target->as_string()); found != ids.end())
        *target = json::Value(found->second);
    }
    text = json::to_text(*parsed);
  }
  // Measured after the rewriting, since new ids and new spacing can change the size. Exactly the
  // limit is still accepted. The error also undoes the page and instances made earlier in the same
  // transaction.
  if (text.size() > max_page_settings_bytes)
    return std::unexpected(std::string("internal: page settings too large"));
  if (!db.execute("UPDATE nodes SET settings = ?2 WHERE id = ?1", target_page_id, text))
    return std::unexpected(std::string(copy_read_failed));
  return {};
}

std::expected<NodeRow, std::string> make_template(NotebookHandle& handle, std::string_view source_page_id) {
  static constexpr BodyEvents events{nodes::hierarchy_stream,  nodes::hierarchy_failed_stream,
                                     "template_created",       "make_template_failed",
                                     "invalid page reference", "node_id"};
  // Filled by `store_placeholder` and read by `copy`, both by reference. `run_body` calls them in
  // that order and skips `copy` when the first fails, so the hash is set whenever it is used.
  std::string placeholder_hash;
  const auto store_placeholder = [&](const ActiveNotebook& notebook,
                                     const NotebookConnection& store) -> std::expected<void, std::string> {
    auto blobs = blob_store::open(notebook.bundle_root() / "blobs", store);
    if (!blobs) return std::unexpected(std::string("internal: blob store unavailable"));
    // Happens before the transaction begins, so a copy that fails later does not take the stored
    // placeholder back.
    auto placeholder = blob_store::put_bytes(*blobs, blank_document::canvas_placeholder);
    if (!placeholder) return std::unexpected(std::string("internal: placeholder blob"));
    placeholder_hash = std::move(placeholder->hash);
    return {};
  };
  const auto copy = [&](const sqlite::Database& db) -> std::expected<NodeRow, std::string> {
    if (auto r = require_page(db, source_page_id); !r) return std::unexpected(r.error());
    auto source = nodes::get_node_in_tx(db, source_page_id);
    if (!source) return std::unexpected(std::string(copy_read_failed));
    // Guards the dereferences below, where the source's parent and name are read.
    if (!*source) return std::unexpected(std::string("page not found"));
    // The template becomes a sibling of its source: "Invoice" gives "Invoice (template)" under the
    // same parent. A template made from that one gets the suffix twice.
    auto page = insert_page(db, (*source)->parent_id, (*source)->name + std::string(template_suffix));
    if (!page) return page;
    // `insert_page` creates an ordinary page, so the flag is set in a second statement.
    if (!db.execute("UPDATE nodes SET is_template = 1 WHERE id = ?1", page->id))
      return std::unexpected(std::string(copy_read_failed));
    // Only this body passes `true` and a placeholder hash; the other two pass `false` and none.
    auto ids = copy_instances(db, source_page_id, page->id, true, placeholder_hash);
    if (!ids) return std::unexpected(ids.error());
    if (auto r = rewrite_page_settings(db, source_page_id, page->id, *ids); !r)
      return std::unexpected(r.error());
    // The row from `insert_page` predates the flag and the settings, so the caller gets a fresh
    // read.
    return read_back(db, page->id);
  };
  return run_body<NodeRow>(handle, events, {source_page_id}, store_placeholder, copy, node_id_of);
}

// The new page goes under `parent_id`, not beside the template, and is never flagged as a
// template. The template itself is only read.
std::expected<NodeRow, std::string> new_from_template(NotebookHandle& handle,
                                                      std::string_view template_page_id,
                                                      std::string_view parent_id) {
  static constexpr BodyEvents events{nodes::hierarchy_stream, nodes::hierarchy_failed_stream,
                                     "page_from_template",    "new_from_template_failed",
                                     "invalid reference",     "node_id"};
  const auto copy = [&](const sqlite::Database& db) -> std::expected<NodeRow, std::string> {
    // A template id that names no node is reported as the template it was meant to be.
    if (auto r = require_page(db, template_page_id); !r)
      return std::unexpected(r.error() == "page not found" ? std::string("template not found") : r.error());
    auto source = nodes::get_node_in_tx(db, template_page_id);
    if (!source) return std::unexpected(std::string(copy_read_failed));
    if (!*source) return std::unexpected(std::string("template not found"));
    std::string name = (*source)->name;
    // One suffix is cut, and only at the very end: "Invoice (template)" gives "Invoice", while a
    // template since renamed "Bill" gives "Bill".
    if (name.ends_with(template_suffix)) name.resize(name.size() - template_suffix.size());
    auto page = insert_page(db, std::string(parent_id), std::move(name));
    if (!page) return page;
    auto ids = copy_instances(db, template_page_id, page->id, false, std::nullopt);
    if (!ids) return std::unexpected(ids.error());
    if (auto r = rewrite_page_settings(db, template_page_id, page->id, *ids); !r)
      return std::unexpected(r.error());
    return read_back(db, page->id);
  };
  // Both ids must have the right shape; the template's is checked first, and either one gives the
  // same message.
  return run_body<NodeRow>(handle, events, {template_page_id, parent_id}, nothing_before, copy, node_id_of);
}

// Adds the instances to a page that is already there. No page is created and no settings are
// rewritten, so of the id map only its size is used, as the number of copies.
std::expected<std::uint32_t, std::string> copy_page_canvases(NotebookHandle& handle,
                                                             std::string_view source_page_id,
                                                             std::string_view dest_page_id) {
  static constexpr BodyEvents events{instance_stream, instance_failed_stream,   "page_canvases_copied",
                                     "copy_failed",   "invalid page reference", "count"};
  const auto copy = [&](const sqlite::Database& db) -> std::expected<std::uint32_t, std::string> {
    auto ids = copy_instances(db, source_page_id, dest_page_id, false, std::nullopt);
    if (!ids) return std::unexpected(ids.error());
    // The cast would wrap, turning 4294967296 copies into 0. As this is still inside the
    // transaction, the error also undoes the copies.
    if (ids->size() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(std::string("internal: copy count overflow"));
    return static_cast<std::uint32_t>(ids->size());
  };
  return run_body<std::uint32_t>(handle, events, {source_page_id, dest_page_id}, nothing_before, copy,
                                 [](const std::uint32_t& n) { return std::to_string(n); });
}

}  // namespace quillstow::template_dispatch
