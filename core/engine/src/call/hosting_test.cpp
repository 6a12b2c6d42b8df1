// A call end to end on loopback: a real host and real guests, chat and
// voice through the room, a guest's goodbye, and the host's departure with
// the next in line taking over.
#include "call/hosting.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "call/test_support.h"

namespace tolvenar::call {
namespace {

namespace h = wire::host;
namespace g = wire::guest;
using task::testing::Flag;
using testing::CallOnManualClock;
using testing::CallTest;
using testing::join;
using testing::next_event;

// Takes the very next packet without filtering, so no other audio may be queued when a test calls
// it. A receive that yields nothing and a null packet both give nullopt, which keeps the double
// dereference below valid.
asio::awaitable<std::optional<wire::AudioHeader>> next_voice(task::Receiver<wire::PacketBytes>& packets) {
    auto packet = co_await packets.recv();
    if (!packet || !*packet) co_return std::nullopt;
    co_return wire::read_audio_header(**packet);
}

// Sender and text must both match, so the same words from another member do not count.
bool chat_is(const h::Chat& chat, std::uint16_t from, std::string_view text) {
    return chat.from == from && chat.text == text;
}

// One call in sequence: each stage relies on the members and slots the stage before left behind.
// Slots are read once at joining and compared again after the takeover, so the test also requires
// that members keep their numbers when the host changes.
TEST_F(CallTest, ACallGoesOnThroughAGoodbyeAndTheHostsDeparture) {
    run([]() -> asio::awaitable<void> {
        auto hosted = co_await host_room(std::nullopt, net::testing::no_relay(), false);
        // The plain gtest ASSERT macros contain a return statement, which a coroutine may not
        // have; the EXPECT ones work here unchanged.
        CO_ASSERT(hosted);
        wire::Profile profile;
        profile.name = "Anfitrion";
        // Has to come before the joins: the room holds its connections back until its own member
        // is in, so a join awaited ahead of this would wait on a step that is never reached.
        auto local = co_await attach_local_member(hosted->room, std::move(profile), {});
        CO_ASSERT(local);
        CO_ASSERT(local->session->hosted_room() == hosted->room);
        const std::uint16_t host_slot = local->member.welcome.you;
        auto& host_events = local->member.channels.events;

        // Joined one after another because the takeover below counts on Ana, the earliest guest,
        // being next in line.
        auto ana = co_await join(*hosted->room, "Ana");
        auto bruno = co_await join(*hosted->room, "Bruno");
        auto carla = co_await join(*hosted->room, "Carla");
        CO_ASSERT(ana && bruno && carla);
        const std::uint16_t ana_slot = ana->joined->you;
        const std::uint16_t bruno_slot = bruno->joined->you;
        EXPECT_EQ(ana->joined->host, host_slot);

        // Chat from the host reaches every guest.
        CO_ASSERT(local->member.channels.commands.try_send(g::Chat{"hola"}));
        for (auto* member : {ana.get(), bruno.get(), carla.get()}) {
            auto chat = co_await next_event<h::Chat>(member->joined->channels.events,
                                                     [&](const h::Chat& c) { return chat_is(c, host_slot, "hola"); });
            EXPECT_TRUE(chat.has_value());
        }

        // Ana's voice reaches the host's member and Bruno with her slot.
        const std::vector<std::uint8_t> payload{1, 2, 3, 4};
        // Ana's slot is not among the arguments, so the number the receivers read must have been
        // filled in on the way to them.
        CO_ASSERT(ana->joined->channels.audio.try_send(wire::build_audio_packet(wire::AUDIO_KIND_VOICE, 1, payload)));
        auto at_host = co_await next_voice(local->member.channels.incoming_audio);
        CO_ASSERT(at_host);
        EXPECT_EQ(at_host->slot, ana_slot);
        auto at_bruno = co_await next_voice(bruno->joined->channels.incoming_audio);
        CO_ASSERT(at_bruno);
        EXPECT_EQ(at_bruno->slot, ana_slot);

        // Carla says goodbye; the room sees her leave.
        const std::uint16_t carla_slot = carla->joined->you;
        // The connection is taken out only to copy its handle, then put back so that leave_room
        // still finds it in the session. The copy lets the test read the close reason once the
        // session has given the connection up.
        auto held = carla->services.session->take_guest_connection();
        CO_ASSERT(held && held->connection);
        net::PeerConnection carla_connection = *held->connection;
        carla->services.session->set_guest_connection(std::move(*held));
        // A guest that hosts no room has no member connections to wait for, hence the null.
        co_await leave_room(carla->services.session, carla->joined->endpoint, nullptr);
        auto left = co_await next_event<h::PeerLeft>(host_events,
                                                     [&](const h::PeerLeft& p) { return p.peer == carla_slot; });
        EXPECT_TRUE(left.has_value());
        auto why = co_await carla_connection.closed();
        EXPECT_EQ(why.reason, "adios");
        EXPECT_FALSE(carla->services.session->has_guest_connection());

        // The host leaves once Ana and Bruno have announced their addresses,
        // so both hold the order that puts Ana first.
        co_await testing::wait_for_addresses(*hosted->room->member_addresses, 2);
        // With close_for_everyone left at false the host sends Leave instead of Close, so the call
        // can go on under a successor.
        co_await leave_room(local->session, hosted->room->endpoint, hosted->connections);

        // Ana is first in line and hosts; Bruno resumes into her room.
        auto ana_hosts = co_await next_event<h::HostChanged>(ana->joined->channels.events, [](auto&) { return true; });
        CO_ASSERT(ana_hosts);
        EXPECT_EQ(ana_hosts->host, ana_slot);
        // Bruno is told the same slot number Ana had in the old room; he needs no new join call
        // and goes on using the channels he already holds.
        auto bruno_follows = co_await next_event<h::HostChanged>(bruno->joined->channels.events, [](auto&) { return true; });
        CO_ASSERT(bruno_follows);
        EXPECT_EQ(bruno_follows->host, ana_slot);
        EXPECT_TRUE(ana->services.session->hosted_room() != nullptr);

        // Sent through the queue Bruno got at his first join, and expected under his old slot:
        // both have to survive the change of host.
        CO_ASSERT(bruno->joined->channels.commands.try_send(g::Chat{"sigo aqui"}));
        auto heard = co_await next_event<h::Chat>(
            ana->joined->channels.events, [&](const h::Chat& c) { return chat_is(c, bruno_slot, "sigo aqui"); });
        EXPECT_TRUE(heard.has_value());

        // Bruno goes before Ana, who hosts now; the other way round he would lose his host and
        // could begin another takeover. Ana passes her connections because she leaves as a host.
        co_await leave_room(bruno->services.session, bruno->joined->endpoint, nullptr);
        co_await leave_room(ana->services.session, ana->joined->endpoint, ana->services.connections);
    }());
}

// Sorted so that a comparison ignores the order in which the room lists its peers: slots 2, 0, 1
// come back as 0, 1, 2. Expected lists must therefore be ascending too.
std::vector<std::uint16_t> slots_of(const std::vector<wire::PeerInfo>& peers) {
    std::vector<std::uint16_t> slots;
    for (const auto& peer : peers) slots.push_back(peer.id);
    std::sort(slots.begin(), slots.end());
    return slots;
}

// Ana, first in line, hosts once the host goes. The places her room holds
// are what every later guest's Welcome lists: none for a host that said
// goodbye; one for a host that vanished, until the resume time ends.
TEST_F(CallTest, ASuccessorHoldsNoPlaceForAHostThatSaidGoodbyeAndAVanishedOnesOnlyForTheResumeTime) {
    for (const bool goodbye : {true, false}) {
        SCOPED_TRACE(goodbye ? "the host said goodbye" : "the host vanished");
        // The flag is a parameter because a coroutine copies its parameters into its own frame,
        // while a capture would stay in the lambda object.
        run([](bool goodbye) -> asio::awaitable<void> {
            auto hosted = co_await host_room(std::nullopt, net::testing::no_relay(), false);
            CO_ASSERT(hosted);
            wire::Profile profile;
            profile.name = "Anfitrion";
            auto local = co_await attach_local_member(hosted->room, std::move(profile), {});
            CO_ASSERT(local);
            const std::uint16_t host_slot = local->member.welcome.you;
            auto ana = co_await join(*hosted->room, "Ana");
            CO_ASSERT(ana);
            const std::uint16_t ana_slot = ana->joined->you;
            // Ana holds the order that names her once a chat line sent
            // after it reaches her: the host's stream keeps its order.
            co_await testing::wait_for_addresses(*hosted->room->member_addresses, 1);
            CO_ASSERT(local->member.channels.commands.try_send(g::Chat{"orden"}));
            auto ordered = co_await next_event<h::Chat>(ana->joined->channels.events,
                                                        [&](const h::Chat& c) { return chat_is(c, host_slot, "orden"); });
            CO_ASSERT(ordered);

            if (goodbye) {
                co_await leave_room(local->session, hosted->room->endpoint, hosted->connections);
            } else {
                // Gone without a word: its room stops and its endpoint closes.
                hosted->room->tasks.cancel_all();
                // leave_room is skipped on purpose: no goodbye reaches Ana, so her room has to
                // keep the old host's place for a possible return.
                hosted->room->endpoint->close();
            }

            // Ana's own member is in the room she now hosts from the start.
            auto& ana_events = ana->joined->channels.events;
            auto changed = co_await next_event<h::HostChanged>(ana_events);
            CO_ASSERT(changed);
            EXPECT_EQ(changed->host, ana_slot);
            // Compared with a sorted list, so the second case relies on the host's slot being
            // lower than Ana's. With host 0 and Ana 1, a goodbye leaves {1} and a vanished host
            // {0, 1}.
            const std::vector<std::uint16_t> held =
                goodbye ? std::vector<std::uint16_t>{ana_slot} : std::vector<std::uint16_t>{host_slot, ana_slot};
            EXPECT_EQ(slots_of(changed->peers), held);
            auto ana_room = ana->services.session->hosted_room();
            CO_ASSERT(ana_room);

            auto dora = co_await join(*ana_room, "Dora");
            CO_ASSERT(dora);
            // A Welcome lists the newcomer as well, so Dora is added to the held places. Sorting
            // again matters if her number is the lower one: held {1} and Dora 0 would otherwise be
            // compared as {1, 0}.
            std::vector<std::uint16_t> listed = held;
            listed.push_back(dora->joined->you);
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(slots_of(dora->joined->peers), listed);

            if (!goodbye) {
                // The held place goes when the resume time is over, and the
                // next guest is told of it no more.
                auto gone = co_await next_event<h::PeerLeft>(
                    dora->joined->channels.events, [&](const h::PeerLeft& left) { return left.peer == host_slot; });
                EXPECT_TRUE(gone.has_value());
                auto eva = co_await join(*ana_room, "Eva");
                CO_ASSERT(eva);
                // Not sorted here, so the check also requires ascending slots in order of joining:
                // 1, 2, 3 passes, while Eva receiving a freed 0 would give {0, 1, 2} against {1,
                // 2, 0}.
                const std::vector<std::uint16_t> now{ana_slot, dora->joined->you, eva->joined->you};
                EXPECT_EQ(slots_of(eva->joined->peers), now);
                co_await leave_room(eva->services.session, eva->joined->endpoint, nullptr);
            }
            co_await leave_room(dora->services.session, dora->joined->endpoint, nullptr);
            co_await leave_room(ana->services.session, ana->joined->endpoint, ana->services.connections);
        }(goodbye));
    }
}

TEST_F(CallTest, TheHostsOwnMemberIsInFirstWithItsVoiceState) {
    run([]() -> asio::awaitable<void> {
        auto hosted = co_await host_room(std::nullopt, net::testing::no_relay(), false);
        CO_ASSERT(hosted);

        // Ana dials before the host's own member is in.
        auto [ana_tx, ana_rx] = task::make_oneshot<std::unique_ptr<testing::Member>>();
        // The join runs as a task of its own, since it cannot finish until the host's member is
        // attached further down; awaiting it here would block the test.
        task::TaskSet dialling(co_await asio::this_coro::executor);
        // Room and sender are passed by value: the lambda object is gone after this statement,
        // while the coroutine runs on. The one-shot brings the joined member back.
        dialling.spawn([](std::shared_ptr<room::HostedRoom> room,
                          task::OneShotSender<std::unique_ptr<testing::Member>> out) -> asio::awaitable<void> {
            auto member = co_await join(*room, "Ana");
            out.send(std::move(member));
        }(hosted->room, std::move(ana_tx)));
        // Makes sure Ana's connection has arrived before the host attaches; without this wait the
        // host might get in first simply because she dialled late.
        co_await testing::wait_for_connections(*hosted->connections, 1);

        wire::Profile profile;
        profile.name = "Anfitrion";
        const wire::VoiceState muted{true, false};
        auto local = co_await attach_local_member(hosted->room, std::move(profile), muted);
        CO_ASSERT(local);
        const std::uint16_t host_slot = local->member.welcome.you;
        EXPECT_EQ(local->member.welcome.host, host_slot);

        auto ana = co_await ana_rx.recv();
        CO_ASSERT(ana && *ana);
        // Refers into the member that `ana` owns, so `ana` must stay alive until the last use
        // below.
        const guest::JoinedRoom& joined = *(*ana)->joined;
        EXPECT_EQ(joined.host, host_slot);
        EXPECT_NE(joined.you, host_slot);
        // Looks the host up in the list Ana received, which shows that its voice state was in
        // place by the time she was admitted.
        const auto host_info = std::find_if(joined.peers.begin(), joined.peers.end(),
                                            [&](const wire::PeerInfo& peer) { return peer.id == host_slot; });
        CO_ASSERT(host_info != joined.peers.end());
        EXPECT_EQ(host_info->voice, muted);

        co_await leave_room((*ana)->services.session, joined.endpoint, nullptr);
        co_await leave_room(local->session, hosted->room->endpoint, hosted->connections);
    }());
}

}  // namespace
}  // namespace tolvenar::call

namespace tolvenar::call {
namespace {

// Time moves only when the test advances the clock, so the drain limit can be checked to the
// millisecond. This body is no coroutine, so it uses block_on and the ordinary ASSERT macros.
TEST_F(CallOnManualClock, ADepartingHostWaitsForItsMembersConnectionsAtMostTheDrainTime) {
    for (const bool member_closes : {true, false}) {
        SCOPED_TRACE(member_closes ? "the member's connection closes" : "the member's connection stays");
        auto hosted = runtime.block_on(host_room(std::nullopt, net::testing::no_relay(), false));
        ASSERT_TRUE(hosted);
        auto pair = runtime.block_on(net::testing::room_pair());
        ASSERT_TRUE(pair);
        // A separate connection pair stands for a member, leaving the test to decide whether and
        // when it closes.
        hosted->connections->add(*pair->host);

        auto left = std::make_shared<Flag>();
        task::TaskSet leaving(runtime.executor());
        // leave_room gets no endpoint here, yet the loop ends by waiting for the room's own
        // endpoint to close, so that has to be reached through the session.
        leaving.spawn([](std::shared_ptr<session::Session> session, std::shared_ptr<MemberConnections> connections,
                         std::shared_ptr<Flag> done) -> asio::awaitable<void> {
            co_await leave_room(std::move(session), nullptr, std::move(connections));
            done->set();
        }(session::Session::for_host(hosted->room), hosted->connections, left));

        // The leaving task must have set its timer before the clock moves; a timer set after the
        // advance would count from the later time and not fire.
        clock->wait_for_timers(1);
        clock->advance(HOST_LEAVE_PAUSE);
        clock->wait_for_timers(1);  // the drain's limit
        EXPECT_FALSE(left->is_set());
        if (member_closes) {
            // The clock stands still in this branch, so the departure can finish only because the
            // connection closed.
            pair->guest->close(0, "adios");
        } else {
            // The limit counts from the start of the departure, pause included. If it were 3000
            // ms, 300 + 2699 reaches 2999 and the host still waits; the last millisecond completes
            // 3000 and lets it go.
            clock->advance(WRITER_DRAIN_LIMIT - HOST_LEAVE_PAUSE - std::chrono::milliseconds(1));
            EXPECT_FALSE(left->is_set());
            clock->advance(std::chrono::milliseconds(1));
        }
        left->wait();
        runtime.block_on(hosted->room->endpoint->wait_closed());
    }
}

}  // namespace
}  // namespace tolvenar::call
