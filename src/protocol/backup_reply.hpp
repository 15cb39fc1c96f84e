// The reply shapes of the backup, destination and encryption commands: a saved destination with
// its location and cost, the list of saved destinations and the disclosure before a removal, a
// connection test, a verification report, the encryption state, the unlock and rotation outcomes,
// a recovery-code check and the rendered code, the forgotten keys, and the generation listing's
// `generations` and `unreadable` rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "backup/engine/verify_report.hpp"
#include "json/shape.hpp"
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
  records::Addressing addressing = records::Addressing::VirtualHosted;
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

struct RegisteredDestinationsDto {
  std::vector<RegisteredDestinationDto> destinations;
  std::uint32_t skipped_rows = 0;
};

struct RemovalDisclosureDto {
  std::string entry_id;
  std::string nickname;
  std::string bucket;  // "<host>/<bucket>" for an object store, the address for a paired host
  CredentialState credential_state = CredentialState::NotSaved;
  bool ever_opened = false;
};

// What testing a saved paired host can meet.
enum class HostProblem : std::uint8_t {
  CertificateNotPinned,
  SignatureRefused,
  NotADestination,
  Unreachable,
  TimedOut,
  NotPaired,
  UnrecognisedHostError,
};

// What testing a saved object store can meet.
enum class ObjectStoreProblem : std::uint8_t {
  AccessDenied,
  InvalidAccessKeyId,
  SignatureDoesNotMatch,
  NoSuchBucket,
  NoSuchKey,
  ClockSkew,
  Throttled,
  ObjectTooLarge,
  UnrecognisedServiceError,
  Unreachable,
  CredentialMissing,
};

using ConnectionProblem = std::variant<HostProblem, ObjectStoreProblem>;

struct ConnectionTestDto {
  bool reachable = false;
  std::string host;
  std::optional<ConnectionProblem> problem;  // none exactly when reachable
  std::string message;
};

// The word a connection test's reply carries for its problem.
std::string_view reply_word(const ConnectionProblem& problem);

// Why encryption cannot be switched on.
enum class EnableBlockedReason { AlreadyEncrypted, HoldsGenerations };

// "already_encrypted", "holds_generations".
std::string_view enable_blocked_word(EnableBlockedReason reason);

struct EncryptionStateDto {
  bool encrypted = false;
  bool can_enable = false;
  std::optional<EnableBlockedReason> blocked_reason;  // none when `can_enable`
  friend bool operator==(const EncryptionStateDto&, const EncryptionStateDto&) = default;
};

enum class CodeCheckResult { Matches, DoesNotMatch, Indeterminate };

// "matches", "does_not_match", "indeterminate".
std::string_view code_check_word(CodeCheckResult result);

struct RecoveryCodeCheckDto {
  CodeCheckResult result = CodeCheckResult::Indeterminate;
  std::string message;
  bool unlocked = false;
  friend bool operator==(const RecoveryCodeCheckDto&, const RecoveryCodeCheckDto&) = default;
};

// The recovery code a begin renders, as its reply carries it.
struct RenderedCode {
  std::string rendered;
};

struct ForgetKeysReport {
  std::uint32_t cleared = 0;              // remembered passphrases deleted
  std::uint32_t failed = 0;               // witness entries whose passphrase could not be deleted
  std::uint32_t credentials_cleared = 0;  // saved destinations whose object-store credential is gone
  std::uint32_t credentials_failed = 0;
  bool set_intact = false;
  bool unqualified = false;
  friend bool operator==(const ForgetKeysReport&, const ForgetKeysReport&) = default;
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

// The word a form of a reply told apart by its `kind` member carries there.
enum class FormKind { Host, ObjectStore };
// The one word of that form ("host", "object_store"), typed as that word alone.
const json::Codec<FormKind>& form_kind_codec(FormKind kind);

// A reply that takes one of several forms, one codec per alternative of the variant: written as
// the form it holds, typed as the union of the forms. Replies are not read back.
template <class... Forms>
class FormsCodec final : public json::Codec<std::variant<Forms...>> {
 public:
  using Value = std::variant<Forms...>;
  explicit FormsCodec(const json::Codec<Forms>&... forms) : forms_(forms...) {}

  std::string_view expecting() const override { return "one of the reply's forms"; }
  std::expected<Value, json::DecodeError> read(json::Reader&) const override { return refused(); }
  std::expected<Value, json::DecodeError> decode(const json::Value&) const override { return refused(); }
  void write(json::Writer& out, const Value& value) const override {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((value.index() == I ? std::get<I>(forms_).write(out, std::get<I>(value)) : void()), ...);
    }
    (std::index_sequence_for<Forms...>{});
  }
  void typescript(std::string& out) const override {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += I == 0 ? "" : " | ", std::get<I>(forms_).typescript(out)), ...);
    }
    (std::index_sequence_for<Forms...>{});
  }

 private:
  static std::expected<Value, json::DecodeError> refused() {
    return std::unexpected(json::DecodeError{"a reply is written, never read"});
  }
  std::tuple<const json::Codec<Forms>&...> forms_;
};

// RegisteredDestinationDto, with its location (one form per kind) and its cost.
const json::Codec<RegisteredDestinationDto>& registered_destination_reply();
const json::Codec<std::vector<RegisteredDestinationDto>>& registered_destination_list_reply();
const json::Codec<RegisteredDestinationsDto>& registered_destinations_reply();
const json::Codec<RemovalDisclosureDto>& removal_disclosure_reply();
// The problem, when there is one, as the form of its destination's kind with its reply word.
const json::Codec<ConnectionTestDto>& connection_test_reply();
const json::Codec<EncryptionStateDto>& encryption_state_reply();
const json::Codec<ForgetKeysReport>& forget_report_reply();
const json::Codec<RecoveryCodeCheckDto>& code_check_reply();
const json::Codec<RenderedCode>& rendered_code_reply();
const json::Codec<VerifyReportDto>& verify_report_reply();
const json::Codec<RotateOutcomeDto>& rotate_outcome_reply();
const json::Codec<UnlockOutcomeDto>& unlock_outcome_reply();
// The rows of the generation listing's `generations` and `unreadable` lists.
const json::Codec<std::vector<GenerationRow>>& generation_rows_reply();
const json::Codec<std::vector<UnreadableGenerationRecord>>& unreadable_generations_reply();

}  // namespace quillstow::command_dto
