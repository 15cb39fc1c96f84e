/*
 * Checks two small services against tables of exact messages. An object key goes through the
 * engine's check and the format's own, which must agree on the verdict and on the text. An error
 * from sealing or opening a stream is turned into a message that names the object or the stage
 * that failed. Neither test needs a folder or a transport.
 */
#include <gtest/gtest.h>

#include <string>

#include "backup/envelope/stream_failure_error.hpp"
#include "backup/format/check_object_key.hpp"
#include "backup/format/object_key.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {
namespace {

using namespace std::string_literals;

TEST(CheckObjectKey, AgreesWithTheFormatsKeyRule) {
  struct Case {
    // A std::string, filled from literals with the s suffix where needed, because a C string would
    // end at the NUL byte that two rows contain.
    std::string key;
    const char* reason;  // null: valid
  };
  // Where a key breaks several rules, the row fixes which one answers: "/a/" is absolute before it
  // has a trailing separator, and a NUL wins over a backslash that comes earlier. A drive prefix
  // needs a letter, so "1:x" is valid.
  const Case cases[] = {
      {"", "key is empty"},
      {"/", "key is absolute"},
      {"a/", "key has a trailing separator"},
      {"/a/", "key is absolute"},
      {"C:", "key has a drive prefix"},
      {"c:notes", "key has a drive prefix"},
      {"1:x", nullptr},
      {"-:x", nullptr},
      {"a\\b\0c"s, "key contains a NUL byte"},
      {"a\0b\\c"s, "key contains a NUL byte"},
      {"a\\b", "key contains a backslash"},
      {"a//b", "key has an empty segment"},
      {"./a", "key has a current-directory segment"},
      {"a/./../b", "key has a current-directory segment"},
      {".", "key has a current-directory segment"},
      {"..", "key has a parent-directory segment"},
      {"a/..", "key has a parent-directory segment"},
      {".lease", nullptr},
      {"a/.b/c...", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto engine = backup::engine::check_object_key(c.key);
    auto formats = destination::validate_key(std::string(c.key));
    // These asserts come first because error() may be read only from a result that holds an error.
    ASSERT_EQ(engine.has_value(), formats.has_value());
    ASSERT_EQ(engine.has_value(), c.reason == nullptr);
    if (!c.reason) continue;
    EXPECT_EQ(engine.error().message(), formats.error().message());
    EXPECT_EQ(engine.error().message(), "invalid backup object key: "s + c.reason);
  }
}

TEST(StreamFailureError, EveryEnvelopeErrorCase) {
  using E = EnvelopeError;
  struct Case {
    E error;
    std::string message;
  };
  // Corrupt and wrong-key faults share one message. The flag in SourceLength says that more
  // arrived than was declared, and the text then leaves out the count 5001.
  const Case cases[] = {
      {E{E::Envelope{EnvelopeFault::Malformed}},
       "backup object 'snapshots/ab/cd/k' is truncated (0 bytes, minimum 35)"},
      {E{E::Envelope{EnvelopeFault::CorruptObject}},
       "backup object 'snapshots/ab/cd/k' is damaged and failed its authentication check"},
      {E{E::Envelope{EnvelopeFault::WrongKey}},
       "backup object 'snapshots/ab/cd/k' is damaged and failed its authentication check"},
      {E{E::Source{IoError::from_errno(EACCES)}}, "backup failed during read: permission denied"},
      {E{E::Sink{IoError::from_errno(ENOSPC)}}, "backup failed during stream: no storage space"},
      {E{E::Sink{IoError::custom("WriteZero", "failed to write whole buffer")}},
       "backup failed during stream: write zero"},
      {E{E::SourceLength{5000, 5001, true}},
       "backup failed during write: more than 5000 bytes arrived, not the 5000 declared"},
      {E{E::SourceLength{5000, 4000, false}},
       "backup failed during write: 4000 bytes arrived, not the 5000 declared"},
      {E{E::SourceLength{0, 0, false}}, "backup failed during write: 0 bytes arrived, not the 0 declared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(envelope::stream_failure_error(c.error, "snapshots/ab/cd/k").message(), c.message);
  }
  // The typed error is checked as well as its text. The fault is built without a size, and the
  // error reports 0.
  const FileServiceError e = envelope::stream_failure_error(cases[0].error, "k");
  const auto* malformed = e.get_if<fse::BackupEncryptionObjectMalformed>();
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->size, 0u);
  EXPECT_EQ(malformed->minimum, 35u);
}

}  // namespace
}  // namespace quillstow
