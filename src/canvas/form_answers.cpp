/*
 * Builds the names and paths of form answer files and moves their text to and from disk. The path
 * builders share one check of id and format, so nothing unchecked becomes part of a path. Reading
 * and writing take a finished path, whose name they do not look at again, and both run the target
 * check before they open or create anything. A failure is either a refusal with a reason word or
 * an I/O error with the word of the step that failed; no state is kept between calls.
 */
#include "canvas/form_answers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/file_ops.hpp"
#include "base/utf8.hpp"

namespace quillstow::form_answers {
namespace {

std::unexpected<FileServiceError> refused(std::string reason) {
  return std::unexpected(FileServiceError(fse::FormAnswersRefused{std::move(reason)}));
}

std::unexpected<FileServiceError> io(std::string op, IoError e) {
  return std::unexpected(FileServiceError(fse::FormAnswersIo{std::move(op), std::move(e)}));
}

// The allowed characters include neither '/' nor '.', so an id cannot name another folder or alter
// the extension. With the longest id and "json" a file name has 13 + 64 + 1 + 4 = 82 bytes.
bool valid_page_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The extension of a format word, after the page id has passed.
std::expected<std::string_view, FileServiceError> checked_extension(std::string_view page_id,
                                                                    std::string_view format) {
  if (!valid_page_id(page_id)) return refused("invalid_page_id");
  // The views returned here point at string literals, so they stay valid after the call.
  if (format == "csv") return "csv";
  if (format == "markdown") return "md";
  if (format == "json") return "json";
  return refused("unsupported_format");
}

// Expects an id and extension that have passed `checked_extension`; it checks nothing itself.
std::string name_for(std::string_view page_id, std::string_view ext) {
  std::string out = "form-answers-";
  out += page_id;
  out += '.';
  out += ext;
  return out;
}

// Creates the missing folders of `dir` from the top down. Each one this creates gets 0700; the
// folders that were there, the user's own among them, are left exactly as they are.
std::expected<void, IoError> create_private_dirs(const fs::path& dir) {
  // Filled from the deepest folder upwards and walked backwards for creation: with only /a
  // present, /a/b/c gives {/a/b/c, /a/b}, and /a/b is made first.
  std::vector<fs::path> missing;
  fs::path p = dir;
  struct stat st;
  for (;;) {
    // `stat` follows links, so a link to a folder counts as an existing folder here.
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(IoError::last());
    missing.push_back(p);
    // Ends the climb for a relative path, whose first part has no parent, and at the root, which
    // is its own parent.
    if (!p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno != EEXIST) return std::unexpected(IoError::last());
      continue;  // made by someone else meanwhile: not ours to change
    }
    // The umask may have narrowed it below what we need to write into it.
    const int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Opened without following a link, so the mode goes to the folder itself. A failure here is
    // passed over; a folder that stays too narrow shows up when the file is written.
    if (fd >= 0) {
      (void)::fchmod(fd, 0700);
      ::close(fd);
    }
  }
  return {};
}

}  // namespace

std::expected<std::string, FileServiceError> file_name(std::string_view page_id, std::string_view format) {
  auto ext = checked_extension(page_id, format);
  if (!ext) return std::unexpected(ext.error());
  return name_for(page_id, *ext);
}

std::expected<std::string, FileServiceError> bundle_relative_path(std::string_view page_id,
                                                                  std::string_view format) {
  auto ext = checked_extension(page_id, format);
  if (!ext) return std::unexpected(ext.error());
  std::string out = "attachments/";
  out += *ext;
  out += '/';
  out += name_for(page_id, *ext);
  return out;
}

std::expected<fs::path, FileServiceError> bundle_file_path(const fs::path& bundle_root,
                                                           std::string_view page_id,
                                                           std::string_view format) {
  auto ext = checked_extension(page_id, format);
  if (!ext) return std::unexpected(ext.error());
  return bundle_root / "attachments" / std::string(*ext) / name_for(page_id, *ext);
}

std::expected<fs::path, FileServiceError> external_file_path(const fs::path& folder, std::string_view page_id,
                                                             std::string_view format) {
  auto ext = checked_extension(page_id, format);
  if (!ext) return std::unexpected(ext.error());
  return folder / name_for(page_id, *ext);
}

// `lstat` looks at the path itself, so a link is refused even when it leads to a regular file.
// ENOENT also covers a missing parent folder, which lets `write_file` ask before it has created
// any.
std::expected<void, FileServiceError> check_target(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return io("stat", IoError::last());
  }
  if (S_ISREG(st.st_mode)) return {};
  return refused("not_a_regular_file");
}

std::expected<std::optional<std::string>, FileServiceError> read_file(const fs::path& path) {
  if (auto c = check_target(path); !c) return std::unexpected(c.error());

  // One descriptor for everything after the check: what is measured is what is read, and a
  // link or a FIFO swapped in meanwhile is refused rather than followed or waited on.
  auto fd = file_ops::open_regular_nofollow(path);
  if (!fd) {
    const IoError& e = fd.error();
    // The usual way out for an absent file, since `check_target` lets it pass; a file removed
    // after that check ends here too.
    if (e.code() == ENOENT) return std::optional<std::string>();
    if (!e.is_os() || e.code() == ELOOP || e.code() == ENXIO) return refused("not_a_regular_file");
    return io("metadata", e);
  }
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return io("metadata", IoError::last());
  // Refused before the buffer is allocated, so a huge file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > limit_bytes) return refused("answers_file_too_large");

  // The file may grow after the size was taken: read one byte past the limit at most.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  // The buffer starts one byte larger than the file, so a file of 10 bytes that does not change is
  // read into 11 and the next read finds the end without growing it.
  std::size_t len = 0;
  for (;;) {
    if (len == text.size()) {
      if (len > limit_bytes) break;
      // `len` is at most the limit here, so the new size is always larger than `len`. A read
      // therefore never asks for zero bytes, and a result of 0 really means the end of the file.
      text.resize(std::min<std::size_t>(limit_bytes + 1, std::max<std::size_t>(len * 2, 4096)));
    }
    const ssize_t n = ::read(fd->get(), text.data() + len, text.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io("read", IoError::last());
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  if (len > limit_bytes) return refused("answers_file_too_large");
  text.resize(len);
  if (!utf8::is_valid(text)) return refused("not_utf8");
  return std::optional<std::string>(std::move(text));
}

// The size and the target are checked before any folder is created, so a refused call leaves no
// new folders behind.
std::expected<std::size_t, FileServiceError> write_file(const fs::path& path, std::string_view text) {
  if (text.size() > limit_bytes) return refused("payload_too_large");
  if (auto c = check_target(path); !c) return std::unexpected(c.error());

  const fs::path parent = path.parent_path();
  if (auto r = create_private_dirs(parent); !r) return io("create_answers_dir", r.error());

  file_ops::AtomicWriteOptions opts;
  opts.file_mode = 0600;
  // The folders were made above with their private mode, so the atomic write need not create any.
  opts.create_parent = false;
  opts.replace = true;
  if (auto w = file_ops::write_atomic(path, text, opts); !w) {
    std::string_view step = w.error().step;
    // Both step words are reported as one; other steps keep the word they came with.
    if (step == "tempfile" || step == "create_dir") step = "tempfile_in_answers_dir";
    return io(std::string(step), w.error().error);
  }
  return text.size();
}

}  // namespace quillstow::form_answers
