// The HTTPS client's test seams for the object-store and paired-host stand-ins, taken from two
// variables that only the test tools read: QS_TEST_EXTRA_CA (a PEM file trusted besides the
// system's authorities) and QS_TEST_LOOPBACK_HOSTS (host names, separated by commas, sent to 127.0.0.1).
#pragma once

namespace quillstow::test {

// Sets the seams when either variable is set; does nothing otherwise.
void set_stand_in_seams();

}  // namespace quillstow::test
