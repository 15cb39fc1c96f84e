// The member test of a ranked run: `qs_ranked_member(kind, id)`, the SQL function the ranking
// statement asks whether an index row belongs to one of the run's members, and the member keys
// it answers from while a run has made them active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notebook/sqlite.hpp"

namespace quillstow::search::query {

// Registers `qs_ranked_member(kind, id)` on the connection.
sqlite::Result<void> register_member_function(const sqlite::Database& db);

struct MemberTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using MemberTextMap = std::unordered_map<std::string, V, MemberTextHash, std::equal_to<>>;

// The member keys of the ranked run in progress on this thread, as `qs_ranked_member` reads
// them. A common word matches a large share of the index, and the test runs once per matching
// row: mapping the row to its item key in SQL (a CASE of string functions, then a probe of the
// member list built from JSON) cost about as much as reading the rows themselves. Here the key
// is put together in one reused buffer and looked up in the member table; only calendar events
// and the notes behind tag and metadata rows need the store, the events read once per run for
// the member instances, a note's kind once per instance the run meets.
struct MemberTest {
  const sqlite::Database* db = nullptr;
  const std::unordered_map<std::string_view, std::size_t>* members = nullptr;
  MemberTextMap<std::size_t> events;  // calendar event id -> member of its instance
  MemberTextMap<bool> rich_text;      // instance id -> is a rich-text note
  std::optional<sqlite::CachedStatement> rich_text_stmt;
  std::string key;  // scratch
  // One bit per hash of the part after the first ":" of every member key: most matching rows
  // belong to no member, and this turns them away before a key is put together and looked up.
  std::vector<std::uint64_t> seen = std::vector<std::uint64_t>(kSeenBits / 64);

  static constexpr std::size_t kSeenBits = std::size_t{1} << 16;

  // Sets the bits of `seen` for every key of `members`.
  void note_members();

  // `prefix` is empty or a kind followed by ":", so the part after the first ":" of the key is
  // `id` itself or the part of `id` after its first ":".
  const std::size_t* find(std::string_view prefix, std::string_view id);

  // The member the index row (kind, id) is a row of, by the cases of `ikey_of_row`.
  sqlite::Result<const std::size_t*> member_of(std::string_view kind, std::string_view id);

 private:
  sqlite::Result<bool> is_rich_text(std::string_view instance_id);
  sqlite::Result<const std::size_t*> note_member(std::string_view k);
};

// Makes `test` the members `qs_ranked_member` reads on this thread until it goes away.
class ActiveMembers {
 public:
  explicit ActiveMembers(MemberTest& test);
  ~ActiveMembers();
  ActiveMembers(const ActiveMembers&) = delete;
  ActiveMembers& operator=(const ActiveMembers&) = delete;

 private:
  MemberTest* previous_;
};

}  // namespace quillstow::search::query
