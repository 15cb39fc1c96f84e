// The short category descriptions that backup messages show for system errors, by error
// number, and for errors of our own by their category word.
#include "base/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillstow {
namespace {

TEST(IoKindDescription, EveryErrorNumberOfTheTable) {
  // Pairs an error number with the exact text expected for it. Different numbers may share a text,
  // as EPERM and EACCES do, so the text cannot be mapped back to a number.
  struct Case {
    int code;
    const char* description;
  };
  // EIO and ENXIO stand for numbers that have no description of their own and get the fallback
  // text.
  const Case cases[] = {
      {ENOENT, "entity not found"},
      {EPERM, "permission denied"},
      {EACCES, "permission denied"},
      {ENOSPC, "no storage space"},
      {EDQUOT, "quota exceeded"},
      {EROFS, "read-only filesystem or storage medium"},
      {EEXIST, "entity already exists"},
      {ENOTDIR, "not a directory"},
      {EISDIR, "is a directory"},
      {ENOTEMPTY, "directory not empty"},
      {EXDEV, "cross-device link or rename"},
      {EFBIG, "file too large"},
      {ENAMETOOLONG, "invalid filename"},
      {ELOOP, "filesystem loop or indirection limit (e.g. symlink loop)"},
      {ESTALE, "stale network file handle"},
      {EBUSY, "resource busy"},
      {EINTR, "operation interrupted"},
      {ENOMEM, "out of memory"},
      {EINVAL, "invalid input parameter"},
      {ETIMEDOUT, "timed out"},
      {EIO, "uncategorized error"},
      {ENXIO, "uncategorized error"},
      {EPIPE, "broken pipe"},
      {ECONNREFUSED, "connection refused"},
  };
  // The number is added to the message because a shared description alone would not tell which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(io_kind_description(IoError::from_errno(c.code)), c.description) << "errno " << c.code;
  }
}

// Only the first argument, the category word, decides the result; the second is free text that
// must not show through, as "short read" does not.
TEST(IoKindDescription, ErrorsWithoutANumberByTheirWord) {
  EXPECT_EQ(io_kind_description(IoError::custom("UnexpectedEof", "short read")), "unexpected end of file");
  EXPECT_EQ(io_kind_description(IoError::custom("WriteZero", "failed to write whole buffer")), "write zero");
  EXPECT_EQ(io_kind_description(IoError::custom("InvalidInput", "not a regular file")),
            "invalid input parameter");
  // Gives the same text as EFBIG above, so both sources of the error read alike to the user.
  EXPECT_EQ(io_kind_description(IoError::custom("FileTooLarge", "too big")), "file too large");
  EXPECT_EQ(io_kind_description(IoError::custom("Other", "x")), "other error");
  // An unknown word falls back to "uncategorized error", which is distinct from the known word
  // "Other".
  EXPECT_EQ(io_kind_description(IoError::custom("SomethingNew", "x")), "uncategorized error");
  // The description never carries the system's own wording or the number.
  EXPECT_EQ(io_kind_description(IoError::from_errno(EACCES)).find("os error"), std::string_view::npos);
}

}  // namespace
}  // namespace quillstow
