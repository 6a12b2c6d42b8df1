// Opening and closing a saved room against a local relay and directory: it
// joins whoever hosts the room now, takes a host's refusal as final, hosts
// with the room's own key and identity when nobody answers, and a close for
// everyone ends the room for its members.
#include <gtest/gtest.h>

#include <algorithm>

#include "call/hosting.h"
#include "call/test_support.h"
#include "codes/code_key.h"
#include "crypto/random.h"
#include "protocol/facts.h"
#include "records/code_record.h"
#include "records/test_support.h"
#include "relay/public_relays.h"
#include "relay/test_loopback_relay.h"
#include "room/records.h"

namespace tolvenar::call {
namespace {

namespace h = wire::host;
using testing::CallTest;
using testing::current_key;
using testing::next_event;
using relay::testing::LoopbackRelay;


session::RoomKeySet saved_keys(bool large = false) {
    return {crypto::random_secret<32>(), crypto::random_secret<32>(), large};
}

session::RoomKeySet copy(const session::RoomKeySet& keys) {
    return {keys.endpoint_secret.clone(), keys.room_key.clone(), keys.large};
}

net::RelaySettings public_relays_with_codes() {
    net::RelaySettings settings;
    settings.relay = net::PublicRelays{};
    settings.code_length = codes::CodeLength::Six;
    return settings;
}

wire::Profile named(std::string name) {
    wire::Profile profile;
    profile.name = std::move(name);
    return profile;
}

// Admits stand-in members through the room's input until it refuses one as
// full, keeping their queues in `held`; gives how many it took.
asio::awaitable<std::size_t> admit_until_full(const room::HostedRoom& room,
                                              std::vector<room::MemberQueueReceivers>& held) {
    constexpr std::size_t GUARD = 100;
    room::RoomInputSender input = room.input;
    for (std::size_t admitted = 0; admitted < GUARD; ++admitted) {
        room::MemberQueues queues = room::new_member_queues();
        auto [answer_tx, answer_rx] = task::make_oneshot<room::AdmitAnswer>();
        room::RoomInput admit = room::input::Admit{.profile = named("Relleno"),
                                                   .queues = std::move(queues.senders),
                                                   .answer = std::move(answer_tx),
                                                   .minimums = nullptr,
                                                   .resume = std::nullopt,
                                                   .local = false,
                                                   .minor = 14,
                                                   .remote_id = std::nullopt};
        auto put = co_await input.send(std::move(admit));
        if (!put) co_return admitted;
        auto answer = co_await answer_rx.recv();
        if (!answer || !answer->has_value()) {
            EXPECT_TRUE(answer && answer->error() == JoinRefusal::RoomFull);
            co_return admitted;
        }
        held.push_back(std::move(queues.receivers));
    }
    co_return GUARD;
}

// The members the room takes, its local member included.
asio::awaitable<std::size_t> places(const room::HostedRoom& room) {
    std::vector<room::MemberQueueReceivers> held;
    auto admitting = admit_until_full(room, held);
    const std::size_t others = co_await std::move(admitting);
    co_return others + 1;
}

class SavedRoomTest : public CallTest {
protected:
    void SetUp() override {
        clock->set_wall_time(std::chrono::system_clock::now());
        m_built_in_relays = p2p::relay::public_relays();
        p2p::relay::set_public_relays({relay.url()});
        records::set_directory_base_url(directory.base());
    }
    void TearDown() override {
        p2p::relay::set_public_relays(m_built_in_relays);
        records::set_directory_base_url(records::DIRECTORY_BASE_URL);
        CallTest::TearDown();
    }

    // Fast enough for the waits of code publication, slow enough that the
    // join's 10 s still cover a real connection through the relay.
    void run(asio::awaitable<void> scenario) { run_pumped(std::move(scenario), std::chrono::milliseconds(20)); }

    LoopbackRelay relay;
    records::testing::LocalDirectory directory;

private:
    std::vector<std::string> m_built_in_relays;
};

// Waits until the directory holds the room's code record with a relay
// address in it, as a guest looking the code up would find it.
asio::awaitable<bool> code_leads_to_relay(const session::RoomKeySet& keys) {
    const codes::ShortCode code = codes::derive_short_code(keys.room_key.bytes(), codes::CodeLength::Six,
                                                           codes::CodeMode::Room);
    auto stretch = [code] {
        return std::make_shared<const codes::CodeKey>(codes::code_key_from_text(code, codes::CodeMode::Room));
    };
    auto code_key = co_await task::run_blocking(stretch);
    auto client = records::DirectoryClient::make(records::directory_base_url());
    if (!client) co_return false;
    for (int tries = 0; tries < 600; ++tries) {
        auto lookup = [client = *client, key = code_key->public_key()] {
            return records::lookup_code_record(client, key);
        };
        auto packet = co_await task::run_blocking(lookup);
        if (packet) {
            const auto clocks = co_await task::current_clocks();
            auto found = records::fetch_code_record(code, codes::CodeMode::Room, *code_key, *packet,
                                                    clocks.wall->wall_now());
            if (found)
                for (const auto& addr : found->invite.addr.addrs)
                    if (std::holds_alternative<invite::RelayUrl>(addr)) co_return true;
        }
        co_await task::sleep_for(std::chrono::milliseconds(200));
    }
    co_return false;
}

// A guest that joins the saved room by its code, as another member would.
asio::awaitable<std::unique_ptr<testing::Member>> join_by_code(const session::RoomKeySet& keys, const char* name) {
    guest::JoinRequest request;
    request.profile = named(name);
    request.target = codes::derive_short_code(keys.room_key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);
    request.settings = public_relays_with_codes();
    auto joining = testing::join_request(std::move(request));
    co_return co_await std::move(joining);
}

CallHandle handle_of(const HostingCall& call) {
    return {call.local.session, call.local.member.channels.commands, call.hosted.room->endpoint, call.hosted.connections};
}

CallHandle handle_of(const testing::Member& member) {
    return {member.services.session, member.joined->channels.commands, member.joined->endpoint, member.services.connections};
}

CallHandle handle_of(const JoinedCall& call) {
    return {call.session, call.room.channels.commands, call.room.endpoint, call.connections};
}

// The saved room hosted by another of the user's devices.
asio::awaitable<std::optional<HostingCall>> host_elsewhere(const session::RoomKeySet& keys) {
    auto hosting = host_room(copy(keys), public_relays_with_codes(), true);
    auto hosted = co_await std::move(hosting);
    if (!hosted) co_return std::nullopt;
    auto attaching = attach_local_member(hosted->room, named("Casa"));
    auto local = co_await std::move(attaching);
    if (!local) co_return std::nullopt;
    co_return HostingCall{hosted.release_value(), local.release_value()};
}

TEST_F(SavedRoomTest, WithoutThePublicRelaysOrACodeItHostsAtOnceWithItsCapacity) {
    struct Row {
        const char* name;
        net::RelayChoice relay;
        std::optional<codes::CodeLength> code_length;
        bool large;
        std::size_t capacity;
    };
    const std::vector<Row> rows{
        {"a custom relay, a large room", net::CustomRelay{relay.url()}, codes::CodeLength::Six, true, 64},
        {"codes switched off", net::PublicRelays{}, std::nullopt, false, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        run([](const Row& row) -> asio::awaitable<void> {
            const session::RoomKeySet keys = saved_keys(row.large);
            net::RelaySettings settings;
            settings.relay = row.relay;
            settings.code_length = row.code_length;
            auto opening = open_saved_room(settings, copy(keys), named("Ana"));
            auto opened = co_await std::move(opening);
            CO_ASSERT(opened);
            auto* hosting = std::get_if<HostingCall>(&*opened);
            CO_ASSERT(hosting);
            const auto& room = *hosting->hosted.room;
            EXPECT_EQ(room.endpoint->id(), p2p::public_key_of(keys.endpoint_secret));
            EXPECT_TRUE(current_key(room) == keys.room_key);
            // No code is published for a room that cannot be found by one.
            EXPECT_EQ(records::code_publication_state(room.code_state->state()), records::CodeStatus::none());
            auto counting = places(room);
            const std::size_t taken = co_await std::move(counting);
            EXPECT_EQ(taken, row.capacity);
            auto closing = close_room_session(handle_of(*hosting), true);
            co_await std::move(closing);
        }(row));
    }
}

TEST_F(SavedRoomTest, WhenAnotherDeviceHostsTheSavedRoomItJoinsIt) {
    run([]() -> asio::awaitable<void> {
        const session::RoomKeySet keys = saved_keys();
        auto hosting_elsewhere = host_elsewhere(keys);
        auto elsewhere = co_await std::move(hosting_elsewhere);
        CO_ASSERT(elsewhere);
        const bool findable = co_await code_leads_to_relay(keys);
        CO_ASSERT(findable);

        auto opening = open_saved_room(public_relays_with_codes(), copy(keys), named("Ana"));
        auto opened = co_await std::move(opening);
        CO_ASSERT(opened);
        auto* joined = std::get_if<JoinedCall>(&*opened);
        CO_ASSERT(joined);
        EXPECT_EQ(joined->room.host, elsewhere->local.member.welcome.you);
        auto arrived = co_await next_event<h::PeerJoined>(elsewhere->local.member.channels.events);
        CO_ASSERT(arrived);
        EXPECT_EQ(arrived->peer.profile.name, "Ana");

        auto leaving = close_room_session(handle_of(*joined), false);
        co_await std::move(leaving);
        auto closing = close_room_session(handle_of(*elsewhere), true);
        co_await std::move(closing);
    }());
}

TEST_F(SavedRoomTest, AHostsRefusalIsReturnedAndNoRoomStarts) {
    run([]() -> asio::awaitable<void> {
        const session::RoomKeySet keys = saved_keys();
        auto hosting_elsewhere = host_elsewhere(keys);
        auto elsewhere = co_await std::move(hosting_elsewhere);
        CO_ASSERT(elsewhere);
        std::vector<room::MemberQueueReceivers> held;
        auto filling = admit_until_full(*elsewhere->hosted.room, held);
        const std::size_t others = co_await std::move(filling);
        EXPECT_EQ(others, protocol::SMALL_ROOM_CAPACITY - 1);
        const bool findable = co_await code_leads_to_relay(keys);
        CO_ASSERT(findable);

        auto opening = open_saved_room(public_relays_with_codes(), copy(keys), named("Ana"));
        auto opened = co_await std::move(opening);
        CO_ASSERT(!opened);
        EXPECT_EQ(opened.error(), CoreError::refused(JoinRefusal::RoomFull));

        auto closing = close_room_session(handle_of(*elsewhere), true);
        co_await std::move(closing);
    }());
}

// Accepts room connections and never answers them.
asio::awaitable<void> hold_silently(net::NetEndpoint endpoint) {
    std::vector<p2p::Connection> held;
    for (;;) {
        auto accepted = co_await endpoint->accept();
        if (!accepted) co_return;
        held.push_back(accepted.release_value());
    }
}

TEST_F(SavedRoomTest, WhenNobodyAnswersItHostsWithTheSavedKeyAndIdentity) {
    for (const bool stale_record : {false, true}) {
        SCOPED_TRACE(stale_record ? "the code names a host that never answers" : "nothing under the code");
        run([](bool stale_record) -> asio::awaitable<void> {
            const session::RoomKeySet keys = saved_keys();
            task::TaskSet silent(co_await asio::this_coro::executor);
            net::NetEndpoint gone = co_await net::testing::room_endpoint();
            CO_ASSERT(gone);
            if (stale_record) {
                silent.spawn(hold_silently(gone));
                const codes::ShortCode code =
                    codes::derive_short_code(keys.room_key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);
                const codes::CodeKey code_key = codes::code_key_from_text(code, codes::CodeMode::Room);
                const invite::RoomInvite invite{net::from_p2p_addr(net::testing::loopback_addr(*gone)),
                                                keys.room_key.clone()};
                auto packet = records::publish_room_code(code_key, &invite, {});
                CO_ASSERT(packet);
                auto client = records::DirectoryClient::make(records::directory_base_url());
                CO_ASSERT(client);
                CO_ASSERT(records::put_code_record(*client, *packet));
            }

            auto opening = open_saved_room(public_relays_with_codes(), copy(keys), named("Ana"));
            auto opened = co_await std::move(opening);
            CO_ASSERT(opened);
            auto* hosting = std::get_if<HostingCall>(&*opened);
            CO_ASSERT(hosting);
            const auto& room = *hosting->hosted.room;
            EXPECT_EQ(room.endpoint->id(), p2p::public_key_of(keys.endpoint_secret));
            EXPECT_TRUE(current_key(room) == keys.room_key);

            // The code every member derives leads to this device now.
            const bool findable = co_await code_leads_to_relay(keys);
            CO_ASSERT(findable);
            auto joining = join_by_code(keys, "Bruno");
            auto bruno = co_await std::move(joining);
            CO_ASSERT(bruno);
            EXPECT_EQ(bruno->joined->host, hosting->local.member.welcome.you);

            auto leaving = close_room_session(handle_of(*bruno), false);
            co_await std::move(leaving);
            auto closing = close_room_session(handle_of(*hosting), true);
            co_await std::move(closing);
            silent.cancel_all();
            gone->close();
        }(stale_record));
    }
}

TEST_F(SavedRoomTest, CloseForEveryoneEndsTheRoomOnlyFromTheHost) {
    run([]() -> asio::awaitable<void> {
        auto hosting = host_room(std::nullopt, net::testing::no_relay(), false);
        auto hosted = co_await std::move(hosting);
        CO_ASSERT(hosted);
        auto attaching = attach_local_member(hosted->room, named("Casa"));
        auto local = co_await std::move(attaching);
        CO_ASSERT(local);
        auto ana = co_await testing::join(*hosted->room, "Ana");
        auto bruno = co_await testing::join(*hosted->room, "Bruno");
        CO_ASSERT(ana && bruno);
        const std::uint16_t ana_slot = ana->joined->you;

        // Nothing to close without a call.
        auto nothing = close_room_session(std::nullopt, true);
        co_await std::move(nothing);

        // A guest's close for everyone is its own goodbye.
        auto ana_closing = close_room_session(handle_of(*ana), true);
        co_await std::move(ana_closing);
        EXPECT_FALSE(ana->services.session->has_guest_connection());
        auto ana_left = co_await next_event<h::PeerLeft>(
            bruno->joined->channels.events, [&](const h::PeerLeft& left) { return left.peer == ana_slot; });
        EXPECT_TRUE(ana_left.has_value());

        // The host's ends the room: Bruno hears RoomClosed and his call ends
        // without looking for another host.
        HostingCall host_call{hosted.release_value(), local.release_value()};
        auto closing = close_room_session(handle_of(host_call), true);
        co_await std::move(closing);
        std::vector<wire::HostMessage> rest;
        while (auto event = co_await bruno->joined->channels.events.recv()) rest.push_back(std::move(*event));
        const auto closed = std::find_if(rest.begin(), rest.end(), [](const wire::HostMessage& m) {
            return std::holds_alternative<h::RoomClosed>(m);
        });
        EXPECT_NE(closed, rest.end());
        EXPECT_TRUE(std::none_of(rest.begin(), rest.end(), [](const wire::HostMessage& m) {
            return std::holds_alternative<h::Reconnecting>(m);
        }));
        auto bruno_leaving = close_room_session(handle_of(*bruno), false);
        co_await std::move(bruno_leaving);
    }());
}

}  // namespace
}  // namespace tolvenar::call
