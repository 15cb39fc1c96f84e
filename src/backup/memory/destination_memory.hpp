// What this computer keeps about each destination it backs up to, in one place inside the
// application data folder ("destination-memory"): per destination a versioned file (named by
// the digest of the destination's id) with the withdrawals this computer owes it, the stored
// objects a restore found damaged there and the reclaim watermarks this computer wrote there;
// and, beside those files, the folders of this computer's run records and manifest digests.
// Every file is written whole and atomically, and changed under a lock on the file, so two
// processes sharing the folder never undo each other's change. Each list has a bound; past it
// the oldest entries go first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::destination_memory {

namespace fs = std::filesystem;

// The folder below an application data folder that holds everything kept about destinations.
fs::path folder_in(const fs::path& app_data);

// A folder of the destination memory kept by another module (the run records, the manifest
// digests).
struct Subfolder {
  std::string_view name;
  fs::path in(const fs::path& app_data) const { return folder_in(app_data) / name; }
};
inline constexpr Subfolder kRuns{"runs"};
inline constexpr Subfolder kManifests{"manifests"};

// The application data folder the operations of this process keep their memory in: set once when
// the program (or a test standing in for it) starts, empty until then (nothing is kept). Setting
// it moves what earlier versions kept elsewhere in that folder into the destination memory.
void set_app_data(const fs::path& app_data);
fs::path app_data();

// A withdrawal this computer owes a destination: a run that failed after writing under its
// generation's name could not write the withdrawal record there. The run and the SHA-256 of the
// manifest it sent identify what is the run's own; an empty digest means the run sent none (or
// the entry is from an earlier version, which kept only the generation).
struct OwedWithdrawal {
  std::string generation_id;
  std::string run_id;
  std::string manifest_sha256;
  friend bool operator==(const OwedWithdrawal&, const OwedWithdrawal&) = default;
};

// A reclaim watermark as this computer wrote it.
struct SentWatermark {
  std::uint64_t highest_reserved = 0;
  std::uint64_t highest_committed = 0;
  std::uint64_t live_committed = 0;
  friend bool operator==(const SentWatermark&, const SentWatermark&) = default;
};

// What is kept about one destination; every list oldest first.
struct Remembered {
  std::vector<OwedWithdrawal> owed;
  std::vector<std::string> damaged;
  std::vector<SentWatermark> watermarks_sent;
  friend bool operator==(const Remembered&, const Remembered&) = default;
};

inline constexpr std::size_t kMaxOwed = 1024;
inline constexpr std::size_t kMaxDamaged = 4096;
inline constexpr std::size_t kMaxWatermarks = 16;
// The most destinations kept; past it the files changed least recently go.
inline constexpr std::size_t kMaxFiles = 64;
// No file of a destination comes near this; a larger one is not read.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;

// The one bound rule: drops the oldest entries (the front) past `bound`.
template <class T>
void keep_newest(std::vector<T>& list, std::size_t bound) {
  if (list.size() > bound) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(bound));
}

// What is kept about `destination_id` in the memory below `app_data`. Nothing when there is no
// file, or it cannot be read, is no regular file, is too large, damaged, of a newer version or
// of another destination.
Remembered read(const fs::path& app_data, std::string_view destination_id);

// Reads, lets `change` change, bounds and writes what is kept about `destination_id`, under the
// file's lock. A file that cannot be read as what is kept is replaced when it is damaged; one of
// a newer version or that cannot be read at all is left alone and the failure answers.
std::expected<void, FileServiceError> change(const fs::path& app_data, std::string_view destination_id,
                                             const std::function<void(Remembered&)>& change);

// The file of `destination_id` (for tests).
fs::path file_of(const fs::path& app_data, std::string_view destination_id);

}  // namespace quillstow::backup::destination_memory
