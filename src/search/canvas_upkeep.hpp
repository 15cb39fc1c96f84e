// Keeping the index in step with what lies on pages: table cells, columns and rows, whole
// tables, imported calendars, picture captions, rich-text documents, and a deleted instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "notebook/db.hpp"

// None of these fails its caller: the command that changed the content has succeeded whatever the
// index does. Each write step takes the connection lock for itself, so none may be called while
// the caller holds it, and records its outcome on "quillstow.search_mutation" (or
// "quillstow.search_mutation_failed" with reason "index_write_failed") after letting the lock
// go. A read-only notebook gets no writes, only the failures. Every row is scoped to the page
// that holds the instance.
namespace quillstow::search_index {

// What an instance's deletion takes with it, gathered before the delete cascades.
struct InstanceIndexSources {
  std::vector<std::string> event_ids;     // its calendar events, in the calendar store's order
  std::optional<std::string> dataset_id;  // its table
  friend bool operator==(const InstanceIndexSources&, const InstanceIndexSources&) = default;
};

// The page the instance lies on; none for a missing instance or any failure. Records nothing.
std::optional<std::string> resolve_instance_scope(const NotebookConnection& conn,
                                                  std::string_view instance_id);
// The instance's table and page; none when either is missing or cannot be read.
std::optional<std::pair<std::string, std::string>> resolve_dataset_scope(const NotebookConnection& conn,
                                                                         std::string_view instance_id);

// After a cell was written: its row upserted, or deleted when the value has no text.
void index_dataset_cells(const NotebookConnection& conn, std::string_view instance_id,
                         std::string_view row_id, std::string_view column_key, const json::Value& value);
// After a row was appended: that row's cells upserted in one step, as the whole table's
// upsert would write them; no other row is read.
void index_dataset_row(const NotebookConnection& conn, std::string_view instance_id, std::string_view row_id);
// After a row was deleted: its cell rows.
void remove_dataset_row(const NotebookConnection& conn, std::string_view instance_id,
                        std::string_view row_id);
// After a column was added or renamed: its name row (none for a blank name).
void index_dataset_column(const NotebookConnection& conn, std::string_view instance_id,
                          std::string_view column_key, std::string_view name);
// After a column was deleted: its name row and the cell rows of exactly that key.
void remove_dataset_column(const NotebookConnection& conn, std::string_view instance_id,
                           std::string_view column_key);
// After a table was stored: every column and every cell upserted in one step (nothing deleted).
void index_dataset(const NotebookConnection& conn, std::string_view instance_id);
// After a calendar's events were stored: every event upserted in one step.
void index_calendar_events(const NotebookConnection& conn, std::string_view instance_id);
// The picture's caption and alternative text from its settings, replacing what was there.
void index_picture_caption(const NotebookConnection& conn, std::string_view page_id,
                           std::string_view instance_id, std::string_view settings);
// The rich-text document's title and body rows, replacing what was there.
void index_rich_text(const NotebookConnection& conn, std::string_view page_id, std::string_view instance_id,
                     std::string_view document);
// Before an instance is deleted; records nothing and ignores the read-only flag.
InstanceIndexSources collect_instance_sources(const NotebookConnection& conn, std::string_view instance_id);
// After the delete: the instance's caption and document rows, its events' rows and its table's.
void remove_instance(const NotebookConnection& conn, std::string_view instance_id,
                     const InstanceIndexSources& sources);

}  // namespace quillstow::search_index
