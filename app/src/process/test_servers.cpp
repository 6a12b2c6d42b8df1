/*
 * Turns environment variables into settings for a test build: the relay and directory are written
 * into their modules by one call, while the release key and idle time-out are read afresh at each
 * call and returned. In other builds the first does nothing and the others return nullopt.
 */
#include "process/test_servers.h"

#if TOLVENAR_TEST_SERVERS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/directory_client.h"
#include "relay/public_relays.h"
#endif

namespace tolvenar::process {

void use_test_servers() {
#if TOLVENAR_TEST_SERVERS
    if (const char* relay = std::getenv("TOLVENAR_TEST_RELAY"); relay && *relay)
        p2p::relay::set_public_relays({std::string(relay)});
    if (const char* directory = std::getenv("TOLVENAR_TEST_DIRECTORY"); directory && *directory)
        records::set_directory_base_url(directory);
#endif
}

std::optional<std::string> test_maker_key_text() {
#if TOLVENAR_TEST_SERVERS
    if (const char* key = std::getenv("TOLVENAR_TEST_MAKER_KEY"); key && *key) return std::string(key);
#endif
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> test_idle_timeout() {
#if TOLVENAR_TEST_SERVERS
    const char* text = std::getenv("TOLVENAR_TEST_IDLE_TIMEOUT_MS");
    // Unset is silent; a variable set to an empty string goes on to the message.
    if (!text) return std::nullopt;
    const std::string_view digits(text);
    // Five digits at most keep std::stoi within int: "99999" reaches the range check as it is,
    // "-500" and "600000" become 0 and fail it.
    const bool number = !digits.empty() && digits.size() <= 5 &&
                        digits.find_first_not_of("0123456789") == std::string_view::npos;
    const int ms = number ? std::stoi(std::string(digits)) : 0;
    if (ms < 300 || ms > 60'000) {
        std::fprintf(stderr, "TOLVENAR_TEST_IDLE_TIMEOUT_MS is not 300 to 60000 ms; the idle time-out stays 15 s\n");
        return std::nullopt;
    }
    return std::chrono::milliseconds(ms);
#else
    return std::nullopt;
#endif
}

}  // namespace tolvenar::process
