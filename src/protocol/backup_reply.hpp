// The replies of the backup, destination and encryption commands that have writers of their
// own: a saved destination with its location and cost, a verification report, the unlock and
// rotation outcomes, and the generation listing's `generations` and `unreadable` rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "backup/engine/verify_report.hpp"
#include "json/word_enum.hpp"
#include "json/writer.hpp"
#include "protocol/backup_requests.hpp"

namespace quillstow::command_dto {

// Where a destination's address lies.
enum class NetworkReach { SameMachine, LinkLocal, PrivateNetwork, CarrierGradeNat, PublicInternet };
// The state of a destination's stored credential in the Secret Service.
enum class CredentialState { Held, NotSaved, Unreadable };
// Which secret an unlock or rotation used.
enum class KeySource { Passphrase, RecoveryCode };
// Why a data key was not remembered.
enum class LockedReason { NoEntry, StoreUnavailable, PolicyDisabled, Evicted };

const json::WordEnumCodec<NetworkReach>& network_reach_codec();
const json::WordEnumCodec<CredentialState>& credential_state_codec();
const json::WordEnumCodec<KeySource>& key_source_codec();
const json::WordEnumCodec<LockedReason>& locked_reason_codec();

namespace destination_location {
// A paired host: the address and certificate fingerprint saved in the registry entry.
struct Host {
  std::string address;
  std::string fingerprint;
  friend bool operator==(const Host&, const Host&) = default;
};
// An S3-compatible object store.
struct ObjectStore {
  std::string bucket;
  std::string region;
  std::string host;
  AddressingStyle addressing = AddressingStyle::VirtualHosted;
  friend bool operator==(const ObjectStore&, const ObjectStore&) = default;
};
}  // namespace destination_location
using DestinationLocation = std::variant<destination_location::Host, destination_location::ObjectStore>;

// What using a destination costs and where its traffic goes.
struct DestinationCost {
  bool incurs_vendor_charges = false;
  bool leaves_local_network = false;
  std::optional<NetworkReach> reach;
  std::optional<std::string> local_address;
  std::optional<bool> same_segment;
  std::string summary;                 // a sentence for the user
  std::optional<std::string> caution;  // a warning sentence for the user
  friend bool operator==(const DestinationCost&, const DestinationCost&) = default;
};

struct RegisteredDestinationDto {
  std::string entry_id;
  std::string nickname;
  DestinationLocation location;
  DestinationCost cost;
  CredentialState credential_state = CredentialState::NotSaved;
  std::optional<std::string> cached_destination_id;
  friend bool operator==(const RegisteredDestinationDto&, const RegisteredDestinationDto&) = default;
};

struct RotateOutcomeDto {
  std::string destination_id;
  KeySource source = KeySource::Passphrase;
  bool remembered = false;  // the data key is remembered on this computer
  friend bool operator==(const RotateOutcomeDto&, const RotateOutcomeDto&) = default;
};

struct UnlockOutcomeDto {
  std::string destination_id;
  KeySource source = KeySource::Passphrase;
  bool remembered = false;
  std::optional<LockedReason> not_remembered_because;  // none when the key was remembered
  friend bool operator==(const UnlockOutcomeDto&, const UnlockOutcomeDto&) = default;
};

struct GenerationRow {
  std::string id;  // "legacy" for a backup made before generations existed
  std::string notebook_id;
  std::optional<std::string> notebook_title;
  double created_at = 0;        // as the generation's manifest holds it
  double apparent_size = 0;     // bytes
  double reclaimable_size = 0;  // bytes that deleting it would free
  bool is_legacy = false;
  friend bool operator==(const GenerationRow&, const GenerationRow&) = default;
};

struct UnreadableGeneration {
  std::string id;
  std::string reason;
  friend bool operator==(const UnreadableGeneration&, const UnreadableGeneration&) = default;
};

void serialize_registered_destination(json::Writer& out, const RegisteredDestinationDto& destination);
// The member `credential_state`, into the object being written.
void serialize_credential_state(json::Writer& out, CredentialState state);
// Whole reply texts.
std::string serialize_verify_report(const VerifyReportDto& report);
std::string serialize_remembered_reply(const RotateOutcomeDto& outcome);
std::string serialize_unlock_reply(const UnlockOutcomeDto& outcome);
// The members `generations` and `unreadable` with their lists, into the reply being written.
void serialize_generations(json::Writer& out, std::span<const GenerationRow> rows);
void serialize_unreadable(json::Writer& out, std::span<const UnreadableGeneration> rows);

}  // namespace quillstow::command_dto
