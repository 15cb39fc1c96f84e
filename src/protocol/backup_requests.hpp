// The request records of the backup, restore, destination and encryption commands. What the user
// typed as a secret (`passphrase`, `current_passphrase`, `new_passphrase`, `transcribed`,
// `secret_access_key`) is held as `SecretText`; every other field is plain.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/records.hpp"
#include "json/value.hpp"
#include "json/word_enum.hpp"
#include "protocol/decoded.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow::command_dto {

// How an object-store bucket is addressed, the registry's own `records::Addressing`: words
// `virtual-hosted`, `path` (a request takes only `null` as the unit of the one-member object form).
const json::WordEnumCodec<records::Addressing>& addressing_style_codec();

// The place to restore to is kept as two parts, the parent directory and the new folder's name.
// The record does not join them, so that step and any check on the name belong to the code that
// uses it.
struct RestoreRequest {
  DestinationRef destination;
  std::string generation_id;
  std::string into_parent_dir;
  std::string folder_name;
  friend bool operator==(const RestoreRequest&, const RestoreRequest&) = default;
};

struct BeginEncryptionRequest {
  DestinationRef destination;
  SecretText passphrase;
  // Compares the secret along with the destination, through `SecretText`'s own equality. Were that
  // operator removed, this default would become deleted and comparing two records would no longer
  // compile. The same holds for the other records with a secret.
  friend bool operator==(const BeginEncryptionRequest&, const BeginEncryptionRequest&) = default;
};

struct ConfirmEncryptionRequest {
  DestinationRef destination;
  SecretText transcribed;  // the recovery code as the user copied it
  friend bool operator==(const ConfirmEncryptionRequest&, const ConfirmEncryptionRequest&) = default;
};

// `transcribed` means the same here as in `ConfirmEncryptionRequest`: a recovery code typed in by
// the user, held as a secret.
struct CheckRecoveryCodeRequest {
  DestinationRef destination;
  SecretText transcribed;
  friend bool operator==(const CheckRecoveryCodeRequest&, const CheckRecoveryCodeRequest&) = default;
};

struct UnlockRequest {
  DestinationRef destination;
  SecretText passphrase;
  friend bool operator==(const UnlockRequest&, const UnlockRequest&) = default;
};

// Kept apart from `UnlockRequest` so that the type itself says which secret was given, the
// distinction `KeySource` makes in the outcome.
struct UnlockWithCodeRequest {
  DestinationRef destination;
  SecretText transcribed;
  friend bool operator==(const UnlockWithCodeRequest&, const UnlockWithCodeRequest&) = default;
};

// The two passphrases are neighbours of the same type, so a positional initialiser that swaps them
// still compiles. Name the members when building one in code.
struct RotatePassphraseRequest {
  DestinationRef destination;
  SecretText current_passphrase;
  SecretText new_passphrase;
  friend bool operator==(const RotatePassphraseRequest&, const RotatePassphraseRequest&) = default;
};

// The same caution applies to `transcribed` and `new_passphrase`, which share a type as well.
struct RotateWithCodeRequest {
  DestinationRef destination;
  SecretText transcribed;
  SecretText new_passphrase;
  friend bool operator==(const RotateWithCodeRequest&, const RotateWithCodeRequest&) = default;
};

struct ReconcileReclaimRequest {
  DestinationRef destination;
  // False until set, so a record built in code claims nothing about the listing. JSON has to
  // supply the value, because the codec marks it required.
  bool listing_asserted_complete = false;
  friend bool operator==(const ReconcileReclaimRequest&, const ReconcileReclaimRequest&) = default;
};

struct EraseRollbackFileRequest {
  // A double to match the number codec that reads it; the reply to the erase sends the version
  // back as a double too.
  double version = 0;  // the schema version of the rollback copy to erase
  friend bool operator==(const EraseRollbackFileRequest&, const EraseRollbackFileRequest&) = default;
};

struct PairWithShortCodeRequest {
  std::string nickname;
  std::string address;
  std::string short_code;
  friend bool operator==(const PairWithShortCodeRequest&, const PairWithShortCodeRequest&) = default;
};

struct SaveHostDestinationRequest {
  // Empty when the request names no saved entry. An empty string is a different value and is not
  // folded into it.
  std::optional<std::string> entry_id;
  std::string nickname;
  std::optional<std::string> pairing_code;
  friend bool operator==(const SaveHostDestinationRequest&, const SaveHostDestinationRequest&) = default;
};

struct SaveObjectStoreDestinationRequest {
  std::optional<std::string> entry_id;
  std::string nickname;
  std::string bucket;
  std::string region;
  std::string host;
  // The default serves only records built in code, since the codec requires the field.
  records::Addressing addressing = records::Addressing::VirtualHosted;
  std::string access_key_id;
  // Optional around the secret, so "no secret sent" stays distinct from "an empty secret sent".
  // Code that saves the destination must handle the first case explicitly and not read through the
  // optional.
  std::optional<SecretText> secret_access_key;
  friend bool operator==(const SaveObjectStoreDestinationRequest&,
                         const SaveObjectStoreDestinationRequest&) = default;
};

// These return references to objects with static lifetime, so a caller may keep the reference but
// should not copy the codec or delete it. A new request needs its record above, a declaration here
// and a definition in the source file.
const json::RecordCodec<RestoreRequest>& restore_request_codec();
const json::RecordCodec<BeginEncryptionRequest>& begin_encryption_request_codec();
const json::RecordCodec<ConfirmEncryptionRequest>& confirm_encryption_request_codec();
const json::RecordCodec<CheckRecoveryCodeRequest>& check_recovery_code_request_codec();
const json::RecordCodec<UnlockRequest>& unlock_request_codec();
const json::RecordCodec<UnlockWithCodeRequest>& unlock_with_code_request_codec();
const json::RecordCodec<RotatePassphraseRequest>& rotate_passphrase_request_codec();
const json::RecordCodec<RotateWithCodeRequest>& rotate_with_code_request_codec();
const json::RecordCodec<ReconcileReclaimRequest>& reconcile_reclaim_request_codec();
const json::RecordCodec<EraseRollbackFileRequest>& erase_rollback_file_request_codec();
const json::RecordCodec<PairWithShortCodeRequest>& pair_with_short_code_request_codec();
const json::RecordCodec<SaveHostDestinationRequest>& save_host_destination_request_codec();
const json::RecordCodec<SaveObjectStoreDestinationRequest>& save_object_store_destination_request_codec();

}  // namespace quillstow::command_dto
