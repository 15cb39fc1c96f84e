/*
 * Keeps a list, on disk and in memory, of destinations with a remembered passphrase and the
 * backend that took each, and uses it to decide whether a lookup may go ahead. A caller reads the
 * witness once and passes the same object on; remembering and forgetting change it in memory and
 * then write it out. The load state travels with the list, because an empty list may also mean a
 * file that could not be used. Lookups end in check_backend_changed, which compares backend names
 * before it asks for a secret.
 */
#include "backup/keys/key_witness.hpp"

#include <algorithm>
#include <mutex>

#include "appdata/on_disk.hpp"
#include "audit/audit_emit.hpp"
#include "backup/registry/registry_file.hpp"
#include "base/file_ops.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/record.hpp"

namespace quillstow::key_witness {

namespace {

constexpr std::string_view kFileName = "backup-key-witness.json";

struct Envelope {
  std::uint32_t schema_version = 0;
  records::Payload payload;
};

const json::RecordCodec<Envelope>& envelope_codec() {
  static const json::RecordCodec<Envelope> c(
      "OnDisk", {
                    json::required("schema_version", &Envelope::schema_version, json::u32()),
                    json::required("payload", &Envelope::payload, records::witness_payload_codec()),
                });
  return c;
}

records::Payload empty_payload() { return {}; }

// One mutex for the process, handed to the on-disk writer through the kind in `write`; `read` does
// not take it.
std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

// The list comes back empty, so the state is what tells remember_key and forget_all that the file
// may still name passphrases.
KeyWitness unusable(WitnessLoadState state, std::string_view reason) {
  audit_emit::emit(key_store::kStream, "backup_key_witness_unreadable", {{"reason", std::string(reason)}});
  return KeyWitness{{}, state};
}

// Whether remembering must leave the file on disk alone: one that could not be read may be whole
// and merely out of reach for now, and one of a newer version holds what this program cannot
// judge. A malformed one (bad JSON, schema 0) records nothing usable any more, so remembering
// writes a fresh witness over it; otherwise it would never heal.
bool remember_must_keep_file(const KeyWitness& witness) {
  return witness.state == WitnessLoadState::Unreadable || witness.state == WitnessLoadState::FutureSchema;
}

// Whether forgetting must leave the file on disk alone: every witness it could not read, the
// malformed one included, since writing the empty list over it would claim a clean slate that
// the passphrases it may still name do not have.
bool forget_must_keep_file(const KeyWitness& witness) {
  return remember_must_keep_file(witness) || witness.state == WitnessLoadState::Malformed;
}

}  // namespace

fs::path path(const fs::path& app_data) { return app_data / "quillstow" / kFileName; }

KeyWitness read(const fs::path& app_data) {
  auto bytes = file_ops::read_regular_file(path(app_data));
  if (!bytes) return unusable(WitnessLoadState::Unreadable, "io");
  // No file and a file of zero bytes both count as a first run: Absent, with no event, and later
  // writes are allowed.
  if (!*bytes || (*bytes)->empty()) return KeyWitness{{}, WitnessLoadState::Absent};
  const std::string& text = **bytes;
  // The version first and alone, so that a newer file is known as newer whatever shape the
  // rest of it took.
  const auto version = registry::read_envelope_version(text);
  if (!version || *version == 0) return unusable(WitnessLoadState::Malformed, "malformed");
  if (*version > on_disk::kMaxKnownVersion) return unusable(WitnessLoadState::FutureSchema, "future_schema");
  auto envelope = json::decode_text(envelope_codec(), text);
  if (!envelope) return unusable(WitnessLoadState::Malformed, "malformed");
  return KeyWitness{std::move(envelope->payload.destinations), WitnessLoadState::Loaded};
}

std::expected<void, FileServiceError> write(const fs::path& app_data, const KeyWitness& witness) {
  static const on_disk::Kind<records::Payload> kind{records::witness_payload_codec(), empty_payload,
                                                    on_disk::kSettingsErrors, write_lock()};
  // Just the destinations are saved; the load state describes one reading of the file and stays in
  // memory.
  return on_disk::write(app_data / "quillstow", kFileName, kind, records::Payload{witness.destinations});
}

// Makes room if needed, lists the destination, writes the witness and stores the passphrase last.
// The passphrase is owned by this call, so the early returns wipe it through its destructor.
RememberOutcome remember_key(const fs::path& app_data, KeyWitness& witness, BackupKeyStore& store,
                             std::string_view destination_id, SecretBytes passphrase) {
  RememberOutcome outcome;
  if (remember_must_keep_file(witness)) {
    outcome.result = RememberOutcome::Result::WitnessNotWritten;
    return outcome;
  }
  const std::string backend = store.backend_name();
  const bool listed = std::ranges::any_of(witness.destinations, [&](const records::StoredEntry& e) {
    return e.destination_id == destination_id;
  });
  // A destination already listed takes no extra place, so remembering it again at 64 entries
  // evicts nothing. A new one at 64 evicts the front entry and the list is back at 64 after the
  // push; if that deletion fails, the entry stays and the list grows to 65.
  if (!listed && witness.destinations.size() >= kMaxEntries) {
    const std::string oldest = witness.destinations.front().destination_id;
    // The stored passphrase goes before its entry does, so a failed deletion leaves it listed
    // where forget_all can still find it.
    if (store.delete_key(oldest)) {
      remove_entry(witness, oldest);
      key_store::emit_cache_evicted(oldest, "capped");
      outcome.evicted = oldest;
    } else {
      outcome.eviction_failed = true;
    }
  }
  // Taking the old entry out and appending a new one keeps one entry per destination, refreshes
  // its backend name and moves it to the young end, which is what makes the front the right one to
  // evict.
  remove_entry(witness, destination_id);
  witness.destinations.push_back(records::StoredEntry{std::string(destination_id), backend});
  // Written ahead of the store call: a stop between the two leaves an entry whose lookup finds
  // nothing, rather than a stored passphrase that no list names.
  if (!write(app_data, witness)) {
    remove_entry(witness, destination_id);
    outcome.result = RememberOutcome::Result::WitnessNotWritten;
    return outcome;
  }
  // A refusal here leaves the entry in the file; the caller learns the reason from `failure`.
  if (auto stored = store.set(destination_id, std::move(passphrase)); !stored) {
    outcome.result = RememberOutcome::Result::StoreFailed;
    outcome.failure = stored.error();
    return outcome;
  }
  key_store::emit_cache_stored(destination_id, backend);
  return outcome;
}

// The ids are copied into the report first, since the loop below erases entries from the witness
// while it runs. With three listed and one refused, the report shows two deleted and one failure,
// and one entry is written back.
ForgetAllReport forget_all(const fs::path& app_data, KeyWitness& witness, BackupKeyStore& store) {
  ForgetAllReport report;
  for (const auto& e : witness.destinations) report.listed.push_back(e.destination_id);
  // Tells whether the list can be taken as complete, not whether the deletions worked: a failed
  // deletion leaves it true. An absent witness counts as intact, an entry without a backend does
  // not.
  report.set_intact =
      witness.state != WitnessLoadState::Unreadable && witness.state != WitnessLoadState::Malformed &&
      witness.state != WitnessLoadState::FutureSchema &&
      std::ranges::none_of(witness.destinations, [](const records::StoredEntry& e) { return !e.backend; });
  for (const std::string& id : report.listed) {
    if (auto deleted = store.delete_key(id); deleted) {
      remove_entry(witness, id);
      key_store::emit_cache_evicted(id, "requested");
      ++report.deleted;
    } else {
      report.failures.emplace_back(id, deleted.error());
    }
  }
  // The test comes first, so no write is attempted over a file that must be kept.
  if (forget_must_keep_file(witness) || !write(app_data, witness)) report.set_intact = false;
  return report;
}

// Credentials are found through the registry, not the witness, so a destination whose passphrase
// was not remembered is covered too. If the registry cannot be read, the passphrase results are
// still returned, with the set marked as not intact.
ForgetAllReport forget_all_for_registry(const fs::path& app_data, KeyWitness& witness, BackupKeyStore& store,
                                        BackupCredentialStore& credentials) {
  ForgetAllReport report = forget_all(app_data, witness, store);
  auto reg = registry::read(registry::path(app_data));
  if (!reg) {
    report.set_intact = false;
    return report;
  }
  for (const RegistryEntry& row : reg->destinations) {
    if (auto deleted = credentials.delete_object_store(row.id); deleted)
      ++report.credentials_deleted;
    else
      report.credential_failures.emplace_back(row.id, deleted.error());
  }
  return report;
}

// The witness matters under Automatic alone: a pinned policy brings its own backend name, and a
// disabled one is answered before the store is asked.
std::expected<KeyLookup, FileServiceError> check_entry(const PassphraseStorePolicy& policy,
                                                       BackupKeyStore& store, std::string_view destination_id,
                                                       const KeyWitness& witness) {
  if (!std::holds_alternative<PassphraseStorePolicy::Automatic>(policy.value))
    return key_store::check_backend_changed(policy, store, destination_id, std::nullopt);
  const WitnessBackend recorded = backend_of(witness, destination_id);
  // Without a record there is no name to hold the backend to, so whichever one answers is
  // accepted.
  if (!recorded) return key_store::check_backend_changed(policy, store, destination_id, std::nullopt);
  if (!*recorded) {
    audit_emit::emit_failed(
        key_store::kFailedStream, "backup_key_witness_damaged",
        {{"destination_id", std::string(destination_id)}, {"reason", std::string("witness_missing")}});
    return std::unexpected(fse::BackupKeyWitnessDamaged{
        std::string(destination_id), "the destination is recorded but no backend witness is"});
  }
  return key_store::check_backend_changed(policy, store, destination_id, *recorded);
}

// The outer optional says whether an entry exists, the inner one whether it names a backend, so
// callers test `!recorded` before `!*recorded`.
WitnessBackend backend_of(const KeyWitness& witness, std::string_view destination_id) {
  auto it = std::ranges::find(witness.destinations, destination_id, &records::StoredEntry::destination_id);
  if (it == witness.destinations.end()) return std::nullopt;
  return it->backend;
}

void remove_entry(KeyWitness& witness, std::string_view destination_id) {
  std::erase_if(witness.destinations,
                [&](const records::StoredEntry& e) { return e.destination_id == destination_id; });
}

}  // namespace quillstow::key_witness

namespace quillstow::key_store {

// A store that cannot answer is an ordinary lookup result; the error side is kept for a backend
// other than the wanted one.
std::expected<KeyLookup, FileServiceError> check_backend_changed(const PassphraseStorePolicy& policy,
                                                                 BackupKeyStore& store,
                                                                 std::string_view destination_id,
                                                                 const std::optional<std::string>& expected) {
  if (std::holds_alternative<PassphraseStorePolicy::Disabled>(policy.value))
    return KeyLookup{KeyLookup::PolicyDisabled{}};
  const std::string answering = store.backend_name();
  std::optional<std::string> wanted;
  if (const auto* pinned = std::get_if<PassphraseStorePolicy::Pinned>(&policy.value))
    wanted = pinned->backend;
  else
    wanted = expected;
  // Compared before `get`, so a passphrase is not requested from a backend with the wrong name.
  // With no wanted name the comparison is skipped.
  if (wanted && *wanted != answering) {
    audit_emit::emit_failed(kFailedStream, "backup_key_store_changed",
                            {{"expected", *wanted}, {"answering", answering}});
    return std::unexpected(fse::BackupKeyStoreChanged{*wanted, answering});
  }
  auto read = store.get(destination_id);
  if (!read) {
    emit_store_unavailable(read.error().backend, read.error().reason);
    return KeyLookup{KeyLookup::Unavailable{read.error().backend, read.error().reason}};
  }
  if (!*read) return KeyLookup{KeyLookup::Missing{answering}};
  // The first star opens the expected, the second the optional; the move hands the buffer over
  // without another copy of the secret.
  return KeyLookup{KeyLookup::Found{std::move(**read), answering}};
}

}  // namespace quillstow::key_store
