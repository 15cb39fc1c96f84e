#include "backup/engine/file_plan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include "backup/format/layout.hpp"
#include "backup/format/saturating.hpp"
#include "backup/format/snapshot.hpp"
#include "base/parallel_each.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

namespace fs = std::filesystem;

// Any id will do: the name of a bundle file does not depend on the generation.
constexpr std::string_view kAnyGeneration = "00000000-0000-7000-8000-000000000000";

// What a blob of a few kilobytes takes in a manifest: the unit a refusal counts its limit in.
constexpr std::uint64_t kBlobEntryBytes = 221;

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The SHA-256 of a file's bytes, or nothing when it cannot be read (the upload reports that).
std::optional<std::string> hash_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  Sha256 sha;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
  }
  return sha.hex_digest();
}

}  // namespace

std::expected<void, FileServiceError> check_manifest_fits(std::span<const quillstow::PlannedFile> files,
                                                          std::uint64_t limit) {
  // Each digest is 64 hex digits whatever the content; `format.json` is listed besides.
  const std::string digest(64, '0');
  std::uint64_t bytes =
      ManifestWriter::kFrameBytes + ManifestWriter::entry_bytes("format.json", 1U << 20, digest);
  for (const auto& file : files)
    bytes = saturating_add(bytes, ManifestWriter::entry_bytes(file.key, file.size, digest));
  if (bytes <= limit) return {};
  return std::unexpected(
      fse::BackupIo{"plan", "the notebook has " + std::to_string(files.size() + 1) +
                                " files, more than one backup can list: its manifest would take about " +
                                std::to_string(bytes) + " bytes, over the limit of " + std::to_string(limit) +
                                " bytes (about " + std::to_string(limit / kBlobEntryBytes) + " files)"});
}

const std::string& PlannedFile::key() const {
  return std::visit([](const auto& v) -> const std::string& { return v.key; }, value);
}

std::optional<std::string> digest_from_blob_key(std::string_view key) {
  // blobs/sha256/ab/cd/<64 hex>.bin, the two folders being the digest's first four digits
  constexpr std::string_view head = "blobs/sha256/";
  if (!key.starts_with(head)) return std::nullopt;
  const std::string_view rest = key.substr(head.size());
  if (rest.size() != 2 + 1 + 2 + 1 + 64 + 4 || rest[2] != '/' || rest[5] != '/' || !rest.ends_with(".bin"))
    return std::nullopt;
  const std::string_view digest = rest.substr(6, 64);
  if (!is_hex(digest) || rest.substr(0, 2) != digest.substr(0, 2) || rest.substr(3, 2) != digest.substr(2, 2))
    return std::nullopt;
  return std::string(digest);
}

bool is_digest_named(std::string_view key) {
  return key.starts_with("attachments/") || key.starts_with(".settings/");
}

std::expected<FilePlan, FileServiceError> plan_files(const fs::path& bundle_root, BackupTransport& transport,
                                                     const BackupManifest* previous,
                                                     const NamingContext& naming,
                                                     std::uint64_t manifest_limit) {
  return plan_files(bundle_root, transport, previous, naming, {}, manifest_limit);
}

std::expected<FilePlan, FileServiceError> plan_files(const fs::path& bundle_root, BackupTransport& transport,
                                                     const BackupManifest* previous,
                                                     const NamingContext& naming,
                                                     const std::set<std::string, std::less<>>& resend,
                                                     std::uint64_t manifest_limit) {
  // Views into the previous manifest, which outlives the plan: no path is copied.
  std::map<std::string_view, const records::ManifestEntry*> index;
  if (previous)
    for (const auto& e : previous->entries) index.emplace(e.path, &e);

  std::vector<quillstow::PlannedFile> walked;
  for (const char* folder : {"blobs", "attachments", ".settings"})
    if (auto r = snapshot::plan_files(bundle_root / folder, bundle_root / folder, folder, walked); !r)
      return std::unexpected(r.error());
  if (auto fits = check_manifest_fits(walked, manifest_limit); !fits) return std::unexpected(fits.error());

  // One question whatever the previous generation recorded, so that a destination that cannot
  // be reached, or refuses to be asked, fails the plan the same way for every notebook.
  if (!walked.empty()) {
    auto name = naming::stored_name(naming, walked.front().key);
    if (!name) return std::unexpected(name.error());
    if (auto head = transport.head_object(*name); !head) return std::unexpected(head.error());
  }

  // Whether each file can be reused, asked on as many threads as the transport's heads allow:
  // a second backup of a notebook of a million files asks about each of them.
  const GenerationId any{std::string(kAnyGeneration)};
  std::vector<std::string> reuse_digest(walked.size());  // empty: the file is sent
  std::vector<std::string> resent_name(walked.size());   // empty: not asked to be sent again
  const auto judge = [&](std::size_t i) -> std::expected<void, FileServiceError> {
    const quillstow::PlannedFile& file = walked[i];
    // Only a file the previous generation recorded at this size can be reused; for any other
    // the destination has nothing to tell (an unreachable one fails the upload instead).
    const auto it = index.find(file.key);
    const bool recorded = it != index.end() && it->second->size == file.size;
    if (!recorded && resend.empty()) return {};
    // The digest the file has now, where it can be known: only then can it be compared with
    // what the previous generation recorded. A small file is read only when it may be reused.
    std::optional<std::string> digest = digest_from_blob_key(file.key);
    if (!digest && is_digest_named(file.key)) {
      if (!recorded) return {};
      digest = hash_file(file.path);
      if (!digest) return {};
    }
    const bool reusable = recorded && digest && it->second->sha256 == *digest;
    if (!reusable && resend.empty()) return {};
    auto name = destination::generation_file_key(any, file.key, digest.value_or(std::string()), naming);
    if (!name) {
      if (reusable) return std::unexpected(name.error());
      return {};
    }
    // An object a restore found damaged holds its size: only sending the file lets the upload
    // look at its bytes and replace it.
    if (resend.contains(*name)) {
      resent_name[i] = std::move(*name);
      return {};
    }
    if (!reusable) return {};
    auto head = transport.head_object(*name);
    if (!head) return std::unexpected(head.error());
    if (*head && (*head)->size == file.size) reuse_digest[i] = std::move(*digest);
    return {};
  };
  if (!index.empty() || !resend.empty())
    if (auto r = parallel::for_each_index<FileServiceError>(
            walked.size(), std::max<std::size_t>(transport.put_workers(), 1), judge);
        !r)
      return std::unexpected(r.error());

  FilePlan plan;
  plan.entries.reserve(walked.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    quillstow::PlannedFile& file = walked[i];
    // The walk's path goes as soon as the file is planned, so the two lists never both hold
    // every path.
    file.path = fs::path();
    if (!resent_name[i].empty()) plan.resent.push_back(std::move(resent_name[i]));
    if (!reuse_digest[i].empty()) {
      plan.entries.push_back(
          {PlannedFile::Reuse{std::move(file.key), std::move(reuse_digest[i]), file.size}});
      ++plan.skipped_count;
    } else {
      plan.upload_bytes = saturating_add(plan.upload_bytes, file.size);
      plan.entries.push_back({PlannedFile::Upload{std::move(file.key)}});
    }
  }
  reuse_digest = {};
  resent_name = {};
  walked = {};
  std::sort(plan.entries.begin(), plan.entries.end(),
            [](const PlannedFile& a, const PlannedFile& b) { return a.key() < b.key(); });
  return plan;
}

}  // namespace quillstow::backup::engine
