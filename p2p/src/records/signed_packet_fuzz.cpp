// Fuzz entry point for signed packets as the directory hands them out. The
// input is read once as a whole packet, as it would come, and once as a DNS
// message signed here, so that the reader behind the signature check is
// reached. What reads must survive the writer: built again from its records,
// it reads back to what the writer made of them, and a second build changes
// nothing more.
#include <sodium.h>

#include <cstdlib>

#include "records/signed_packet.h"

namespace {

using namespace tolvenar;
using namespace tolvenar::p2p::records;

constexpr std::uint64_t STAMP = 1'700'000'000'000'000;

struct Keys {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
};

const Keys& keys() {
    static const Keys k = [] {
        Keys out;
        if (sodium_init() < 0) std::abort();
        out.seed.fill(0x42);
        crypto_sign_seed_keypair(out.public_key.data(), out.secret_key.data(), out.seed.data());
        return out;
    }();
    return k;
}

std::vector<std::uint8_t> signed_form(std::span<const std::uint8_t> dns) {
    std::vector<std::uint8_t> out(SIGNED_PACKET_HEADER_BYTES);
    std::copy(keys().public_key.begin(), keys().public_key.end(), out.begin());
    for (int i = 0; i < 8; ++i) out[96 + i] = static_cast<std::uint8_t>(STAMP >> (56 - 8 * i));
    out.insert(out.end(), dns.begin(), dns.end());
    const auto message = signable_form(STAMP, dns);
    crypto_sign_detached(out.data() + 32, nullptr, message.data(), message.size(), keys().secret_key.data());
    return out;
}

void check_rebuild(const SignedPacket& packet) {
    const SecretArray<32> seed{std::span<const std::uint8_t, 32>(keys().seed)};
    auto first = SignedPacket::build(seed, packet.records(), STAMP);
    // Names the writer cannot put back (an empty label) or a message that
    // grows past the bound without the sender's compression are refused.
    if (!first) return;
    auto again = SignedPacket::parse(first->bytes());
    if (!again || again->records() != first->records()) std::abort();
    auto second = SignedPacket::build(seed, first->records(), STAMP);
    if (!second || second->bytes() != first->bytes()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)SignedPacket::parse(input);
    if (size > MAX_DNS_MESSAGE_BYTES) return 0;
    auto packet = SignedPacket::parse(signed_form(input));
    if (!packet) return 0;
    if (packet->public_key() != keys().public_key || packet->timestamp_us() != STAMP) std::abort();
    check_rebuild(*packet);
    return 0;
}
