// The frame every content command body runs in: the open notebook held under the `active` lock
// for the whole body, the two refusals before any work, and the area error record with the
// mapping of store errors to it and the rejection event it writes.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/joined_text.hpp"
#include "dispatch/notebook_handle.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::dispatch {

// The frame's refusals; neither writes an audit event.
inline constexpr std::string_view no_active_notebook_text = "no active notebook";
inline constexpr std::string_view db_unavailable_text = "internal: notebook db unavailable";

// The store's read-only error as the areas with an error record show it; the page looks for the
// word in it.
inline constexpr std::string_view read_only_text = "read-only";
inline constexpr std::string_view read_only_head = "notebook is open ";
inline constexpr std::string_view read_only_message = joined_text<read_only_head, read_only_text>;

// The tail of a size cap's refusal ("… exceeds N byte cap"), which the page looks for.
inline constexpr std::string_view byte_cap_text = "byte cap";

// A refusal inside an area: a fixed snake_case kind (written as the `reason` of the area's
// rejection event) and the message the command answers with.
struct AreaError {
  std::string kind;
  std::string message;
  friend bool operator==(const AreaError&, const AreaError&) = default;
};

// What an area with an error record fixes for itself.
struct Area {
  std::string_view failed_stream;     // "quillstow.group_mutation_failed"
  std::string_view rejected_op;       // "group_rejected"
  std::string_view internal_message;  // "internal: group operation failed"
  std::string_view read_only_kind;    // "read_only" or "internal", with `read_only_message`
};

// The common part of the store-error mapping: node not found becomes "page_missing" with the
// store's message, the read-only refusal the area's read-only record, anything else "internal"
// with the area's fixed message. Errors an area knows by name are mapped by the area first.
AreaError from_store_error(const Area& area, const FileServiceError& error);

// Writes the area's rejection event (`reason` = the kind) and returns the message alone, the
// error text of the command.
std::string reject(const Area& area, const AreaError& error);

// The frame of a content body. Takes the `active` lock and keeps it until `body` has returned,
// through its index upkeep and audit writes; answers "no active notebook" or "internal: notebook
// db unavailable" without calling it. `body` is called as body(notebook, store), where `store`
// is the store handle (the shared connection with its read-only flag) that every store call and
// the index upkeep take, and returns std::expected<T, std::string> (its error is the error text).
template <class Body>
requires std::invocable<Body&, const ActiveNotebook&, const NotebookConnection&>
auto with_open_notebook(NotebookHandle& handle, Body&& body)
    -> std::invoke_result_t<Body&, const ActiveNotebook&, const NotebookConnection&> {
  using Result = std::invoke_result_t<Body&, const ActiveNotebook&, const NotebookConnection&>;
  static_assert(std::is_same_v<typename Result::error_type, std::string>, "a body's error is its error text");
  ActiveGuard active = handle.lock_active();
  if (!active) return Result(std::unexpect, no_active_notebook_text);
  const NotebookConnection* store = active->database();
  if (!store) return Result(std::unexpect, db_unavailable_text);
  return body(static_cast<const ActiveNotebook&>(*active), *store);
}

}  // namespace quillstow::dispatch
