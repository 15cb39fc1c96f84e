// The stored records that several owners read and write through one codec each: the lease,
// the pairing confirmation, the format manifest, manifest file lists and members, the key
// witness payload and the pieces of destination registry rows.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/containers.hpp"
#include "json/record.hpp"
#include "json/word_enum.hpp"

namespace quillstow::records {

struct Lease {
  std::string run_id;
  std::uint64_t acquired_at = 0;  // Unix seconds
  // What the holder does: "restore" or "delete"; empty (and not written) for a backup, so that a
  // backup's lease keeps the two members every reader knows. Readers skip members they do not
  // know, so older ones read the lease as before.
  std::string kind = {};
  friend bool operator==(const Lease&, const Lease&) = default;
};

struct ConfirmResponse {
  std::string host_confirmation;
  std::string sealed_bundle;
  friend bool operator==(const ConfirmResponse&, const ConfirmResponse&) = default;
};

struct FormatManifest {
  std::string format;
  std::string format_version;
  std::string notebook_id;
  std::int64_t created_at = 0;  // Unix seconds
  std::string created_by;
  friend bool operator==(const FormatManifest&, const FormatManifest&) = default;
};

// One file of an archive sidecar's manifest or of a generation's manifest.
struct ManifestEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct SnapshotRecord {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

struct SourceInfo {
  std::uint32_t schema_version = 0;  // of the notebook database
  std::string app_version;
  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

struct Freshness {
  std::map<std::string, std::int64_t> expected_row_counts;
  std::int64_t max_updated_at = 0;
  friend bool operator==(const Freshness&, const Freshness&) = default;
};

// One row of the key witness payload.
struct StoredEntry {
  std::string destination_id;
  std::optional<std::string> backend;
  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

// The payload of the key witness file.
struct Payload {
  std::vector<StoredEntry> destinations;
  friend bool operator==(const Payload&, const Payload&) = default;
};

enum class DestinationKind { ObjectStore, Host };
enum class Addressing { VirtualHosted, Path };
enum class ObjectStoreField { Bucket, Region, Host, Addressing, Skip };

// The codecs, for owners whose own record descriptors hold these records as members.
const json::RecordCodec<Lease>& lease_codec();
const json::RecordCodec<ConfirmResponse>& confirm_response_codec();
const json::RecordCodec<FormatManifest>& format_manifest_codec();
const json::RecordCodec<ManifestEntry>& manifest_entry_codec();
const json::Codec<std::vector<ManifestEntry>>& manifest_entries_codec();
const json::RecordCodec<SnapshotRecord>& snapshot_record_codec();
const json::RecordCodec<SourceInfo>& source_info_codec();
const json::RecordCodec<Freshness>& freshness_codec();
const json::RecordCodec<StoredEntry>& stored_entry_codec();
const json::Codec<std::vector<StoredEntry>>& stored_entries_codec();
const json::RecordCodec<Payload>& witness_payload_codec();
const json::WordEnumCodec<DestinationKind>& destination_kind_codec();
const json::WordEnumCodec<Addressing>& addressing_codec();

// Whole-text readers.
std::expected<Lease, json::DecodeError> read_lease(std::string_view bytes);
std::expected<FormatManifest, json::DecodeError> read_format_manifest(std::string_view bytes);

// Member readers: called by an owner's reader just after the `:` of the member; each reads
// exactly that member's value.
std::expected<std::vector<ManifestEntry>, json::DecodeError> read_manifest_entries(json::Reader& in);
std::expected<SnapshotRecord, json::DecodeError> read_snapshot_record(json::Reader& in);
std::expected<SourceInfo, json::DecodeError> read_source_info(json::Reader& in);
std::expected<Freshness, json::DecodeError> read_freshness(json::Reader& in);

// Pieces of destination registry rows.
std::expected<DestinationKind, json::DecodeError> read_destination_kind(std::string_view name);
std::expected<Addressing, json::DecodeError> read_addressing(const json::Value& value);
ObjectStoreField object_store_field(std::string_view name);

// Member writers: each appends its member, key and value, to an object that the caller is
// writing (separator and line break included).
void write_manifest_entries(json::Writer& out, const std::vector<ManifestEntry>& entries);
void write_freshness(json::Writer& out, const Freshness& freshness);
void write_encryption(json::Writer& out, const std::optional<json::Value>& encryption);

// The text under which an optional generation identifier is shown: the id, or "legacy".
std::string generation_label(const std::optional<std::string>& generation_id);

}  // namespace quillstow::records
