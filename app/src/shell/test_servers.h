// For tests that run copies of the program against their own relay and
// directory: in a test build, TOLVENAR_TEST_RELAY and TOLVENAR_TEST_DIRECTORY
// take the place of the public relays and the address directory, as the
// headless harnesses' options do. Any other build ignores them.
#pragma once

namespace tolvenar::shell {

// Before the application object is made.
void use_test_servers();

}  // namespace tolvenar::shell
