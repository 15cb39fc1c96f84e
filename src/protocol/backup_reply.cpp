#include "protocol/backup_reply.hpp"

namespace quillstow::command_dto {

const json::WordEnumCodec<NetworkReach>& network_reach_codec() {
  static const json::WordEnumCodec<NetworkReach> c({
      {"same_machine", NetworkReach::SameMachine},
      {"link_local", NetworkReach::LinkLocal},
      {"private_network", NetworkReach::PrivateNetwork},
      {"carrier_grade_nat", NetworkReach::CarrierGradeNat},
      {"public_internet", NetworkReach::PublicInternet},
  });
  return c;
}

const json::WordEnumCodec<CredentialState>& credential_state_codec() {
  static const json::WordEnumCodec<CredentialState> c({
      {"held", CredentialState::Held},
      {"not_saved", CredentialState::NotSaved},
      {"unreadable", CredentialState::Unreadable},
  });
  return c;
}

const json::WordEnumCodec<KeySource>& key_source_codec() {
  static const json::WordEnumCodec<KeySource> c({
      {"passphrase", KeySource::Passphrase},
      {"recovery_code", KeySource::RecoveryCode},
  });
  return c;
}

const json::WordEnumCodec<LockedReason>& locked_reason_codec() {
  static const json::WordEnumCodec<LockedReason> c({
      {"no_entry", LockedReason::NoEntry},
      {"store_unavailable", LockedReason::StoreUnavailable},
      {"policy_disabled", LockedReason::PolicyDisabled},
      {"evicted", LockedReason::Evicted},
  });
  return c;
}

const json::Codec<FormKind>& form_kind_codec(FormKind kind) {
  static const json::WordEnumCodec<FormKind> host({{"host", FormKind::Host}});
  static const json::WordEnumCodec<FormKind> object_store({{"object_store", FormKind::ObjectStore}});
  return kind == FormKind::Host ? host : object_store;
}

namespace {

using destination_location::Host;
using destination_location::ObjectStore;

const json::Codec<DestinationLocation>& location_reply() {
  static const json::Shape<Host> host(
      "", {
              json::computed(
                  "kind", +[](const Host&) { return FormKind::Host; }, form_kind_codec(FormKind::Host)),
              json::member("address", &Host::address),
              json::member("fingerprint", &Host::fingerprint),
          });
  static const json::Shape<ObjectStore> store(
      "", {
              json::computed(
                  "kind", +[](const ObjectStore&) { return FormKind::ObjectStore; },
                  form_kind_codec(FormKind::ObjectStore)),
              json::member("bucket", &ObjectStore::bucket),
              json::member("region", &ObjectStore::region),
              json::member("host", &ObjectStore::host),
              json::member("addressing", &ObjectStore::addressing, addressing_style_codec()),
          });
  static const FormsCodec<Host, ObjectStore> forms(host, store);
  return forms;
}

const json::Codec<DestinationCost>& cost_reply() {
  static const json::OptionalCodec<NetworkReach> reach(network_reach_codec());
  static const json::Shape<DestinationCost> shape(
      "DestinationCost", {
                             json::member("incurs_vendor_charges", &DestinationCost::incurs_vendor_charges),
                             json::member("leaves_local_network", &DestinationCost::leaves_local_network),
                             json::member("reach", &DestinationCost::reach, reach),
                             json::member("local_address", &DestinationCost::local_address),
                             json::member("same_segment", &DestinationCost::same_segment),
                             json::member("summary", &DestinationCost::summary),
                             json::member("caution", &DestinationCost::caution),
                         });
  return shape;
}

const json::Codec<GenerationRow>& generation_row_reply() {
  static const json::Shape<GenerationRow> shape(
      "GenerationRowDto", {
                              json::member("id", &GenerationRow::id),
                              json::member("notebook_id", &GenerationRow::notebook_id),
                              json::member("notebook_title", &GenerationRow::notebook_title),
                              json::member("created_at", &GenerationRow::created_at),
                              json::member("apparent_size", &GenerationRow::apparent_size),
                              json::member("reclaimable_size", &GenerationRow::reclaimable_size),
                              json::member("is_legacy", &GenerationRow::is_legacy),
                          });
  return shape;
}

const json::Codec<UnreadableGeneration>& unreadable_generation_reply() {
  static const json::Shape<UnreadableGeneration> shape(
      "UnreadableGeneration", {
                                  json::member("id", &UnreadableGeneration::id),
                                  json::member("reason", &UnreadableGeneration::reason),
                              });
  return shape;
}

}  // namespace

const json::Codec<RegisteredDestinationDto>& registered_destination_reply() {
  using R = RegisteredDestinationDto;
  static const json::Shape<R> shape(
      "RegisteredDestinationDto",
      {
          json::member("entry_id", &R::entry_id),
          json::member("nickname", &R::nickname),
          json::member("location", &R::location, location_reply()),
          json::member("cost", &R::cost, cost_reply()),
          json::member("credential_state", &R::credential_state, credential_state_codec()),
          json::member("cached_destination_id", &R::cached_destination_id),
      });
  return shape;
}

const json::Codec<std::vector<RegisteredDestinationDto>>& registered_destination_list_reply() {
  static const json::ListCodec<RegisteredDestinationDto> list(registered_destination_reply());
  return list;
}

const json::Codec<VerifyReportDto>& verify_report_reply() {
  static const json::Shape<VerifyReportDto> shape(
      "VerifyReportDto", {
                             json::member("notebook_id", &VerifyReportDto::notebook_id),
                             json::member("entries_checked", &VerifyReportDto::entries_checked),
                             json::member("snapshot_rehashed", &VerifyReportDto::snapshot_rehashed),
                             json::member("every_entry_rehashed", &VerifyReportDto::every_entry_rehashed),
                         });
  return shape;
}

const json::Codec<RotateOutcomeDto>& rotate_outcome_reply() {
  static const json::Shape<RotateOutcomeDto> shape(
      "RotateOutcomeDto", {
                              json::member("destination_id", &RotateOutcomeDto::destination_id),
                              json::member("source", &RotateOutcomeDto::source, key_source_codec()),
                              json::member("remembered", &RotateOutcomeDto::remembered),
                          });
  return shape;
}

const json::Codec<UnlockOutcomeDto>& unlock_outcome_reply() {
  static const json::OptionalCodec<LockedReason> reason(locked_reason_codec());
  static const json::Shape<UnlockOutcomeDto> shape(
      "UnlockOutcomeDto",
      {
          json::member("destination_id", &UnlockOutcomeDto::destination_id),
          json::member("source", &UnlockOutcomeDto::source, key_source_codec()),
          json::member("remembered", &UnlockOutcomeDto::remembered),
          json::member("not_remembered_because", &UnlockOutcomeDto::not_remembered_because, reason),
      });
  return shape;
}

const json::Codec<std::vector<GenerationRow>>& generation_rows_reply() {
  static const json::ListCodec<GenerationRow> list(generation_row_reply());
  return list;
}

const json::Codec<std::vector<UnreadableGeneration>>& unreadable_generations_reply() {
  static const json::ListCodec<UnreadableGeneration> list(unreadable_generation_reply());
  return list;
}

}  // namespace quillstow::command_dto
