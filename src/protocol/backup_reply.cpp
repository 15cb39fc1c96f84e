#include "protocol/backup_reply.hpp"

#include "protocol/reply.hpp"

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

namespace {

template <class E>
void serialize_word_field(json::Writer& out, std::string_view name, const json::WordEnumCodec<E>& codec,
                          E value) {
  out.key(name);
  codec.write(out, value);
}

template <class E>
void serialize_opt_word_field(json::Writer& out, std::string_view name, const json::WordEnumCodec<E>& codec,
                              const std::optional<E>& value) {
  out.key(name);
  if (value)
    codec.write(out, *value);
  else
    out.null();
}

void serialize_location(json::Writer& out, const DestinationLocation& location) {
  begin_struct(out);
  if (const auto* host = std::get_if<destination_location::Host>(&location)) {
    serialize_str_field(out, "kind", "host");
    serialize_str_field(out, "address", host->address);
    serialize_str_field(out, "fingerprint", host->fingerprint);
  } else {
    const auto& store = std::get<destination_location::ObjectStore>(location);
    serialize_str_field(out, "kind", "object_store");
    serialize_str_field(out, "bucket", store.bucket);
    serialize_str_field(out, "region", store.region);
    serialize_str_field(out, "host", store.host);
    serialize_word_field(out, "addressing", addressing_style_codec(), store.addressing);
  }
  end_struct(out);
}

void serialize_cost(json::Writer& out, const DestinationCost& cost) {
  begin_struct(out);
  serialize_bool_field(out, "incurs_vendor_charges", cost.incurs_vendor_charges);
  serialize_bool_field(out, "leaves_local_network", cost.leaves_local_network);
  serialize_opt_word_field(out, "reach", network_reach_codec(), cost.reach);
  serialize_opt_str_field(out, "local_address", cost.local_address);
  out.key("same_segment");
  if (cost.same_segment)
    out.boolean(*cost.same_segment);
  else
    out.null();
  serialize_str_field(out, "summary", cost.summary);
  serialize_opt_str_field(out, "caution", cost.caution);
  end_struct(out);
}

void serialize_generation(json::Writer& out, const GenerationRow& row) {
  begin_struct(out);
  serialize_str_field(out, "id", row.id);
  serialize_str_field(out, "notebook_id", row.notebook_id);
  serialize_opt_str_field(out, "notebook_title", row.notebook_title);
  serialize_f64_field(out, "created_at", row.created_at);
  serialize_f64_field(out, "apparent_size", row.apparent_size);
  serialize_f64_field(out, "reclaimable_size", row.reclaimable_size);
  serialize_bool_field(out, "is_legacy", row.is_legacy);
  end_struct(out);
}

void serialize_unreadable_generation(json::Writer& out, const UnreadableGeneration& row) {
  begin_struct(out);
  serialize_str_field(out, "id", row.id);
  serialize_str_field(out, "reason", row.reason);
  end_struct(out);
}

}  // namespace

void serialize_credential_state(json::Writer& out, CredentialState state) {
  serialize_word_field(out, "credential_state", credential_state_codec(), state);
}

void serialize_registered_destination(json::Writer& out, const RegisteredDestinationDto& destination) {
  begin_struct(out);
  serialize_str_field(out, "entry_id", destination.entry_id);
  serialize_str_field(out, "nickname", destination.nickname);
  out.key("location");
  serialize_location(out, destination.location);
  out.key("cost");
  serialize_cost(out, destination.cost);
  serialize_credential_state(out, destination.credential_state);
  serialize_opt_str_field(out, "cached_destination_id", destination.cached_destination_id);
  end_struct(out);
}

std::string serialize_verify_report(const VerifyReportDto& report) {
  return encode_reply([&](json::Writer& out) {
    begin_struct(out);
    serialize_str_field(out, "notebook_id", report.notebook_id);
    serialize_u32_field(out, "entries_checked", report.entries_checked);
    serialize_bool_field(out, "snapshot_rehashed", report.snapshot_rehashed);
    serialize_bool_field(out, "every_entry_rehashed", report.every_entry_rehashed);
    end_struct(out);
  });
}

std::string serialize_remembered_reply(const RotateOutcomeDto& outcome) {
  return encode_reply([&](json::Writer& out) {
    begin_struct(out);
    serialize_str_field(out, "destination_id", outcome.destination_id);
    serialize_word_field(out, "source", key_source_codec(), outcome.source);
    serialize_bool_field(out, "remembered", outcome.remembered);
    end_struct(out);
  });
}

std::string serialize_unlock_reply(const UnlockOutcomeDto& outcome) {
  return encode_reply([&](json::Writer& out) {
    begin_struct(out);
    serialize_str_field(out, "destination_id", outcome.destination_id);
    serialize_word_field(out, "source", key_source_codec(), outcome.source);
    serialize_bool_field(out, "remembered", outcome.remembered);
    serialize_opt_word_field(out, "not_remembered_because", locked_reason_codec(),
                             outcome.not_remembered_because);
    end_struct(out);
  });
}

void serialize_generations(json::Writer& out, std::span<const GenerationRow> rows) {
  out.key("generations");
  serialize_list(out, rows, serialize_generation);
}

void serialize_unreadable(json::Writer& out, std::span<const UnreadableGeneration> rows) {
  out.key("unreadable");
  serialize_list(out, rows, serialize_unreadable_generation);
}

}  // namespace quillstow::command_dto
