// A fixed text put together from named pieces when the program is compiled. A word that other
// code looks for inside a longer message is named once; the message is made from that name, so
// the two cannot drift apart and the message keeps its static storage.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quillstow {

template <const std::string_view&... pieces>
struct JoinedText {
  static constexpr std::size_t size = (pieces.size() + ... + 0);
  static constexpr std::array<char, size + 1> chars = [] {
    std::array<char, size + 1> out{};
    std::size_t at = 0;
    for (std::string_view piece : {pieces...})
      for (char c : piece) out[at++] = c;
    return out;
  }();
};

// The pieces one after the other (the text is followed by a NUL that is not part of it).
template <const std::string_view&... pieces>
inline constexpr std::string_view joined_text{JoinedText<pieces...>::chars.data(),
                                              JoinedText<pieces...>::size};

}  // namespace quillstow
