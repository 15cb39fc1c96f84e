// The test seams of the backup operations: process-wide settings the program never changes,
// defined beside the code that reads them and declared only here, so that no header of the
// program offers them.
#pragma once

#include <optional>

#include "backup/envelope/secret_key.hpp"
#include "backup/transport/object_store_http.hpp"
#include "backup/transport/remote_request.hpp"

namespace quillstow::destination_dispatch {

// The HTTPS client settings every object-store client the operations build uses.
void set_agent_seams_for_testing(backup::transport::HttpAgentOptions seams);

// The retry policy of the paired-host transports a connection test builds (none: the host's own).
void set_host_test_policy_for_testing(std::optional<backup::RetryPolicy> policy);

}  // namespace quillstow::destination_dispatch

namespace quillstow::encryption_dispatch {

// The source of new data keys; a test may put one in that fails (throws). Null restores the
// secure random source.
using DataKeySource = envelope::SecretKey (*)();
void set_data_key_source_for_testing(DataKeySource source);

}  // namespace quillstow::encryption_dispatch
