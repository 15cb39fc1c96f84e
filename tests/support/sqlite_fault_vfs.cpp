/*
 * Wraps SQLite's default VFS in one that can refuse calls before they reach the real file. SQLite
 * calls the x_ functions through two method tables; those with an Op first ask the shared state
 * whether to fail, then forward to the real file or VFS. Writes must also fit the byte budget.
 * Tests arm and read that state through the SqliteFaultVfs methods, under the same mutex as the
 * callbacks. The instance must have been created before a database is opened by its URI.
 */
#include "sqlite_fault_vfs.hpp"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace quillstow::test {

namespace {

using Op = SqliteFaultVfs::Op;
using Target = SqliteFaultVfs::Target;

// One armed fault: `skip` matching calls pass, then `remaining` calls fail with `rc`. A default
// rule has nothing remaining, so it does not fire.
struct Rule {
  int skip = 0;
  int remaining = 0;
  int rc = SQLITE_OK;
  Target target = Target::Any;
};

// The arrays are indexed by Op, with Op::Count as their size, so Count must stay the last
// enumerator. The mutex guards the rules, counters and budget, which callbacks on several threads
// may touch at once.
struct State {
  std::mutex mu;
  sqlite3_vfs* real = nullptr;
  std::array<Rule, static_cast<std::size_t>(Op::Count)> rules{};
  std::array<int, static_cast<std::size_t>(Op::Count)> calls{};
  std::array<int, static_cast<std::size_t>(Op::Count)> failures{};
  std::int64_t write_budget = -1;  // bytes; negative: unlimited
};

State& state() {
  static State s;
  return s;
}

// Other kinds, such as temporary files, become Any and are hit only by rules that target Any.
Target target_of(int open_flags) {
  if (open_flags & SQLITE_OPEN_MAIN_DB) return Target::MainDb;
  if (open_flags & SQLITE_OPEN_WAL) return Target::Wal;
  if (open_flags & SQLITE_OPEN_MAIN_JOURNAL) return Target::Journal;
  return Target::Any;
}

// Counts the call and returns the injected result code, or SQLITE_OK to go ahead.
int injected(Op op, Target file) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto i = static_cast<std::size_t>(op);
  // Counted before the rule is looked at, so skipped, failed and non-matching calls are included.
  ++s.calls[i];
  Rule& r = s.rules[i];
  // A call on another kind of file does not use up the rule. With skip 2 and count 1, two matching
  // calls pass, the third fails and the fourth passes.
  if (r.remaining > 0 && (r.target == Target::Any || r.target == file)) {
    if (r.skip > 0) {
      --r.skip;
      return SQLITE_OK;
    }
    --r.remaining;
    ++s.failures[i];
    return r.rc;
  }
  return SQLITE_OK;
}

// The write budget: false when `bytes` more do not fit.
bool take_write_budget(int bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.write_budget < 0) return true;
  if (s.write_budget < bytes) {
    // A write that does not fit uses up what was left, so smaller ones fail afterwards too: with
    // 100 bytes left, a 4096-byte write fails, and so does a 50-byte write after it.
    s.write_budget = 0;
    ++s.failures[static_cast<std::size_t>(Op::Write)];
    return false;
  }
  s.write_budget -= bytes;
  return true;
}

// Our file wraps the real VFS's file, which lives right after it in the same allocation.
struct FaultFile {
  // Must stay the first member: SQLite holds only a sqlite3_file pointer, which the callbacks cast
  // back to FaultFile.
  sqlite3_file base;
  sqlite3_file* real;
  Target target;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }
Target target(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->target; }

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }

int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (int rc = injected(Op::Read, target(f))) return rc;
  return real_of(f)->pMethods->xRead(real_of(f), buf, n, off);
}

int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // The rule is asked first, so a write it fails takes nothing from the budget.
  if (int rc = injected(Op::Write, target(f))) return rc;
  if (!take_write_budget(n)) return SQLITE_FULL;
  return real_of(f)->pMethods->xWrite(real_of(f), buf, n, off);
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = injected(Op::Truncate, target(f))) return rc;
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}

int x_sync(sqlite3_file* f, int flags) {
  if (int rc = injected(Op::Sync, target(f))) return rc;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}

int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = injected(Op::FileSize, target(f))) return rc;
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}

int x_lock(sqlite3_file* f, int level) {
  if (int rc = injected(Op::Lock, target(f))) return rc;
  return real_of(f)->pMethods->xLock(real_of(f), level);
}

// Calls without an Op, like this one, go straight through and are neither counted nor failed.
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// SQLite maps the WAL index through the database file's handle, so a ShmMap rule has to target
// MainDb or Any; one for Wal would not match.
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (int rc = injected(Op::ShmMap, target(f))) return rc;
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }
// Pages that SQLite reads through a memory map come this way and not through x_read, so Read
// faults do not touch them.
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp) {
  return real_of(f)->pMethods->xFetch(real_of(f), off, amt, pp);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), off, p);
}

// The entries are positional and must keep the struct's order. Version 3 tells SQLite that the
// shared-memory and the fetch methods are present.
const sqlite3_io_methods io_methods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* ff = reinterpret_cast<FaultFile*>(file);
  // SQLite closes a file after a failed open only if its methods are set, so they stay null until
  // the real open has run. An injected failure then leads to no close of a file that was not
  // opened.
  ff->base.pMethods = nullptr;
  // The first byte past our struct; szOsFile, set in the constructor, makes room for the real file
  // there.
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  ff->target = target_of(flags);
  if (int rc = injected(Op::Open, ff->target)) return rc;
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  int rc = real->xOpen(real, name, ff->real, flags, out_flags);
  // The real file is closed through us whenever it has methods, even after a failed open.
  if (ff->real->pMethods != nullptr) ff->base.pMethods = &io_methods;
  return rc;
}

// The real VFS has to get itself as the first argument, not ours, since it finds its own data
// through it.
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int x_delete(sqlite3_vfs* v, const char* n, int sync) { return real_vfs(v)->xDelete(real_vfs(v), n, sync); }
int x_access(sqlite3_vfs* v, const char* n, int flags, int* out) {
  return real_vfs(v)->xAccess(real_vfs(v), n, flags, out);
}
int x_full_pathname(sqlite3_vfs* v, const char* n, int size, char* out) {
  return real_vfs(v)->xFullPathname(real_vfs(v), n, size, out);
}
void* x_dl_open(sqlite3_vfs* v, const char* n) { return real_vfs(v)->xDlOpen(real_vfs(v), n); }
void x_dl_error(sqlite3_vfs* v, int n, char* out) { real_vfs(v)->xDlError(real_vfs(v), n, out); }
void (*x_dl_sym(sqlite3_vfs* v, void* h, const char* s))(void) {
  return real_vfs(v)->xDlSym(real_vfs(v), h, s);
}
void x_dl_close(sqlite3_vfs* v, void* h) { real_vfs(v)->xDlClose(real_vfs(v), h); }
int x_randomness(sqlite3_vfs* v, int n, char* out) { return real_vfs(v)->xRandomness(real_vfs(v), n, out); }
int x_sleep(sqlite3_vfs* v, int us) { return real_vfs(v)->xSleep(real_vfs(v), us); }
int x_current_time(sqlite3_vfs* v, double* out) { return real_vfs(v)->xCurrentTime(real_vfs(v), out); }
int x_get_last_error(sqlite3_vfs* v, int n, char* out) {
  return real_vfs(v)->xGetLastError(real_vfs(v), n, out);
}
int x_current_time_int64(sqlite3_vfs* v, sqlite3_int64* out) {
  return real_vfs(v)->xCurrentTimeInt64(real_vfs(v), out);
}

}  // namespace

SqliteFaultVfs::SqliteFaultVfs() {
  // Static because SQLite keeps this pointer after registration instead of copying the struct.
  static sqlite3_vfs vfs;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) throw std::runtime_error("no default SQLite VFS");
  state().real = real;
  // Version 2 is what makes SQLite look at xCurrentTimeInt64.
  vfs.iVersion = 2;
  // SQLite allocates this many bytes for each file, which x_open splits into our part and the real
  // one.
  vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = name;
  vfs.pAppData = real;
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full_pathname;
  vfs.xDlOpen = x_dl_open;
  vfs.xDlError = x_dl_error;
  vfs.xDlSym = x_dl_sym;
  vfs.xDlClose = x_dl_close;
  vfs.xRandomness = x_randomness;
  vfs.xSleep = x_sleep;
  vfs.xCurrentTime = x_current_time;
  vfs.xGetLastError = x_get_last_error;
  vfs.xCurrentTimeInt64 = x_current_time_int64;
  // The 0 keeps the existing default, so databases opened without our name do not pass through
  // here.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) throw std::runtime_error("vfs register failed");
}

// The first call registers the VFS. uri() only builds text, so calling it alone is not enough to
// open a database.
SqliteFaultVfs& SqliteFaultVfs::instance() {
  static SqliteFaultVfs vfs;
  return vfs;
}

std::string SqliteFaultVfs::uri(const std::filesystem::path& path) {
  std::string out = "file:";
  for (char c : path.string()) {
    // Unescaped, these would start the query, the fragment or an escape. "a?b" becomes "a%3Fb":
    // the byte 0x3F splits into the digits 3 and F.
    if (c == '?' || c == '#' || c == '%') {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[static_cast<unsigned char>(c) & 0xf];
    } else {
      out += c;
    }
  }
  // The database must be opened with URI names enabled, or SQLite takes the whole text for a file
  // name.
  return out + "?vfs=" + name;
}

void SqliteFaultVfs::fail_next(Op op, int count, int rc, Target target, int skip) {
  std::lock_guard lock(state().mu);
  // Replaces an earlier rule for `op` along with what remained of it; a count of 0 disarms it. The
  // counters go on.
  state().rules[static_cast<std::size_t>(op)] = Rule{skip, count, rc, target};
}

void SqliteFaultVfs::limit_writes(std::int64_t bytes) {
  std::lock_guard lock(state().mu);
  state().write_budget = bytes;
}

void SqliteFaultVfs::reset() {
  std::lock_guard lock(state().mu);
  state().rules = {};
  state().calls = {};
  state().failures = {};
  state().write_budget = -1;
}

int SqliteFaultVfs::calls(Op op) const {
  std::lock_guard lock(state().mu);
  return state().calls[static_cast<std::size_t>(op)];
}

// Writes refused by the byte budget count here too, besides those failed by a rule.
int SqliteFaultVfs::failures(Op op) const {
  std::lock_guard lock(state().mu);
  return state().failures[static_cast<std::size_t>(op)];
}

}  // namespace quillstow::test
