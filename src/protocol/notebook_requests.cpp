/*
 * Builds the codecs for the request records of the notebook, settings, shutdown and health
 * commands. Each accessor holds one function-local static table that pairs a wire name with a
 * member pointer and the codec of its value, and returns a reference to it, so later calls share
 * the table built by the first. Nested settings and the repair plan go through codecs obtained
 * from other accessors while the table is being built.
 */
#include "protocol/notebook_requests.hpp"

namespace quillstow::command_dto {

using json::defaulted;
using json::RecordCodec;
using json::required;

const RecordCodec<BundlePathRequest>& bundle_path_request_codec() {
  static const RecordCodec<BundlePathRequest> c(
      "BundlePathRequest", {
                               required("bundle_root", &BundlePathRequest::bundle_root, json::text()),
                           });
  return c;
}

// The nested object is left to the settings store's own codec, so its members and their rules are
// changed there and not in this table.
const RecordCodec<SetBundleSettingsRequest>& set_bundle_settings_request_codec() {
  static const RecordCodec<SetBundleSettingsRequest> c(
      "SetBundleSettingsRequest",
      {
          required("bundle_root", &SetBundleSettingsRequest::bundle_root, json::text()),
          required("settings", &SetBundleSettingsRequest::settings, settings_store::bundle_settings_codec()),
      });
  return c;
}

const RecordCodec<SetAppSettingsRequest>& set_app_settings_request_codec() {
  static const RecordCodec<SetAppSettingsRequest> c(
      "SetAppSettingsRequest",
      {
          required("settings", &SetAppSettingsRequest::settings, settings_store::app_settings_codec()),
      });
  return c;
}

const RecordCodec<RecordShutdownRequest>& record_shutdown_request_codec() {
  static const RecordCodec<RecordShutdownRequest> c(
      "RecordShutdownRequest",
      {
          required("flush_ok", &RecordShutdownRequest::flush_ok, json::boolean()),
          required("failed_stores", &RecordShutdownRequest::failed_stores, json::u32()),
          required("timed_out", &RecordShutdownRequest::timed_out, json::boolean()),
      });
  return c;
}

const RecordCodec<HealthCheckRequest>& health_check_request_codec() {
  static const RecordCodec<HealthCheckRequest> c(
      "HealthCheckRequest", {
                                required("message", &HealthCheckRequest::message, json::text()),
                            });
  return c;
}

// `defaulted` makes `{}` a valid request that decodes to `quick == false`; the other records in
// these tables use `required`, where a missing member is an error.
const RecordCodec<CheckNotebookHealthRequest>& check_notebook_health_request_codec() {
  static const RecordCodec<CheckNotebookHealthRequest> c(
      "CheckNotebookHealthRequest",
      {
          defaulted("quick", &CheckNotebookHealthRequest::quick, json::boolean(), false),
      });
  return c;
}

// `repair_plan_codec()` runs during the first call here, so it must not call back into this
// accessor: re-entering a static's initialization is undefined.
const RecordCodec<RepairNotebookRequest>& repair_notebook_request_codec() {
  static const RecordCodec<RepairNotebookRequest> c(
      "RepairNotebookRequest", {
                                   required("plan", &RepairNotebookRequest::plan, repair_plan_codec()),
                               });
  return c;
}

}  // namespace quillstow::command_dto
