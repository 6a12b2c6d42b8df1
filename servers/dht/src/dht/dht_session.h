// The libtorrent settings of a session that runs only a DHT node: no
// torrents, no local discovery, no port mapping, no default bootstrap nodes.
#pragma once

#include <libtorrent/settings_pack.hpp>

#include <string>
#include <vector>

namespace tolvenar::dht {

// With `loopback` the node accepts many nodes on one address and ids that
// do not match it, as every node of a one-machine DHT has both.
libtorrent::settings_pack dht_only_settings(const std::string& listen, const std::vector<std::string>& bootstrap,
                                            bool loopback);

}  // namespace tolvenar::dht
