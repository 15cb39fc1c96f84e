/*
 * Defines how the JSON arguments of the backup, destination and encryption commands map onto the
 * request records. Each accessor keeps its codec in a function-local static, so it is built on the
 * first call, under the language's guard against concurrent initialisation, and later calls return
 * the same object. Building a codec calls the accessors of the codecs it nests, such as
 * `destination_ref_codec` and `secret_text`, which fixes the order of construction without any
 * global initialiser. The JSON names are strings beside member pointers, so renaming a member
 * leaves the wire name as it was.
 */
#include "protocol/backup_requests.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;
using json::required;

// The table is the only link between word and enumerator: "virtual-hosted" carries a hyphen and
// cannot be derived from `VirtualHosted`. A new `records::Addressing` value needs its own row here
// before a request can name it.
const json::WordEnumCodec<records::Addressing>& addressing_style_codec() {
  static const json::WordEnumCodec<records::Addressing> c({
      {"virtual-hosted", records::Addressing::VirtualHosted},
      {"path", records::Addressing::Path},
  });
  return c;
}

namespace {

// `destination` first, then one secret.
template <class Rec>
RecordCodec<Rec> destination_and_secret(std::string_view name, std::string_view secret_name,
                                        SecretText Rec::*secret) {
  // `Rec` is deduced from the member pointer, so `&UnlockRequest::passphrase` alone yields a
  // `RecordCodec<UnlockRequest>` with the fields `destination` and `passphrase`. The name and the
  // pointer are separate arguments and the compiler does not compare them, so a caller must keep
  // them in step. The codec is returned as a temporary that initialises the caller's static
  // directly, without a copy or a move.
  return RecordCodec<Rec>(name, {
                                    required("destination", &Rec::destination, destination_ref_codec()),
                                    required(secret_name, secret, secret_text()),
                                });
}

}  // namespace

// `generation_id` is taken as plain text with no format imposed here, so the id "legacy" that a
// `GenerationRow` can carry fits as well as any other.
const RecordCodec<RestoreRequest>& restore_request_codec() {
  static const RecordCodec<RestoreRequest> c(
      "RestoreRequest", {
                            required("destination", &RestoreRequest::destination, destination_ref_codec()),
                            required("generation_id", &RestoreRequest::generation_id, json::text()),
                            required("into_parent_dir", &RestoreRequest::into_parent_dir, json::text()),
                            required("folder_name", &RestoreRequest::folder_name, json::text()),
                        });
  return c;
}

// `auto` becomes `RecordCodec<BeginEncryptionRequest>`, the type the accessor promises to return
// by reference. The same pattern serves the other accessors that go through
// `destination_and_secret`.
const RecordCodec<BeginEncryptionRequest>& begin_encryption_request_codec() {
  static const auto c =
      destination_and_secret("BeginEncryptionRequest", "passphrase", &BeginEncryptionRequest::passphrase);
  return c;
}

// The field is `transcribed` and not `passphrase`: what comes back here is the recovery code as
// the user copied it, after a begin has rendered it.
const RecordCodec<ConfirmEncryptionRequest>& confirm_encryption_request_codec() {
  static const auto c = destination_and_secret("ConfirmEncryptionRequest", "transcribed",
                                               &ConfirmEncryptionRequest::transcribed);
  return c;
}

// Same fields as the confirm request but a record type of its own, so a check cannot be handed to
// code that expects a confirmation.
const RecordCodec<CheckRecoveryCodeRequest>& check_recovery_code_request_codec() {
  static const auto c = destination_and_secret("CheckRecoveryCodeRequest", "transcribed",
                                               &CheckRecoveryCodeRequest::transcribed);
  return c;
}

// Differs from the recovery-code unlock by its field name: JSON that holds `transcribed` in place
// of `passphrase` lacks a required field here.
const RecordCodec<UnlockRequest>& unlock_request_codec() {
  static const auto c = destination_and_secret("UnlockRequest", "passphrase", &UnlockRequest::passphrase);
  return c;
}

const RecordCodec<UnlockWithCodeRequest>& unlock_with_code_request_codec() {
  static const auto c =
      destination_and_secret("UnlockWithCodeRequest", "transcribed", &UnlockWithCodeRequest::transcribed);
  return c;
}

// Spelled out in full because `destination_and_secret` takes exactly one secret and a rotation
// carries two. Both go through `secret_text`, so neither is ever a plain string in the record.
const RecordCodec<RotatePassphraseRequest>& rotate_passphrase_request_codec() {
  static const RecordCodec<RotatePassphraseRequest> c(
      "RotatePassphraseRequest",
      {
          required("destination", &RotatePassphraseRequest::destination, destination_ref_codec()),
          required("current_passphrase", &RotatePassphraseRequest::current_passphrase, secret_text()),
          required("new_passphrase", &RotatePassphraseRequest::new_passphrase, secret_text()),
      });
  return c;
}

// Here the recovery code takes the place of the current passphrase; the new passphrase is required
// either way.
const RecordCodec<RotateWithCodeRequest>& rotate_with_code_request_codec() {
  static const RecordCodec<RotateWithCodeRequest> c(
      "RotateWithCodeRequest",
      {
          required("destination", &RotateWithCodeRequest::destination, destination_ref_codec()),
          required("transcribed", &RotateWithCodeRequest::transcribed, secret_text()),
          required("new_passphrase", &RotateWithCodeRequest::new_passphrase, secret_text()),
      });
  return c;
}

// The flag is required although the record defaults it to false: the caller has to state whether
// the listing is complete, and leaving the field out is not read as "no".
const RecordCodec<ReconcileReclaimRequest>& reconcile_reclaim_request_codec() {
  static const RecordCodec<ReconcileReclaimRequest> c(
      "ReconcileReclaimRequest",
      {
          required("destination", &ReconcileReclaimRequest::destination, destination_ref_codec()),
          required("listing_asserted_complete", &ReconcileReclaimRequest::listing_asserted_complete,
                   json::boolean()),
      });
  return c;
}

// The version stays a double in the record. A handler that needs an integer schema version has to
// convert it itself.
const RecordCodec<EraseRollbackFileRequest>& erase_rollback_file_request_codec() {
  static const RecordCodec<EraseRollbackFileRequest> c(
      "EraseRollbackFileRequest", {
                                      required("version", &EraseRollbackFileRequest::version, json::f64()),
                                  });
  return c;
}

const RecordCodec<PairWithShortCodeRequest>& pair_with_short_code_request_codec() {
  static const RecordCodec<PairWithShortCodeRequest> c(
      "PairWithShortCodeRequest",
      {
          required("nickname", &PairWithShortCodeRequest::nickname, json::text()),
          required("address", &PairWithShortCodeRequest::address, json::text()),
          required("short_code", &PairWithShortCodeRequest::short_code, json::text()),
      });
  return c;
}

// `entry_id` and `pairing_code` may be left out, and the record then holds an empty optional,
// which a handler can tell apart from an empty string. There is no address field, so one has to
// come from the pairing code or from an entry saved before.
const RecordCodec<SaveHostDestinationRequest>& save_host_destination_request_codec() {
  static const RecordCodec<SaveHostDestinationRequest> c(
      "SaveHostDestinationRequest",
      {
          json::optional("entry_id", &SaveHostDestinationRequest::entry_id, json::text()),
          required("nickname", &SaveHostDestinationRequest::nickname, json::text()),
          json::optional("pairing_code", &SaveHostDestinationRequest::pairing_code, json::text()),
      });
  return c;
}

// `addressing` must be sent even though the record has a default for it. `secret_access_key` may
// be left out, so a request can name the key id without its secret; when it is sent it becomes
// `SecretText`, while `access_key_id` remains ordinary text.
const RecordCodec<SaveObjectStoreDestinationRequest>& save_object_store_destination_request_codec() {
  using R = SaveObjectStoreDestinationRequest;
  static const RecordCodec<R> c("SaveObjectStoreDestinationRequest",
                                {
                                    json::optional("entry_id", &R::entry_id, json::text()),
                                    required("nickname", &R::nickname, json::text()),
                                    required("bucket", &R::bucket, json::text()),
                                    required("region", &R::region, json::text()),
                                    required("host", &R::host, json::text()),
                                    required("addressing", &R::addressing, addressing_style_codec()),
                                    required("access_key_id", &R::access_key_id, json::text()),
                                    json::optional("secret_access_key", &R::secret_access_key, secret_text()),
                                });
  return c;
}

}  // namespace quillstow::command_dto
