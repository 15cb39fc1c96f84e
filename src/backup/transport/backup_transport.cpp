#include "backup/transport/backup_transport.hpp"

#include <algorithm>

namespace quillstow::backup {

bool is_reserved_name(std::string_view key) {
  return std::ranges::find(kReservedNames, key) != kReservedNames.end();
}

}  // namespace quillstow::backup
