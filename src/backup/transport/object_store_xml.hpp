// The object store's XML answers: one ListObjectsV2 page reduced to keys, sizes and paging
// state, and an error body reduced to one short word; both on a small event reader.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::xml {

enum class EventKind : std::uint8_t { StartTag, EndTag, Text, EntityRef, Declaration, End };

// One event of the reader. `text` is the element's local name (after the last ':') for tags,
// the raw bytes for text, and the name between '&' and ';' for a reference ('#' first for a
// character reference).
struct Event {
  EventKind kind;
  std::string_view text;
};

// A pull reader over a whole document in memory. Comments, processing instructions, the XML
// declaration, CDATA sections and empty-element tags produce no event. Answers nothing once
// the document is not well-formed (a broken tag, an end tag that does not match, a lone '&',
// an element left open at the end).
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}
  std::optional<Event> next();

 private:
  std::optional<Event> tag();
  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // full names, for matching end tags
  bool done_ = false;
};

}  // namespace quillstow::backup::xml

namespace quillstow::backup::transport {

struct ListPage {
  std::vector<ObjectMeta> objects;
  // Objects whose names no object key may have, each named with the reason: never this
  // system's, so they are listed apart rather than failing the page.
  std::vector<std::string> passed_over;
  std::optional<std::string> next_continuation_token;
  bool is_truncated = false;
};

enum class S3ErrorCode : std::uint8_t {
  AccessDenied,
  InvalidAccessKeyId,
  SignatureDoesNotMatch,
  NoSuchBucket,
  NoSuchKey,
  RequestTimeTooSkewed,
  SlowDown,
  EntityTooLarge,
  Unrecognised,
};
std::string_view error_word(S3ErrorCode code);

std::expected<ListPage, FileServiceError> parse_list_page(std::string_view body);
S3ErrorCode parse_error_code(std::string_view body);

}  // namespace quillstow::backup::transport
