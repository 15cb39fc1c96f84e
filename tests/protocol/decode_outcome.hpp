// A request record's codec as the record tables of the tests use it: decoded, then written back
// by the same codec: "ok <the decoded value written back>" or "err <message>".
#pragma once

#include <functional>
#include <string>

#include "json/codec.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::command_dto::table {

using Outcome = std::function<std::string(const json::Value&)>;

template <class T>
Outcome via(const json::Codec<T>& codec) {
  return [&codec](const json::Value& v) {
    auto r = decode_with(codec, v);
    return r ? "ok " + json::encode(codec, *r) : "err " + r.error();
  };
}

}  // namespace quillstow::command_dto::table
