/*
 * Pins the byte layout of endpoint addresses, the order of the set, and the error that various
 * kinds of broken input give. The helpers build a valid id, put hand-written bytes behind it and
 * run the writer or the reader. Expected bytes are spelled out, so a layout change made in both
 * writer and reader still shows up here, where a round trip alone would pass.
 */
#include "invite/endpoint_addr.h"

#include <gtest/gtest.h>

#include "crypto/ed25519.h"

namespace tolvenar::invite {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed is fixed, so calls agree on one id, and it comes from a real key pair, so it passes the
// reader's point check.
p2p::EndpointId valid_id() {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 1;
    return crypto::Ed25519KeyPair::from_seed(seed).public_key();
}

Bytes encoded(const EndpointAddr& addr) {
    codec::CompactWriter w;
    write_endpoint_addr(w, addr);
    return w.take();
}

codec::CompactResult<EndpointAddr> decoded(const Bytes& bytes) {
    codec::CompactReader r(bytes);
    return read_endpoint_addr(r);
}

Bytes with_id(const p2p::EndpointId& id, Bytes tail) {
    Bytes out(id.begin(), id.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(EndpointAddr, WireFormListsAddressesInSetOrder) {
    const std::string relay = "https://relay.test/";  // 19 bytes
    EndpointAddr addr{valid_id(), {}};
    addr.addrs.insert(IpAddr::v4({192, 168, 1, 5}, 8916));
    addr.addrs.insert(RelayUrl{relay});

    // Two addresses, then tag 0 for a relay and its length, 0x13 = 19. The relay comes first
    // although it was inserted second.
    Bytes tail = {0x02, 0x00, 0x13};
    tail.insert(tail.end(), relay.begin(), relay.end());
    // Tag 1, family 0, the four octets, then the port as a varint: 8916 = 69 * 128 + 84, so 84
    // with the high bit set gives 0xD4 and 69 gives 0x45.
    tail.insert(tail.end(), {0x01, 0x00, 0xC0, 0xA8, 0x01, 0x05, 0xD4, 0x45});
    EXPECT_EQ(encoded(addr), with_id(addr.id, tail));
    EXPECT_EQ(decoded(encoded(addr)).value(), addr);

    const EndpointAddr empty{valid_id(), {}};
    // 32 bytes of id and a single zero byte for the count.
    EXPECT_EQ(encoded(empty).size(), 33u);
    EXPECT_EQ(decoded(encoded(empty)).value(), empty);
}

TEST(EndpointAddr, SetOrderIsRelaysThenIpv4ThenIpv6ThenCustom) {
    // low is given the higher port but must still sort first: address bytes are compared before
    // the port.
    std::array<std::uint8_t, 16> low{}, high{};
    low[15] = 1;
    high[0] = 0x20;
    const std::vector<TransportAddr> in_order = {
        RelayUrl{"https://a.test/"},
        RelayUrl{"https://a.test/x"},  // a longer text after its prefix
        RelayUrl{"https://b.test/"},
        IpAddr::v4({10, 0, 0, 1}, 9),
        IpAddr::v4({10, 0, 0, 1}, 10),
        IpAddr::v4({192, 0, 0, 1}, 1),
        IpAddr::v6(low, 5),
        IpAddr::v6(high, 1),
        CustomAddr{1, {9}},
        CustomAddr{2, {}},
        CustomAddr{2, {0}},
    };
    EndpointAddr addr{valid_id(), {}};
    // Inserted backwards, so the expected order can come only from the set's comparison.
    for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) addr.addrs.insert(*it);
    EXPECT_TRUE(std::equal(addr.addrs.begin(), addr.addrs.end(), in_order.begin(), in_order.end()));
    EXPECT_EQ(decoded(encoded(addr)).value(), addr);
}

TEST(EndpointAddr, AnyOrderAndDuplicatesReadAsTheSameSet) {
    const p2p::EndpointId id = valid_id();
    const Bytes v4 = {0x01, 0x00, 10, 0, 0, 1, 0x50};
    const Bytes custom = {0x02, 0x07, 0x01, 0xAB};
    // The count says three, but the repeated IPv4 address is dropped and two remain.
    Bytes tail = {0x03};
    tail.insert(tail.end(), custom.begin(), custom.end());
    tail.insert(tail.end(), v4.begin(), v4.end());
    tail.insert(tail.end(), v4.begin(), v4.end());
    auto addr = decoded(with_id(id, tail));
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(addr->addrs, (std::set<TransportAddr>{IpAddr::v4({10, 0, 0, 1}, 0x50), CustomAddr{7, {0xAB}}}));
}

TEST(EndpointAddr, UnreadableAddresses) {
    std::array<std::uint8_t, 32> bad_id;
    bad_id.fill(0xFF);
    bad_id[31] = 0x7F;  // y above the field prime: no point
    struct Row {
        const char* name;
        Bytes bytes;
        codec::CompactError error;
    };
    const p2p::EndpointId id = valid_id();
    // Read after the valid id, with its first byte: a remembered id must not
    // vouch for another.
    p2p::EndpointId near_id = id;
    // The second byte is altered until no point results; the first stays, so near_id falls into
    // the same cache slot as id.
    for (std::uint8_t b = 0; crypto::ed25519_point_decompresses(near_id); ++b) near_id[1] = b;
    ASSERT_TRUE(decoded(with_id(id, {0x00})).has_value());
    // In the port row, 80 80 04 is 4 * 16384 = 65536, one more than 16 bits hold. In the row for a
    // tag above 32 bits, the last byte adds 16 * 2^28 = 2^32.
    const Row rows[] = {
        {"id not a point", with_id(bad_id, {0x00}), codec::CompactError::BadValue},
        {"id not a point, beside a valid one", with_id(near_id, {0x00}), codec::CompactError::BadValue},
        {"tag 3", with_id(id, {0x01, 0x03}), codec::CompactError::BadValue},
        {"tag above 32 bits", with_id(id, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}), codec::CompactError::BadVarint},
        {"IP family 2", with_id(id, {0x01, 0x01, 0x02, 1, 2, 3, 4, 0x00}), codec::CompactError::BadValue},
        {"port 65536", with_id(id, {0x01, 0x01, 0x00, 1, 2, 3, 4, 0x80, 0x80, 0x04}), codec::CompactError::BadVarint},
        {"relay not a URL", with_id(id, {0x01, 0x00, 0x03, 'a', 'b', 'c'}), codec::CompactError::BadValue},
        {"relay with a NUL", with_id(id, {0x01, 0x00, 0x0B, 'h', 't', 't', 'p', ':', '/', '/', 'a', 0, 'b', '/'}),
         codec::CompactError::BadValue},
        {"relay not UTF-8", with_id(id, {0x01, 0x00, 0x02, 0xC3, 0x28}), codec::CompactError::BadUtf8},
        {"IPv6 cut short", with_id(id, {0x01, 0x01, 0x01, 1, 2, 3}), codec::CompactError::UnexpectedEnd},
        {"fewer addresses than counted", with_id(id, {0x02, 0x01, 0x00, 1, 2, 3, 4, 0x00}),
         codec::CompactError::UnexpectedEnd},
        {"id cut short", Bytes(31, 0), codec::CompactError::UnexpectedEnd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto addr = decoded(row.bytes);
        ASSERT_TRUE(addr.is_error());
        EXPECT_EQ(addr.error(), row.error);
    }
}

// The byte in front shows that the address is read from the place where the previous field ended.
struct Carrier {
    std::uint8_t before = 0;
    EndpointAddr addr;
    TOLVENAR_COMPACT_FIELDS(before, addr)
};

TEST(EndpointAddr, TravelsAsAPlainMessageField) {
    Carrier carrier{7, EndpointAddr{valid_id(), {IpAddr::v4({127, 0, 0, 1}, 4433)}}};
    auto bytes = codec::encode_compact(carrier);
    ASSERT_TRUE(bytes.has_value());
    auto back = codec::decode_compact<Carrier>(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->before, 7);
    EXPECT_EQ(back->addr, carrier.addr);
}

}  // namespace
}  // namespace tolvenar::invite
