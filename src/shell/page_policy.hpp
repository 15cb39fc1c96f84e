// What the window lets its page do beyond the page's own code: the Content-Security-Policy the
// asset scheme sends with every answer, and which navigations the web view may follow.
#pragma once

#include <string_view>

namespace quillstow::app {

// The page's policy, the same text as the meta tag in web/index.html: sent as a response header
// too, so it holds from the first byte of the document (a meta tag only from where it stands) and
// `frame-ancestors`, which a meta tag cannot carry, takes effect.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' quillstow: data: blob:; style-src 'self' 'unsafe-inline'; font-src "
    "'self'; "
    "script-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Whether the web view may follow a navigation or new-window request to `uri`: only within the
// page's own `origin` ("quillstow://app"). Scheme and host compare without regard to ASCII case;
// the origin must be followed by the end, "/", "?" or "#", so "quillstow://app.example" or
// "quillstow://app@host" are other origins. Links leave through the external-link command, never
// through the view.
bool navigation_allowed(std::string_view uri, std::string_view origin);

}  // namespace quillstow::app
