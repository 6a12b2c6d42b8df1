// The client of "tolvenar/update/1": asks the room's other members, one
// after the other, for a newer signed release and keeps the first one that
// arrives whole and matches its signed digest, for the next start.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quic/endpoint.h"
#include "update/release_trailer.h"
#include "update/update_records.h"

namespace tolvenar::update {

inline constexpr auto PEER_STEP_LIMIT = std::chrono::seconds(10);  // connect, answer, trailer: each
inline constexpr auto PEER_CONTENT_BASE = std::chrono::seconds(30);
inline constexpr std::size_t PEER_READ_BYTES = 65'536;
inline constexpr std::uint8_t PEER_FAILURES_MAX = 3;
inline constexpr std::string_view PARTIAL_DOWNLOAD = "descargando.tmp";

struct PeerDownloadRecords {
    std::shared_ptr<DownloadedVersions> downloaded_versions;
    std::shared_ptr<UpdatePeersDone> peers_done;
    std::shared_ptr<UpdatePeerFailures> peer_failures;
    std::shared_ptr<PeerDownloadRunning> running;
};

struct PeerDownloadInputs {
    std::filesystem::path updates_dir;
    std::vector<p2p::EndpointAddr> candidates;  // in succession order, none done, not this device
    p2p::NetEndpointPtr endpoint;
    PeerDownloadRecords records;
    ReleaseKey release_key;
};

// The room's members still worth asking, in succession order: neither this
// device nor a peer already done.
std::vector<p2p::EndpointAddr> next_update_peers(const std::vector<p2p::EndpointAddr>& succession,
                                                 const EndpointId& own_id, UpdatePeersDone& done);

// "Tolvenar-{version}.exe".
std::string release_file_name(const util::Version& version);

// The task; clears `running` when it has gone through every candidate.
asio::awaitable<void> download_update_from_peer(PeerDownloadInputs inputs);

}  // namespace tolvenar::update
