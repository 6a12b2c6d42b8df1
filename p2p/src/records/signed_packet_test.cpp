/*
 * Takes signed packets through building, signing and parsing, once with ldns as a second reader
 * and otherwise with the project's own parser. Fixed seeds make the keys repeatable, and chunks
 * supplies records whose text shows their index. Refusals are tested from both ends: the builder
 * gets records it must not accept, and the parser gets changed packets or malformed DNS bytes. The
 * last test checks the time stamps, which depend on earlier calls in the same process.
 */
#include "records/signed_packet.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <sodium.h>

#include <cstring>
#include <string>

namespace tolvenar::p2p::records {
namespace {

SecretArray<32> test_seed(std::uint8_t fill) {
    std::array<std::uint8_t, 32> raw;
    raw.fill(fill);
    return SecretArray<32>(std::span<const std::uint8_t, 32>(raw));
}

const std::string OWNER = "_tolvenar.ybndrfg8ejkmcpqxot1uwisza345h769ybndrfg8ejkmcpqx";

// Record i holds its index, a colon and `size` copies of one letter, so a swapped or cut record is
// noticed. With size 200, record 1 is "1:" and 200 times "b": 202 bytes, within the 255 one TXT
// string can hold.
std::vector<TxtRecord> chunks(int count, std::size_t size) {
    std::vector<TxtRecord> out;
    for (int i = 0; i < count; ++i)
        out.push_back({OWNER, 60, {std::to_string(i) + ":" + std::string(size, char('a' + i))}});
    return out;
}

// ldns reads the DNS message on its own, so a fault shared by our writer and
// our reader still shows.
TEST(SignedPacket, LdnsReadsWhatWeWrite) {
    auto packet = SignedPacket::build(test_seed(1), chunks(4, 200), 1'700'000'000'000'000);
    ASSERT_TRUE(packet.has_value()) << to_text(packet.error());
    const auto dns = packet->dns_message();
    EXPECT_LE(dns.size(), MAX_DNS_MESSAGE_BYTES);

    ldns_pkt* parsed = nullptr;
    ASSERT_EQ(ldns_wire2pkt(&parsed, dns.data(), dns.size()), LDNS_STATUS_OK);
    ldns_rr_list* answers = ldns_pkt_answer(parsed);
    ASSERT_EQ(ldns_rr_list_rr_count(answers), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        ldns_rr* rr = ldns_rr_list_rr(answers, i);
        EXPECT_EQ(ldns_rr_get_type(rr), LDNS_RR_TYPE_TXT);
        EXPECT_EQ(ldns_rr_ttl(rr), 60u);
        char* owner = ldns_rdf2str(ldns_rr_owner(rr));
        EXPECT_EQ(std::string(owner), OWNER + ".");
        free(owner);
        ldns_rdf* text = ldns_rr_rdf(rr, 0);
        // TXT data starts with a length byte; skipping it leaves the text, because each value here
        // fits a single string.
        const std::string got(reinterpret_cast<const char*>(ldns_rdf_data(text)) + 1, ldns_rdf_size(text) - 1);
        EXPECT_EQ(got, std::to_string(i) + ":" + std::string(200, char('a' + i)));
    }
    ldns_pkt_free(parsed);
}

TEST(SignedPacket, RoundTripAndVerification) {
    auto built = SignedPacket::build(test_seed(2), chunks(2, 50), 42);
    ASSERT_TRUE(built.has_value());
    auto read = SignedPacket::parse(built->bytes());
    ASSERT_TRUE(read.has_value()) << to_text(read.error());
    EXPECT_EQ(read->public_key(), built->public_key());
    EXPECT_EQ(read->timestamp_us(), 42u);
    EXPECT_EQ(read->records(), chunks(2, 50));

    // Any changed byte (key, signature, stamp or message) breaks the signature.
    for (std::size_t at : {0ul, 40ul, 100ul, 110ul, built->bytes().size() - 1}) {
        SCOPED_TRACE(at);
        auto bytes = built->bytes();
        // Offset 0 lies in the key and 40 in the signature, which fills bytes 32 to 95.
        bytes[at] ^= 1;
        EXPECT_TRUE(SignedPacket::parse(bytes).is_error());
    }
}

TEST(SignedPacket, EmptyPacketCarriesNoRecord) {
    auto built = SignedPacket::build(test_seed(3), {}, 7);
    ASSERT_TRUE(built.has_value());
    auto read = SignedPacket::parse(built->bytes());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->records().empty());
}

TEST(SignedPacket, Limits) {
    struct Row {
        const char* name;
        std::vector<TxtRecord> records;
        bool ok;
    };
    // The five chunks hold 202 bytes of text each, 1010 together, so they exceed 1000 before names
    // and record fields are counted.
    const Row rows[] = {
        {"string of 255 bytes", {{OWNER, 60, {std::string(255, 'x')}}}, true},
        {"string of 256 bytes", {{OWNER, 60, {std::string(256, 'x')}}}, false},
        {"five chunks of 200 overflow 1000 bytes", chunks(5, 200), false},
        {"empty label", {{"a..b", 60, {"x"}}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SignedPacket::build(test_seed(4), row.records, 1).has_value(), row.ok);
    }
}

// Hostile DNS messages: loops of compression pointers, counts beyond the
// data, truncated records. A fresh signature makes them reach the reader.
TEST(SignedPacket, HostileMessagesAreRefused) {
    auto sign = [](std::vector<std::uint8_t> dns) {
        auto seed = test_seed(5);
        // The zero fill leaves the stamp at 0, which must agree with the 0 given to signable_form;
        // otherwise the signature would fail and the DNS reader would not be reached.
        std::vector<std::uint8_t> out(SIGNED_PACKET_HEADER_BYTES, 0);
        std::array<std::uint8_t, 32> pk;
        SecretArray<64> sk;
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        std::memcpy(out.data(), pk.data(), 32);
        auto message = signable_form(0, dns);
        crypto_sign_detached(out.data() + 32, nullptr, message.data(), message.size(), sk.data());
        out.insert(out.end(), dns.begin(), dns.end());
        return out;
    };
    // Twelve bytes with flags 0x8400, an authoritative response, and an answer count of 1, so each
    // tail begins at offset 12, where a record is expected.
    const std::vector<std::uint8_t> header = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    struct Row {
        const char* name;
        std::vector<std::uint8_t> tail;
    };
    // The first tail points to offset 12, its own place. In the second, 12 header and 12 tail
    // bytes make 24, so offset 40 is past the end. The rdata row claims 50 bytes and brings 2.
    const Row rows[] = {
        {"pointer to itself", {0xC0, 12}},
        {"pointer forwards", {0xC0, 40, 0, 16, 0, 1, 0, 0, 0, 60, 0, 0}},
        {"answer count beyond the data", {}},
        {"rdata longer than the message", {0, 0, 16, 0, 1, 0, 0, 0, 60, 0, 50, 3, 'a'}},
        {"string longer than its rdata", {0, 0, 16, 0, 1, 0, 0, 0, 60, 0, 2, 9, 'a'}},
        {"label beyond the end", {20, 'a'}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto dns = header;
        dns.insert(dns.end(), row.tail.begin(), row.tail.end());
        EXPECT_TRUE(SignedPacket::parse(sign(dns)).is_error());
    }
}

TEST(SignedPacket, StampsStrictlyIncrease) {
    const auto a = next_packet_timestamp(1000);
    // The same clock value again must still give a later stamp, and so must a clock that went back
    // to 5.
    const auto b = next_packet_timestamp(1000);
    const auto c = next_packet_timestamp(5);
    EXPECT_GT(b, a);
    EXPECT_GT(c, b);
    EXPECT_GE(next_packet_timestamp(c + 100), c + 100);
}

}  // namespace
}  // namespace tolvenar::p2p::records
