// Backups, deletes and restores of a sealed folder destination killed at random points, each
// followed at once by a backup, a restore and a delete that succeed (see kill_fixture.hpp).
#include "kill_fixture.hpp"

namespace quillstow {
namespace {

using test::KillRecovery;

TEST_F(KillRecovery, SealedDestination) { kill_every_operation(true); }

}  // namespace
}  // namespace quillstow
