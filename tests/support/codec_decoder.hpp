// A codec as a plain decoding function, for the test helpers that take a decoder by pointer or
// as a template argument: `decoded_by<node_ref_codec>` decodes exactly as the command layer does,
// through the record's one codec.
#pragma once

#include "json/value.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::test {

template <auto codec>
auto decoded_by(const json::Value& value) {
  return command_dto::decode_with(codec(), value);
}

}  // namespace quillstow::test
