// Both object-store XML readers on arbitrary bytes: neither crashes; a listing page that reads
// has only keys that pass the key rules; the error reader answers one of its words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/format/object_key.hpp"
#include "backup/transport/object_store_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto page = backup::transport::parse_list_page(body);
  if (page)
    for (const auto& meta : page->objects)
      if (!destination::validate_key(std::string_view(meta.key))) std::abort();
  const auto code = backup::transport::parse_error_code(body);
  if (backup::transport::error_word(code).substr(0, 3) != "s3_") std::abort();
  return 0;
}
