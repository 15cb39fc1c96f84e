// The table ingest on arbitrary bytes, the first byte choosing the path: delimited text with a
// header record (0), without one (1), or JSON and JSON Lines (2). Every input gets an answer; an
// accepted table has columns, and every row it keeps is a JSON object whose members name them.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "datasets/ingest.hpp"
#include "json/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow;
  using namespace quillstow::localdb::ingest;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto outcome = data[0] % 3 == 2 ? ingest_json(input) : ingest_csv(input, data[0] % 3 == 0);
  if (!outcome) {
    check(!reason_word(outcome.error()).empty());
    return 0;
  }
  check(!outcome->columns.empty());
  std::set<std::string> keys;
  for (const auto& c : outcome->columns) check(keys.insert(c.col_key).second);
  for (std::size_t i = 0; i < outcome->rows.size(); ++i) {
    const auto row = json::parse(outcome->rows.text(i));
    check(row.has_value() && row->is_object());
    for (const auto& [name, value] : row->as_object()) check(keys.contains(name));
  }
  return 0;
}
