// The window's side of the page bridge: the transport script the page runs first (posting to the
// script message handler, settling replies that native code hands back, telling the window when the
// quit key reached the page), and the script texts native code evaluates to answer a request or
// deliver an event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillstow::app {

inline constexpr std::string_view channel_handler_name = "quillstow";
// The member of the one message that is no request: the page has seen the quit key, so every key
// typed before it has reached the page first.
inline constexpr const char* quit_key_seen_member = "quitKeySeen";
// The member of the page's message that counts the key presses the page has taken since it started.
inline constexpr const char* keys_taken_member = "keysTaken";

// The transport followed by the core's start scripts: what the window injects at document start.
std::string window_start_script();

// A JavaScript string literal holding `text` exactly (our JSON writer's string form, with U+2028
// and U+2029 escaped as well, so the literal is valid in any script grammar).
std::string script_string_literal(std::string_view text);

// Settles the page's request `id` with the JSON text `json` (resolved when `ok`, else rejected).
std::string reply_script(std::uint64_t id, bool ok, std::string_view json);
// Delivers one event to one listener of the page.
std::string event_script(std::uint64_t listener, std::string_view event, std::string_view payload_json);

// The origin ("scheme://host[:port]") of an address; empty when it has none.
std::string origin_of(std::string_view uri);

}  // namespace quillstow::app
