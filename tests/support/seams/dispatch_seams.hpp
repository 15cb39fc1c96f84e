// What tests may change in the dispatch module that the program never changes: the open notebook's
// database.
#pragma once

#include "dispatch/active_notebook.hpp"

namespace quillstow::test {

struct ActiveNotebookSeam {
  // The store always hands back a database, so the unavailable state can only be reached this
  // way. Lets go of this notebook's connection reference.
  static void drop_database(ActiveNotebook& notebook) {
    notebook.bundle_.connection = NotebookConnection{};
    notebook.database_present_ = false;
  }
};

}  // namespace quillstow::test
