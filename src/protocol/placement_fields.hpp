// The run of fields that every record placing a new canvas on a page ends with: `page_id`, the
// geometry `x`, `y`, `width`, `height`, `z_index` and the `settings` JSON text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow::command_dto {

// The placement fields alone. Several records have exactly this shape, and one shape with a
// leading file path or source table: each is one C++ type under the records' names.
struct PagePlacementRequest {
  std::string page_id;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t z_index = 0;
  std::string settings;
  friend bool operator==(const PagePlacementRequest&, const PagePlacementRequest&) = default;
};

// A file to import (`path`), then the placement fields.
struct FilePlacementRequest {
  std::string path;
  std::string page_id;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t z_index = 0;
  std::string settings;
  friend bool operator==(const FilePlacementRequest&, const FilePlacementRequest&) = default;
};

// `leading` (the record's own first fields), then the placement fields, in declared order.
template <class Rec>
std::vector<json::Field<Rec>> with_placement(std::initializer_list<json::Field<Rec>> leading) {
  std::vector<json::Field<Rec>> fields(leading);
  for (auto f : {
           json::required("page_id", &Rec::page_id, json::text()),
           json::required("x", &Rec::x, json::i64()),
           json::required("y", &Rec::y, json::i64()),
           json::required("width", &Rec::width, json::i64()),
           json::required("height", &Rec::height, json::i64()),
           json::required("z_index", &Rec::z_index, json::i64()),
           json::required("settings", &Rec::settings, json::text()),
       })
    fields.push_back(std::move(f));
  return fields;
}

}  // namespace quillstow::command_dto
