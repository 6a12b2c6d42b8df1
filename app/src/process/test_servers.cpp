#include "process/test_servers.h"

#if TOLVENAR_TEST_SERVERS
#include <cstdlib>
#include <string>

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

}  // namespace tolvenar::process
