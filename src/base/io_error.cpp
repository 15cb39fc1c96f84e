/*
 * Represents failures in two forms told apart by `code_`. A nonzero code is a system error whose
 * category and text are looked up from the number on demand; zero means that the stored `kind_`
 * and `message_` hold everything. The category words tie errno_kind to the table in
 * kind_description, so a word added to the first needs an entry in the second, or it reads as
 * uncategorized.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "base/debug_text.hpp"

namespace quillstow {

std::string_view errno_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    // Both codes share one word, so a caller that must tell them apart has to look at code().
    case EACCES:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    // EWOULDBLOCK has the same value on Linux, so a separate case for it would not compile.
    case EAGAIN:
      return "WouldBlock";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case ENOSPC:
      return "StorageFull";
    case ESPIPE:
      return "NotSeekable";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case EFBIG:
      return "FileTooLarge";
    case EBUSY:
      return "ResourceBusy";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EDEADLK:
      return "Deadlock";
    case EXDEV:
      return "CrossesDevices";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case E2BIG:
      return "ArgumentListTooLong";
    case EINTR:
      return "Interrupted";
    case ENOSYS:
      return "Unsupported";
    case ENOMEM:
      return "OutOfMemory";
    case EINPROGRESS:
      return "InProgress";
    default:
      return "Uncategorized";
  }
}

std::string_view kind_description(std::string_view kind) {
  struct Entry {
    std::string_view kind;
    std::string_view description;
  };
  // Holds every word errno_kind returns, plus some that it never does, such as "WriteZero" and
  // "InvalidData", which can only come from errors built without an errno. The search is linear
  // and matches exactly, including case.
  static constexpr Entry table[] = {
      {"NotFound", "entity not found"},
      {"PermissionDenied", "permission denied"},
      {"ConnectionRefused", "connection refused"},
      {"ConnectionReset", "connection reset"},
      {"HostUnreachable", "host unreachable"},
      {"NetworkUnreachable", "network unreachable"},
      {"ConnectionAborted", "connection aborted"},
      {"NotConnected", "not connected"},
      {"AddrInUse", "address in use"},
      {"AddrNotAvailable", "address not available"},
      {"NetworkDown", "network down"},
      {"BrokenPipe", "broken pipe"},
      {"AlreadyExists", "entity already exists"},
      {"WouldBlock", "operation would block"},
      {"NotADirectory", "not a directory"},
      {"IsADirectory", "is a directory"},
      {"DirectoryNotEmpty", "directory not empty"},
      {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
      {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
      {"StaleNetworkFileHandle", "stale network file handle"},
      {"InvalidInput", "invalid input parameter"},
      {"InvalidData", "invalid data"},
      {"TimedOut", "timed out"},
      {"WriteZero", "write zero"},
      {"StorageFull", "no storage space"},
      {"NotSeekable", "seek on unseekable file"},
      {"FilesystemQuotaExceeded", "quota exceeded"},
      {"QuotaExceeded", "quota exceeded"},
      {"FileTooLarge", "file too large"},
      {"ResourceBusy", "resource busy"},
      {"ExecutableFileBusy", "executable file busy"},
      {"Deadlock", "deadlock"},
      {"CrossesDevices", "cross-device link or rename"},
      {"TooManyLinks", "too many links"},
      {"InvalidFilename", "invalid filename"},
      {"ArgumentListTooLong", "argument list too long"},
      {"Interrupted", "operation interrupted"},
      {"Unsupported", "unsupported"},
      {"UnexpectedEof", "unexpected end of file"},
      {"OutOfMemory", "out of memory"},
      {"InProgress", "in progress"},
      {"Other", "other error"},
      {"Uncategorized", "uncategorized error"},
  };
  for (const Entry& e : table)
    if (e.kind == kind) return e.description;
  return "uncategorized error";
}

// The text can change with the process locale, so code that decides on an error should compare
// code() or kind() instead.
std::string errno_description(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  // Copied into a string because `buf` ends with this call.
  return text ? std::string(text) : std::string("Unknown error");
}

IoError IoError::from_errno(int code) {
  IoError e;
  e.code_ = code;
  // Code 0 makes is_os() false, so the custom fields must be filled here; otherwise the error
  // would render with an empty kind and message.
  if (code == 0) {
    e.kind_ = "Other";
    e.message_ = "unknown error";
  }
  return e;
}

// Call this directly after the failing call: any library call in between, even a cleanup, may
// change errno.
IoError IoError::last() { return from_errno(errno); }

// `code_` stays 0, which is what marks the error as custom. The kind is copied, so the caller's
// view need not outlive the call, and it is not checked against the known words.
IoError IoError::custom(std::string_view kind, std::string message) {
  IoError e;
  e.kind_ = std::string(kind);
  e.message_ = std::move(message);
  return e;
}

// For a system error the view points at a literal and stays valid. For a custom one it points into
// `kind_`, so it must not be used after this object is changed or destroyed.
std::string_view IoError::kind() const { return is_os() ? errno_kind(code_) : std::string_view(kind_); }

std::string IoError::to_string() const {
  if (!is_os()) return message_;
  return errno_description(code_) + " (os error " + std::to_string(code_) + ")";
}

std::string IoError::debug() const {
  // The kind is written bare while the message is quoted and escaped, so a quote or newline in it
  // cannot break the one-line form. A refused FIFO from file_ops gives `Custom { kind:
  // InvalidInput, error: "not a regular file" }`.
  if (!is_os()) return "Custom { kind: " + kind_ + ", error: " + debug_quote(message_) + " }";
  return "Os { code: " + std::to_string(code_) + ", kind: " + std::string(kind()) +
         ", message: " + debug_quote(errno_description(code_)) + " }";
}

}  // namespace quillstow
