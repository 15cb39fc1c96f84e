// A page of a lone tag's items in key order, read in the order of the tag's own index instead of
// by the membership statement, which made, de-duplicated and sorted a key for every item of the
// tag to list one page of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"

namespace quillstow::search::query {

// The keys the membership statement of a lone tag leaf (`membership`, from `tag_sql`) lists from
// `offset` on, at most `page_size` of them: the same keys in the same order. None where the index
// order cannot stand for the keys' order: the leaf names more than one tag (a name and another
// tag's alias), or the tag has items of a kind the program does not tag.
sqlite::Result<std::optional<std::vector<std::string>>> tag_page_keys(const sqlite::Database& db,
                                                                      const MembershipSql& membership,
                                                                      std::uint32_t page_size,
                                                                      std::uint32_t offset);

}  // namespace quillstow::search::query
