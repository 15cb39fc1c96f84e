// How the canvas stores return a failure from a function that returns std::expected.
#pragma once

#include <expected>
#include <utility>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::canvas_store {

inline std::unexpected<FileServiceError> fail(FileServiceError e) { return std::unexpected(std::move(e)); }

// A failed SQLite call as the stores report it (`Sqlite` with SQLite's message).
inline std::unexpected<FileServiceError> sqlite_fail(const sqlite::Error& e) {
  return fail(db::sqlite_error(e));
}

}  // namespace quillstow::canvas_store
