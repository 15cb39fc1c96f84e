// Backups, deletes and restores of a plain folder destination killed at random points, each
// followed at once by a backup, a restore and a delete that succeed (see kill_fixture.hpp).
#include "kill_fixture.hpp"

namespace quillstow {
namespace {

using test::KillRecovery;

TEST_F(KillRecovery, PlainDestination) {
  make(false);
  for (int i = 0; i < 3; ++i) {
    add_rows(2);
    ASSERT_EQ(back_up(), "");
  }
  kill_rounds("backup", 4);
  kill_rounds("delete", 2);
  kill_rounds("restore", 2);
}

}  // namespace
}  // namespace quillstow
