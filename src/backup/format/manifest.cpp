/*
 * Turns a backup manifest into JSON and back, handling its entries one at a time. The writer
 * encodes the record once with an empty entry list, splits that text between the brackets and
 * produces the sorted entries in the gap. The reader does the reverse: a byte scanner cuts the
 * entry list out, decodes each element as it completes and keeps the remaining text, with an empty
 * list in it, for one decode in `finish`. Error positions are shifted back to the whole text, and
 * every successful decode still has to pass `checked`.
 */
#include "backup/format/manifest.hpp"

#include <algorithm>
#include <cstring>

#include "backup/format/object_key.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/containers.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace quillstow {
namespace {

// First called while `manifest_codec` builds its own static, so this one is finished earlier and
// destroyed later.
const json::OptionalCodec<std::string>& optional_text() {
  static const json::OptionalCodec<std::string> c(json::text());
  return c;
}

// The order matters beyond the output: `entries` is at index 6 counted from 0, which
// `ManifestReader::take` relies on, and a member must follow it for the comma in `kEmptyEntries`
// to be there.
const json::RecordCodec<BackupManifest>& manifest_codec() {
  static const json::RecordCodec<BackupManifest> c(
      "BackupManifest",
      {
          json::required("format_version", &BackupManifest::format_version, json::u32()),
          json::required("notebook_id", &BackupManifest::notebook_id, json::text()),
          json::optional("notebook_title", &BackupManifest::notebook_title, json::text()),
          json::required("created_at", &BackupManifest::created_at, json::i64()),
          json::required("source", &BackupManifest::source, records::source_info_codec()),
          json::required("snapshot", &BackupManifest::snapshot, records::snapshot_record_codec()),
          json::required("entries", &BackupManifest::entries, records::manifest_entries_codec()),
          json::required("freshness", &BackupManifest::freshness, records::freshness_codec()),
          json::optional("encryption", &BackupManifest::encryption, json::any_value()),
          json::optional("ordinal", &BackupManifest::ordinal, json::u64()),
          json::lenient("generation_id", &BackupManifest::generation_id, optional_text(), std::nullopt)
              .skip_when_default(),
      });
  return c;
}

// The members' text with an empty entry list, as the record codec writes it: the entries are
// put between its brackets one at a time.
constexpr std::string_view kEmptyEntries = "\n  \"entries\": [],";

// The layout is written by hand and has to continue the two-space indentation of the encoded
// frame: four spaces for an element, six for its members. The comma goes before each entry but the
// first, so no entry needs to know whether another follows.
void append_entry(std::string& out, const records::ManifestEntry& e, bool first) {
  if (!first) out += ',';
  out += "\n    {\n      \"path\": ";
  json::append_quoted(out, e.path);
  out += ",\n      \"size\": ";
  out += std::to_string(e.size);
  out += ",\n      \"sha256\": ";
  json::append_quoted(out, e.sha256);
  out += "\n    }";
}

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

FileServiceError unreadable(const json::DecodeError& e) {
  return fse::BackupGateFailed{"manifest", "the backup manifest could not be read: " + e.to_string()};
}

// After decoding: the version this build reads, and every path by the key rules.
std::expected<BackupManifest, FileServiceError> checked(BackupManifest manifest);

// The element of a manifest's entries sits inside the top value and the entry list.
constexpr std::size_t kElementDepthBudget = json::Reader::kDepthBudget - 2;

}  // namespace

// ---- Writing

ManifestWriter::ManifestWriter(const BackupManifest& manifest) : manifest_(manifest) {
  // The frame is the record without its entries, so that the encoder writes the empty list
  // searched for below. A member added to `BackupManifest` must be copied here too, or it is left
  // out of the text. The version is the supported one whatever the record says.
  BackupManifest frame;
  frame.format_version = BackupManifest::kSupportedVersion;
  frame.notebook_id = manifest.notebook_id;
  frame.notebook_title = manifest.notebook_title;
  frame.created_at = manifest.created_at;
  frame.source = manifest.source;
  frame.snapshot = manifest.snapshot;
  frame.freshness = manifest.freshness;
  frame.encryption = manifest.encryption;
  frame.ordinal = manifest.ordinal;
  frame.generation_id = manifest.generation_id;
  // Our writer cannot fail on a record: every text is written valid and every number exactly.
  const std::string text = json::encode(manifest_codec(), frame, json::Style::Pretty);
  // Every text member before the entries is one quoted line, so this line is the member itself.
  const std::size_t at = text.find(kEmptyEntries) + kEmptyEntries.size() - 2;
  // `at` steps back over the last two bytes of the marker, `],`, so the head ends with `[` and the
  // tail starts with `]`.
  head_ = text.substr(0, at);
  tail_ = text.substr(at);
  // With entries the closing bracket stands on its own line; an empty list stays `[]`.
  if (!manifest.entries.empty()) tail_.insert(0, "\n  ");

  order_.reserve(manifest.entries.size());
  // Pointers into the caller's vector avoid copying the entries; changing that vector would leave
  // them dangling. The stable sort keeps entries with equal paths in the record's order.
  for (const records::ManifestEntry& e : manifest.entries) order_.push_back(&e);
  std::ranges::stable_sort(order_, [](const records::ManifestEntry* a, const records::ManifestEntry* b) {
    return a->path < b->path;
  });

  // Every entry is formatted once just to be counted. The `first` argument must be chosen as in
  // `fill_pending`, or the size is off by a comma.
  size_ = head_.size() + tail_.size();
  std::string scratch;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    scratch.clear();
    append_entry(scratch, *order_[i], i == 0);
    size_ += scratch.size();
  }
  pending_ = head_;
}

std::uint64_t ManifestWriter::entry_bytes(std::string_view path, std::uint64_t size,
                                          std::string_view sha256) {
  std::string scratch;
  // Passing false counts the comma, so a sum over a whole list is one byte above what the entries
  // take, the first having none.
  append_entry(scratch, records::ManifestEntry{std::string(path), size, std::string(sha256)}, false);
  return scratch.size();
}

// Called once `pending_` is used up; refills it with the next batch of entries, then the tail, and
// answers false when nothing is left. With no entries the first call goes straight to the tail.
bool ManifestWriter::fill_pending() {
  pending_.clear();
  pending_at_ = 0;
  if (stage_ == 0) stage_ = 1;
  if (stage_ == 1) {
    // A few dozen entries at a time: small reads stay cheap, and little is held.
    while (next_entry_ < order_.size() && pending_.size() < 16384) {
      // The length is tested before each append, so a batch may pass 16384 by part of an entry: at
      // 219 bytes each, 74 entries make 16206 and a 75th is still added.
      append_entry(pending_, *order_[next_entry_], next_entry_ == 0);
      ++next_entry_;
    }
    if (!pending_.empty()) return true;
    stage_ = 2;
    pending_ = tail_;
    return true;
  }
  stage_ = 3;
  return false;
}

// Keeps refilling until the buffer is full, so a count below the buffer's size means the text has
// ended, and later reads give 0.
std::expected<std::size_t, IoError> ManifestWriter::read(MutableByteSpan buf) {
  std::size_t placed = 0;
  while (placed < buf.size()) {
    if (pending_at_ == pending_.size() && !fill_pending()) break;
    const std::size_t n = std::min(buf.size() - placed, pending_.size() - pending_at_);
    std::memcpy(buf.data() + placed, pending_.data() + pending_at_, n);
    pending_at_ += n;
    placed += n;
  }
  return placed;
}

std::expected<std::string, FileServiceError> BackupManifest::write(const BackupManifest& manifest) {
  ManifestWriter writer(manifest);
  std::string out(writer.size(), '\0');
  auto n = read_full(writer, MutableByteSpan(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!n || *n != out.size())
    return std::unexpected(fse::BackupIo{"manifest", "the manifest writer fell short"});
  return out;
}

// ---- Reading

std::expected<std::size_t, IoError> ManifestReader::write(ByteSpan bytes) {
  // A refusal is final: later pieces are neither counted nor hashed.
  if (failure_) return std::unexpected(IoError::custom("InvalidData", "the manifest is unreadable"));
  // A piece that would cross the limit is refused whole. With a limit of 100 and 90 bytes seen,
  // offering 20 makes `seen_` 110, and none of the 20 is hashed or parsed.
  if (seen_ + bytes.size() > limit_) {
    over_ = true;
    seen_ += bytes.size();
    return std::unexpected(IoError::custom("FileTooLarge", "the manifest is larger than its limit"));
  }
  seen_ += bytes.size();
  sha_.update(bytes.data(), bytes.size());
  for (const std::uint8_t c : bytes) {
    take(c);
    if (failure_) return std::unexpected(IoError::custom("InvalidData", "the manifest is unreadable"));
    // The line moves on only after `take` has seen the break, so an error at the break itself is
    // placed on the line it ends.
    if (c == '\n') {
      ++line_;
      line_start_ = offset_ + 1;
    }
    ++offset_;
  }
  return bytes.size();
}

// Lines count from 1. With `offset_` 12 and `line_start_` 10 the column is 2, or 3 when the
// current byte counts. At the end of the text `offset_` is already past the last byte, so `finish`
// passes false.
json::DecodeError ManifestReader::here(std::string_view message, bool counting_this_byte) const {
  return json::DecodeError{std::string(message), line_,
                           static_cast<std::size_t>(offset_ + (counting_this_byte ? 1 : 0) - line_start_)};
}

// Follows only strings, depth and the separators at depth 1, just enough to find the entry list.
// It rejects nothing: malformed text lands in `kept_` and the record codec judges it.
void ManifestReader::take(unsigned char c) {
  if (entries_ != Entries::None) {
    take_in_entries(c);
    return;
  }
  // Kept before the test for the entry list, so its opening bracket is in `kept_` and the `]`
  // added later closes it.
  kept_.push_back(static_cast<char>(c));
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      if (reading_key_) {
        reading_key_ = false;
        last_key_ = key_;
      }
      return;
    }
    // Keys are compared as raw bytes. If `entries` is spelled with escapes it is not recognised
    // here, and its list stays in `kept_` for the codec.
    if (reading_key_) key_.push_back(static_cast<char>(c));
    return;
  }
  if (is_white(c)) return;
  // True only for the first non-white byte of a value directly inside the top value; the flag is
  // cleared at once so that later bytes cannot match.
  const bool value_start = at_value_ && depth_ == 1;
  at_value_ = false;
  // In an object the list is found by key, in a top-level array by position. `depth_` is not
  // raised for this bracket, because `take_in_entries` consumes the closing one and scanning
  // resumes at depth 1.
  if (value_start && c == '[' && (top_is_object_ ? last_key_ == "entries" : element_index_ == 6)) {
    entries_ = Entries::Open;
    streamed_any_ = true;
    return;
  }
  switch (c) {
    case '"':
      in_string_ = true;
      if (depth_ == 1 && top_is_object_ && key_expected_) {
        reading_key_ = true;
        key_expected_ = false;
        key_.clear();
      }
      break;
    case '{':
    case '[':
      if (depth_ == 0 && !top_seen_) {
        top_seen_ = true;
        top_is_object_ = c == '{';
        key_expected_ = top_is_object_;
        at_value_ = !top_is_object_;
        element_index_ = 0;
      }
      ++depth_;
      break;
    case '}':
    case ']':
      --depth_;
      break;
    case ':':
      if (depth_ == 1 && top_is_object_) at_value_ = true;
      break;
    case ',':
      if (depth_ == 1) {
        if (top_is_object_) {
          key_expected_ = true;
        } else {
          ++element_index_;
          at_value_ = true;
        }
      }
      break;
    default:
      break;
  }
}

void ManifestReader::take_in_entries(unsigned char c) {
  if (entries_ == Entries::ElementDone) {
    // The byte after an element places an error found at the element's end, as in the whole text.
    element_.push_back(static_cast<char>(c));
    decode_element();
    // The same byte is then taken again as a separator. For `},` the comma first joins `element_`
    // for the decode, then moves the state from `AfterElement` to `AfterComma`.
    if (!failure_) take_in_entries(c);
    return;
  }
  if (entries_ == Entries::InElement) {
    if (element_scalar_) {
      // A bare word or number ends where something else begins; that byte is the list's.
      if (is_white(c) || std::strchr(",]}[{\":", c) != nullptr) {
        // `strchr` also matches its own terminator, so a NUL byte ends the scalar as well.
        entries_ = Entries::ElementDone;
        take_in_entries(c);
        return;
      }
      element_.push_back(static_cast<char>(c));
      return;
    }
    element_.push_back(static_cast<char>(c));
    if (element_in_string_) {
      if (element_escaped_) {
        element_escaped_ = false;
      } else if (c == '\\') {
        element_escaped_ = true;
      } else if (c == '"') {
        element_in_string_ = false;
        if (element_depth_ == 0) entries_ = Entries::ElementDone;
      }
      return;
    }
    if (c == '"') {
      element_in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++element_depth_;
    } else if (c == '}' || c == ']') {
      // Either closing bracket lowers the depth; whether the kinds match is left to the entry
      // codec.
      if (--element_depth_ == 0) entries_ = Entries::ElementDone;
    }
    return;
  }
  if (is_white(c)) return;
  if (c == ']') {
    if (entries_ == Entries::AfterComma)
      return refuse(here(json::syntax_message(json::Syntax::TrailingComma), true));
    // Records where the bracket lands in `kept_` and where it stands in the whole text, which
    // `from_kept` needs. A repeated `entries` key adds another cut.
    cuts_.push_back({kept_.size(), line_, static_cast<std::size_t>(offset_ - line_start_)});
    kept_.push_back(']');
    entries_ = Entries::None;
    return;
  }
  if (entries_ == Entries::AfterElement) {
    if (c == ',') {
      entries_ = Entries::AfterComma;
      return;
    }
    return refuse(here(json::syntax_message(json::Syntax::ExpectedListCommaOrEnd), true));
  }
  // The first byte of an element.
  entries_ = Entries::InElement;
  // This byte is not scanned again, so it must set the string, depth and scalar state itself: `{`
  // starts at depth 1, a quote opens a string, anything else counts as a scalar.
  element_.assign(1, static_cast<char>(c));
  element_line_ = line_;
  element_column_ = static_cast<std::size_t>(offset_ - line_start_);
  element_in_string_ = c == '"';
  element_escaped_ = false;
  element_depth_ = (c == '{' || c == '[') ? 1 : 0;
  element_scalar_ = !element_in_string_ && element_depth_ == 0;
}

void ManifestReader::decode_element() {
  json::Reader in(element_, kElementDepthBudget);
  auto entry = records::manifest_entry_codec().read(in);
  if (!entry) return refuse(from_element(entry.error()));
  streamed_.push_back(std::move(*entry));
  element_.clear();
  entries_ = Entries::AfterElement;
}

json::DecodeError ManifestReader::from_element(json::DecodeError e) const {
  if (!e.has_position()) return e;
  if (e.line == 1) e.column += element_column_;
  e.line += element_line_ - 1;
  return e;
}

json::DecodeError ManifestReader::from_kept(json::DecodeError e) const {
  if (!e.has_position() || cuts_.empty()) return e;
  // Back to an offset in the kept text, then forward from the last cut before it.
  std::size_t index = 0;
  for (std::size_t line = 1; line < e.line && index < kept_.size(); ++index)
    if (kept_[index] == '\n') ++line;
  index += e.column;
  const Cut* cut = nullptr;
  for (const Cut& c : cuts_)
    if (c.kept_at <= index) cut = &c;
  // Before the first cut the kept text and the whole text are the same.
  if (!cut) return e;
  const std::size_t end = std::min(index, kept_.size());
  const auto breaks =
      static_cast<std::size_t>(std::count(kept_.begin() + static_cast<std::ptrdiff_t>(cut->kept_at),
                                          kept_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  if (breaks == 0) e.column = cut->column + (index - cut->kept_at);
  e.line = cut->line + breaks;
  return e;
}

std::optional<json::DecodeError> ManifestReader::kept_so_far_error() const {
  // What the text before the entries says, when it fails before it runs out: the whole-text
  // reader would have stopped there first.
  auto so_far = json::decode_text(manifest_codec(), kept_);
  // Running out is expected, since `kept_` stops inside the entry list. The test depends on the
  // wording of the reader's messages, so the prefix must change with them.
  if (so_far || so_far.error().message.starts_with("EOF while parsing")) return std::nullopt;
  return from_kept(so_far.error());
}

// The one place that sets `failure_`, so an error in the members before the entries takes
// precedence over one inside them.
void ManifestReader::refuse(json::DecodeError error) {
  if (auto earlier = kept_so_far_error()) error = std::move(*earlier);
  failure_ = std::move(error);
}

std::expected<BackupManifest, FileServiceError> ManifestReader::finish() {
  // An element that ended on the very last byte had no following byte to trigger its decode.
  if (!failure_ && entries_ == Entries::ElementDone) decode_element();
  if (!failure_ && entries_ != Entries::None) {
    if (entries_ == Entries::InElement) {
      // The last element ends with the text: it reads as far as it goes.
      json::Reader in(element_, kElementDepthBudget);
      auto entry = records::manifest_entry_codec().read(in);
      // Refused even if the element decodes, because the list was never closed.
      refuse(entry ? here(json::syntax_message(json::Syntax::EofWhileParsingList), false)
                   : from_element(entry.error()));
    } else {
      refuse(here(json::syntax_message(entries_ == Entries::AfterComma ? json::Syntax::EofWhileParsingValue
                                                                       : json::Syntax::EofWhileParsingList),
                  false));
    }
  }
  if (failure_) return std::unexpected(unreadable(*failure_));
  auto manifest = json::decode_text(manifest_codec(), kept_);
  if (!manifest) return std::unexpected(unreadable(from_kept(manifest.error())));
  // `kept_` holds an empty list, so the streamed entries replace it. The flag keeps a list the
  // scanner did not recognise, and the codec decoded itself, from being overwritten.
  if (streamed_any_) manifest->entries = std::move(streamed_);
  return checked(std::move(*manifest));
}

std::expected<BackupManifest, FileServiceError> BackupManifest::read_whole_text(std::string_view bytes) {
  auto manifest = json::decode_text(manifest_codec(), bytes);
  if (!manifest) return std::unexpected(unreadable(manifest.error()));
  return checked(std::move(*manifest));
}

namespace {

// The version is judged first, so a newer manifest is reported as unsupported even if its paths
// break the rules. Lower versions pass. The first broken path ends the check, the snapshot's
// before the entries'.
std::expected<BackupManifest, FileServiceError> checked(BackupManifest manifest) {
  if (manifest.format_version > BackupManifest::kSupportedVersion)
    return std::unexpected(
        fse::BackupManifestUnsupported{manifest.format_version, BackupManifest::kSupportedVersion});
  if (const char* reason = destination::key_rule_broken(manifest.snapshot.path))
    return std::unexpected(fse::DestinationKeyInvalid{reason});
  for (const records::ManifestEntry& e : manifest.entries)
    if (const char* reason = destination::key_rule_broken(e.path))
      return std::unexpected(fse::DestinationKeyInvalid{reason});
  return manifest;
}

}  // namespace

std::expected<BackupManifest, FileServiceError> BackupManifest::read(std::string_view bytes) {
  // The result of the write can be dropped: with the default limit it fails only after `failure_`
  // is set, and `finish` answers that reason.
  ManifestReader reader;
  (void)reader.write(as_bytes(bytes));
  return reader.finish();
}

}  // namespace quillstow
