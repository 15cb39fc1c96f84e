// How the folder transport touches the file system: the description of a failed call, the
// owner-only permission bits, and finding the folder that holds a key below the destination
// root without following any symbolic link below it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::filesystem {

// The short lower-case description of the error's kind, with " (os error N)" after it when the
// system supplied the number: "permission denied (os error 13)".
std::string describe_io_error(const IoError& e);

// `DestinationUnavailable` carrying the description of `e`; for a full file system or a used-up
// quota `DestinationInsufficientSpace` without figures (the full backup disk).
FileServiceError unavailable(const IoError& e);

// `DestinationUnavailable` for an object whose file was found but whose bytes could not be
// read: "'{key}' could not be read: " and the description of `e`, with the object named.
FileServiceError unreadable_object(std::string_view key, const IoError& e);

// Whether a failed read of an object's file says that its bytes are lost where they lie (a bad
// sector), rather than that the destination went away or refused.
bool is_media_error(const IoError& e);

// How the folder transport reads an object's file: `::read`, unless a test put another in its
// place (to make one file's reads fail as a bad sector does). The program never changes it.
using ObjectFileRead = ssize_t (*)(int fd, void* buf, std::size_t count);
// nullptr puts `::read` back.
void set_object_file_read(ObjectFileRead read);
ssize_t read_object_file(int fd, void* buf, std::size_t count);

// Sets a file's permission bits to 0600, ignoring failures. A symbolic link is left alone.
void restrict_permissions(const std::filesystem::path& path);

// The destination root opened as a folder. The root itself may be a link the user chose.
std::expected<UniqueFd, IoError> open_root(const std::filesystem::path& root);

// Whether the root is (still) a folder, following a link at the root.
bool root_is_folder(const std::filesystem::path& root);

// The open folder that holds a key's last segment, and that segment.
struct KeyParent {
  UniqueFd dir;
  std::string name;
};

// Walks the key's folders below `root` one segment at a time without following links. With
// `create`, missing folders are made on the way (0777 before the umask). A link where a folder
// should be fails with ELOOP, a file there with ENOTDIR, a missing folder with ENOENT.
std::expected<KeyParent, IoError> open_key_parent(const std::filesystem::path& root, std::string_view key,
                                                  bool create);

}  // namespace quillstow::backup::filesystem
