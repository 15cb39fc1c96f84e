/*
 * Ties the program's record structs and word enums to the member names and codecs that give their
 * JSON form. The tables are function-local statics, built on first use and handed out by
 * reference, because a field keeps a reference to its member's codec and that codec must outlive
 * it. Order in a table matters: it is the order of writing, it maps positions in the array form,
 * and it decides which missing member is reported. The read functions hand text, a live reader or
 * a parsed value to these codecs, and the write functions add a named member to an object the
 * caller has already opened.
 */
#include "json/records.hpp"

namespace quillstow::records {

using json::defaulted;
using json::optional;
using json::required;

// A lease without `kind` decodes to an empty string, and an empty `kind` is left out on writing,
// so a two-member lease keeps its shape through a round trip. The array form may likewise stop
// after two elements.
const json::RecordCodec<Lease>& lease_codec() {
  static const json::RecordCodec<Lease> c(
      "Lease", {
                   required("run_id", &Lease::run_id, json::text()),
                   required("acquired_at", &Lease::acquired_at, json::u64()),
                   json::defaulted("kind", &Lease::kind, json::text()).skip_when_default(),
               });
  return c;
}

// With both members required, `{}` is refused naming `host_confirmation`, the first in declared
// order, while a one-element array gets a length error mentioning "struct ConfirmResponse with 2
// elements".
const json::RecordCodec<ConfirmResponse>& confirm_response_codec() {
  static const json::RecordCodec<ConfirmResponse> c(
      "ConfirmResponse", {
                             required("host_confirmation", &ConfirmResponse::host_confirmation, json::text()),
                             required("sealed_bundle", &ConfirmResponse::sealed_bundle, json::text()),
                         });
  return c;
}

const json::RecordCodec<FormatManifest>& format_manifest_codec() {
  static const json::RecordCodec<FormatManifest> c(
      "FormatManifest", {
                            required("format", &FormatManifest::format, json::text()),
                            required("format_version", &FormatManifest::format_version, json::text()),
                            required("notebook_id", &FormatManifest::notebook_id, json::text()),
                            required("created_at", &FormatManifest::created_at, json::i64()),
                            required("created_by", &FormatManifest::created_by, json::text()),
                        });
  return c;
}

const json::RecordCodec<ManifestEntry>& manifest_entry_codec() {
  static const json::RecordCodec<ManifestEntry> c(
      "ManifestEntry", {
                           required("path", &ManifestEntry::path, json::text()),
                           required("size", &ManifestEntry::size, json::u64()),
                           required("sha256", &ManifestEntry::sha256, json::text()),
                       });
  return c;
}

const json::Codec<std::vector<ManifestEntry>>& manifest_entries_codec() {
  static const json::ListCodec<ManifestEntry> c(manifest_entry_codec());
  return c;
}

// Same members as a manifest entry, but a separate table, so that errors name "struct
// SnapshotRecord".
const json::RecordCodec<SnapshotRecord>& snapshot_record_codec() {
  static const json::RecordCodec<SnapshotRecord> c(
      "SnapshotRecord", {
                            required("path", &SnapshotRecord::path, json::text()),
                            required("size", &SnapshotRecord::size, json::u64()),
                            required("sha256", &SnapshotRecord::sha256, json::text()),
                        });
  return c;
}

const json::RecordCodec<SourceInfo>& source_info_codec() {
  static const json::RecordCodec<SourceInfo> c(
      "SourceInfo", {
                        required("schema_version", &SourceInfo::schema_version, json::u32()),
                        required("app_version", &SourceInfo::app_version, json::text()),
                    });
  return c;
}

const json::RecordCodec<Freshness>& freshness_codec() {
  // Must be static like the table below: the field stores a reference to this codec, and a plain
  // local would dangle once the first call returned.
  static const json::MapCodec<std::int64_t> counts(json::i64());
  static const json::RecordCodec<Freshness> c(
      "Freshness", {
                       required("expected_row_counts", &Freshness::expected_row_counts, counts),
                       required("max_updated_at", &Freshness::max_updated_at, json::i64()),
                   });
  return c;
}

// In an object, a missing or null `backend` gives none. The array form still needs both positions,
// since an optional member, unlike a defaulted one, may not be cut off the end. On writing, the
// key appears even when there is no value.
const json::RecordCodec<StoredEntry>& stored_entry_codec() {
  static const json::RecordCodec<StoredEntry> c(
      "StoredEntry", {
                         required("destination_id", &StoredEntry::destination_id, json::text()),
                         optional("backend", &StoredEntry::backend, json::text()),
                     });
  return c;
}

const json::Codec<std::vector<StoredEntry>>& stored_entries_codec() {
  static const json::ListCodec<StoredEntry> c(stored_entry_codec());
  return c;
}

// `{}` decodes to an empty list of destinations, yet an empty list is still written out, as the
// field does not ask to be skipped at its default.
const json::RecordCodec<Payload>& witness_payload_codec() {
  static const json::RecordCodec<Payload> c(
      "Payload", {
                     defaulted("destinations", &Payload::destinations, stored_entries_codec()),
                 });
  return c;
}

const json::WordEnumCodec<DestinationKind>& destination_kind_codec() {
  static const json::WordEnumCodec<DestinationKind> c({
      {"object-store", DestinationKind::ObjectStore},
      {"host", DestinationKind::Host},
  });
  return c;
}

const json::WordEnumCodec<Addressing>& addressing_codec() {
  // A registry row may carry the unit of a variant as null or as an empty object.
  static const json::WordEnumCodec<Addressing> c(
      {
          {"virtual-hosted", Addressing::VirtualHosted},
          {"path", Addressing::Path},
      },
      json::UnitForm::NullOrEmptyObject);
  return c;
}

std::expected<Lease, json::DecodeError> read_lease(std::string_view bytes) {
  return json::decode_text(lease_codec(), bytes);
}

std::expected<FormatManifest, json::DecodeError> read_format_manifest(std::string_view bytes) {
  return json::decode_text(format_manifest_codec(), bytes);
}

std::expected<std::vector<ManifestEntry>, json::DecodeError> read_manifest_entries(json::Reader& in) {
  return manifest_entries_codec().read(in);
}

// Reads one record from the reader's current position and stops just past its closing bracket;
// whatever follows is left for the caller to check.
std::expected<SnapshotRecord, json::DecodeError> read_snapshot_record(json::Reader& in) {
  return snapshot_record_codec().read(in);
}

std::expected<SourceInfo, json::DecodeError> read_source_info(json::Reader& in) {
  return source_info_codec().read(in);
}

std::expected<Freshness, json::DecodeError> read_freshness(json::Reader& in) {
  return freshness_codec().read(in);
}

std::expected<DestinationKind, json::DecodeError> read_destination_kind(std::string_view name) {
  return destination_kind_codec().from_name(name);
}

// Works on an already parsed value, so an error carries no text position unless the caller places
// it.
std::expected<Addressing, json::DecodeError> read_addressing(const json::Value& value) {
  return addressing_codec().decode(value);
}

// Matching is exact and case-sensitive: "Bucket" or an empty name gives `Skip`, which is a result
// and not an error.
ObjectStoreField object_store_field(std::string_view name) {
  if (name == "bucket") return ObjectStoreField::Bucket;
  if (name == "region") return ObjectStoreField::Region;
  if (name == "host") return ObjectStoreField::Host;
  if (name == "addressing") return ObjectStoreField::Addressing;
  return ObjectStoreField::Skip;
}

// Call between opening and closing the enclosing object; the order of such calls is the order of
// its members.
void write_manifest_entries(json::Writer& out, const std::vector<ManifestEntry>& entries) {
  out.key("entries");
  manifest_entries_codec().write(out, entries);
}

void write_freshness(json::Writer& out, const Freshness& freshness) {
  out.key("freshness");
  freshness_codec().write(out, freshness);
}

// The key is written even without a value, as an explicit null, so an empty optional and a held
// JSON null look the same in the output.
void write_encryption(json::Writer& out, const std::optional<json::Value>& encryption) {
  out.key("encryption");
  if (encryption)
    out.value(*encryption);
  else
    out.null();
}

// Only an absent id becomes "legacy"; an id that is present but empty is returned as it is.
std::string generation_label(const std::optional<std::string>& generation_id) {
  return generation_id ? *generation_id : "legacy";
}

}  // namespace quillstow::records
