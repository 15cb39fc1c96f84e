// Which links the desktop may be asked to open: the accept-or-refuse rule with its refusal
// words, the host of a web link as a browser reads it, and the scheme word of the audit record.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillstow::link_open {

enum class LinkRefusal { UnsafeScheme, NotOpenable, ExecExtension, Blocklist };

// "unsafe_scheme", "not_openable", "exec_extension", "blocklist": what the command answers and
// records as `reason`.
std::string_view refusal_word(LinkRefusal refusal);

// Accepts web, mail and file links and network-share paths whose web host (or a parent domain
// of it) is not blocked; the accepted text is the link without surrounding white space, in its
// own case. `blocklist` is the list the host is looked up in (the embedded one by default).
std::expected<std::string, LinkRefusal> check_link(std::string_view link);
std::expected<std::string, LinkRefusal> check_link(std::string_view link, std::string_view blocklist);

// Why a web link has no host we can look up.
enum class HostFailure { Undecodable };

// The host of a link that contains "://", in lower case, or nothing.
//
// For "http://" and "https://" links (scheme in any case) the host is the one a browser goes
// to: slashes and backslashes after "://" are skipped, the authority ends at "/", "\", "?" or
// "#", user information up to the last "@" and the port are dropped, the rest is
// percent-decoded and mapped to its ASCII form (IDNA, non-transitional: case folding, full-width
// forms, ideographic full stops, punycode labels). A host that cannot be decoded or mapped is
// `Undecodable`. Any other scheme keeps the literal cut: authority up to "/", "?" or "#", after
// the last "@", before the first ":", ASCII-lower-cased.
std::expected<std::optional<std::string>, HostFailure> web_host(std::string_view link);

// `web_host` with an undecodable host as none.
std::optional<std::string> host_of(std::string_view link);

// "unc" for a network-share path, else the ASCII-lower-cased text before the first ":" when
// something stands before it, else "unknown". Never the link itself.
std::string scheme_label(std::string_view link);

}  // namespace quillstow::link_open
