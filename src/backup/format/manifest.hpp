// The generation manifest: which notebook a backup generation holds, its database snapshot and
// files with their sizes and digests, the freshness a restored copy must show, the encryption
// summary, the generation's ordinal and id; written last in a run, read by listings and checks.
// A manifest lists every file of the notebook, so it is written and read as a stream: neither
// side ever holds its whole text, only the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/format/byte_stream.hpp"
#include "base/sha256.hpp"
#include "file_errors/file_service_error.hpp"
#include "json/decode_error.hpp"
#include "json/records.hpp"
#include "json/value.hpp"

namespace quillstow {

struct BackupManifest {
  static constexpr std::uint32_t kSupportedVersion = 1;

  std::uint32_t format_version = kSupportedVersion;
  std::string notebook_id;
  std::optional<std::string> notebook_title;
  std::int64_t created_at = 0;  // Unix seconds
  records::SourceInfo source;
  records::SnapshotRecord snapshot;
  std::vector<records::ManifestEntry> entries;
  records::Freshness freshness;
  std::optional<json::Value> encryption;  // kept as read, never interpreted here
  std::optional<std::uint64_t> ordinal;
  // The generation this manifest was written for. Written after `ordinal` only when known;
  // readers that do not know the member skip it, and a value of the wrong kind reads as none,
  // so manifests written before it existed read as they always did.
  std::optional<std::string> generation_id;

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;

  // Pretty JSON without a final line break, format_version 1, entries sorted bytewise by path.
  static std::expected<std::string, FileServiceError> write(const BackupManifest& manifest);
  // `BackupGateFailed` "manifest" for bytes that do not decode, `BackupManifestUnsupported` for
  // a format_version above 1, `DestinationKeyInvalid` for a snapshot or entry path that breaks
  // the key rules. Entries keep the document's order.
  static std::expected<BackupManifest, FileServiceError> read(std::string_view bytes);
  // The same answers from one pass of the JSON reader over the whole text held in memory: the
  // reference the streaming reader is judged against by tests and fuzzing.
  static std::expected<BackupManifest, FileServiceError> read_whole_text(std::string_view bytes);
};

// The bytes `BackupManifest::write` gives, produced piece by piece: the members before the
// entries, one entry at a time in path order, then the rest. Borrows the record, which must
// outlive it and stay unchanged.
class ManifestWriter final : public ByteSource {
 public:
  explicit ManifestWriter(const BackupManifest& manifest);
  // The exact number of bytes the source gives, known before the first read.
  std::uint64_t size() const { return size_; }
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override;

  // The bytes one entry takes in the text, its separator included: what a plan can add up
  // before any file is read. A blob entry of the notebook store takes 219.
  static std::uint64_t entry_bytes(std::string_view path, std::uint64_t size, std::string_view sha256);
  // The bytes of a manifest's text around its entries when its texts (id, title, encryption
  // summary) are of ordinary length: with `entry_bytes` of every file, an estimate of the
  // whole that errs on the large side.
  static constexpr std::uint64_t kFrameBytes = 4096;

 private:
  bool fill_pending();

  const BackupManifest& manifest_;
  std::string head_;  // up to and including the entries' opening bracket
  std::string tail_;  // from the entries' closing bracket to the end
  std::vector<const records::ManifestEntry*> order_;
  std::uint64_t size_ = 0;
  std::size_t next_entry_ = 0;
  int stage_ = 0;  // 0 head, 1 entries, 2 tail, 3 done
  std::string pending_;
  std::size_t pending_at_ = 0;
};

// Reads a manifest from the bytes written into it, in pieces of any size. Each entry is decoded
// as soon as its last byte arrives and only its record is kept; the rest of the text (the few
// members around the entries) is kept and decoded at the end. Answers exactly what
// `BackupManifest::read` of the whole text answers. A write fails (so that a transfer stops)
// past `limit` bytes or once the text is known to be unreadable; `finish` then tells why.
class ManifestReader final : public ByteSink {
 public:
  explicit ManifestReader(std::uint64_t limit = UINT64_MAX) : limit_(limit) {}

  std::expected<std::size_t, IoError> write(ByteSpan bytes) override;

  // More than `limit` bytes were offered; `seen` counts them.
  bool over() const { return over_; }
  std::uint64_t seen() const { return seen_; }
  // The text was refused before its end; `finish` gives the reason.
  bool refused() const { return failure_.has_value(); }
  // The SHA-256 (lower-case hex) of every byte taken. Call once, after the last write.
  std::string sha256_hex() { return sha_.hex_digest(); }
  // The record, or the reader's failure, after the last byte (call once).
  std::expected<BackupManifest, FileServiceError> finish();

 private:
  struct Cut {
    std::size_t kept_at;  // offset in `kept_` of the bracket that closed the entries
    std::size_t line;     // where that bracket stands in the whole text
    std::size_t column;   // bytes before it on its line
  };
  void take(unsigned char c);
  void take_in_entries(unsigned char c);
  void decode_element();
  void refuse(json::DecodeError error);
  json::DecodeError here(std::string_view message, bool counting_this_byte) const;
  json::DecodeError from_kept(json::DecodeError error) const;
  json::DecodeError from_element(json::DecodeError error) const;
  std::optional<json::DecodeError> kept_so_far_error() const;

  std::uint64_t limit_;
  std::uint64_t seen_ = 0;
  bool over_ = false;
  Sha256 sha_;

  // Where the byte being taken stands in the whole text.
  std::uint64_t offset_ = 0;
  std::size_t line_ = 1;
  std::uint64_t line_start_ = 0;

  // The text outside the streamed entries, and where entries were cut out of it.
  std::string kept_;
  std::vector<Cut> cuts_;

  // The structure seen so far outside the entries.
  int depth_ = 0;
  bool top_seen_ = false;
  bool top_is_object_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool key_expected_ = false;
  bool reading_key_ = false;
  bool at_value_ = false;
  std::string key_;
  std::string last_key_;
  std::size_t element_index_ = 0;

  // Inside the entries array.
  enum class Entries { None, Open, AfterElement, AfterComma, InElement, ElementDone };
  Entries entries_ = Entries::None;
  std::string element_;
  std::size_t element_line_ = 0;
  std::size_t element_column_ = 0;
  int element_depth_ = 0;
  bool element_in_string_ = false;
  bool element_escaped_ = false;
  bool element_scalar_ = false;
  std::vector<records::ManifestEntry> streamed_;
  bool streamed_any_ = false;

  std::optional<json::DecodeError> failure_;
};

}  // namespace quillstow
