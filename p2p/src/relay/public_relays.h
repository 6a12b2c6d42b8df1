// The public relays an endpoint in the default relay mode uses: a list fixed
// when the program is built, which test tooling may replace for its process.
#pragma once

#include <string>
#include <vector>

namespace tolvenar::p2p::relay {

// The current list, most preferred first; the first is the home relay.
std::vector<std::string> public_relays();

// Replaces the list for this process (test tooling pointing at a local
// relay). Endpoints bound afterwards use the new list.
void set_public_relays(std::vector<std::string> urls);

}  // namespace tolvenar::p2p::relay
