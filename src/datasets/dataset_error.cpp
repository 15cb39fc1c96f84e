/*
 * Builds dataset errors from SQLite errors and turns the held variant into a name or a display
 * text.
 */
#include "datasets/dataset_error.hpp"

#include "notebook/sqlite.hpp"

namespace quillstow {

namespace {
// Merges the lambdas' call operators into one visitor; an alternative that no lambda accepts fails
// to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out: clang 16 does not yet deduce an aggregate's arguments from its bases.
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// Keeps only the message, so anything else about the SQLite error must be examined before this
// call.
DatasetError DatasetError::from(const sqlite::Error& e) { return Sqlite{e.message}; }

namespace localdb {

// The bare `std::unexpected` converts to an `expected` of whatever value type the caller returns.
std::unexpected<DatasetError> sqlite_failure(const sqlite::Error& e) {
  return std::unexpected(DatasetError::from(e));
}

}  // namespace localdb

// The array must follow the order of `Variant`: index 0 is Sqlite, index 4 is NotEditable.
// Reordering one without the other gives wrong names.
std::string_view DatasetError::name() const {
  static constexpr std::string_view names[] = {
      "Sqlite", "InvalidInput", "InstanceNotFound", "NotTabular", "NotEditable", "NotFound", "AlreadyExists"};
  return names[v_.index()];
}

std::string DatasetError::message() const {
  return std::visit(
      Overload{
          [](const Sqlite& e) { return "localdb sqlite error: " + e.text; },
          [](const InvalidInput& e) { return "invalid dataset input: " + e.detail; },
          [](const InstanceNotFound& e) { return "instance not found: " + e.instance_id; },
          [](const NotTabular& e) {
            return "instance " + e.instance_id + " is kind '" + e.kind +
                   "', not a tabular (database/spreadsheet) kind";
          },
          [](const NotEditable& e) {
            return "instance " + e.instance_id + " is kind '" + e.kind + "', not an editable 'spreadsheet'";
          },
          [](const NotFound& e) { return e.what + " not found: " + e.id; },
          [](const AlreadyExists& e) { return "a dataset already exists for instance " + e.instance_id; },
      },
      v_);
}

}  // namespace quillstow
