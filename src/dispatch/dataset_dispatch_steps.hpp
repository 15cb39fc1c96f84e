// The steps the table bodies share among themselves: refusals before the notebook, and storing a
// new instance's table (or taking the instance away again when that fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "canvas/instances.hpp"
#include "datasets/dataset_error.hpp"
#include "notebook/db.hpp"

namespace quillstow::dataset_dispatch::steps {

// A refusal with its reason word; the caller records it in its own event.
struct Refusal {
  std::string reason;
  std::string message;
};

// Settings over the cap, then a width or height not above 0; records nothing.
std::optional<Refusal> geometry_refusal(std::size_t settings_bytes, std::int64_t width, std::int64_t height);

// Removes the instance whose table could not be stored: "dataset store failed", or the text that
// says the instance stayed behind when the removal fails too.
Refusal remove_tableless(const NotebookConnection& store, std::string_view instance_id);

// Stores the new instance's table with `store_table(db)` (returning std::expected<T,
// DatasetError>) under the connection lock; on a read-only notebook, a lock that cannot be had or
// any store failure the instance is removed again. None when the table was stored.
template <class StoreTable>
std::optional<Refusal> store_or_remove(const NotebookConnection& store, std::string_view instance_id,
                                       StoreTable&& store_table) {
  bool stored = false;
  if (!store.read_only()) {
    if (auto guard = db::lock_connection(store)) stored = store_table(guard->database()).has_value();
  }
  if (stored) return std::nullopt;
  return remove_tableless(store, instance_id);
}

}  // namespace quillstow::dataset_dispatch::steps
