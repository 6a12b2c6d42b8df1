// A hosted room end to end on loopback: the room's own actor behind the
// connection side, with minimal guests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "room/actor.h"
#include "room/guest_test_support.h"
#include "room/incoming.h"
#include "wire/media_packet.h"

namespace tolvenar::room {
namespace {

using net::testing::NetTest;
using testing::auth_code;
using testing::Guest;
using testing::hello;
using testing::receive;
using testing::resume;
using testing::send;
using testing::shut;

// Runs a hosted room on real loopback connections and checks joining, chat, voice relay, resuming
// a held place and leaving. host_room starts the room and a task that feeds it accepted
// connections, and returns both with the two keys that guests need for their greetings. Each test
// connects guests, sends their greetings, reads what the room answers, then shuts the guests'
// endpoints and calls close_room last. The helpers return an empty optional on failure, which the
// tests check before going on.
struct Hosted {
    std::shared_ptr<HostedRoom> room;
    SharedRoomKey room_key;
    SharedRoomKey resume_key;
    std::unique_ptr<task::TaskSet> accept;
};

asio::awaitable<std::optional<Hosted>> host_room(std::vector<ReservedMember> reserved = {}) {
    net::NetEndpoint endpoint = co_await net::testing::room_endpoint();
    if (!endpoint) co_return std::nullopt;
    // The accept task gets the sending end and the room the receiving end, so this channel is the
    // path by which new guests reach the room.
    auto [connections_tx, connections_rx] = net::new_incoming_connection_channel();
    HostingOptions options;
    options.endpoint = endpoint;
    options.resume_key = wire::ResumeKey(SecretArray<32>(std::array<std::uint8_t, 32>{9, 9, 9}));
    options.room_key = SecretArray<32>(std::array<std::uint8_t, 32>{4, 4, 4});
    options.reserved_list = std::move(reserved);
    options.incoming = std::move(connections_rx);
    options.incoming_connection_task = &incoming_connection_task;
    Hosted hosted;
    hosted.resume_key = std::make_shared<SharedSecret>();
    // Cloned here because options, with the key inside, is moved into start_hosting below.
    hosted.resume_key->key = options.resume_key.key().clone();
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    hosted.room = start_hosting(executor, std::move(options));
    // Taken from the running room, so guests make their codes with the very key object the room
    // holds.
    hosted.room_key = hosted.room->room_key;
    hosted.accept = std::make_unique<task::TaskSet>(executor);
    hosted.accept->spawn(testing::accept_into(endpoint, std::move(connections_tx)));
    co_return hosted;
}

asio::awaitable<void> close_room(Hosted& hosted) {
    // The accept task set goes first, since it works on the endpoint that is shut next.
    hosted.accept.reset();
    co_await shut(hosted.room->endpoint);
    hosted.room->tasks.cancel_all();
}

// Reads until a message of kind T arrives; none when the stream ends first.
template <class T>
asio::awaitable<std::optional<T>> receive_kind(Guest& guest) {
    // Messages of other kinds are dropped for good. A test must therefore ask for kinds in the
    // order they arrive: waiting for a later one loses the earlier.
    for (;;) {
        auto next = co_await receive(guest);
        if (!next) co_return std::nullopt;
        if (auto* wanted = std::get_if<T>(&*next)) co_return std::move(*wanted);
    }
}

asio::awaitable<std::optional<wire::host::Welcome>> join(Guest& guest, wire::GuestMessage greeting) {
    const bool sent = co_await send(guest, std::move(greeting));
    if (!sent) co_return std::nullopt;
    auto answer = co_await receive(guest);
    if (!answer) co_return std::nullopt;
    // Only the very first answer counts. A Rejected, or anything else ahead of the Welcome, gives
    // none, so a test that expects a refusal has to call receive itself.
    const auto* welcome = std::get_if<wire::host::Welcome>(&*answer);
    if (!welcome) co_return std::nullopt;
    co_return *welcome;
}

TEST_F(NetTest, GuestsJoinChatAndHearEachOtherThroughTheRoom) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto hosted = co_await host_room();
        CO_ASSERT(hosted);
        auto ana = co_await testing::connect_guest(hosted->room->endpoint);
        CO_ASSERT(ana);
        // The code is made from this guest as well as the room key, so it can only be worked out
        // once the guest is connected, and anew for each guest.
        wire::GuestMessage ana_welcome_greeting = hello(auth_code(*ana, hosted->room_key));
        auto ana_welcome = co_await join(*ana, std::move(ana_welcome_greeting));
        CO_ASSERT(ana_welcome);
        auto bea = co_await testing::connect_guest(hosted->room->endpoint);
        CO_ASSERT(bea);
        wire::GuestMessage bea_welcome_greeting = hello(auth_code(*bea, hosted->room_key));
        auto bea_welcome = co_await join(*bea, std::move(bea_welcome_greeting));
        CO_ASSERT(bea_welcome);
        EXPECT_NE(ana_welcome->you, bea_welcome->you);
        EXPECT_EQ(bea_welcome->peers.size(), 2u);
        // Waiting for this also clears whatever reached Ana before it, so the chat check below
        // starts after the join.
        auto joined = co_await receive_kind<wire::host::PeerJoined>(*ana);
        CO_ASSERT(joined);
        EXPECT_EQ(joined->peer.id, bea_welcome->you);

        // A chat line goes to every member, the sender included.
        {
            wire::GuestMessage chat = wire::guest::Chat{"hola"};
            const bool sent = co_await send(*ana, std::move(chat));
            CO_ASSERT(sent);
        }
        for (Guest* guest : {&*ana, &*bea}) {
            auto chat = co_await receive_kind<wire::host::Chat>(*guest);
            CO_ASSERT(chat);
            EXPECT_EQ(chat->from, ana_welcome->you);
            EXPECT_EQ(chat->text, "hola");
        }

        // Voice arrives stamped with the sender's slot.
        const std::vector<std::uint8_t> opus(60, 0x33);
        // The packet is built from a kind, sequence number 1 and the payload, with no slot given.
        // Ana's slot in the header Bea reads must therefore have been put there by the room. The
        // payload is just 60 equal bytes, as nothing here decodes it.
        const wire::PacketBytes voice = wire::build_audio_packet(wire::AUDIO_KIND_VOICE, 1, opus);
        CO_ASSERT(ana->connection->send_datagram(*voice).has_value());
        auto heard = co_await bea->connection->read_datagram();
        CO_ASSERT(heard.has_value());
        auto header = wire::read_audio_header(*heard);
        CO_ASSERT(header);
        EXPECT_EQ(header->slot, ana_welcome->you);

        // Leaving is seen by the others.
        co_await shut(ana->endpoint);
        // Ana sends no goodbye: her endpoint just shuts, and the room has to turn the lost
        // connection into PeerLeft.
        auto left = co_await receive_kind<wire::host::PeerLeft>(*bea);
        CO_ASSERT(left);
        EXPECT_EQ(left->peer, ana_welcome->you);
        co_await shut(bea->endpoint);
        co_await close_room(*hosted);
    }());
}

TEST_F(NetTest, ReservedPlaceIsResumedOnlyFromTheEndpointListedForIt) {
    runtime.block_on([]() -> asio::awaitable<void> {
        // Made before the room, because its id goes into the reservation. Ana later connects from
        // this same endpoint, and that is what entitles her to slot 5.
        net::NetEndpoint owner = co_await net::testing::room_endpoint();
        CO_ASSERT(owner);
        ReservedMember held{wire::Profile{"Ana", std::nullopt}, wire::VoiceState{}, 5, owner->id()};
        std::vector<ReservedMember> reserved{held};
        auto hosted = co_await host_room(std::move(reserved));
        CO_ASSERT(hosted);

        // Another member knows the resumption key, but the place is not its own.
        auto other = co_await testing::connect_guest(hosted->room->endpoint);
        CO_ASSERT(other);
        {
            // The key and the slot are both right here. Only the endpoint differs from the one
            // listed, so the refusal can be put down to that.
            wire::GuestMessage greeting = resume(auth_code(*other, hosted->resume_key), 5);
            const bool sent = co_await send(*other, std::move(greeting));
            CO_ASSERT(sent);
        }
        auto answer = co_await receive(*other);
        CO_ASSERT(answer);
        const auto* rejected = std::get_if<wire::host::Rejected>(&*answer);
        CO_ASSERT(rejected != nullptr);
        EXPECT_EQ(rejected->refusal, JoinRefusal::BadInvite);

        // The refused attempt must not have used up the place: Ana comes second, asks for the same
        // slot and still gets it.
        auto ana = co_await testing::connect_guest(hosted->room->endpoint, "tolvenar/3.14", owner);
        CO_ASSERT(ana);
        wire::GuestMessage welcome_greeting = resume(auth_code(*ana, hosted->resume_key), 5);
        auto welcome = co_await join(*ana, std::move(welcome_greeting));
        CO_ASSERT(welcome);
        EXPECT_EQ(welcome->you, 5);
        co_await shut(other->endpoint);
        co_await shut(ana->endpoint);
        co_await close_room(*hosted);
    }());
}

// The sequence numbers of `count` relayed voice packets, as they arrive.
asio::awaitable<std::vector<std::uint16_t>> heard_sequences(Guest& guest, std::size_t count) {
    std::vector<std::uint16_t> heard;
    // Stops early if the connection ends, and then returns fewer numbers than asked for, which the
    // callers' comparisons show as a failure.
    while (heard.size() < count) {
        auto datagram = co_await guest.connection->read_datagram();
        if (!datagram) break;
        // A datagram that does not read as audio is skipped and does not count towards the total.
        if (auto header = wire::read_audio_header(*datagram)) heard.push_back(header->sequence);
    }
    co_return heard;
}

TEST_F(NetTest, EveryListenerHearsEachRelayedPacketOnceAndInOrderWhenAnotherListenerIsGone) {
    runtime.block_on([]() -> asio::awaitable<void> {
        auto hosted = co_await host_room();
        CO_ASSERT(hosted);
        std::vector<Guest> guests;
        for (int i = 0; i < 3; ++i) {
            auto guest = co_await testing::connect_guest(hosted->room->endpoint);
            CO_ASSERT(guest);
            wire::GuestMessage greeting = hello(auth_code(*guest, hosted->room_key));
            auto welcome = co_await join(*guest, std::move(greeting));
            CO_ASSERT(welcome);
            guests.push_back(std::move(*guest));
        }
        // Taken only once the vector is full, since a later push_back could move the guests and
        // leave this reference dangling.
        Guest& talker = guests[0];
        const std::vector<std::uint8_t> opus(60, 0x33);
        // Sends sequence numbers from first up to first + count - 1 and returns those the
        // connection accepted, so talk(20, 20) covers 20 to 39. Listeners are compared with that
        // result, and a packet that was never sent is not taken for one lost in the relay.
        auto talk = [&](std::uint16_t first, std::uint16_t count) {
            std::vector<std::uint16_t> sent;
            for (std::uint16_t n = first; n < first + count; ++n) {
                const wire::PacketBytes voice = wire::build_audio_packet(wire::AUDIO_KIND_VOICE, n, opus);
                if (talker.connection->send_datagram(*voice)) sent.push_back(n);
            }
            return sent;
        };

        const std::vector<std::uint16_t> first = talk(0, 20);
        EXPECT_EQ(first.size(), 20u);
        // Starts at 1 because guest 0 is the talker.
        for (std::size_t i = 1; i < guests.size(); ++i) {
            const std::vector<std::uint16_t> heard = co_await heard_sequences(guests[i], first.size());
            EXPECT_EQ(heard, first) << "listener " << i;
        }

        // The last listener's connection ends before the room has heard of it.
        guests[2].connection->close(0, "");
        // There is no co_await between the close and this burst, so the packets follow at once,
        // while the room may still count the closed listener among its targets.
        const std::vector<std::uint16_t> second = talk(20, 20);
        const std::vector<std::uint16_t> heard = co_await heard_sequences(guests[1], second.size());
        EXPECT_EQ(heard, second);
        // Nothing twice: the next packet heard is the next one sent.
        const std::vector<std::uint16_t> last = talk(40, 1);
        // A second copy of an earlier packet, say 39, would be read here in place of 40 and fail
        // the comparison.
        const std::vector<std::uint16_t> next = co_await heard_sequences(guests[1], 1);
        EXPECT_EQ(next, last);

        // The third guest is included: closing its connection left its endpoint still open.
        for (auto& guest : guests) co_await shut(guest.endpoint);
        co_await close_room(*hosted);
    }());
}

}  // namespace
}  // namespace tolvenar::room
