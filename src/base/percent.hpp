// Percent-escapes in URLs: the value of a hex digit, and decoding "%XY" to its byte.
#pragma once

#include <string>
#include <string_view>

namespace quillstow::percent {

// 0 to 15 for a hex digit of either case; -1 otherwise.
int hex_value(char c);

// "%" and two hex digits become that byte; any other "%" stays as it is. The bytes are not
// checked as UTF-8.
std::string decode(std::string_view s);

}  // namespace quillstow::percent
