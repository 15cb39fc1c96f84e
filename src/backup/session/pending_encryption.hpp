// The encryption setup that waits between its beginning and its confirmation: at most one per
// process, held in the backup session's guarded slot.
#pragma once

namespace quillstow {

// Filled by the switching-on flow; the session only keeps the slot for it.
struct PendingEncryption {};

}  // namespace quillstow
