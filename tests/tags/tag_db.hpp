// The tag store tests' database: a migrated notebook database with its locked connection.
#pragma once

#include "notebook_db.hpp"

namespace quillstow::test {

using TagDb = NotebookDb;

}  // namespace quillstow::test
