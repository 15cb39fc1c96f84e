// The versioned envelope of the application's settings-like JSON files ({"schema_version",
// "payload"}): the read rule with its version check, and the atomic write under a per-kind lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "file_errors/file_service_error.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"

namespace quillstow::on_disk {

namespace fs = std::filesystem;

// The one version every envelope file has today.
inline constexpr std::uint32_t kMaxKnownVersion = 1;

// The three FileServiceError variants of a kind of file.
struct ErrorFamily {
  FileServiceError (*future_schema)(std::uint32_t observed, std::uint32_t supported);
  FileServiceError (*malformed)(std::string reason);
  FileServiceError (*io)(std::string op, IoError source);
};
// "settings ..." (the application settings and every bundle's settings) and "notebook catalog ...".
extern const ErrorFamily kSettingsErrors;
extern const ErrorFamily kCatalogErrors;

// A kind of file: its payload codec, its default record, its error variants and its
// process-wide write lock.
template <class T>
struct Kind {
  const json::Codec<T>& codec;
  T (*default_record)();
  const ErrorFamily& errors;
  std::mutex& write_lock;
};

// The envelope read from text, its payload still a generic value.
struct Envelope {
  std::uint32_t schema_version = 0;
  json::Value payload;
};

namespace detail {
// Steps 1 to 4 and 6 to 7 of a read: nothing (missing or empty file), the payload of a version 1
// envelope, or the error.
std::expected<std::optional<json::Value>, FileServiceError> read_payload(const fs::path& path,
                                                                         const ErrorFamily& errors);
// Creates the folder and replaces the file with `text`; the caller holds the kind's lock.
std::expected<void, FileServiceError> replace_file(const fs::path& folder, std::string_view file_name,
                                                   std::string_view text, const ErrorFamily& errors);
}  // namespace detail

// The pretty text of the envelope around `record`.
template <class T>
std::string envelope_text(const json::Codec<T>& codec, const T& record) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(kMaxKnownVersion);
  w.key("payload");
  codec.write(w, record);
  w.end_object();
  return w.take();
}

// The kind's record from the file at `path`: the default when the file is missing or empty.
// Never creates, repairs or rewrites anything.
template <class T>
std::expected<T, FileServiceError> read(const fs::path& path, const Kind<T>& kind) {
  auto payload = detail::read_payload(path, kind.errors);
  if (!payload) return std::unexpected(payload.error());
  if (!*payload) return kind.default_record();
  auto record = kind.codec.decode(**payload);
  if (!record) return std::unexpected(kind.errors.malformed("payload parse: " + record.error().to_string()));
  return std::move(*record);
}

// Replaces `folder`/`file_name` with the envelope around `record`: the folder (and its parents)
// created, the folder set to 0700, a synced temporary file renamed over the target, which ends
// up with mode 0600. Temporary files that a killed writer of this file left behind are removed.
template <class T>
std::expected<void, FileServiceError> write(const fs::path& folder, std::string_view file_name,
                                            const Kind<T>& kind, const T& record) {
  std::lock_guard lock(kind.write_lock);
  return detail::replace_file(folder, file_name, envelope_text(kind.codec, record), kind.errors);
}

}  // namespace quillstow::on_disk
