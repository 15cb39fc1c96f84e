/*
 * Turns XML bodies from the store into plain values by pulling events from a small reader until a
 * result is settled. The reader walks one cursor through the text and keeps a stack of open
 * element names. `parse_list_page` gathers text between tags and assigns it when the end tag
 * arrives, refusing the page on the first structural fault, while `parse_error_code` stops at the
 * first completed Code element and falls back to an unrecognised code. Events are views into the
 * body, so it must outlive the reader and anything kept from an event has to be copied.
 */
#include "backup/transport/object_store_xml.hpp"

#include <algorithm>

#include "backup/format/object_key.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

// Drops a namespace prefix, so "s3:Key" and "Key" both give "Key" and the parsers need not know
// which prefix a store uses.
std::string_view local_name(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::optional<Event> Reader::next() {
  while (true) {
    if (done_) return std::nullopt;
    if (pos_ >= doc_.size()) {
      // Running out of text is a proper end only when each opened element was closed. A body cut
      // off in the middle therefore yields nothing instead of End, which is how the parsers tell a
      // partial answer from a whole one.
      if (!open_.empty()) {
        done_ = true;
        return std::nullopt;
      }
      return Event{EventKind::End, {}};
    }
    const char c = doc_[pos_];
    if (c == '<') {
      auto ev = tag();
      if (!ev && !done_) continue;  // something ignored
      return ev;
    }
    if (c == '&') {
      auto semi = doc_.find(';', pos_);
      auto name =
          semi == std::string_view::npos ? std::string_view{} : doc_.substr(pos_ + 1, semi - pos_ - 1);
      // A real reference has a non-empty name free of white space, '<' and '&'. In "a & b;" the
      // text up to the ';' is " b", whose space shows that the '&' stood alone, so reading stops
      // there.
      if (name.empty() || std::any_of(name.begin(), name.end(),
                                      [](char ch) { return is_space(ch) || ch == '<' || ch == '&'; })) {
        done_ = true;
        return std::nullopt;
      }
      pos_ = semi + 1;
      return Event{EventKind::EntityRef, name};
    }
    // The cursor is on neither '<' nor '&' here, so the run holds at least one byte and the loop
    // always advances.
    auto end = doc_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) end = doc_.size();
    auto text = doc_.substr(pos_, end - pos_);
    pos_ = end;
    return Event{EventKind::Text, text};
  }
}

// At a '<'. Answers an event, or nothing with `done_` clear for a construct that is skipped,
// or nothing with `done_` set for an error.
std::optional<Event> Reader::tag() {
  auto rest = doc_.substr(pos_);
  // Moves past a construct's terminator, or marks the document broken when there is none. `from`
  // is the opener's length, so the terminator cannot overlap it: in "<!-->" the search starts
  // after "<!--" and does not take "-->" from the opener's own dashes.
  auto skip_to = [&](std::string_view terminator, std::size_t from) -> bool {
    auto at = doc_.find(terminator, pos_ + from);
    if (at == std::string_view::npos) {
      done_ = true;
      return false;
    }
    pos_ = at + terminator.size();
    return true;
  };
  if (rest.starts_with("<?")) {
    skip_to("?>", 2);
    return std::nullopt;
  }
  if (rest.starts_with("<!--")) {
    skip_to("-->", 4);
    return std::nullopt;
  }
  if (rest.starts_with("<![CDATA[")) {
    if (open_.empty()) {
      done_ = true;
      return std::nullopt;
    }
    skip_to("]]>", 9);
    return std::nullopt;
  }
  if (rest.starts_with("<!DOCTYPE")) {
    // The internal subset may hold '>' inside its brackets.
    std::size_t i = pos_ + 9;
    // In `<!DOCTYPE a [<!ENTITY b "c">]>` the first '>' is met at depth 1 and passed over; the one
    // after ']' is at depth 0 and ends the declaration.
    int depth = 0;
    for (; i < doc_.size(); ++i) {
      if (doc_[i] == '[')
        ++depth;
      else if (doc_[i] == ']')
        --depth;
      else if (doc_[i] == '>' && depth <= 0)
        break;
    }
    if (i >= doc_.size()) {
      done_ = true;
      return std::nullopt;
    }
    auto decl = doc_.substr(pos_, i + 1 - pos_);
    pos_ = i + 1;
    return Event{EventKind::Declaration, decl};
  }
  // Must follow the comment, CDATA and DOCTYPE tests, which share this opening; whatever is left
  // ends the reading as an error.
  if (rest.starts_with("<!")) {
    done_ = true;
    return std::nullopt;
  }
  const bool closing = rest.starts_with("</");
  std::size_t i = pos_ + (closing ? 2 : 1);
  const std::size_t name_start = i;
  while (i < doc_.size() && !ends_name(doc_[i])) ++i;
  auto name = doc_.substr(name_start, i - name_start);
  if (name.empty()) {
    done_ = true;
    return std::nullopt;
  }
  if (closing) {
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    // Compares full names, prefix included, so `<a:Key></b:Key>` is refused although both have the
    // local name "Key".
    if (i >= doc_.size() || doc_[i] != '>' || open_.empty() || open_.back() != name) {
      done_ = true;
      return std::nullopt;
    }
    open_.pop_back();
    pos_ = i + 1;
    return Event{EventKind::EndTag, local_name(name)};
  }
  // Attributes: name = "value" or 'value', separated by white space.
  while (true) {
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size()) break;
    if (doc_[i] == '>') {
      open_.push_back(name);
      pos_ = i + 1;
      return Event{EventKind::StartTag, local_name(name)};
    }
    // Nothing is pushed on `open_` since no end tag will follow. To the parsers `<Key/>` looks the
    // same as an absent Key.
    if (doc_[i] == '/' && i + 1 < doc_.size() && doc_[i + 1] == '>') {
      pos_ = i + 2;
      return std::nullopt;  // an empty element
    }
    std::size_t attr = i;
    while (i < doc_.size() && !ends_name(doc_[i])) ++i;
    if (i == attr) break;
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '=') break;
    ++i;
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size() || (doc_[i] != '"' && doc_[i] != '\'')) break;
    auto close = doc_.find(doc_[i], i + 1);
    if (close == std::string_view::npos) break;
    // A raw '<' is not allowed inside an attribute value, and finding one usually means a quote
    // was left open and the search ran on into later markup.
    if (doc_.substr(i + 1, close - i - 1).find('<') != std::string_view::npos) break;
    i = close + 1;
    // After the closing quote only white space, '>' or '/' may follow, so `a="1"b="2"` is refused.
    if (i < doc_.size() && !is_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '/') break;
  }
  // Each `break` in the attribute loop lands here, so a malformed or unfinished tag ends the
  // reading for good.
  done_ = true;
  return std::nullopt;
}

}  // namespace quillstow::backup::xml

namespace quillstow::backup::transport {

namespace {

// "2024-05-01T12:34:56.000Z" as Unix seconds; nothing for any other form (the time only tells
// the reclaim an object's age; without one it judges by the lease and the generations alone).
std::optional<std::int64_t> iso8601_seconds(std::string_view t) {
  // The length test comes first because the fixed positions are read unchecked after it. The
  // shortest accepted form is the 20 characters of "2024-05-01T12:34:56Z"; a fraction before the
  // 'Z' is dropped.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t.back() != 'Z')
    return std::nullopt;
  auto number = [&](std::size_t at, std::size_t n) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
       sec = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !sec || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  const std::int64_t days =
      days_from_civil(CivilDate{*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)});
  // For "2024-05-01T12:34:56.000Z" this is 19844 days * 86400 + 12 * 3600 + 34 * 60 + 56 =
  // 1714566896.
  return days * 86400 + *h * 3600 + *mi * 60 + *sec;
}

FileServiceError listing_refused(std::string_view reason) {
  return fse::DestinationUnavailable{std::string(reason)};
}

// Accepts decimal digits with surrounding white space and one leading '+'; a bare "+" or empty
// text gives nothing.
std::optional<std::uint64_t> read_size(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses a value past 64 bits instead of wrapping: 18446744073709551615 is read, while
    // 18446744073709551616 overflows on adding its last digit.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  return value;
}

// Knows just the five names XML predefines, in lower case. A character reference such as "#38"
// gives nothing, which makes the listing parser refuse the page.
std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "amp") return '&';
  return std::nullopt;
}

}  // namespace

std::string_view error_word(S3ErrorCode code) {
  switch (code) {
    case S3ErrorCode::AccessDenied:
      return "s3_access_denied";
    case S3ErrorCode::InvalidAccessKeyId:
      return "s3_invalid_access_key_id";
    case S3ErrorCode::SignatureDoesNotMatch:
      return "s3_signature_does_not_match";
    case S3ErrorCode::NoSuchBucket:
      return "s3_no_such_bucket";
    case S3ErrorCode::NoSuchKey:
      return "s3_no_such_key";
    case S3ErrorCode::RequestTimeTooSkewed:
      return "s3_request_time_too_skewed";
    case S3ErrorCode::SlowDown:
      return "s3_slow_down";
    case S3ErrorCode::EntityTooLarge:
      return "s3_entity_too_large";
    case S3ErrorCode::Unrecognised:
      return "s3_unrecognised_error";
  }
  return "s3_unrecognised_error";
}

std::expected<ListPage, FileServiceError> parse_list_page(std::string_view body) {
  ListPage page;
  std::vector<std::string_view> open;
  std::string text;
  std::optional<std::string> key;
  std::optional<std::string> size;
  std::optional<std::int64_t> modified;
  // Looks at the whole stack, so a Key, Size or LastModified outside a Contents element is not
  // taken for an object's.
  auto in_contents = [&] { return std::find(open.begin(), open.end(), "Contents") != open.end(); };
  xml::Reader reader(body);
  while (true) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(listing_refused("destination listing is not well-formed XML"));
    switch (ev->kind) {
      case xml::EventKind::StartTag:
        open.push_back(ev->text);
        if (ev->text == "Contents") {
          key.reset();
          size.reset();
          modified.reset();
        }
        // Drops the white space between tags, which would otherwise end up at the front of the
        // next value.
        text.clear();
        break;
      case xml::EventKind::Text:
        // Checking run by run is enough: runs end at '<' or '&', which are single ASCII bytes and
        // never part of a longer UTF-8 character.
        if (!utf8::is_valid(ev->text))
          return std::unexpected(listing_refused("destination listing is not valid UTF-8"));
        text.append(ev->text);
        break;
      case xml::EventKind::EntityRef: {
        // The key `a&amp;b` arrives as text "a", reference "amp" and text "b", and is put together
        // here as "a&b".
        auto c = predefined_entity(ev->text);
        if (!c) return std::unexpected(listing_refused("destination listing used an unknown XML entity"));
        text.push_back(*c);
        break;
      }
      case xml::EventKind::Declaration:
        return std::unexpected(listing_refused("destination listing declared a DTD"));
      case xml::EventKind::EndTag: {
        std::string taken = std::move(text);
        text.clear();
        const std::string_view name = ev->text;
        if (name == "Key" && in_contents()) {
          key = std::move(taken);
        } else if (name == "Size" && in_contents()) {
          size = std::move(taken);
        } else if (name == "LastModified" && in_contents()) {
          modified = iso8601_seconds(taken);
        } else if (name == "Contents") {
          // An entry without a key or a readable size fails the whole page, so an object is not
          // silently missing from the listing.
          if (!key)
            return std::unexpected(listing_refused("destination listing entry carried no object key"));
          if (!size)
            return std::unexpected(listing_refused("destination listing entry carried no object size"));
          auto bytes = read_size(*size);
          if (!bytes)
            return std::unexpected(listing_refused("destination listing reported an unreadable object size"));
          auto checked = destination::validate_listed_key(std::move(*key));
          if (checked) {
            // The time is optional: a LastModified that cannot be read leaves it unset and the
            // object is still listed.
            page.objects.push_back(ObjectMeta{std::move(*checked), *bytes, std::nullopt, modified});
          } else if (const auto* bad = checked.error().get_if<fse::DestinationKeyInvalid>()) {
            page.passed_over.push_back(bad->reason);
          } else {
            // Only an invalid key is passed over; another kind of error ends the parse.
            return std::unexpected(checked.error());
          }
          key.reset();
          size.reset();
          modified.reset();
        } else if (name == "IsTruncated") {
          page.is_truncated = trim_white_space(taken) == "true";
        } else if (name == "NextContinuationToken") {
          page.next_continuation_token = std::move(taken);
        }
        if (!open.empty()) open.pop_back();
        break;
      }
      case xml::EventKind::End:
        // The sole successful return, reached once all elements are closed, so objects gathered
        // from a truncated body are never handed out.
        return page;
    }
  }
}

S3ErrorCode parse_error_code(std::string_view body) {
  if (body.empty() || body.size() > 16384) return S3ErrorCode::Unrecognised;
  xml::Reader reader(body);
  std::string collected;
  bool collecting = false;
  while (true) {
    auto ev = reader.next();
    // Applies until the first Code element closes. What follows it is not read, so a body broken
    // after `</Code>` still gives its code.
    if (!ev || ev->kind == xml::EventKind::Declaration || ev->kind == xml::EventKind::End)
      return S3ErrorCode::Unrecognised;
    if (ev->kind == xml::EventKind::StartTag && ev->text == "Code") {
      collected.clear();
      collecting = true;
    } else if (ev->kind == xml::EventKind::Text && collecting) {
      collected.append(ev->text);
    } else if (ev->kind == xml::EventKind::EntityRef && collecting) {
      // Puts U+FFFD in place of the reference so the code matches no table entry; skipping it
      // would let "Access&x;Denied" pass as "AccessDenied".
      collected.append("\xEF\xBF\xBD");
    } else if (ev->kind == xml::EventKind::EndTag && ev->text == "Code" && collecting) {
      break;
    }
  }
  static constexpr std::pair<std::string_view, S3ErrorCode> kCodes[] = {
      {"AccessDenied", S3ErrorCode::AccessDenied},
      {"InvalidAccessKeyId", S3ErrorCode::InvalidAccessKeyId},
      {"SignatureDoesNotMatch", S3ErrorCode::SignatureDoesNotMatch},
      {"NoSuchBucket", S3ErrorCode::NoSuchBucket},
      {"NoSuchKey", S3ErrorCode::NoSuchKey},
      {"RequestTimeTooSkewed", S3ErrorCode::RequestTimeTooSkewed},
      {"SlowDown", S3ErrorCode::SlowDown},
      {"EntityTooLarge", S3ErrorCode::EntityTooLarge},
  };
  const std::string_view code = trim_white_space(collected);
  for (const auto& [name, value] : kCodes)
    if (code == name) return value;
  return S3ErrorCode::Unrecognised;
}

}  // namespace quillstow::backup::transport
