#include "backup/engine/manifest_memory.hpp"

#include <map>
#include <mutex>

#include "backup/format/layout.hpp"
#include "backup/format/records_folder.hpp"
#include "backup/memory/destination_memory.hpp"
#include "base/file_ops.hpp"
#include "base/sha256.hpp"

namespace quillstow::backup::manifest_memory {
namespace {

namespace fs = std::filesystem;

// A file holds one line per generation, "<generation> <digest>", and one line
// "@marker <digest of the identity>"; far below this in practice.
constexpr std::size_t kMaxFileBytes = 16777216;
// No generation text begins with "@".
constexpr std::string_view kMarkerLine = "@marker";
constexpr std::string_view kReplaced =
    "the manifest differs from the one this computer wrote or verified for this generation: it was "
    "replaced at the destination";

// Each change reads, changes and writes a place's file under this lock.
std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}
RecordsFolder& records() {
  static RecordsFolder folder;
  return folder;
}

struct Memory {
  std::map<std::string, std::string, std::less<>> digests;  // generation -> manifest digest
  std::optional<std::string> marker;                        // digest of the identity last seen
};

// The marker's identity as kept: a digest, so that no identity text can break a line.
std::optional<std::string> marker_of(const BackupTransport& transport) {
  const std::string id = transport.destination_id();
  if (id.empty()) return std::nullopt;
  return sha256_hex(id);
}

// Beside the place's file, the digests are also kept under the marker's identity, as earlier
// versions kept them all: the same disk mounted at another path, its marker intact, still has
// its generations' manifests. Only a generation's own digest is judged there (a generation id
// is made once and names one manifest wherever it is copied); whether a manifest is another
// generation's copy is judged at the place alone, as two mirrored disks may well hold the same
// text under two ids.
fs::path identity_file(const fs::path& dir, const BackupTransport& transport) {
  return dir / (sha256_hex(transport.destination_id()) + ".txt");
}

// The file of a place, named by a digest so that no place can name another path.
fs::path place_file(const fs::path& dir, const BackupTransport& transport) {
  const std::string place = transport.place();
  if (place.empty()) return identity_file(dir, transport);
  return dir / (sha256_hex("place\n" + place) + ".txt");
}

std::optional<Memory> read_file(const fs::path& file) {
  auto fd = file_ops::open_regular_nofollow(file);
  if (!fd) return std::nullopt;
  auto text = file_ops::read_to_end(fd->get(), kMaxFileBytes);
  if (!text) return std::nullopt;
  Memory out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) continue;
    const std::string_view name = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    if (name == kMarkerLine)
      out.marker = std::string(value);
    else
      out.digests.insert_or_assign(std::string(name), std::string(value));
  }
  return out;
}

Memory read_memory(const fs::path& file) { return read_file(file).value_or(Memory{}); }

void write_memory(const fs::path& file, const Memory& memory) {
  std::string text;
  if (memory.marker) text += std::string(kMarkerLine) + " " + *memory.marker + "\n";
  for (const auto& [generation, digest] : memory.digests) text += generation + " " + digest + "\n";
  (void)file_ops::write_atomic(file, text);
}

bool marker_changed(const Memory& memory, const BackupTransport& transport) {
  return memory.marker && memory.marker != marker_of(transport);
}

bool has_key(const BackupTransport& transport) {
  return !transport.place().empty() || !transport.destination_id().empty();
}

}  // namespace

void set_folder(const fs::path& folder) { records().set(folder); }

fs::path folder_in(const fs::path& app_data_dir) { return destination_memory::kManifests.in(app_data_dir); }

void remember_digest(const BackupTransport& transport, std::string_view generation,
                     const std::string& digest) {
  if (!has_key(transport) || generation.empty()) return;
  std::lock_guard lock(memory_mutex());
  auto dir = records().writable();
  if (!dir) return;
  const auto keep = [&](const fs::path& file, bool with_marker) {
    Memory memory = read_memory(file);
    const auto known = memory.digests.find(generation);
    const bool same = known != memory.digests.end() && known->second == digest;
    if (same && (!with_marker || memory.marker == marker_of(transport))) return;
    memory.digests.insert_or_assign(std::string(generation), digest);
    if (with_marker) memory.marker = marker_of(transport);
    write_memory(file, memory);
  };
  const fs::path at_place = place_file(*dir, transport);
  keep(at_place, true);
  if (marker_of(transport) && identity_file(*dir, transport) != at_place)
    keep(identity_file(*dir, transport), false);
}

void forget(const BackupTransport& transport, std::string_view generation) {
  if (!has_key(transport)) return;
  std::lock_guard lock(memory_mutex());
  auto dir = records().writable();
  if (!dir) return;
  const auto drop = [&](const fs::path& file) {
    Memory memory = read_memory(file);
    if (memory.digests.erase(std::string(generation)) != 0) write_memory(file, memory);
  };
  const fs::path at_place = place_file(*dir, transport);
  drop(at_place);
  if (marker_of(transport) && identity_file(*dir, transport) != at_place)
    drop(identity_file(*dir, transport));
}

std::optional<std::string> replaced_digest(const BackupTransport& transport, std::string_view generation,
                                           const std::string& digest) {
  if (!has_key(transport)) return std::nullopt;
  std::lock_guard lock(memory_mutex());
  const fs::path dir = records().get();
  if (dir.empty()) return std::nullopt;
  const Memory memory = read_memory(place_file(dir, transport));
  std::optional<std::string> why;
  const auto differs = [&](const Memory& m) {
    const auto known = m.digests.find(generation);
    return known != m.digests.end() && known->second != digest;
  };
  const bool known_here = memory.digests.contains(generation);
  if (differs(memory)) {
    why = kReplaced;
  } else if (!known_here) {
    // The legacy generation's name is the same at every destination: it is judged at the
    // place alone.
    if (marker_of(transport) && generation != destination::kLegacyText &&
        differs(read_memory(identity_file(dir, transport)))) {
      why = kReplaced;
    } else {
      // Nothing in a manifest names its generation: a copy of another one's is found by its
      // digest.
      for (const auto& [other, known_digest] : memory.digests)
        if (known_digest == digest) {
          why = "the manifest is the one this computer wrote or verified for generation '" + other +
                "': it was copied here";
          break;
        }
    }
  }
  if (why && marker_changed(memory, transport))
    *why += "; the destination's identity marker has also changed since this computer last saw it here";
  return why;
}

}  // namespace quillstow::backup::manifest_memory
