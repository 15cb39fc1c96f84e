/*
 * Checks that a saved destination answers with the settings and credential stored for it, and
 * turns the outcome into a reply and audit events. test_registered_connection finds the row and
 * picks one of two paths by the kind of its address. Each path writes an intent event, loads the
 * credential, builds a transport, sends its request while the run is bound, and releases the
 * transport before answering. Answers come from reached or report_test_failure, and an object
 * store can also end in a command error. The run id ties the intent event to the outcome event.
 */
#include "backup_ops/session/destination_test.hpp"

#include <array>

#include "audit/audit_emit.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/format/naming.hpp"
#include "backup/keys/credential_blobs.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "backup/transport/tls_config.hpp"
#include "backup_ops/session/destination_listing.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::destination_dispatch {
namespace {

namespace transport = backup::transport;
namespace host_transport = backup::host_transport;

// The word of the failure event and the sentence for the user (the reply's word is the reply's own).
struct Words {
  std::string_view event;
  std::string_view message;
};

// Indexed by the numeric value of HostProblem, so the rows must stand in the order of the
// enumerators, with values from 0 to 6. A new enumerator needs its row here and a larger array
// size: a value past the end would read outside the array, and a size above the number of rows
// would leave empty text.
constexpr std::array<Words, 7> kHostWords{{
    {"certificate_not_pinned",
     "Something answered at that address, but it is NOT the computer you paired with — its certificate does "
     "not "
     "match. Nothing was sent. Do not pair again until you know why: on a network you do not fully control, "
     "this is "
     "what an impostor looks like. If you genuinely reinstalled that computer, pair again from its screen."},
    {"signature_refused",
     "That computer answered, but rejected this pairing. Its shared secret has changed — usually because it "
     "was "
     "paired again elsewhere. Pair again from its screen. Note that doing so replaces the secret for every "
     "computer "
     "paired with it."},
    {"not_a_destination",
     "That computer answered, but it is not running as a backup destination. Start it with a replica folder "
     "set, and "
     "try again."},
    {"unreachable",
     "Nothing answered at that address. Check that the other computer is switched on, that QuillStow is "
     "running on "
     "it, and that both machines are on the same network."},
    {"timed_out",
     "That computer started to answer and then stopped. It is reachable but not responding properly — check "
     "whether "
     "it is busy or has gone to sleep."},
    {"not_paired",
     "No pairing is saved on this computer for that destination. Pair again using the code shown on the "
     "other "
     "computer's screen."},
    {"unrecognised", "That computer refused the request for a reason this version does not recognise."},
}};

// Indexed by ObjectStoreProblem in the same way, with values from 0 to 10. The last two rows have
// no S3ErrorCode behind them: they stand for a request that got no answer and for a credential
// that is not stored.
constexpr std::array<Words, 11> kObjectStoreWords{{
    {"access_denied",
     "The credential is valid but is not allowed to list this bucket. Check the policy attached to this "
     "access key."},
    {"invalid_access_key_id",
     "The service does not recognise this access key ID. Check it, or create a new key."},
    {"signature_does_not_match",
     "The request signature was rejected. That usually means the secret access key is wrong — but it is also "
     "what "
     "you see when the addressing style does not match the service, so check both."},
    {"no_such_bucket",
     "There is no bucket with that name at that endpoint. Check the bucket name and the region."},
    {"no_such_key",
     "The bucket answered, but the object asked for is not there. Nothing is wrong with the credential."},
    {"request_time_too_skewed",
     "This computer's clock disagrees with the service by too much to sign a request. Nothing is wrong with "
     "the "
     "credential — correct the clock and try again."},
    {"slow_down", "The service asked to be tried again later. It is working; it is busy."},
    {"entity_too_large",
     "The service refused an object as too large. Very large notebooks are not supported yet."},
    {"unrecognised", "The service refused the request for a reason this version does not recognise."},
    {"unreachable",
     "Nothing answered at that endpoint. Check the host name and this computer's network connection."},
    {"credential_missing",
     "No credential is saved on this computer for this destination. Enter the access key ID and secret "
     "access key "
     "again."},
}};

// The alternative held by the problem picks the table and the enumerator's value picks the row,
// with no range check. The reference is to a table that lives as long as the program, so the views
// handed out by event_word and problem_message outlast the problem they were asked about.
const Words& words_of(const command_dto::ConnectionProblem& problem) {
  if (const auto* host = std::get_if<command_dto::HostProblem>(&problem))
    return kHostWords[static_cast<std::size_t>(*host)];
  return kObjectStoreWords[static_cast<std::size_t>(std::get<command_dto::ObjectStoreProblem>(problem))];
}

constexpr std::string_view kHostReached = "That computer answered, and this pairing is accepted.";
constexpr std::string_view kStoreReached = "The bucket answered and this credential can list it.";
constexpr std::string_view kMarkerKey = ".quillstow-backup-destination.json";

// Success end of both paths. The outcome event has the same name as the one for a failure, but
// goes to the ordinary stream with `reachable` true.
command_dto::ConnectionTestDto reached(std::string host, std::string_view message, std::string_view run_id,
                                       std::string_view entry_id) {
  audit_emit::emit(key_store::kStream, "backup_destination_tested",
                   {{"run_id", run_id}, {"entry_id", entry_id}, {"host", host}, {"reachable", true}});
  // host is moved only here, after the event has read it.
  return {true, std::move(host), std::nullopt, std::string(message)};
}

// Sorts by the reason text inside DestinationUnavailable, so these literals must match the
// transport's spelling exactly: a reworded reason falls through to UnrecognisedHostError. An error
// of another type ends there too.
command_dto::HostProblem host_problem_of(const FileServiceError& error) {
  const auto* unavailable = error.get_if<fse::DestinationUnavailable>();
  if (!unavailable) return command_dto::HostProblem::UnrecognisedHostError;
  const std::string& reason = unavailable->reason;
  if (reason == "certificate_not_pinned") return command_dto::HostProblem::CertificateNotPinned;
  if (reason == "host_refused_signature") return command_dto::HostProblem::SignatureRefused;
  if (reason == "host_not_a_destination") return command_dto::HostProblem::NotADestination;
  // Three reasons share one answer: a failed connection, and an address refused as invalid or as
  // insecure.
  if (reason == "connection" || reason == "endpoint_invalid" || reason == "endpoint_insecure")
    return command_dto::HostProblem::Unreachable;
  if (reason == "timeout" || reason == "deadline_exceeded") return command_dto::HostProblem::TimedOut;
  return command_dto::HostProblem::UnrecognisedHostError;
}

command_dto::ObjectStoreProblem store_problem_of(transport::S3ErrorCode code) {
  using transport::S3ErrorCode;
  switch (code) {
    case S3ErrorCode::AccessDenied:
      return command_dto::ObjectStoreProblem::AccessDenied;
    case S3ErrorCode::InvalidAccessKeyId:
      return command_dto::ObjectStoreProblem::InvalidAccessKeyId;
    case S3ErrorCode::SignatureDoesNotMatch:
      return command_dto::ObjectStoreProblem::SignatureDoesNotMatch;
    case S3ErrorCode::NoSuchBucket:
      return command_dto::ObjectStoreProblem::NoSuchBucket;
    case S3ErrorCode::NoSuchKey:
      return command_dto::ObjectStoreProblem::NoSuchKey;
    // From here the names differ between the two enumerations: RequestTimeTooSkewed becomes
    // ClockSkew, whose table row is "request_time_too_skewed".
    case S3ErrorCode::RequestTimeTooSkewed:
      return command_dto::ObjectStoreProblem::ClockSkew;
    case S3ErrorCode::SlowDown:
      return command_dto::ObjectStoreProblem::Throttled;
    case S3ErrorCode::EntityTooLarge:
      return command_dto::ObjectStoreProblem::ObjectTooLarge;
    // Leaves the switch for the shared return below, which also catches a value outside the
    // enumeration. With no default case, a compiler that warns about unhandled enumerators can
    // point out a new code.
    case S3ErrorCode::Unrecognised:
      break;
  }
  return command_dto::ObjectStoreProblem::UnrecognisedServiceError;
}

// Every return here is a ConnectionTestDto, so missing or unusable pairing data is reported as a
// problem with its sentence and not as a command error.
command_dto::ConnectionTestDto test_paired_host(BackupSession& session, const RegistryEntry& row,
                                                const StoredAddress::Host& settings,
                                                const std::string& run_id) {
  // Written before the pairing data is checked, so a test that stops short of sending a request
  // still leaves its intent in the log.
  audit_emit::emit(key_store::kStream, "backup_destination_test_intent",
                   {{"run_id", run_id},
                    {"entry_id", row.id},
                    {"host", settings.address},
                    {"kind", std::string("quillstow_host")},
                    {"location", settings.address}});
  auto fail = [&](command_dto::HostProblem problem) {
    return report_test_failure(settings.address, true, problem, run_id, row.id);
  };
  // Trimmed first, so white space around the saved fingerprint does not spoil it. The pin has to
  // be parsed before the TLS configuration, which is built from it.
  auto pin = backup::host_pairing::parse_fingerprint(trim_white_space(settings.fingerprint));
  if (!pin) return fail(command_dto::HostProblem::NotPaired);
  auto stored = session.credential_store->get_host(row.id);
  // Two layers are checked: the read can fail, or it can succeed and find nothing. Both answer
  // NotPaired.
  if (!stored || !*stored) return fail(command_dto::HostProblem::NotPaired);
  auto tls = host_transport::shared_tls_config_pinned(*pin);
  if (!tls) return fail(command_dto::HostProblem::NotPaired);
  // The secret is copied into a vector because the transport takes its bytes by move, while the
  // credential read from the store stays whole.
  const auto secret = (*stored)->shared_secret.bytes();
  std::vector<std::uint8_t> bytes(secret.begin(), secret.end());
  // The destination id is new for this test and is not the identity cached in the row.
  auto built = host_transport::new_transport(destination::new_destination_id(), settings.address,
                                             std::move(bytes), *tls);
  if (!built) return fail(command_dto::HostProblem::Unreachable);
  // Must come before the request to have an effect on it. Without the option the transport keeps
  // the policy it was built with.
  if (session.options.host_test_policy) (*built)->set_policy(*session.options.host_test_policy);
  (*built)->run_binding()->bind_run(run_id);
  // Only the success of the call counts, and what it returned is not looked at. The run is unbound
  // straight afterwards, before the result is judged, so success and failure both leave it
  // unbound.
  auto head = (*built)->head_object(kMarkerKey);
  (*built)->run_binding()->unbind_run();
  built->reset();  // released before the answer
  if (head) return reached(settings.address, kHostReached, run_id, row.id);
  return fail(host_problem_of(head.error()));
}

// Unlike the paired host's path, this one can return a command error: for a stored key that does
// not validate, a transport that cannot be built, or a send error other than
// DestinationUnavailable. Those returns follow the intent event without an outcome event from this
// function.
std::expected<command_dto::ConnectionTestDto, BackupCommandError> test_object_store(
    BackupSession& session, const RegistryEntry& row, const StoredAddress::ObjectStore& settings,
    const std::string& run_id) {
  audit_emit::emit(key_store::kStream, "backup_destination_test_intent",
                   {{"run_id", run_id},
                    {"entry_id", row.id},
                    {"bucket", settings.bucket},
                    {"host", settings.host},
                    {"kind", std::string("object_store")},
                    {"location", settings.host + "/" + settings.bucket}});
  auto stored = session.credential_store->get_object_store(row.id);
  // This answer names settings.host because no transport exists yet; the later ones take the host
  // from the transport's base URL.
  if (!stored || !*stored)
    return report_test_failure(settings.host, false, command_dto::ObjectStoreProblem::CredentialMissing,
                               run_id, row.id);
  // Moves the credential out of `stored`, which must not be read after this.
  auto signing = credentials::validate_stored_secret_key(std::move(**stored));
  if (!signing) return std::unexpected(backup_dispatch::command_error_from(signing.error()));
  auto built = transport::new_transport(destination::new_destination_id(), settings, std::move(*signing),
                                        destination_http_agent(session));
  if (!built) return std::unexpected(backup_dispatch::command_error_from(built.error()));
  // Copied into a string of its own now, because the transport is gone by the time the reply is
  // made.
  std::string host(transport::strip_https((*built)->base_url()));
  // Asks for version 2 of the S3 object listing. One key is enough, since being allowed to list is
  // what is tested; the listing itself is not read, so an empty bucket passes as well.
  const backup::sigv4::Pairs query{{"list-type", "2"}, {"max-keys", "1"}};
  (*built)->run_binding()->bind_run(run_id);
  auto response = (*built)->send_with_retry(backup::HttpMethod::Get, (*built)->listing_path(), query,
                                            std::string_view{}, backup::RequestBody{});
  (*built)->run_binding()->unbind_run();
  built->reset();  // released before the answer
  if (!response) {
    if (response.error().is<fse::DestinationUnavailable>())
      return report_test_failure(std::move(host), false, command_dto::ObjectStoreProblem::Unreachable, run_id,
                                 row.id);
    return std::unexpected(backup_dispatch::command_error_from(response.error()));
  }
  // A refusal by the service arrives as a response and not as an error. For example, 200 is in
  // range and answers reached, while a 403 whose body yields S3ErrorCode::AccessDenied goes on to
  // the failure reply with ObjectStoreProblem::AccessDenied.
  if (response->status >= 200 && response->status <= 299)
    return reached(std::move(host), kStoreReached, run_id, row.id);
  return report_test_failure(std::move(host), false,
                             store_problem_of(transport::parse_error_code(response->body)), run_id, row.id);
}

}  // namespace

std::string_view event_word(const command_dto::ConnectionProblem& problem) { return words_of(problem).event; }
std::string_view problem_message(const command_dto::ConnectionProblem& problem) {
  return words_of(problem).message;
}

// paired_host sets only the `kind` of the event and is not checked against the problem, so callers
// must pass true with a HostProblem and false with an ObjectStoreProblem.
command_dto::ConnectionTestDto report_test_failure(std::string host, bool paired_host,
                                                   command_dto::ConnectionProblem problem,
                                                   std::string_view run_id, std::string_view entry_id) {
  audit_emit::emit_failed(key_store::kFailedStream, "backup_destination_tested",
                          {{"run_id", run_id},
                           {"entry_id", entry_id},
                           {"host", host},
                           {"reachable", false},
                           {"problem", event_word(problem)},
                           {"kind", std::string(paired_host ? "quillstow_host" : "object_store")}});
  return {false, std::move(host), problem, std::string(problem_message(problem))};
}

std::expected<command_dto::ConnectionTestDto, BackupCommandError> test_registered_connection(
    BackupSession& session, std::string_view entry_id) {
  const std::string id(entry_id);
  auto registry = read_registry(session);
  if (!registry) return std::unexpected(registry.error());
  const RegistryEntry* found = registry::lookup_entry(registry->destinations, id);
  // An unknown id is a command error, returned before a run id is made, so no intent or outcome
  // event is written for it.
  if (!found)
    return std::unexpected(backup_dispatch::command_error_from(fse::BackupDestinationNotRegistered{}));
  const RegistryEntry row = *found;
  const std::string run_id = make_run_id("test");
  if (const auto* host = std::get_if<StoredAddress::Host>(&row.address.value))
    return test_paired_host(session, row, *host, run_id);
  // std::get throws when the address holds some other alternative, so a further kind of
  // destination needs its own branch before this line.
  return test_object_store(session, row, std::get<StoredAddress::ObjectStore>(row.address.value), run_id);
}

}  // namespace quillstow::destination_dispatch
