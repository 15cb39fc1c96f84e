// The run of fields that every record placing a new canvas on a page ends with: `page_id`, the
// geometry `x`, `y`, `width`, `height`, `z_index` and the `settings` JSON text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow::command_dto {

// The placement fields alone. Several records have exactly this shape, one C++ type under the
// records' names; every other record that places a canvas adds its own fields to it.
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

// A file to import (`path`, first on the wire), then the placement fields.
struct FilePlacementRequest : PagePlacementRequest {
  std::string path;
  friend bool operator==(const FilePlacementRequest&, const FilePlacementRequest&) = default;
};

// The fields of a record built on `PagePlacementRequest`, in their order on the wire: `leading`
// (the record's own first fields), `page_id`, `after_page` (fields the record keeps between the
// page and the geometry), the geometry and `settings`, then `trailing`.
template <class Rec>
std::vector<json::Field<Rec>> with_placement(std::initializer_list<json::Field<Rec>> leading,
                                             std::initializer_list<json::Field<Rec>> after_page = {},
                                             std::initializer_list<json::Field<Rec>> trailing = {}) {
  static_assert(std::is_base_of_v<PagePlacementRequest, Rec>);
  using P = PagePlacementRequest;
  std::vector<json::Field<Rec>> fields(leading);
  fields.push_back(json::required<Rec, std::string>("page_id", &P::page_id, json::text()));
  fields.insert(fields.end(), after_page);
  for (auto f : {
           json::required<Rec, std::int64_t>("x", &P::x, json::i64()),
           json::required<Rec, std::int64_t>("y", &P::y, json::i64()),
           json::required<Rec, std::int64_t>("width", &P::width, json::i64()),
           json::required<Rec, std::int64_t>("height", &P::height, json::i64()),
           json::required<Rec, std::int64_t>("z_index", &P::z_index, json::i64()),
           json::required<Rec, std::string>("settings", &P::settings, json::text()),
       })
    fields.push_back(std::move(f));
  fields.insert(fields.end(), trailing);
  return fields;
}

}  // namespace quillstow::command_dto
