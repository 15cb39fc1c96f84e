// The scratch space every backup-body test starts from: a temporary folder holding the app data
// folder and a folder destination, a private TMPDIR, a reported free space that never runs out, a
// backup session over scripted stores and an empty notebook handle.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "backup_fixture.hpp"
#include "dispatch/active_notebook.hpp"
#include "scripted_stores.hpp"

namespace quillstow::test {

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
