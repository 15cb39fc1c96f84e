// The scratch space every backup-body test starts from: a temporary folder holding the app data
// folder and a folder destination, a private TMPDIR, a reported free space that never runs out, a
// backup session over scripted stores and an empty notebook handle.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "backup/engine/manifest_memory.hpp"
#include "backup/memory/destination_memory.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_fixture.hpp"
#include "dispatch/active_notebook.hpp"
#include "dispatch/notebook_handle.hpp"
#include "scripted_stores.hpp"

namespace quillstow::test {

// While it lives, this computer keeps its destination memory (run records, manifest digests,
// owed withdrawals) in `app`, as the program does.
struct ComputerRecords {
  explicit ComputerRecords(const std::filesystem::path& app) {
    std::filesystem::create_directories(app);
    backup::destination_memory::set_app_data(app);
    backup::run_journal::set_folder(backup::run_journal::folder_in(app));
    backup::manifest_memory::set_folder(backup::manifest_memory::folder_in(app));
  }
  ~ComputerRecords() {
    backup::run_journal::set_folder({});
    backup::manifest_memory::set_folder({});
    backup::destination_memory::set_app_data({});
  }
  ComputerRecords(const ComputerRecords&) = delete;
  ComputerRecords& operator=(const ComputerRecords&) = delete;
};

struct SessionWorkspace : ::testing::Test {
  TempDir dir;
  ScratchTmpdir tmp;
  std::filesystem::path app = dir / "data";
  std::filesystem::path dest = dir / "dest";
  std::unique_ptr<ScopedFreeSpaceProbe> probe = report_available(1ull << 40);
  ScriptedSession s{app};
  NotebookHandle handle;
};

}  // namespace quillstow::test
