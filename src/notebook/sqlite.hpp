// A thin RAII layer over the SQLite C API: `Database` owns one sqlite3 connection and its cache
// of fixed statements, `Statement` owns one prepared statement, `CachedStatement` borrows one
// from the cache, `Transaction` owns an open transaction until commit or rollback.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillstow::sqlite {

// A failed SQLite call: the extended result code (extended codes are always on) and SQLite's
// message for it.
struct Error {
  int code = 0;
  std::string message;

  // The primary result code (SQLITE_IOERR for SQLITE_IOERR_WRITE, ...).
  int primary() const { return code & 0xff; }
  bool is_constraint() const;        // any SQLITE_CONSTRAINT_*
  bool is_unique_violation() const;  // SQLITE_CONSTRAINT_UNIQUE
  bool is_busy_or_locked() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Blob values are bound from and read into plain bytes.
using Blob = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// A table or column name, quoted for SQL text ("a""b" for a"b). For names read from the
// database itself; names from outside are bound, never spliced in.
std::string quote_identifier(std::string_view name);

// Explicit NULL for binding.
struct Null {};
inline constexpr Null null{};

class Database;

// One prepared statement. It must not outlive the `Database` it came from, and (because the
// connection runs without SQLite's own mutex) it must only be used, reset and destroyed while
// the caller holds the connection's lock.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQL. Texts and blobs are copied by SQLite.
  // Any integer type (bool included); an unsigned value above the signed 64-bit range is an
  // SQLITE_RANGE error rather than a silent wrap.
  template <std::integral T>
  Result<void> bind(int index, T v) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) return std::unexpected(Error{25, "integer out of range"});
    }
    return bind_int64(index, static_cast<std::int64_t>(v));
  }
  Result<void> bind(int index, double v);
  Result<void> bind(int index, std::string_view v);
  Result<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, Blob v);
  Result<void> bind(int index, Null);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, null);
  }
  // By name, the prefix included (":id", "@id", "$id", "?1").
  template <class T>
  Result<void> bind(std::string_view name, const T& v) {
    auto index = parameter_index(name);
    if (!index) return std::unexpected(index.error());
    return bind(*index, v);
  }

  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> r;
    ((r = r ? bind(++index, args) : r), ...);
    return r;
  }

  Result<int> parameter_index(std::string_view name) const;

  // Advances: true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement finishes; rows it yields (a pragma's answer, RETURNING) are
  // ignored.
  Result<void> run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();
  void clear_bindings();

  int column_count() const;
  std::string column_name(int i) const;
  bool is_null(int i) const;
  // Columns are numbered from 0. `T` is std::int64_t, int, bool, double, std::string, Bytes,
  // or std::optional of one of them (NULL reads as std::nullopt; without optional as 0 / "").
  // `T` may also be std::string_view: the text as the statement holds it, valid until the
  // statement steps, is reset or goes away.
  template <class T>
  T column(int i) const {
    if constexpr (is_optional<T>::value) {
      if (is_null(i)) return std::nullopt;
      return column<typename T::value_type>(i);
    } else {
      return column_plain<T>(i);
    }
  }

  // The statement's SQL text as written.
  std::string_view sql() const;
  bool empty() const { return stmt_ == nullptr; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}

  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  template <class T>
  T column_plain(int i) const;
  Result<void> check_bind(int rc) const;
  Result<void> bind_int64(int index, std::int64_t v);

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

template <>
std::int64_t Statement::column_plain<std::int64_t>(int i) const;
template <>
int Statement::column_plain<int>(int i) const;
template <>
bool Statement::column_plain<bool>(int i) const;
template <>
double Statement::column_plain<double>(int i) const;
template <>
std::string Statement::column_plain<std::string>(int i) const;
template <>
std::string_view Statement::column_plain<std::string_view>(int i) const;
template <>
Bytes Statement::column_plain<Bytes>(int i) const;

namespace detail {
struct StatementCache;
struct CachedSlot;
// Out of line, so that headers need not know what a cache holds.
struct StatementCacheDeleter {
  void operator()(StatementCache* cache) const;
};
}  // namespace detail

// A statement borrowed from its connection's cache (`Database::prepare_cached`). It comes
// reset with no bindings, and goes back reset and cleared when this object goes away, so no
// half-run statement keeps a read open and no bound text stays alive in the cache. The same
// rules as for `Statement` hold: use it only under the connection's lock and let it go before
// the `Database` closes (moving the `Database` is fine).
class CachedStatement {
 public:
  ~CachedStatement();
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;

  Statement& operator*() { return get(); }
  Statement* operator->() { return &get(); }
  Statement& get();

 private:
  friend class Database;
  explicit CachedStatement(detail::CachedSlot* slot) : slot_(slot) {}
  explicit CachedStatement(Statement own) : own_(std::move(own)) {}

  detail::CachedSlot* slot_ = nullptr;  // borrowed from the cache; null when `own_` is used
  Statement own_;
};

// One open SQLite connection, closed when the object goes away. Extended result codes are on
// for every connection made here.
class Database {
 public:
  // Flags as sqlite3_open_v2 takes them; `vfs` null means the default VFS.
  static constexpr int default_flags = 0x00000002 | 0x00000004;  // READWRITE | CREATE
  static Result<Database> open(const std::string& path, int flags = default_flags, const char* vfs = nullptr);

  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Prepares the one statement in `sql`. When `rest` is given, `sql` may hold more statements
  // and `rest` receives the text after the first; otherwise anything but white space and
  // semicolons after the first statement is an error. A text with no statement (only white
  // space or comments) gives an empty statement that finishes at once.
  Result<Statement> prepare(std::string_view sql, std::string_view* rest = nullptr) const;
  // The one statement in `sql`, prepared once per connection and reused from then on. Meant for
  // the fixed texts a program runs again and again; texts built per call (a list of "?" as long
  // as the list) belong to `prepare`, or the cache would grow with every length. While one
  // borrower holds the cached statement, asking for the same text again gives a statement of
  // its own, finalized when it is let go, so nested users never share bindings or a cursor.
  Result<CachedStatement> prepare_cached(std::string_view sql) const;
  // Runs every statement of `sql` in order, ignoring the rows they yield.
  Result<void> exec(std::string_view sql) const;
  // Prepares, binds `args` to 1, 2, ... and runs one statement.
  template <class... Args>
  Result<void> execute(std::string_view sql, const Args&... args) const {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return b;
    return stmt->run();
  }
  // Prepares, binds and reads the first column of the first row; a statement without rows is
  // an SQLITE_DONE error ("query returned no rows").
  template <class T, class... Args>
  Result<T> query_value(std::string_view sql, const Args&... args) const {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error{101, "query returned no rows"});
    return stmt->column<T>(0);
  }

  std::int64_t changes() const;
  // True while a transaction is open (SQLite is not in auto-commit mode).
  bool in_transaction() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  // On the heap so that moving the Database leaves borrowed statements pointing at live slots;
  // made on first use.
  mutable std::unique_ptr<detail::StatementCache, detail::StatementCacheDeleter> cache_;
};

// An open transaction. `begin` issues "BEGIN DEFERRED" or "BEGIN IMMEDIATE"; `commit` issues
// "COMMIT"; a transaction that was not committed is rolled back when the object goes away
// (a failing rollback is not reported). Not nestable: one per connection at a time.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };

  static Result<Transaction> begin(const Database& db, Mode mode = Mode::Deferred);

  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<void> commit();
  // Rolls back now rather than on destruction.
  void rollback();

 private:
  explicit Transaction(const Database* db) : db_(db) {}
  const Database* db_;  // null once committed or rolled back
};

// The first column of the first row as text (a check's "ok" or its first problem); a missing row or
// a NULL is an error too.
Result<std::string> first_text(const Database& db, std::string_view sql);

}  // namespace quillstow::sqlite
