// The operating system's error as values carry it: errno, its category word, and the
// "<description> (os error N)" text that messages show.
#pragma once

#include <string>
#include <string_view>

namespace quillstow {

// An I/O failure: either an errno from the system, or a failure of our own with a category
// and a message (a short read, a refused file type).
class IoError {
 public:
  // From an errno value; 0 is taken as "unknown" and still renders.
  static IoError from_errno(int code);
  // From the errno of the last failing call.
  static IoError last();
  // A failure that no system call reported: `kind` is one of the category words.
  static IoError custom(std::string_view kind, std::string message);

  bool is_os() const { return code_ != 0; }
  int code() const { return code_; }
  // Category word for the error: "NotFound", "PermissionDenied", "AlreadyExists", ...
  std::string_view kind() const;
  // "No such file or directory (os error 2)" for system errors; the message alone otherwise.
  std::string to_string() const;
  // `Os { code: 2, kind: NotFound, message: "No such file or directory" }`, or
  // `Custom { kind: Other, error: "..." }`.
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  int code_ = 0;
  std::string kind_;     // only for custom errors
  std::string message_;  // only for custom errors
};

// Category word of an errno value (the same words `IoError::kind` returns).
std::string_view errno_kind(int code);
// The system's description of an errno value.
std::string errno_description(int code);

// The short lower-case description of a category word ("entity not found" for "NotFound",
// "no storage space" for "StorageFull"); "uncategorized error" for a word it does not know.
std::string_view kind_description(std::string_view kind);
// The short description of the error's category, without the error number: what backup
// messages show where the system's full text would say too much ("permission denied").
inline std::string_view io_kind_description(const IoError& e) { return kind_description(e.kind()); }

}  // namespace quillstow
