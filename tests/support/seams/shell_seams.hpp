// What tests may change in the shell module's managed state that the program never changes.
#pragma once

#include <memory>

#include "shell/state_registry.hpp"

namespace quillstow::test {

// Leaves `T` unmanaged for good: its place is taken by no value, which every lookup finds as no
// state, and the state the application would manage later is refused. Call before the initial
// state goes in.
template <class T>
void leave_unmanaged(app::StateRegistry& registry) {
  registry.manage(std::shared_ptr<T>());
}

}  // namespace quillstow::test
