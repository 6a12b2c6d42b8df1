// For tests that run copies of the program against their own relay and
// directory: in a test build, TOLVENAR_TEST_RELAY and TOLVENAR_TEST_DIRECTORY
// take the place of the public relays and the address directory, as the
// headless harnesses' options do; TOLVENAR_TEST_MAKER_KEY names the key the
// copy's releases are checked against, so that a test signs its own, and
// TOLVENAR_TEST_IDLE_TIMEOUT_MS lowers the idle time-out of its rooms as the
// harnesses' --idle-timeout-ms does. Any other build ignores them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tolvenar::process {

// Before the application object is made.
void use_test_servers();

// The test's release key as its ID text; none outside a test build.
std::optional<std::string> test_maker_key_text();

// The test's idle time-out, 300 to 60000 ms; none outside a test build, or,
// said on standard error, when the variable holds anything else.
std::optional<std::chrono::milliseconds> test_idle_timeout();

}  // namespace tolvenar::process
