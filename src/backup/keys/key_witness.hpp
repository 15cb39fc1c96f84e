// The key witness "quillstow/backup-key-witness.json": which destinations have a remembered
// passphrase and which backend held it. Written before a passphrase is stored, consulted
// before one is read, so a substituted Secret Service is refused rather than trusted.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "backup/keys/credential_store.hpp"
#include "backup/keys/key_store.hpp"
#include "backup/keys/passphrase_store_policy.hpp"
#include "file_errors/file_service_error.hpp"
#include "json/records.hpp"

namespace quillstow {

enum class WitnessLoadState { Loaded, Absent, Unreadable, Malformed, FutureSchema };

struct KeyWitness {
  std::vector<records::StoredEntry> destinations;  // oldest first
  WitnessLoadState state = WitnessLoadState::Absent;
};

struct KeyLookup {
  struct Found {
    SecretBytes passphrase;
    std::string backend;
  };
  struct Missing {
    std::string backend;
  };
  struct Unavailable {
    std::string backend;
    KeyStoreFailureReason reason;
  };
  struct PolicyDisabled {};
  std::variant<Found, Missing, Unavailable, PolicyDisabled> value;
};

struct RememberOutcome {
  enum class Result { Stored, WitnessNotWritten, StoreFailed };
  std::optional<std::string> evicted;  // the destination evicted to make room
  bool eviction_failed = false;
  Result result = Result::Stored;
  std::optional<KeyStoreFailureReason> failure;  // with StoreFailed
};

struct ForgetAllReport {
  std::vector<std::string> listed;  // destination ids, in list order
  std::size_t deleted = 0;
  std::vector<std::pair<std::string, KeyStoreFailureReason>> failures;
  std::size_t credentials_deleted = 0;
  std::vector<std::pair<std::string, KeyStoreFailureReason>> credential_failures;  // by registry entry id
  bool set_intact = true;
};

// What the witness says of a destination: nothing (not recorded), a record without a
// backend (an empty inner optional), or the recorded backend's name.
using WitnessBackend = std::optional<std::optional<std::string>>;

}  // namespace quillstow

namespace quillstow::key_witness {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxEntries = 64;

fs::path path(const fs::path& app_data);

// Never fails: a file that cannot be used reads as an empty list with its load state and an
// event.
KeyWitness read(const fs::path& app_data);

// SettingsIo naming the failed step.
std::expected<void, FileServiceError> write(const fs::path& app_data, const KeyWitness& witness);

// Records the destination (evicting the oldest beyond 64), writes the witness, then stores the
// passphrase. A witness that could not be read, or is of a newer schema, is not overwritten:
// remembering then answers WitnessNotWritten and stores nothing. A malformed one is replaced by
// a fresh witness holding this destination.
RememberOutcome remember_key(const fs::path& app_data, KeyWitness& witness, BackupKeyStore& store,
                             std::string_view destination_id, SecretBytes passphrase);

// Deletes every listed passphrase and writes what is left (not over a witness that could not
// be read, is malformed or is newer).
ForgetAllReport forget_all(const fs::path& app_data, KeyWitness& witness, BackupKeyStore& store);
// The same, then the object-store credential of every registered destination.
ForgetAllReport forget_all_for_registry(const fs::path& app_data, KeyWitness& witness, BackupKeyStore& store,
                                        BackupCredentialStore& credentials);

// The lookup with the witness's backend expected (under Automatic); a destination recorded
// without a backend is BackupKeyWitnessDamaged.
std::expected<KeyLookup, FileServiceError> check_entry(const PassphraseStorePolicy& policy,
                                                       BackupKeyStore& store, std::string_view destination_id,
                                                       const KeyWitness& witness);

WitnessBackend backend_of(const KeyWitness& witness, std::string_view destination_id);
void remove_entry(KeyWitness& witness, std::string_view destination_id);

}  // namespace quillstow::key_witness

namespace quillstow::key_store {

// Refuses with BackupKeyStoreChanged when the answering backend is not the pinned one or the
// one `expected`; otherwise reads the passphrase.
std::expected<KeyLookup, FileServiceError> check_backend_changed(const PassphraseStorePolicy& policy,
                                                                 BackupKeyStore& store,
                                                                 std::string_view destination_id,
                                                                 const std::optional<std::string>& expected);

}  // namespace quillstow::key_store
