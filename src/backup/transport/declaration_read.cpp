/*
 * Settles whether a destination is plain or sealed by fetching its declaration record and sorting
 * the possible failures. A declaration that is there but oversized, unreadable or badly formed
 * makes the destination invalid. One that is missing means plain only after a listing shows no
 * keyed snapshot names, so a lost declaration is not mistaken for a plain destination.
 */
#include "backup/transport/declaration_read.hpp"

#include <string>

#include "file_errors/backup_errors.hpp"

namespace quillstow::envelope {
namespace {

bool is_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// "snapshots/<2 hex>/<2 hex>/<64 hex>": a snapshot stored under its keyed name.
bool is_keyed_snapshot(std::string_view key) {
  constexpr std::string_view kFolder = "snapshots/";
  if (!key.starts_with(kFolder)) return false;
  key.remove_prefix(kFolder.size());
  // The length is tested first, so the indexes and the three cuts below it stay inside the key.
  return key.size() == 2 + 1 + 2 + 1 + 64 && key[2] == '/' && key[5] == '/' && is_hex(key.substr(0, 2), 2) &&
         is_hex(key.substr(3, 2), 2) && is_hex(key.substr(6), 64);
}

}  // namespace

FileServiceError declaration_json_error(const json::DecodeError& error) {
  return fse::BackupEncryptionDeclarationInvalid{error.to_string()};
}

std::expected<std::optional<EncryptionDeclaration>, FileServiceError> read_encryption_declaration(
    backup::BackupTransport& transport) {
  auto bytes = transport.get_record(kDeclarationKey, backup::kMaxRecordBytes);
  if (!bytes) {
    if (const auto* big = bytes.error().get_if<fse::DestinationObjectTooLarge>())
      return std::unexpected(fse::BackupEncryptionDeclarationInvalid{
          backup::record_too_large("encryption declaration", big->limit)});
    if (const std::string* lost = backup::bytes_lost_reason(bytes.error(), kDeclarationKey))
      return std::unexpected(fse::BackupEncryptionDeclarationInvalid{*lost});
    // Only a missing object may go on to the plain case; a failed connection, say, must not look
    // like an unencrypted destination.
    if (!bytes.error().is<fse::DestinationObjectMissing>()) return std::unexpected(bytes.error());
    auto snapshots = transport.list_objects("snapshots/");
    // Without a listing nothing is proved, so its failure is returned too.
    if (!snapshots) return std::unexpected(snapshots.error());
    for (const backup::ObjectMeta& meta : *snapshots)
      if (is_keyed_snapshot(meta.key))
        return std::unexpected(fse::BackupEncryptionDeclarationInvalid{
            "the destination holds encrypted objects but its encryption declaration is missing"});
    return std::nullopt;
  }
  auto declaration = EncryptionDeclaration::deserialize(*bytes);
  if (!declaration) return std::unexpected(declaration_json_error(declaration.error()));
  if (auto v = check_declaration_version(*declaration); !v) return std::unexpected(v.error());
  return std::move(*declaration);
}

}  // namespace quillstow::envelope
