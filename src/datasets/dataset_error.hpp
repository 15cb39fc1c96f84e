// The one error of the dataset store: seven variants, each with its fields and one fixed message
// that the table command bodies show or map to their own words.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillstow {

namespace sqlite {
struct Error;
}

class DatasetError {
 public:
  // Any failing statement, BEGIN or COMMIT, or a stored value of the wrong type.
  struct Sqlite {
    std::string text;  // SQLite's own message
    friend bool operator==(const Sqlite&, const Sqlite&) = default;
  };
  // The input breaks a rule of creation or of an edit.
  struct InvalidInput {
    std::string detail;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
  };
  struct InstanceNotFound {
    std::string instance_id;
    friend bool operator==(const InstanceNotFound&, const InstanceNotFound&) = default;
  };
  // Creation on an instance that is neither `database` nor `spreadsheet`.
  struct NotTabular {
    std::string instance_id;
    std::string kind;
    friend bool operator==(const NotTabular&, const NotTabular&) = default;
  };
  // An edit of a table whose instance is not a `spreadsheet`.
  struct NotEditable {
    std::string instance_id;
    std::string kind;
    friend bool operator==(const NotEditable&, const NotEditable&) = default;
  };
  struct NotFound {
    std::string what;  // "dataset", "row" or "column"
    std::string id;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct AlreadyExists {
    std::string instance_id;
    friend bool operator==(const AlreadyExists&, const AlreadyExists&) = default;
  };

  using Variant =
      std::variant<Sqlite, InvalidInput, InstanceNotFound, NotTabular, NotEditable, NotFound, AlreadyExists>;

  template <class V>
  requires std::constructible_from<Variant, V&&> DatasetError(V&& v) : v_(std::forward<V>(v)) {}

  static DatasetError invalid_input(std::string detail) { return InvalidInput{std::move(detail)}; }
  static DatasetError from(const sqlite::Error& e);

  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The variant's name ("NotEditable").
  std::string_view name() const;
  // The fixed display text, with the carried values inserted.
  std::string message() const;

  friend bool operator==(const DatasetError&, const DatasetError&) = default;

 private:
  Variant v_;
};

namespace localdb {

// A failed SQLite call as the dataset store returns it.
std::unexpected<DatasetError> sqlite_failure(const sqlite::Error& e);

}  // namespace localdb

}  // namespace quillstow
