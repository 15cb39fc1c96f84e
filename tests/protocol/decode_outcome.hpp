// A request record's decoder paired with its writer, as the record tables of the tests use it:
// "ok <the decoded value written back>" or "err <message>".
#pragma once

#include <functional>
#include <string>

#include "json/codec.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::command_dto::table {

using Outcome = std::function<std::string(const json::Value&)>;

template <class T>
Outcome via(Decoded<T> (*decode)(const json::Value&), const json::Codec<T>& codec) {
  return [decode, &codec](const json::Value& v) {
    auto r = decode(v);
    return r ? "ok " + json::encode(codec, *r) : "err " + r.error();
  };
}

}  // namespace quillstow::command_dto::table
