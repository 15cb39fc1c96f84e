// The paired host's answer readers on arbitrary bytes: the response head (split at its first
// blank line) and the JSON reply records. Nothing crashes; an accepted head has a status outside
// the redirects, lower-case header names and an early body no longer than its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/transport/host_exchange.hpp"
#include "backup/transport/host_transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow::backup::host_transport;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto end = bytes.find("\r\n\r\n");
  if (end != std::string_view::npos) {
    auto head = judge_response_head(bytes.substr(0, end + 4), bytes.substr(end + 4));
    if (head) {
      if (head->status >= 300 && head->status <= 399) std::abort();
      if (head->content_length > kMaxResponseBody || head->early_body.size() > head->content_length)
        std::abort();
      for (const auto& [name, value] : head->headers)
        for (char c : name)
          if (c >= 'A' && c <= 'Z') std::abort();
    }
  }
  (void)read_head_reply(bytes);
  (void)read_list_reply(bytes);
  (void)read_space_reply(bytes);
  return 0;
}
