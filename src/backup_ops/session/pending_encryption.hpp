// The encryption setup that waits between its beginning and its confirmation: at most one per
// process, held in the backup session's guarded slot.
#pragma once

#include <cstdint>

#include "backup/envelope/key_derivation.hpp"
#include "backup/envelope/secret_key.hpp"
#include "protocol/enumerations.hpp"

namespace quillstow {

// The destination exactly as the beginning named it, the data key it drew (wiped when the
// setup is dropped) and the number of the beginning that made it.
struct PendingEncryption {
  command_dto::DestinationRef destination;
  envelope::SecretKey data_key;
  std::uint64_t begun_by = 0;
};

// The cost every newly encrypted destination's passphrase is derived with.
inline constexpr envelope::KdfCosts kKdfCost{19456, 2, 1};

}  // namespace quillstow
