// One step under the connection lock: the lock taken just before the step and let go just after
// it, so no lock is ever held across two steps or an audit call.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::db {

// The step's value; none when the lock cannot be had or the step fails. The step gets the locked
// connection and returns a std::expected.
template <class F>
auto under_lock(const NotebookConnection& conn, F&& step)
    -> std::optional<typename std::invoke_result_t<F&, const sqlite::Database&>::value_type> {
  auto guard = lock_connection(conn);
  if (!guard) return std::nullopt;
  auto result = step(guard->database());
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace quillstow::db
