/*
 * Builds the codecs that give the backup replies their JSON form, from small pieces upwards: word
 * tables for enums go into object shapes, and shapes go into lists, optionals and either-or forms.
 * The codec functions return references to function-local statics, built on the first call and
 * shared from then on. An outer codec asks for its inner ones while it is being built, so the
 * inner ones are finished first and, by the reverse order of static destruction, destroyed last.
 * Problems, block reasons and code checks get their words from plain functions, which the codecs
 * here call too.
 */
#include "protocol/backup_reply.hpp"

#include <array>

namespace quillstow::command_dto {

// Each word stands beside its enumerator, so the rows may be reordered freely, unlike the problem
// word arrays further down, which are indexed by enumerator value. The words are reply text:
// changing one changes what the receiver has to match.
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

// Shared by the registered destination and the removal disclosure, so a change of word here shows
// in both replies.
const json::WordEnumCodec<CredentialState>& credential_state_codec() {
  static const json::WordEnumCodec<CredentialState> c({
      {"held", CredentialState::Held},
      {"not_saved", CredentialState::NotSaved},
      {"unreadable", CredentialState::Unreadable},
  });
  return c;
}

// Used for `source` in both the rotate and the unlock outcome, which keeps the two replies to the
// same pair of words.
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

// Gives a codec that knows just the one word of the given kind, so a form's `kind` field is tied
// to that form and cannot carry the other's word. Both statics are built on the first call,
// whichever kind is asked for.
const json::Codec<FormKind>& form_kind_codec(FormKind kind) {
  static const json::WordEnumCodec<FormKind> host({{"host", FormKind::Host}});
  static const json::WordEnumCodec<FormKind> object_store({{"object_store", FormKind::ObjectStore}});
  // Every kind other than Host ends up with the object store codec, so a third FormKind would need
  // its own branch here.
  return kind == FormKind::Host ? host : object_store;
}

namespace {

using destination_location::Host;
using destination_location::ObjectStore;

const json::Codec<DestinationLocation>& location_reply() {
  // `kind` is computed rather than read from a field: the lambda ignores the Host and returns a
  // constant. The unary plus turns the captureless lambda into a plain function pointer.
  static const json::Shape<Host> host(
      "", {
              json::computed(
                  "kind", +[](const Host&) { return FormKind::Host; }, form_kind_codec(FormKind::Host)),
              json::member("address", &Host::address),
              json::member("fingerprint", &Host::fingerprint),
          });
  // `kind` is a constant here as well. `host` is a field of ObjectStore and has nothing to do with
  // the "host" word that marks the other form.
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
  // The shapes are passed in the order of the type arguments, Host first and ObjectStore second;
  // the two lists have to change together.
  static const FormsCodec<Host, ObjectStore> forms(host, store);
  return forms;
}

const json::Codec<DestinationCost>& cost_reply() {
  // The optional wrapper lets a cost carry no reach; a reach that is present uses the words of
  // network_reach_codec.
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
  // The name given to the shape differs from the C++ type: GenerationRow goes by
  // "GenerationRowDto".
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

// Describes a single record; unreadable_generations_reply wraps it into the list that the verify
// report embeds.
const json::Codec<UnreadableGenerationRecord>& unreadable_generation_reply() {
  static const json::Shape<UnreadableGenerationRecord> shape(
      "UnreadableGeneration", {
                                  json::member("id", &UnreadableGenerationRecord::id),
                                  json::member("reason", &UnreadableGenerationRecord::reason),
                              });
  return shape;
}

// Indexed by the numeric value of HostProblem, so the order here must follow the enumerator values
// from 0: value 3 reads "unreachable". An enumerator inserted in the middle shifts the words after
// it. With the size fixed at 7, a row too many fails to compile, but a row too few leaves an empty
// word at the end without an error.
constexpr std::array<std::string_view, 7> kHostProblemWords{
    "certificate_not_pinned",
    "signature_refused",
    "not_a_destination",
    "unreachable",
    "timed_out",
    "not_paired",
    "unrecognised_host_error",
};

// The same rule holds for ObjectStoreProblem, counted along the rows: value 3 is "no_such_bucket"
// and value 9 is "unreachable". That last word is in the host table too, so a reader needs `kind`
// beside `problem` to tell the two apart.
constexpr std::array<std::string_view, 11> kObjectStoreProblemWords{
    "access_denied",  "invalid_access_key_id", "signature_does_not_match",
    "no_such_bucket", "no_such_key",           "clock_skew",
    "throttled",      "object_too_large",      "unrecognised_service_error",
    "unreachable",    "credential_missing",
};

// A problem's `kind` names which kind of destination it came from; its word is the problem's own.
template <class Problem, FormKind kind>
const json::Codec<Problem>& problem_form() {
  // Each pair of template arguments has its own static shape. `kind` is a template parameter, so
  // the lambda can use it without a capture and still become a function pointer. The view from
  // reply_word is copied into a std::string for the field.
  static const json::Shape<Problem> shape(
      "", {
              json::computed(
                  "kind", +[](const Problem&) { return kind; }, form_kind_codec(kind)),
              json::computed(
                  "problem", +[](const Problem& p) { return std::string(reply_word(p)); }),
          });
  return shape;
}

}  // namespace

// Nests three codecs from above: the location as one of two forms, the cost as an object of its
// own, and the credential state as a word.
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

// Wraps the single-destination codec, so an entry in the list has the same form as one sent alone.
const json::Codec<std::vector<RegisteredDestinationDto>>& registered_destination_list_reply() {
  static const json::ListCodec<RegisteredDestinationDto> list(registered_destination_reply());
  return list;
}

const json::Codec<VerifyReportDto>& verify_report_reply() {
  // `unreadable` is added through member_if_nonempty, unlike its four neighbours, so a reader must
  // allow for the key being absent when nothing was unreadable. Its list codec is defined further
  // down and is built during this initialisation.
  static const json::Shape<VerifyReportDto> shape(
      "VerifyReportDto", {
                             json::member("notebook_id", &VerifyReportDto::notebook_id),
                             json::member("entries_checked", &VerifyReportDto::entries_checked),
                             json::member("snapshot_rehashed", &VerifyReportDto::snapshot_rehashed),
                             json::member("every_entry_rehashed", &VerifyReportDto::every_entry_rehashed),
                             json::member_if_nonempty("unreadable", &VerifyReportDto::unreadable,
                                                      unreadable_generations_reply()),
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

// Has the three fields of the rotate outcome plus `not_remembered_because`, an optional reason
// worded by locked_reason_codec.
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

const json::Codec<std::vector<UnreadableGenerationRecord>>& unreadable_generations_reply() {
  static const json::ListCodec<UnreadableGenerationRecord> list(unreadable_generation_reply());
  return list;
}

// The word points into a constant array of literals, so it stays valid after `problem` is gone.
// The array index is not range-checked: an enumerator without a row in its table would read past
// the end.
std::string_view reply_word(const ConnectionProblem& problem) {
  if (const auto* host = std::get_if<HostProblem>(&problem))
    return kHostProblemWords[static_cast<std::size_t>(*host)];
  // Reached when the problem is not a HostProblem; std::get throws std::bad_variant_access if it
  // holds no ObjectStoreProblem either. Example: an ObjectStoreProblem of value 5 gives
  // "clock_skew".
  return kObjectStoreProblemWords[static_cast<std::size_t>(std::get<ObjectStoreProblem>(problem))];
}

// A two-way choice: any reason but AlreadyEncrypted reads "holds_generations", so a new reason
// needs a branch here as well as a row in encryption_state_reply.
std::string_view enable_blocked_word(EnableBlockedReason reason) {
  return reason == EnableBlockedReason::AlreadyEncrypted ? "already_encrypted" : "holds_generations";
}

std::string_view code_check_word(CodeCheckResult result) {
  // There is no default case, which lets compilers that check switches over enums point out an
  // enumerator added later.
  switch (result) {
    case CodeCheckResult::Matches:
      return "matches";
    case CodeCheckResult::DoesNotMatch:
      return "does_not_match";
    case CodeCheckResult::Indeterminate:
      return "indeterminate";
  }
  // Reached only by a value that matches none of the cases. Without this return, control would run
  // off the end of a non-void function, which is undefined behaviour.
  return {};
}

// Puts the destination list inside an object, which leaves room for `skipped_rows` beside it.
const json::Codec<RegisteredDestinationsDto>& registered_destinations_reply() {
  using R = RegisteredDestinationsDto;
  static const json::Shape<R> shape(
      "RegisteredDestinationsDto",
      {
          json::member("destinations", &R::destinations, registered_destination_list_reply()),
          json::member("skipped_rows", &R::skipped_rows),
      });
  return shape;
}

const json::Codec<RemovalDisclosureDto>& removal_disclosure_reply() {
  using R = RemovalDisclosureDto;
  static const json::Shape<R> shape(
      "RemovalDisclosureDto",
      {
          json::member("entry_id", &R::entry_id),
          json::member("nickname", &R::nickname),
          json::member("bucket", &R::bucket),
          json::member("credential_state", &R::credential_state, credential_state_codec()),
          json::member("ever_opened", &R::ever_opened),
      });
  return shape;
}

const json::Codec<ConnectionTestDto>& connection_test_reply() {
  using R = ConnectionTestDto;
  // Three steps, each using the one before: a codec that picks the form by the kind of problem
  // held, an optional around it for a test without a problem, and the reply's shape. A HostProblem
  // of value 4, for example, gives `kind` "host" and `problem` "timed_out".
  static const FormsCodec<HostProblem, ObjectStoreProblem> problem(
      problem_form<HostProblem, FormKind::Host>(), problem_form<ObjectStoreProblem, FormKind::ObjectStore>());
  static const json::OptionalCodec<ConnectionProblem> maybe_problem(problem);
  static const json::Shape<R> shape("ConnectionTestDto",
                                    {
                                        json::member("reachable", &R::reachable),
                                        json::member("host", &R::host),
                                        json::member("problem", &R::problem, maybe_problem),
                                        json::member("message", &R::message),
                                    });
  return shape;
}

const json::Codec<EncryptionStateDto>& encryption_state_reply() {
  using R = EncryptionStateDto;
  // The words come from enable_blocked_word instead of being spelled again, so the codec and
  // callers of that function cannot drift apart.
  static const json::WordEnumCodec<EnableBlockedReason> reason({
      {enable_blocked_word(EnableBlockedReason::AlreadyEncrypted), EnableBlockedReason::AlreadyEncrypted},
      {enable_blocked_word(EnableBlockedReason::HoldsGenerations), EnableBlockedReason::HoldsGenerations},
  });
  static const json::OptionalCodec<EnableBlockedReason> maybe_reason(reason);
  static const json::Shape<R> shape("EncryptionStateDto",
                                    {
                                        json::member("encrypted", &R::encrypted),
                                        json::member("can_enable", &R::can_enable),
                                        json::member("blocked_reason", &R::blocked_reason, maybe_reason),
                                    });
  return shape;
}

// No field names a codec of its own here, so their JSON form follows from the C++ types of the
// members.
const json::Codec<ForgetKeysReport>& forget_report_reply() {
  using R = ForgetKeysReport;
  static const json::Shape<R> shape("ForgetKeysReport",
                                    {
                                        json::member("cleared", &R::cleared),
                                        json::member("failed", &R::failed),
                                        json::member("credentials_cleared", &R::credentials_cleared),
                                        json::member("credentials_failed", &R::credentials_failed),
                                        json::member("set_intact", &R::set_intact),
                                        json::member("unqualified", &R::unqualified),
                                    });
  return shape;
}

const json::Codec<RecoveryCodeCheckDto>& code_check_reply() {
  using R = RecoveryCodeCheckDto;
  // Built from code_check_word for the three named results, so that function's empty fallback does
  // not get into the table.
  static const json::WordEnumCodec<CodeCheckResult> result({
      {code_check_word(CodeCheckResult::Matches), CodeCheckResult::Matches},
      {code_check_word(CodeCheckResult::DoesNotMatch), CodeCheckResult::DoesNotMatch},
      {code_check_word(CodeCheckResult::Indeterminate), CodeCheckResult::Indeterminate},
  });
  static const json::Shape<R> shape("RecoveryCodeCheckDto", {
                                                                json::member("result", &R::result, result),
                                                                json::member("message", &R::message),
                                                                json::member("unlocked", &R::unlocked),
                                                            });
  return shape;
}

const json::Codec<RenderedCode>& rendered_code_reply() {
  // A one-field object rather than a bare string, so the receiver reads the code from the
  // `rendered` key.
  static const json::Shape<RenderedCode> shape("", {json::member("rendered", &RenderedCode::rendered)});
  return shape;
}

}  // namespace quillstow::command_dto
