// The key store's look before it touches the Secret Service: are the items of an account, or
// the default collection, locked? Asked over a session-bus connection of its own on a thread
// started and joined for the one check, so a locked store answers at once instead of raising
// an unlock prompt.
#pragma once

#include <string_view>

namespace quillstow::lock_check {

// True only when at least one item matches (`service`, `username` = account) and every match is
// locked; any failure of the check itself answers false, and the operation goes on.
bool items_locked(std::string_view service, std::string_view account);

// True only when the default collection's `Locked` property reads true.
bool default_collection_locked();

}  // namespace quillstow::lock_check
