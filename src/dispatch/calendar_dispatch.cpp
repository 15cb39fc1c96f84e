/*
 * Turns an iCalendar file into a canvas on a page and reads its events back. An import is a chain
 * that stops at the first refusal: argument checks and admission of the path, then, inside the
 * open-notebook frame, reading, parsing, storing the bytes, creating the instance and writing its
 * events. The instance comes before its events because they are stored under its id, and a failed
 * event write is answered by deleting it. The two reads each run one store query under the
 * connection lock.
 */
#include "dispatch/calendar_dispatch.hpp"

#include <algorithm>
#include <limits>

#include "audit/audit_emit.hpp"
#include "base/joined_text.hpp"
#include "base/utf8.hpp"
#include "canvas/calendar_parse.hpp"
#include "canvas/file_import.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/handed_over_file.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "notebook/db_step.hpp"
#include "search/canvas_upkeep.hpp"

namespace quillstow::calendar_dispatch {
namespace {

const dispatch::Area area{failed_stream, "calendar_rejected", "internal: calendar import failed", "internal"};

constexpr const char* read_failed_text = "internal: calendar read failed";

// Records the reason word and hands back the message in one step, so a refusal is a single return
// statement. `T` only names the success type of the result; no value of it is built here.
template <class T = command_dto::IcsImportReply>
std::expected<T, std::string> rejected(std::string_view reason, std::string message) {
  emit_calendar_rejected(reason);
  return std::unexpected(std::move(message));
}

// A named constant because `joined_text` takes its pieces as template arguments, which a string
// literal cannot be.
constexpr std::string_view calendar_head = "calendar ";
constexpr handed_over_file::RefusalTexts admission_texts{
    "invalid ics path", "calendar source unavailable",
    joined_text<calendar_head, handed_over_file::not_from_drop_text>};

// An unknown kind and a missing source keep their own reason words and the store's message; every
// other store error goes through the area's shared mapping.
dispatch::AreaError map_create_error(const FileServiceError& error) {
  if (error.is<fse::UnknownInstanceKind>()) return {"unknown_kind", error.message()};
  if (error.is<fse::InstanceSourceMissing>()) return {"source_missing", error.message()};
  return dispatch::from_store_error(area, error);
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t capped(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Stores the parsed events of the new instance in one transaction under the connection lock.
bool store_events(const NotebookConnection& store, std::string_view instance_id,
                  const std::vector<ParsedEvent>& events) {
  // The guard lasts until the function returns, so the lock covers the whole replacement and is
  // free again before the caller deletes the instance or indexes the events.
  auto guard = db::lock_connection(store);
  if (!guard) return false;
  return calendar_store::replace_events(guard->database(), instance_id, events).has_value();
}

}  // namespace

void emit_calendar_rejected(std::string_view reason) {
  audit_emit::emit_failed(failed_stream, "calendar_rejected", {{"reason", reason}});
}

std::expected<command_dto::IcsImportReply, std::string> add_ics(NotebookHandle& handle,
                                                                DropEventAllowList& drops,
                                                                const command_dto::AddIcsRequest& args) {
  // The path's form is checked first, its place on disk only after the cheap argument checks.
  if (args.path.empty() || args.path.find('\0') != std::string::npos)
    return rejected("invalid_input", "invalid ics path");
  // Counts bytes, not characters; exactly 65536 still passes.
  if (args.settings.size() > max_settings_bytes)
    return rejected("payload_too_large", "calendar settings exceed 65536 byte cap");
  if (args.width < 1 || args.height < 1)
    return rejected("invalid_geometry", "calendar width/height must be > 0");
  auto source = handed_over_file::admit(drops, args.path);
  if (!source)
    return rejected(handed_over_file::reason_word(source.error()),
                    std::string(admission_texts(source.error())));
  return import_ics(handle, *source, args);
}

std::expected<command_dto::IcsImportReply, std::string> import_ics(NotebookHandle& handle,
                                                                   const std::filesystem::path& source,
                                                                   const command_dto::AddIcsRequest& args) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<command_dto::IcsImportReply, std::string> {
        auto blobs = handed_over_file::open_blob_store(notebook, store);
        if (!blobs) return std::unexpected("internal: blob store unavailable");
        // Checked before the file is opened for reading, so a source within the bundle is refused
        // whatever it contains.
        if (handed_over_file::inside_bundle(notebook, source))
          return rejected("source_inside_bundle", "calendar source inside bundle");
        auto bytes = file_import::read_ics_file(source);
        if (!bytes) {
          const std::string_view word = reason_word(bytes.error());
          return rejected(word, std::string(calendar_rejected_text) + ": " + std::string(word));
        }
        auto parsed = calendar_store::parse_ics(*bytes);
        if (!parsed) return rejected("parse_failed", "calendar parse failed");
        // The blob store would refuse a read-only notebook as a failure of its own; nothing is
        // written there, so the refusal is the notebook's.
        if (store.read_only()) return rejected("internal", std::string(dispatch::read_only_message));
        auto blob = blob_store::put_bytes(*blobs, *bytes);
        if (!blob) return rejected("internal", "internal: blob store failed");
        const InstancePlacement placement{args.x, args.y, args.width, args.height, args.z_index};
        // The instance refers to the file through the hash of the stored bytes, not through its
        // path, so the bytes have to be stored first.
        auto instance = instances::create_in_txn(store, args.page_id, "calendar", blob->hash, placement,
                                                 args.settings, 1);
        if (!instance) return std::unexpected(dispatch::reject(area, map_create_error(instance.error())));
        if (!store_events(store, instance->id, parsed->events)) {
          // Creating the instance and writing its events are separate steps, so a failed event
          // write does not take the instance back by itself. The two reason words tell whether
          // this delete worked: with "events_store_failed" the instance is gone, with the cleanup
          // variant it may still be on the page without its events.
          if (!instances::delete_in_txn(store, instance->id))
            return rejected(
                "events_store_failed_cleanup_failed",
                "calendar events store failed; cleanup failed (orphan reclaimable via reconcile)");
          return rejected("events_store_failed", "calendar events store failed");
        }
        audit_emit::emit(stream, "calendar_imported",
                         {{"page_id", args.page_id},
                          {"sha256_prefix", std::string_view(blob->hash).substr(0, 8)},
                          {"event_count", parsed->events.size()}});
        // Runs only once the events are stored, and the reply does not depend on its outcome.
        search_index::index_calendar_events(store, instance->id);
        // Skipped entries do not fail the import; they are only counted in the reply beside the
        // stored events.
        return command_dto::IcsImportReply{instance_dispatch::instance_reply(*instance),
                                           capped(parsed->events.size()), capped(parsed->skipped)};
      });
}

std::expected<std::vector<CalendarEventDto>, std::string> list_calendar_events(NotebookHandle& handle,
                                                                               std::string_view instance_id) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&,
          const NotebookConnection& store) -> std::expected<std::vector<CalendarEventDto>, std::string> {
        auto events = db::under_lock(
            store, [&](const sqlite::Database& db) { return calendar_store::list_events(db, instance_id); });
        if (!events) return std::unexpected(read_failed_text);
        for (CalendarEventDto& e : *events) {
          // The byte size is a cheap first test: a text has at least as many bytes as characters,
          // so 512 bytes or fewer never need a cut. More bytes need not mean too many characters:
          // 300 two-byte characters take 600 bytes, enter the branch and come out whole. The
          // shortened text is built as a new string before it replaces the one it was taken from.
          if (e.description.size() > listed_description_chars)
            e.description = std::string(utf8::first_chars(e.description, listed_description_chars));
        }
        return std::move(*events);
      });
}

std::expected<std::optional<CalendarEventDetail>, std::string> get_calendar_event_detail(
    NotebookHandle& handle, std::string_view event_id) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&,
          const NotebookConnection& store) -> std::expected<std::optional<CalendarEventDetail>, std::string> {
        auto detail = db::under_lock(store, [&](const sqlite::Database& db) {
          return calendar_store::get_event_detail(db, event_id);
        });
        // Two levels of result: a failed read is an error here, while an unknown id is a
        // successful read whose inner optional is empty and is passed on as it is.
        if (!detail) return std::unexpected(read_failed_text);
        return std::move(*detail);
      });
}

}  // namespace quillstow::calendar_dispatch
