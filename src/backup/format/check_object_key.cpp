/*
 * Runs `destination::validate_key` on a copy of the key and keeps only the verdict: success, or
 * the refusal passed on unchanged.
 */
#include "backup/format/check_object_key.hpp"

#include <string>

#include "backup/format/object_key.hpp"

namespace quillstow::backup::engine {

std::expected<void, FileServiceError> check_object_key(std::string_view key) {
  if (auto checked = destination::validate_key(std::string(key)); !checked)
    return std::unexpected(checked.error());
  return {};
}

}  // namespace quillstow::backup::engine
