/*
 * Checks and edits a caller's list of saved destinations in memory; no file is read or written
 * here. Adding and updating both pass entry_refusal before a row is touched, so a refused call
 * leaves the list as it was. The settings test behind it also decides which rows are kept when the
 * registry file is read, so making it stricter would drop rows already saved.
 */
#include "backup/registry/registry_entry.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "backup/format/fingerprint.hpp"
#include "base/uuid.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::registry {

namespace {

bool is_port(std::string_view s) {
  // The length limit keeps the sum at 99999 or less, so it cannot overflow; 65536 gets through the
  // loop and fails only at the last comparison.
  if (s.empty() || s.size() > 5) return false;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// "a.b.c.d:port" or "[v6]:port", where the brackets may hold a numeric zone after "%".
// Host names are not addresses.
bool is_ip_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The bounds test must come before text[close + 1] is read, since the bracket may be the last
    // character.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    std::string_view inside = text.substr(1, close - 1);
    if (const std::size_t pct = inside.find('%'); pct != std::string_view::npos) {
      const std::string_view zone = inside.substr(pct + 1);
      if (zone.empty() || zone.size() > 10 ||
          !std::ranges::all_of(zone, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      // The checks above leave one to ten digits, at most 9999999999, so stoull cannot throw; this
      // line then holds the zone to 32 bits.
      if (std::stoull(std::string(zone)) > 0xFFFFFFFFull) return false;
      // The zone has been checked on its own and is cut off before inet_pton: "[fe80::1%3]:9443"
      // leaves "fe80::1" here and "9443" for the port.
      inside = inside.substr(0, pct);
    }
    in6_addr a6;
    return ::inet_pton(AF_INET6, std::string(inside).c_str(), &a6) == 1 && is_port(text.substr(close + 2));
  }
  // An IPv6 address without brackets is refused here: "::1:9443" splits at its last colon, and
  // "::1" does not parse as IPv4.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  in_addr a4;
  return ::inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &a4) == 1 &&
         is_port(text.substr(colon + 1));
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// The refusal of a row that is being added or updated: blank name, then unusable address.
std::optional<FileServiceError> entry_refusal(std::string_view nickname, const StoredAddress& address) {
  if (is_blank(nickname)) return fse::BackupRegistryEntryInvalid{"the destination needs a name"};
  // This shared test makes the decision; the code after it only picks the message for settings
  // that have already failed.
  if (entry_settings_present(address)) return std::nullopt;
  if (const auto* host = std::get_if<StoredAddress::Host>(&address.value)) {
    // When the address passes here, the fingerprint must be what failed the test above.
    if (!is_ip_socket_address(trim_white_space(host->address)))
      return fse::BackupRegistryEntryInvalid{
          "a QuillStow host is an address and a port, like 10.0.0.52:9443 — not a name"};
    return fse::BackupRegistryEntryInvalid{"the pairing code did not carry a usable certificate pin"};
  }
  return fse::BackupRegistryEntryInvalid{"bucket, region and host are all required"};
}

}  // namespace

bool entry_settings_present(const StoredAddress& address) {
  if (const auto* host = std::get_if<StoredAddress::Host>(&address.value))
    return is_ip_socket_address(trim_white_space(host->address)) &&
           backup::host_pairing::parse_fingerprint(trim_white_space(host->fingerprint)).has_value();
  const auto& os = std::get<StoredAddress::ObjectStore>(address.value);
  return !is_blank(os.bucket) && !is_blank(os.region) && !is_blank(os.host);
}

std::expected<std::string, FileServiceError> add_entry(std::vector<RegistryEntry>& rows,
                                                       std::string_view nickname, StoredAddress address) {
  // A full list is reported before the new values are looked at.
  if (rows.size() >= kMaxEntries) return std::unexpected(fse::BackupRegistryFull{kMaxEntries});
  if (auto refusal = entry_refusal(nickname, address)) return std::unexpected(std::move(*refusal));
  std::string id = uuid::new_v7();
  // Only the nickname is stored trimmed; the address keeps the caller's text, and no identity is
  // cached until one is noted.
  rows.push_back(
      RegistryEntry{id, std::string(trim_white_space(nickname)), std::move(address), std::nullopt});
  return id;
}

std::expected<void, FileServiceError> update_entry(std::vector<RegistryEntry>& rows, std::string_view id,
                                                   std::string_view nickname, StoredAddress address) {
  if (auto refusal = entry_refusal(nickname, address)) return std::unexpected(std::move(*refusal));
  auto it = std::ranges::find(rows, id, &RegistryEntry::id);
  if (it == rows.end()) return std::unexpected(fse::BackupDestinationNotRegistered{});
  // Must run before the address is moved in below. The cached identity was read at the old
  // address, so it goes when the address changes, while a new nickname alone keeps it.
  if (!(it->address == address)) it->cached_destination_id.reset();
  it->nickname = std::string(trim_white_space(nickname));
  it->address = std::move(address);
  return {};
}

const RegistryEntry* lookup_entry(const std::vector<RegistryEntry>& rows, std::string_view id) {
  auto it = std::ranges::find(rows, id, &RegistryEntry::id);
  // The pointer leads into the vector, so adding or removing rows can leave it dangling.
  return it == rows.end() ? nullptr : &*it;
}

bool remove_entry(std::vector<RegistryEntry>& rows, std::string_view id) {
  return std::erase_if(rows, [&](const RegistryEntry& e) { return e.id == id; }) > 0;
}

std::optional<std::string> note_marker_destination_id(std::vector<RegistryEntry>& rows, std::string_view id,
                                                      std::string_view identity) {
  auto it = std::ranges::find(rows, id, &RegistryEntry::id);
  if (it == rows.end()) return std::nullopt;
  // An empty cache never equals an identity, so the first one is stored and the exchange answers
  // nullopt. Noting B over A answers A, and noting B again answers nullopt.
  if (it->cached_destination_id == identity) return std::nullopt;
  return std::exchange(it->cached_destination_id, std::string(identity));
}

StoredAddress::ObjectStore copy_object_store_settings(const StoredAddress::ObjectStore& address) {
  return address;
}

}  // namespace quillstow::registry
