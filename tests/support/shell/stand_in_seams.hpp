// The HTTPS client settings for the object-store and paired-host stand-ins, taken from two
// variables that only the test tools read: QS_TEST_EXTRA_CA (a PEM file trusted besides the
// system's authorities) and QS_TEST_LOOPBACK_HOSTS (host names, separated by commas, sent to 127.0.0.1).
#pragma once

#include "shell/app.hpp"

namespace quillstow::test {

// Gives the app's backup session those settings when either variable is set; does nothing
// otherwise. Called once the app is set up and before its first request.
void set_stand_in_seams(app::App& app);

}  // namespace quillstow::test
