// The run lease at the top of a backup destination in its compact form: which run holds the
// destination and since when.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/records.hpp"

namespace quillstow {

struct Lease : records::Lease {
  static constexpr std::string_view kKey = ".lease";

  // `{"run_id":…,"acquired_at":…}` without white space.
  static std::string serialize(const records::Lease& lease);
  // The record, or the JSON reader's refusal text (with line and column when known).
  static std::expected<Lease, std::string> deserialize(std::string_view bytes);
};

}  // namespace quillstow
