#include "backup/engine/manifest_memory.hpp"

#include <map>
#include <mutex>

#include "backup/format/records_folder.hpp"
#include "base/file_ops.hpp"
#include "base/sha256.hpp"

namespace quillstow::backup::manifest_memory {
namespace {

namespace fs = std::filesystem;

// A file holds one line per generation, "<generation> <digest>"; far below this in practice.
constexpr std::size_t kMaxFileBytes = 16777216;

// Each change reads, changes and writes a destination's file under this lock.
std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}
RecordsFolder& records() {
  static RecordsFolder folder;
  return folder;
}

using Digests = std::map<std::string, std::string, std::less<>>;

// The file of one destination, named by its id's digest so that no id can name another path.
fs::path file_of(const fs::path& dir, std::string_view destination_id) {
  return dir / (sha256_hex(destination_id) + ".txt");
}

Digests read_digests(const fs::path& file) {
  Digests out;
  auto fd = file_ops::open_regular_nofollow(file);
  if (!fd) return out;
  auto text = file_ops::read_to_end(fd->get(), kMaxFileBytes);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) continue;
    out.insert_or_assign(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
  return out;
}

void write_digests(const fs::path& file, const Digests& digests) {
  std::string text;
  for (const auto& [generation, digest] : digests) text += generation + " " + digest + "\n";
  (void)file_ops::write_atomic(file, text);
}

}  // namespace

void set_folder(const fs::path& folder) { records().set(folder); }

fs::path folder_in(const fs::path& app_data_dir) { return app_data_dir / "backup-manifests"; }

void remember(std::string_view destination_id, std::string_view generation, std::string_view bytes) {
  remember_digest(destination_id, generation, sha256_hex(bytes));
}

void remember_digest(std::string_view destination_id, std::string_view generation,
                     const std::string& digest) {
  if (destination_id.empty() || generation.empty()) return;
  std::lock_guard lock(memory_mutex());
  auto dir = records().writable();
  if (!dir) return;
  const fs::path file = file_of(*dir, destination_id);
  Digests digests = read_digests(file);
  if (auto known = digests.find(generation); known != digests.end() && known->second == digest) return;
  digests.insert_or_assign(std::string(generation), digest);
  write_digests(file, digests);
}

void forget(std::string_view destination_id, std::string_view generation) {
  if (destination_id.empty()) return;
  std::lock_guard lock(memory_mutex());
  auto dir = records().writable();
  if (!dir) return;
  const fs::path file = file_of(*dir, destination_id);
  Digests digests = read_digests(file);
  if (digests.erase(std::string(generation)) == 0) return;
  write_digests(file, digests);
}

std::optional<std::string> replaced(std::string_view destination_id, std::string_view generation,
                                    std::string_view bytes) {
  return replaced_digest(destination_id, generation, sha256_hex(bytes));
}

std::optional<std::string> replaced_digest(std::string_view destination_id, std::string_view generation,
                                           const std::string& digest) {
  if (destination_id.empty()) return std::nullopt;
  std::lock_guard lock(memory_mutex());
  const fs::path dir = records().get();
  if (dir.empty()) return std::nullopt;
  const Digests digests = read_digests(file_of(dir, destination_id));
  if (auto known = digests.find(generation); known != digests.end()) {
    if (known->second == digest) return std::nullopt;
    return "the manifest differs from the one this computer wrote or verified for this generation: it "
           "was replaced at the destination";
  }
  // Nothing in a manifest names its generation: a copy of another one's is found by its digest.
  for (const auto& [other, known] : digests)
    if (known == digest)
      return "the manifest is the one this computer wrote or verified for generation '" + other +
             "': it was copied here";
  return std::nullopt;
}

}  // namespace quillstow::backup::manifest_memory
