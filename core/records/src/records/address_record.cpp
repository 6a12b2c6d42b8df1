#include "records/address_record.h"

#include <algorithm>
#include <mutex>

#include "records/code_record.h"
#include "task/blocking.h"
#include "task/timer.h"

namespace tolvenar::records {
namespace {

using Clock = std::chrono::system_clock;

CoreError no_address() { return CoreError(CoreError::Kind::NoRoom); }

// A tag in front of the address, so that a reader never takes another kind
// of record signed by the same key for an address.
constexpr std::uint8_t ADDRESS_RECORD_TAG = 0x41;

std::vector<std::uint8_t> address_payload(const invite::EndpointAddr& addr) {
    codec::CompactWriter writer;
    writer.write_u8(ADDRESS_RECORD_TAG);
    invite::write_endpoint_addr(writer, addr);
    return writer.take();
}

invite::EndpointAddr without_ip(invite::EndpointAddr addr) {
    std::erase_if(addr.addrs, [](const invite::TransportAddr& a) { return !std::holds_alternative<invite::RelayUrl>(a); });
    return addr;
}

bool has_relay(const invite::EndpointAddr& addr) {
    return std::any_of(addr.addrs.begin(), addr.addrs.end(),
                       [](const invite::TransportAddr& a) { return std::holds_alternative<invite::RelayUrl>(a); });
}

invite::EndpointAddr published_address(invite::EndpointAddr addr, bool with_ip) {
    return with_ip ? addr : without_ip(std::move(addr));
}

}  // namespace

Result<p2p::records::SignedPacket, CoreError> pack_address_record(const crypto::Ed25519KeyPair& identity,
                                                                  const invite::EndpointAddr& addr) {
    const std::vector<std::uint8_t> payload = address_payload(addr);
    auto packet = pack_room_address(identity, std::span<const std::uint8_t>(payload), ROOM_CHUNK_CHARS);
    if (packet || !has_relay(addr)) return packet;
    const std::vector<std::uint8_t> relayed = address_payload(without_ip(addr));
    return pack_room_address(identity, std::span<const std::uint8_t>(relayed), ROOM_CHUNK_CHARS);
}

Result<FoundAddress, CoreError> read_address_record(const p2p::records::SignedPacket& packet,
                                                    const crypto::Ed25519PublicKey& id, Clock::time_point now) {
    if (packet.public_key() != id) return fail(no_address());
    constexpr auto max_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::duration::max()).count());
    if (packet.timestamp_us() > max_us) return fail(no_address());
    const Clock::time_point stamped{std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(static_cast<std::int64_t>(packet.timestamp_us())))};
    const Clock::duration age = now > stamped ? now - stamped : Clock::duration::zero();
    if (age > RECORD_MAX_AGE) return fail(no_address());

    auto payload = read_code_txt_records(packet);
    if (!payload) return fail(no_address());
    codec::CompactReader reader(*payload);
    auto tag = reader.read_u8();
    if (!tag || *tag != ADDRESS_RECORD_TAG) return fail(no_address());
    auto addr = invite::read_endpoint_addr(reader);
    if (!addr || addr->id != id) return fail(no_address());
    return FoundAddress{addr.release_value(), stamped};
}

Result<FoundAddress, CoreError> lookup_address_record(const DirectoryClient& client, const crypto::Ed25519PublicKey& id,
                                                      Clock::time_point now, std::chrono::milliseconds limit) {
    auto packet = TRY(lookup_code_record(client, id, limit));
    return read_address_record(packet, id, now);
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> address_publication_task(AddressPublicationInputs in) {
    if (!in.identity || !in.endpoint) co_return;
    const task::Clocks clocks = co_await task::current_clocks();
    // The relay address arrives a moment after binding. Each wait is given
    // the address just looked at, so that a change in between is not missed.
    invite::EndpointAddr seen = in.endpoint->current_address();
    if (!has_relay(seen)) {
        co_await in.endpoint->wait_change(seen, true);
        seen = in.endpoint->current_address();
    }

    for (;;) {
        if (in.endpoint->closed_text()) co_return;
        const invite::EndpointAddr addr = published_address(seen, in.publish_ip_addresses);
        auto put = [identity = in.identity, client = in.client, addr] {
            auto packet = pack_address_record(*identity, addr);
            if (!packet) return false;
            return put_code_record(client, *packet).has_value();
        };
        // The cycle counts from the send's start: whoever sees the record
        // land may already be moving the clock.
        const task::SteadyTime sent_at = clocks.steady->steady_now();
        const bool published = co_await task::run_blocking(put);
        if (published && in.online) in.online->set(true);
        const task::SteadyTime next =
            sent_at + (published ? task::Duration(ADDRESS_REPUBLISH_AFTER) : task::Duration(ADDRESS_RETRY_AFTER));
        // Each wait ends at a change of the address or after a few seconds.
        for (;;) {
            co_await in.endpoint->wait_change(seen, true);
            if (in.endpoint->closed_text()) co_return;
            seen = in.endpoint->current_address();
            if (published && published_address(seen, in.publish_ip_addresses) != addr) break;
            if (!(clocks.steady->steady_now() < next)) break;
        }
    }
}
#pragma GCC diagnostic pop

}  // namespace tolvenar::records
