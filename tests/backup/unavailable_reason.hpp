// The reason word of a DestinationUnavailable failure, which most transport tests compare.
#pragma once

#include <string>

#include "file_errors/backup_errors.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::test {

// The failure's reason, or "not DestinationUnavailable" for any other failure.
inline std::string unavailable_reason(const FileServiceError& e) {
  const auto* u = e.get_if<fse::DestinationUnavailable>();
  return u ? u->reason : "not DestinationUnavailable";
}

}  // namespace quillstow::test
