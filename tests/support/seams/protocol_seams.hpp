// What tests may observe of the protocol module's secrets that the program never observes.
#pragma once

#include "protocol/secret_text.hpp"

namespace quillstow::test {

struct SecretTextSeam {
  using ReleaseObserver = command_dto::SecretText::ReleaseObserver;
  // Called with every secret buffer once it has been zeroed, just before it is freed; null stops.
  static void observe_releases(ReleaseObserver observer) {
    command_dto::SecretText::release_observer_.store(observer);
  }
};

}  // namespace quillstow::test
