// A SQLite VFS for tests that forwards to the default one and fails chosen calls on demand
// (I/O errors, a full disk, a busy lock), so the error paths of the stores can be driven.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillstow::test {

// Registered once under `name`; a database opened with the URI from `uri()` goes through it.
// Faults are armed on the one process-wide instance and apply to every file it opened.
// Thread-safe.
class SqliteFaultVfs {
 public:
  static constexpr const char* name = "qs_fault";

  enum class Op { Open, Read, Write, Sync, Truncate, FileSize, Lock, ShmMap, Count };
  // Which files a fault applies to.
  enum class Target { Any, MainDb, Wal, Journal };

  static SqliteFaultVfs& instance();

  // "file:<path>?vfs=qs_fault", the path percent-encoded where URIs need it.
  static std::string uri(const std::filesystem::path& path);

  // After `skip` more calls of `op` on files of `target` went through, the next `count` fail
  // with `rc` (an SQLite result code such as SQLITE_IOERR_WRITE or SQLITE_BUSY) without
  // reaching the real file.
  void fail_next(Op op, int count, int rc, Target target = Target::Any, int skip = 0);
  // Once `bytes` more bytes have been written (all files together), every write fails with
  // SQLITE_FULL, as on a full disk. A negative value lifts the limit.
  void limit_writes(std::int64_t bytes);
  // Disarms everything and zeroes the counters.
  void reset();

  // Calls of `op` seen, and how many of them were failed on purpose, since the last reset.
  int calls(Op op) const;
  int failures(Op op) const;

 private:
  SqliteFaultVfs();
};

}  // namespace quillstow::test
