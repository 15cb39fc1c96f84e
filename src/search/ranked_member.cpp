/*
 * Answers, for each index row a ranking statement reads, which member of the current run the row
 * belongs to. `ActiveMembers` publishes a `MemberTest` for the thread, the SQL function picks it
 * up, and `member_of` turns the row's kind and id into a member key to look up. `note_members`
 * must run after `members` is set and before the first lookup, since `find` rejects any key whose
 * bit is not set.
 */
#include "search/ranked_member.hpp"

#include <sqlite3.h>

#include <utility>

namespace quillstow::search::query {

namespace {

// Per thread, so runs on different threads do not see each other's members.
thread_local MemberTest* active_member_test = nullptr;

std::string_view member_after_kind(std::string_view key) {
  const std::size_t colon = key.find(':');
  return colon == key.npos ? key : key.substr(colon + 1);
}

// The mask works as a modulo because `kSeenBits` is a power of two.
std::size_t member_seen_bit(std::string_view part) {
  return std::hash<std::string_view>{}(part) & (MemberTest::kSeenBits - 1);
}

// The text is fetched before its byte count, since fetching may convert the value and change its
// length. The view points into SQLite's memory and is good only during the call.
std::string_view member_arg_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// qs_ranked_member(kind, id): the place of the row's item key among the members of the ranked
// run in progress, or NULL (no run, no member, a kind without items).
void qs_ranked_member(sqlite3_context* ctx, int, sqlite3_value** argv) {
  MemberTest* test = active_member_test;
  if (!test || sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string_view kind = member_arg_text(argv[0]);
  const std::string_view id = member_arg_text(argv[1]);
  auto member = test->member_of(kind, id);
  if (!member) {
    sqlite3_result_error(ctx, member.error().message.c_str(), -1);
    // The code is set after the message because `sqlite3_result_error` resets it to SQLITE_ERROR.
    sqlite3_result_error_code(ctx, member.error().code);
    return;
  }
  if (*member)
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(**member));
  else
    sqlite3_result_null(ctx);
}

}  // namespace

void MemberTest::note_members() {
  for (const auto& [k, at] : *members) {
    const std::size_t bit = member_seen_bit(member_after_kind(k));
    // Bit 130, for example, is bit 2 of word 2.
    seen[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

// The returned pointer refers into `members`, so that map must outlive its use.
const std::size_t* MemberTest::find(std::string_view prefix, std::string_view id) {
  const std::size_t bit = member_seen_bit(prefix.empty() ? member_after_kind(id) : id);
  // A clear bit proves there is no such member. A set bit proves nothing, as another key may share
  // the hash or the same id under another prefix, so the map still decides.
  if (!(seen[bit / 64] >> (bit % 64) & 1)) return nullptr;
  key.assign(prefix);
  key.append(id);
  const auto it = members->find(std::string_view(key));
  return it == members->end() ? nullptr : &it->second;
}

sqlite::Result<bool> MemberTest::is_rich_text(std::string_view instance_id) {
  if (const auto it = rich_text.find(instance_id); it != rich_text.end()) return it->second;
  if (!rich_text_stmt) {
    auto stmt =
        db->prepare_cached("SELECT 1 FROM canvas_instances ci WHERE ci.id = ?1 AND ci.kind = 'rich_text'");
    if (!stmt) return std::unexpected(stmt.error());
    rich_text_stmt.emplace(std::move(*stmt));
  }
  sqlite::Statement& s = **rich_text_stmt;
  // An earlier call may have returned on a failed step without resetting, and SQLite refuses to
  // bind to a statement that is still in progress.
  s.reset();
  if (auto b = s.bind(1, instance_id); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  s.reset();
  rich_text.emplace(std::string(instance_id), *row);
  return *row;
}

// The member a tag or metadata row's stored key `k` names: a rich-text note's `instance:<id>`
// is the item `canvas:<id>`.
sqlite::Result<const std::size_t*> MemberTest::note_member(std::string_view k) {
  constexpr std::string_view instance = "instance:";
  if (!k.starts_with(instance)) return find({}, k);
  const std::string_view id = k.substr(instance.size());
  const std::size_t* as_instance = find({}, k);
  const std::size_t* as_canvas = find("canvas:", id);
  // Rows with neither form among the members stop here, which spares the store lookup. Otherwise
  // the note's kind picks the form, and the result is null if only the other form is a member.
  if (!as_instance && !as_canvas) return nullptr;
  auto note = is_rich_text(id);
  if (!note) return std::unexpected(note.error());
  return *note ? as_canvas : as_instance;
}

sqlite::Result<const std::size_t*> MemberTest::member_of(std::string_view kind, std::string_view id) {
  const std::size_t hash = id.find('#');
  if (kind == "node") return find("node:", id);
  if (kind == "canvas") return find("canvas:", id);
  if (kind == "picture_caption") return find("instance:", id);
  if (kind == "calendar_event") {
    const auto it = events.find(id);
    return it == events.end() ? nullptr : &it->second;
  }
  // The part before the first "#" is the dataset: "5#2" gives `dataset:5`.
  if (kind == "dataset_column") return hash == id.npos ? nullptr : find("dataset:", id.substr(0, hash));
  if (kind == "dataset_cell") {
    if (hash == id.npos) return nullptr;
    // The row id lies between the first two "#": "5#12#3" gives `dataset_row:12`. An id without
    // both marks matches nothing.
    const std::string_view rest = id.substr(hash + 1);
    const std::size_t end = rest.find('#');
    return end == rest.npos ? nullptr : find("dataset_row:", rest.substr(0, end));
  }
  if (kind == "tag") return note_member(id);
  if (kind == "meta") return note_member(hash == id.npos ? id : id.substr(0, hash));
  return nullptr;
}

// The earlier test is remembered so that nested runs work; the objects must end in reverse order,
// on the thread that made them, and `test` must outlive this one.
ActiveMembers::ActiveMembers(MemberTest& test) : previous_(active_member_test) { active_member_test = &test; }

ActiveMembers::~ActiveMembers() { active_member_test = previous_; }

sqlite::Result<void> register_member_function(const sqlite::Database& db) {
  // SQLITE_DIRECTONLY keeps the function out of triggers, views and other schema SQL.
  const int rc =
      sqlite3_create_function_v2(db.handle(), "qs_ranked_member", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                 &qs_ranked_member, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite::Error{rc, sqlite3_errmsg(db.handle())});
  return {};
}

}  // namespace quillstow::search::query
