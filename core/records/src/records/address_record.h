// The address record: how a device that knows only a UserId finds that
// device's endpoint. The endpoint's address is published as a signed packet
// under the identity key itself, so the signer is the id looked up.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "crypto/ed25519.h"
#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "records/directory_client.h"
#include "records/publication_task.h"
#include "records/signed_packet.h"
#include "result/result.h"
#include "task/sync.h"

namespace tolvenar::records {

inline constexpr std::chrono::seconds ADDRESS_REPUBLISH_AFTER{240};
inline constexpr std::chrono::seconds ADDRESS_RETRY_AFTER{20};

// The packet carrying `addr`, signed with `identity`. When the address with
// its IP addresses does not fit, it goes without them.
Result<p2p::records::SignedPacket, CoreError> pack_address_record(const crypto::Ed25519KeyPair& identity,
                                                                  const invite::EndpointAddr& addr);

struct FoundAddress {
    invite::EndpointAddr addr;
    std::chrono::system_clock::time_point stamped;  // when it was signed
};

// Checks a fetched packet: signed by `id`, at most 900 s old at `now`, and
// naming that very id. Every failure is NoRoom.
Result<FoundAddress, CoreError> read_address_record(const p2p::records::SignedPacket& packet,
                                                    const crypto::Ed25519PublicKey& id,
                                                    std::chrono::system_clock::time_point now);

// Looks the id up and checks what came back. Blocking.
Result<FoundAddress, CoreError> lookup_address_record(const DirectoryClient& client, const crypto::Ed25519PublicKey& id,
                                                      std::chrono::system_clock::time_point now,
                                                      std::chrono::milliseconds limit = DIRECTORY_REQUEST_LIMIT);

struct AddressPublicationInputs {
    std::shared_ptr<const crypto::Ed25519KeyPair> identity;
    std::shared_ptr<PublicationEndpoint> endpoint;
    DirectoryClient client;
    bool publish_ip_addresses = false;  // beside the relay addresses
    // Set to true once the first publication has succeeded.
    std::shared_ptr<task::WatchSender<bool>> online;
};

// Publishes the endpoint's address as soon as it has one, again whenever
// it changes and every 240 s, 20 s after a failure. Runs until cancelled or
// until the endpoint has closed.
asio::awaitable<void> address_publication_task(AddressPublicationInputs inputs);

}  // namespace tolvenar::records
