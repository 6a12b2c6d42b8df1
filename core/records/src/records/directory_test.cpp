/*
 * Tests the directory client, the publisher and the packet format together. Round trips run
 * against a local directory: a record is sent, looked up, opened with its code, withdrawn and then
 * replayed. Failures come from a server that accepts but stays silent and from a port where
 * nothing listens. The remaining tests cover the status transitions of a code and have ldns, an
 * independent DNS parser, read a published packet.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldns/ldns.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "codes/short_code.h"
#include "crypto/random.h"
#include "directory/directory_server.h"
#include "encoding/zbase32.h"
#include "records/code_publisher.h"
#include "records/code_record.h"
#include "records/directory_client.h"
#include "records/test_support.h"

namespace tolvenar::records {
namespace {

using Clock = std::chrono::system_clock;
using namespace testing;

// Accepts connections into its backlog and never answers.
class SilentServer {
public:
    // The kernel completes connections for a listening socket even though accept() is never
    // called, so a client connects, sends its request and can only end by its own time limit.
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays 0, which lets the kernel choose a free one; getsockname then reads the
        // choice back for base().
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // ADD_FAILURE records the problem without returning, since the fatal ASSERT macros cannot
        // be used in a constructor.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 8) != 0)
            ADD_FAILURE() << "cannot listen";
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Checks which base addresses are accepted and how the key is joined to them, with and without a
// trailing slash or a path.
TEST(DirectoryClient, Addresses) {
    const crypto::Ed25519PublicKey key = crypto::Ed25519KeyPair::generate().public_key();
    const std::string z = encoding::zbase32_encode(key);
    struct Row {
        const char* name;
        const char* base;
        // No value means that make() must refuse the base.
        std::optional<std::string> record;
    };
    const Row rows[] = {
        {"https", "https://directorio.tolvenar.example", "https://directorio.tolvenar.example/" + z},
        {"trailing slash", "https://directorio.tolvenar.example/", "https://directorio.tolvenar.example/" + z},
        {"with a path", "https://tolvenar.example/dir/", "https://tolvenar.example/dir/" + z},
        {"http on loopback", "http://127.0.0.1:8080", "http://127.0.0.1:8080/" + z},
        {"http elsewhere", "http://directorio.tolvenar.example", std::nullopt},
        {"other scheme", "ftp://directorio.tolvenar.example", std::nullopt},
        {"not a URL", "no es una dirección", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = DirectoryClient::make(row.base);
        ASSERT_EQ(client.has_value(), row.record.has_value());
        if (!row.record) continue;
        const std::string address = client->record_address(key);
        EXPECT_EQ(address, *row.record);
        // The key text is what follows the last slash, whatever path the base has.
        const std::string tail = address.substr(address.rfind('/') + 1);
        EXPECT_EQ(tail.size(), 52u);
        EXPECT_EQ(tail.find_first_not_of(encoding::ZBASE32_ALPHABET), std::string::npos);
    }
    // The built-in address is valid.
    EXPECT_TRUE(DirectoryClient::make(DIRECTORY_BASE_URL).has_value());
}

// The endpoint's state alone decides whether a usable address yields a client, and a publisher
// without a client reports the status none.
TEST(DirectoryClient, ClosedEndpointGivesNoClient) {
    FakeEndpoint endpoint;
    EXPECT_TRUE(directory_client(endpoint).has_value());
    endpoint.closed = "endpoint closed";
    // The address is a valid loopback one and no request is made here, so the error can only come
    // from the closed endpoint.
    auto client = directory_client(endpoint, "http://127.0.0.1:1");
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), CoreError::network_start("endpoint closed"));
    CodePublisher publisher(std::nullopt, codes::CodeMode::Room);
    EXPECT_EQ(code_publication_state(publisher.state()), CodeStatus::none());
}

// Follows one record through its life: absent, published, read back, withdrawn, and safe from
// being replaced by its older self. Each step relies on the directory state left by the one
// before.
TEST(DirectoryClient, RoundTripAndWithdrawal) {
    LocalDirectory directory;
    CodePublisher publisher(directory.client(), codes::CodeMode::Room);
    EXPECT_EQ(code_publication_state(publisher.state()), CodeStatus::preparing());
    const codes::CodeKey key = random_code_key();
    const invite::RoomInvite invite = sample_invite();
    // The code comes from the invite's own room key, because fetch_code_record checks that the two
    // agree.
    const std::string code = codes::derive_short_code(invite.key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);

    // Nothing is stored under this fresh random key yet, which shows that the later success comes
    // from the send.
    auto missing = lookup_code_record(*publisher.client(), key.public_key());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::NoRoom);

    const auto preview = member_preview_bytes(1, std::vector<std::string>{"Ana"});
    SendOutcome sent = send_code_record(publisher, key, &invite, preview);
    ASSERT_TRUE(sent.outcome.has_value()) << to_text(sent.outcome.error());
    ASSERT_TRUE(sent.timestamp_us.has_value());
    // Tells the publisher which key it has a record under; the withdrawal below works from this
    // key.
    publisher.set_published_key(key.clone());

    auto fetched = lookup_code_record(*publisher.client(), key.public_key());
    ASSERT_TRUE(fetched.has_value());
    // Equal timestamps show that the stored packet is the one just sent.
    EXPECT_EQ(fetched->timestamp_us(), *sent.timestamp_us);
    // Kept beyond the withdrawal so that the same packet can be put again further down.
    const p2p::records::SignedPacket published = fetched.release_value();
    auto found = fetch_code_record(code, codes::CodeMode::Room, key, published, Clock::now());
    ASSERT_TRUE(found.has_value()) << to_text(found.error());
    EXPECT_EQ(found->invite, invite);
    EXPECT_EQ(found->preview, (MemberPreview{1, {"Ana"}}));

    // Withdrawal: the empty record replaces it, and the old one cannot come back.
    publish_code_record(publisher);
    auto withdrawn = lookup_code_record(*publisher.client(), key.public_key());
    ASSERT_TRUE(withdrawn.has_value());
    EXPECT_TRUE(withdrawn->records().empty());
    // The empty record needs a later timestamp to take the place of the published one.
    EXPECT_GT(withdrawn->timestamp_us(), published.timestamp_us());
    // The empty packet still parses and is found by the lookup; it is the reading step that turns
    // it into NoRoom.
    auto gone = fetch_code_record(code, codes::CodeMode::Room, key, *withdrawn, Clock::now());
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), CoreError::Kind::NoRoom);

    // The packet is unchanged and properly signed, but older than the withdrawal, so the directory
    // answers 409.
    auto replay = put_code_record(*publisher.client(), published);
    ASSERT_FALSE(replay.has_value());
    EXPECT_EQ(replay.error(), CoreError::protocol("no se pudo publicar el código: HTTP status 409"));
    auto still = lookup_code_record(*publisher.client(), key.public_key());
    ASSERT_TRUE(still.has_value());
    EXPECT_TRUE(still->records().empty());

    // Nothing is left to withdraw: a second call publishes nothing.
    EXPECT_FALSE(publisher.take_published_key().has_value());
    // The withdrawal used up the remembered key, so this call has nothing to send and the
    // timestamp below stays the same.
    publish_code_record(publisher);
    auto after = lookup_code_record(*publisher.client(), key.public_key());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->timestamp_us(), withdrawn->timestamp_us());
}

// When invite and preview together are too large, the send still succeeds and the invite arrives
// without the preview.
TEST(DirectoryClient, PreviewThatDoesNotFitIsDropped) {
    LocalDirectory directory;
    CodePublisher publisher(directory.client(), codes::CodeMode::Room);
    const codes::CodeKey key = random_code_key();
    const invite::RoomInvite invite = sample_invite();
    const std::string code = codes::derive_short_code(invite.key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);
    std::vector<std::string> long_names(5, std::string(16, 'x'));
    auto preview = member_preview_bytes(200, long_names);
    // A room record holds 600 sealed bytes, so 520 bytes of preview leave 80 for the invite and
    // the sealing.
    preview.resize(520, 0);  // trailing bytes are ignored by readers, but they take room
    SendOutcome sent = send_code_record(publisher, key, &invite, preview);
    ASSERT_TRUE(sent.outcome.has_value()) << to_text(sent.outcome.error());
    auto fetched = lookup_code_record(*publisher.client(), key.public_key());
    ASSERT_TRUE(fetched.has_value());
    auto found = fetch_code_record(code, codes::CodeMode::Room, key, *fetched, Clock::now());
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->preview.has_value());
}

// Checks that a silent or unreachable directory ends in an error within the limit: Protocol for a
// put, NoRoom for a lookup.
TEST(DirectoryClient, FailuresOfTheDirectory) {
    SilentServer silent;
    const codes::CodeKey key = random_code_key();

    // A withdrawal against a directory that never answers is abandoned at its limit.
    CodePublisher publisher(DirectoryClient::make(silent.base()).value(), codes::CodeMode::Room);
    publisher.set_published_key(key.clone());
    publish_code_record(publisher, std::chrono::milliseconds(100));
    // The key is gone even though no answer came, so the abandoned withdrawal is not tried again
    // from it.
    EXPECT_FALSE(publisher.take_published_key().has_value());

    auto lookup = lookup_code_record(*publisher.client(), key.public_key(), std::chrono::milliseconds(100));
    ASSERT_FALSE(lookup.has_value());
    EXPECT_EQ(lookup.error().kind(), CoreError::Kind::NoRoom);

    // A null invite gives the empty record, which is enough for a put that is never answered.
    auto packet = publish_room_code(key, nullptr, {});
    ASSERT_TRUE(packet.has_value());
    auto put = put_code_record(*publisher.client(), *packet, std::chrono::milliseconds(100));
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().kind(), CoreError::Kind::Protocol);
    EXPECT_TRUE(put.error().detail_text().starts_with("no se pudo publicar el código: "));

    // Nothing listens on a closed port.
    auto refused = DirectoryClient::make("http://127.0.0.1:1").value();
    // The refused connection is reported by the HTTP layer, so these calls return without using up
    // the default 15 s limit.
    EXPECT_EQ(put_code_record(refused, *packet).error().kind(), CoreError::Kind::Protocol);
    EXPECT_EQ(lookup_code_record(refused, key.public_key()).error().kind(), CoreError::Kind::NoRoom);
}

// A failure replaces a status that is still preparing, or a ready status for another code, but not
// a ready status for the same code. So a failed refresh of "ABCDEF" leaves "ABCDEF" on show, while
// set_code replaces whatever was there.
TEST(CodeState, Transitions) {
    CodeState state(CodeStatus::preparing());
    state.mark_failed("ABCDEF");
    EXPECT_EQ(code_publication_state(state), CodeStatus::failed());
    state.set_code(CodeStatus::ready("ABCDEF"));
    state.mark_failed("ABCDEF");
    EXPECT_EQ(code_publication_state(state), CodeStatus::ready("ABCDEF"));
    state.mark_failed("GHJKMN");
    EXPECT_EQ(code_publication_state(state), CodeStatus::failed());
    state.set_code(CodeStatus::preparing());
    EXPECT_EQ(code_publication_state(state), CodeStatus::preparing());
}

// ldns_rdf2str allocates the text with malloc, so it is copied and released with free; a null
// result becomes an empty text.
std::string rdf_text(const ldns_rdf* rdf) {
    char* text = ldns_rdf2str(rdf);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// Reads the packet with a parser that shares no code with the packet builder, so an error made
// alike in the project's own writer and reader would still show.
TEST(CodeRecordPacket, LdnsReadsThePublishedPacket) {
    const codes::CodeKey key = random_code_key();
    invite::RoomInvite invite = sample_invite();
    // Enough addresses for a record of four chunks.
    for (std::uint8_t i = 0; i < 14; ++i) invite.addr.addrs.insert(invite::IpAddr::v6({0x20, 0x01, 0x0d, 0xb8, i}, 4433));
    const auto preview = member_preview_bytes(5, std::vector<std::string>(5, "Participante largo"));
    auto packet = publish_room_code(key, &invite, preview);
    ASSERT_TRUE(packet.has_value()) << to_text(packet.error());
    ASSERT_EQ(packet->records().size(), 4u);
    const auto dns = packet->dns_message();
    ASSERT_LE(dns.size(), 1000u);

    ldns_pkt* parsed = nullptr;
    ASSERT_EQ(ldns_wire2pkt(&parsed, dns.data(), dns.size()), LDNS_STATUS_OK);
    // Frees the whole packet at the end of the test. The answer list and the records taken from it
    // belong to the packet and must not be freed on their own.
    std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)> owner(parsed, &ldns_pkt_free);
    const ldns_rr_list* answers = ldns_pkt_answer(parsed);
    ASSERT_EQ(ldns_rr_list_rr_count(answers), 4u);
    // ldns prints owner names in full, with the final dot that record_owner_name leaves out.
    const std::string name = record_owner_name(key.public_key()) + ".";
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ldns_rr* rr = ldns_rr_list_rr(answers, i);
        EXPECT_EQ(ldns_rr_get_type(rr), LDNS_RR_TYPE_TXT);
        EXPECT_EQ(ldns_rr_get_class(rr), LDNS_RR_CLASS_IN);
        // The value of RECORD_TTL_SECONDS.
        EXPECT_EQ(ldns_rr_ttl(rr), 60u);
        EXPECT_EQ(rdf_text(ldns_rr_owner(rr)), name);
        ASSERT_EQ(ldns_rr_rd_count(rr), 1u);
        const ldns_rdf* rdf = ldns_rr_rdf(rr, 0);
        const std::uint8_t* data = ldns_rdf_data(rdf);
        // TXT data is a length byte followed by that many characters. A total of exactly data[0] +
        // 1 proves that the record holds a single string; with 200 characters it would be 201
        // bytes.
        ASSERT_EQ(ldns_rdf_size(rdf), std::size_t{data[0]} + 1);
        const std::string string(reinterpret_cast<const char*>(data + 1), data[0]);
        EXPECT_EQ(string, packet->records()[i].strings.at(0));
        // Each string starts with its position, from "0:" to "3:", in the same order as the
        // answers.
        EXPECT_TRUE(string.starts_with(std::to_string(i) + ":"));
    }
}

}  // namespace
}  // namespace tolvenar::records
