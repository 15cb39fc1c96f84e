// The two failures of the archive code: its files on disk, and an archive's own bytes.
#pragma once

#include <string>
#include <utility>

#include "file_errors/file_service_error.hpp"

namespace quillstow::node_archive {

// ArchiveIo: reading or writing a sidecar or its folder failed; `reason` names the step.
inline FileServiceError archive_io(std::string reason) { return fse::ArchiveIo{std::move(reason)}; }

// ArchiveCorrupt: the archive's bytes are no sound sidecar; `reason` names what is wrong.
inline FileServiceError corrupt(std::string reason) { return fse::ArchiveCorrupt{std::move(reason)}; }

}  // namespace quillstow::node_archive
