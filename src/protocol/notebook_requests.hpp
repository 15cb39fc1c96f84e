// The request records of the notebook, settings, shutdown and health commands.
#pragma once

#include <cstdint>
#include <string>

#include "appdata/settings.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::command_dto {

// Equality compares the path text as it stands, so `a/b` and `a/b/` are different requests.
struct BundlePathRequest {
  std::string bundle_root;
  friend bool operator==(const BundlePathRequest&, const BundlePathRequest&) = default;
};

// Both members are required on the wire: a request without `settings` fails to decode and does not
// fall back to default settings.
struct SetBundleSettingsRequest {
  std::string bundle_root;
  BundleSettings settings;
  friend bool operator==(const SetBundleSettingsRequest&, const SetBundleSettingsRequest&) = default;
};

struct SetAppSettingsRequest {
  AppSettings settings;
  friend bool operator==(const SetAppSettingsRequest&, const SetAppSettingsRequest&) = default;
};

// The initializers serve records built in C++. On the wire the three members are required, so
// leaving out `timed_out` is an error and not a silent `false`.
struct RecordShutdownRequest {
  bool flush_ok = false;
  std::uint32_t failed_stores = 0;
  bool timed_out = false;
  friend bool operator==(const RecordShutdownRequest&, const RecordShutdownRequest&) = default;
};

struct HealthCheckRequest {
  std::string message;  // echoed back
  friend bool operator==(const HealthCheckRequest&, const HealthCheckRequest&) = default;
};

// The `false` here is repeated as the default in the codec's table; change the two together, or a
// record built in C++ and one decoded from `{}` would disagree.
struct CheckNotebookHealthRequest {
  bool quick = false;  // default when absent
  friend bool operator==(const CheckNotebookHealthRequest&, const CheckNotebookHealthRequest&) = default;
};

struct RepairNotebookRequest {
  RepairPlanDto plan;
  friend bool operator==(const RepairNotebookRequest&, const RepairNotebookRequest&) = default;
};

// The accessors return references to function-local statics, so callers need not copy them. A
// member added to a record above also needs an entry in its codec's table to be read from JSON.
const json::RecordCodec<BundlePathRequest>& bundle_path_request_codec();
const json::RecordCodec<SetBundleSettingsRequest>& set_bundle_settings_request_codec();
const json::RecordCodec<SetAppSettingsRequest>& set_app_settings_request_codec();
const json::RecordCodec<RecordShutdownRequest>& record_shutdown_request_codec();
const json::RecordCodec<HealthCheckRequest>& health_check_request_codec();
const json::RecordCodec<CheckNotebookHealthRequest>& check_notebook_health_request_codec();
const json::RecordCodec<RepairNotebookRequest>& repair_notebook_request_codec();

}  // namespace quillstow::command_dto
