/*
 * Wraps SQLite's C interface in objects that own their handles, and turns its result codes into
 * `Result` values. Database::prepare makes statements, which keep the connection pointer to fetch
 * error details. prepare_cached lends statements from a cache kept per connection, a
 * CachedStatement gives its one back when destroyed, and Transaction runs its own commands through
 * that cache. A CachedStatement must therefore be gone before its connection closes, and a
 * Transaction before its Database is moved or destroyed.
 */
#include "notebook/sqlite.hpp"

#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <unordered_map>

namespace quillstow::sqlite {

namespace {

Error error_of(sqlite3* db, int rc) {
  // The connection's extended code and message describe the call that just failed; a call
  // that fails without a connection (or after one was lost) only has its code.
  if (db != nullptr) {
    int code = sqlite3_extended_errcode(db);
    // The connection may have recorded no error for the failed call; using `rc` then keeps the
    // Error from carrying SQLITE_OK.
    if (code == SQLITE_OK) code = rc;
    // The text has to be fetched before the next call on the connection, which may replace it.
    return Error{code, sqlite3_errmsg(db)};
  }
  return Error{rc, sqlite3_errstr(rc)};
}

// Lets prepare accept "SELECT 1; " with its trailing blank, while "SELECT 1; -- x" counts as
// having more after the statement.
bool only_separators(std::string_view s) {
  for (char c : s) {
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // above 127 can have.
    if (c != ';' && std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace

bool Error::is_constraint() const { return primary() == SQLITE_CONSTRAINT; }
// Compares the full extended code, so a violated primary key, which has a code of its own, does
// not count.
bool Error::is_unique_violation() const { return code == SQLITE_CONSTRAINT_UNIQUE; }
bool Error::is_busy_or_locked() const { return primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED; }

// ---------------------------------------------------------------------------------------------
// Statement

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source is left with null pointers, and finalizing null does nothing, so the statement is
// finalized once.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, moving a statement onto itself would finalize it.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(db_, rc));
}

// Parameters are numbered from 1, while the column readers below count from 0.
Result<void> Statement::bind_int64(int index, std::int64_t v) {
  return check_bind(sqlite3_bind_int64(stmt_, index, v));
}

Result<void> Statement::bind(int index, double v) { return check_bind(sqlite3_bind_double(stmt_, index, v)); }

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not live until
// the statement is stepped.
Result<void> Statement::bind(int index, std::string_view v) {
  // A zero-length text must still be a text, not NULL: SQLite takes a null pointer as NULL.
  return check_bind(sqlite3_bind_text64(stmt_, index, v.data() != nullptr ? v.data() : "", v.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, Blob v) {
  // An empty Blob may have a null data pointer, which SQLite would bind as NULL; a zeroblob of
  // length 0 stays a blob.
  if (v.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, Null) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<int> Statement::parameter_index(std::string_view name) const {
  // The C call needs a terminating NUL, which a string_view does not promise.
  std::string z(name);
  int index = sqlite3_bind_parameter_index(stmt_, z.c_str());
  // 0 means not found, as numbering starts at 1. The name has to include its prefix character, as
  // in ":id".
  if (index == 0) return std::unexpected(Error{SQLITE_RANGE, "no such parameter: " + z});
  return index;
}

Result<bool> Statement::step() {
  // Preparing blank or comment-only text succeeds with a null statement; treating it as having no
  // rows lets exec pass over such text.
  if (stmt_ == nullptr) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

// Any rows are stepped through and dropped, so a statement that returns some still runs to its
// end.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// The return code only repeats the error of the last step, which step has already reported.
// Bindings survive a reset, hence the separate clear_bindings.
void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name != nullptr ? name : "";
}

// Ask this before reading the column as another type: after a conversion SQLite leaves the
// column's type undefined.
bool Statement::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

std::string_view Statement::sql() const {
  const char* s = sqlite3_sql(stmt_);
  return s != nullptr ? s : "";
}

// These readers turn NULL into 0, false or an empty value; is_null tells it from a real one.
template <>
std::int64_t Statement::column_plain<std::int64_t>(int i) const {
  return sqlite3_column_int64(stmt_, i);
}
template <>
int Statement::column_plain<int>(int i) const {
  return sqlite3_column_int(stmt_, i);
}
template <>
bool Statement::column_plain<bool>(int i) const {
  // Reads all 64 bits: 4294967296 counts as true although its lower 32 bits are zero.
  return sqlite3_column_int64(stmt_, i) != 0;
}
template <>
double Statement::column_plain<double>(int i) const {
  return sqlite3_column_double(stmt_, i);
}
template <>
std::string Statement::column_plain<std::string>(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // Asked for after the text, since fetching the text may convert the value and change its length.
  // Using the length also keeps embedded NULs.
  int n = sqlite3_column_bytes(stmt_, i);
  return p != nullptr ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
template <>
std::string_view Statement::column_plain<std::string_view>(int i) const {
  // The view points into SQLite's memory and ends with the next step, reset or finalize, so copy
  // what has to last longer.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}
template <>
Bytes Statement::column_plain<Bytes>(int i) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  // SQLite returns null for a zero-length blob, which becomes empty Bytes just as NULL does.
  return p != nullptr ? Bytes(p, p + n) : Bytes();
}

// ---------------------------------------------------------------------------------------------
// Statement cache

namespace detail {

struct CachedSlot {
  Statement stmt;
  bool in_use = false;
};

// Keyed by the exact SQL text, and entries stay until the connection closes. Text with values
// written into it would add a new entry for each value.
struct StatementCache {
  struct Hash {
    using is_transparent = void;
    // Together with equal_to<> this finds a string_view without building a std::string for each
    // lookup.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Slots are held by pointer: a borrower keeps its slot's address while the map grows.
  std::unordered_map<std::string, std::unique_ptr<CachedSlot>, Hash, std::equal_to<>> slots;
};

void StatementCacheDeleter::operator()(StatementCache* cache) const { delete cache; }

}  // namespace detail

// The reset ends an unfinished read, which could otherwise hold its lock, and clearing the
// bindings keeps values from reaching the next borrower. A statement held in `own_` is finalized
// instead of being returned.
CachedStatement::~CachedStatement() {
  if (slot_ != nullptr) {
    slot_->stmt.reset();
    slot_->stmt.clear_bindings();
    slot_->in_use = false;
  }
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), own_(std::move(other.own_)) {}

Statement& CachedStatement::get() { return slot_ != nullptr ? slot_->stmt : own_; }

Result<CachedStatement> Database::prepare_cached(std::string_view sql) const {
  // Built on first use and without a lock, so a connection's cache must be used by one thread at a
  // time.
  if (!cache_) cache_.reset(new detail::StatementCache());
  auto& slots = cache_->slots;
  if (auto it = slots.find(sql); it != slots.end()) {
    detail::CachedSlot& slot = *it->second;
    if (!slot.in_use) {
      slot.in_use = true;
      return CachedStatement(&slot);
    }
    // The same SQL is already in use, for instance by an outer loop. Sharing the slot would
    // disturb that loop's position, so this caller gets a private statement outside the cache.
    auto own = prepare(sql);
    if (!own) return std::unexpected(own.error());
    return CachedStatement(std::move(*own));
  }
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto slot = std::make_unique<detail::CachedSlot>(detail::CachedSlot{std::move(*stmt), true});
  // Taken before the pointer moves into the map; the slot itself stays where it is.
  detail::CachedSlot* borrowed = slot.get();
  slots.emplace(std::string(sql), std::move(slot));
  return CachedStatement(borrowed);
}

// ---------------------------------------------------------------------------------------------
// Database

Result<Database> Database::open(const std::string& path, int flags, const char* vfs) {
  // A C path ends at the first NUL; opening the shortened path would open another file.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error{SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)});
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs);
  Database db(raw);  // closes `raw` on every path below
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and its error text must be
    // read before `db` closes it on return.
    return std::unexpected(raw != nullptr ? Error{sqlite3_extended_errcode(raw), sqlite3_errmsg(raw)}
                                          : Error{rc, sqlite3_errstr(rc)});
  }
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Database::~Database() { close(); }

void Database::close() {
  // The cached statements go first: a connection closed with statements still prepared would
  // linger as a zombie until they were finalized, which no one would do any more.
  cache_.reset();
  // Closing null does nothing, so close can run again on a moved-from or already closed object.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Result<Statement> Database::prepare(std::string_view sql, std::string_view* rest) const {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  // Owned from here on, so the error return below finalizes it.
  Statement out(stmt, db_);
  std::string_view after =
      tail != nullptr ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
  // A caller that takes `rest` handles what follows itself; otherwise "A; B" is refused, so that B
  // is not silently skipped.
  if (rest != nullptr) {
    *rest = after;
  } else if (!only_separators(after)) {
    return std::unexpected(Error{SQLITE_MISUSE, "multiple statements provided"});
  }
  return out;
}

// Each statement is prepared only after the one before it has run, so it can use a table that one
// created. On a failure, what earlier statements did stays, unless a surrounding transaction is
// rolled back.
Result<void> Database::exec(std::string_view sql) const {
  while (!sql.empty()) {
    std::string_view rest;
    auto stmt = prepare(sql, &rest);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->run(); !r) return r;
    sql = rest;
  }
  return {};
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
// SQLite turns autocommit off between BEGIN and the end of the transaction.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------------------------
// Transaction

namespace {

// BEGIN, COMMIT and ROLLBACK come from the statement cache: a short read (a search of a rare word)
// spent as much preparing them each time as on placing a tenth of its hits.
Result<void> run_cached(const Database& db, std::string_view sql) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return (*stmt)->run();
}

}  // namespace

// Immediate takes the write lock at once, so a busy database shows up here; Deferred takes no lock
// until the first access.
Result<Transaction> Transaction::begin(const Database& db, Mode mode) {
  auto r = run_cached(db, mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(r.error());
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  // Reached after a successful commit or a rollback, both of which clear `db_`.
  if (db_ == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "transaction already finished"});
  auto r = run_cached(*db_, "COMMIT");
  // A failed COMMIT (busy, I/O) may leave the transaction open; the destructor rolls it back.
  if (r) db_ = nullptr;
  return r;
}

void Transaction::rollback() {
  // Cleared first, so a second call, such as the destructor's after an explicit rollback, does
  // nothing.
  const Database* db = std::exchange(db_, nullptr);
  // SQLite may already have rolled back by itself (some I/O and full-disk errors do).
  if (db != nullptr && db->in_transaction()) (void)run_cached(*db, "ROLLBACK");
}

// Doubles each quote inside the name: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Only the first column of the first row is read. No row and NULL are both errors, so an empty
// string in the result is a real value.
Result<std::string> first_text(const Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{101, "Query returned no rows"});
  if (stmt->is_null(0))
    return std::unexpected(Error{20, "Invalid column type Null at index: 0, name: " + stmt->column_name(0)});
  // Copied into a string, because the statement and its memory end with this function.
  return stmt->column<std::string>(0);
}

}  // namespace quillstow::sqlite
