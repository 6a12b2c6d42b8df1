// Separate processes on loopback that reach each other by id alone: a
// listener ("serve") with a scripted state, and senders of raw requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "codec/compact.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "identity/user_id.h"
#include "netlab/child.h"
#include "pairing/link_requests.h"
#include "pairing/test_support.h"
#include "wire/link_message.h"

namespace tolvenar::pairing {
namespace {

using netlab::Child;
namespace lk = wire::link;
namespace fr = wire::friend_room;

// A guard against a hung child, not a timing to assert on.
constexpr std::chrono::seconds GUARD{60};

// The seed is the byte `n` repeated 32 times, so seed_hex(1) is "01" written 32 times. id_text
// builds its key from the same bytes, which is how a test knows a child's id without asking it.
std::string seed_hex(std::uint8_t n) { return encoding::hex_encode(std::vector<std::uint8_t>(32, n)); }

// The id follows from the seed alone, so the same `n` names the same peer in listener commands,
// sender arguments and expected events.
std::string id_text(std::uint8_t n) {
    const std::vector<std::uint8_t> seed(32, n);
    const auto key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    return encoding::zbase32_encode(key.user_id().bytes());
}

// Encodes a request into the hex a sender takes on its command line. It goes through the real
// encoder, so a malformed body cannot come from here; the rows that need one write their hex by
// hand.
std::string body_hex(const wire::LinkMessage& message) {
    codec::CompactWriter writer;
    EXPECT_TRUE(wire::encode_link_message(writer, message).has_value());
    return encoding::hex_encode(writer.take());
}

// The full line a sender prints for this reply. Comparing encoded bytes checks the kind and the
// fields of a reply in one step.
std::string reply_line(const wire::LinkReply& reply) {
    codec::CompactWriter writer;
    EXPECT_TRUE(wire::encode_link_reply(writer, reply).has_value());
    return "reply " + encoding::hex_encode(writer.take());
}

// Runs the listener and the senders as child processes against one relay and one directory. A test
// starts the listener with serve, sends requests with send or start_send, then asks for "events"
// to see what the listener noted. GoogleTest builds a new fixture for each test, so these servers
// are not shared between tests. The leading :: is needed because plain `testing` in this namespace
// finds tolvenar::pairing::testing.
class LinkProbes : public ::testing::Test {
protected:
    // Both ends must get the same pair: a sender is told just the listener's id, so the address
    // has to come through these servers.
    std::vector<std::string> server_options() const {
        return {"--relay", servers.relay.url(), "--directory", servers.directory.base()};
    }

    // The listener under seed `n`, its state set by `commands`.
    Child serve(std::uint8_t n, const std::vector<std::string>& commands) {
        // "Ana" is the name the expected replies below carry, so changing it here breaks them.
        std::vector<std::string> argv{LINK_PROBE_PATH, "serve", "--seed", seed_hex(n), "--name", "Ana"};
        for (const auto& option : server_options()) argv.push_back(option);
        auto child = Child::spawn(argv);
        EXPECT_TRUE(child.has_value());
        Child process = child.release_value();
        // Commands wait for "ready", and reading that line here also keeps it out of the output of
        // the first command.
        EXPECT_TRUE(process.read_until("ready", GUARD));
        // A state command is expected to print nothing before its "ok", so an unexpected line
        // fails during setup rather than in a later comparison.
        for (const auto& line : commands) EXPECT_EQ(command(process, line), std::vector<std::string>{});
        return process;
    }

    // Sends one command; the lines printed before its "ok".
    std::vector<std::string> command(Child& process, const std::string& line) {
        // The output is read up to the "ok", so lines the child printed earlier and nobody read
        // come back with this command's own.
        return testing::probe_command(process, line, GUARD);
    }

    // A sender under seed `n` of the bodies, one connection each.
    Child start_send(std::uint8_t n, std::uint8_t to, const std::vector<std::string>& bodies,
                     std::vector<std::string> extra = {}) {
        // The bodies follow the id as positional arguments and `extra` goes last. The name Probe
        // is absent from the expected events, which show the name inside the request body, such as
        // Bo.
        std::vector<std::string> argv{LINK_PROBE_PATH, "send", id_text(to)};
        argv.insert(argv.end(), bodies.begin(), bodies.end());
        for (const auto& option : std::vector<std::string>{"--seed", seed_hex(n), "--name", "Probe"}) argv.push_back(option);
        for (const auto& option : server_options()) argv.push_back(option);
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The child is returned while still running, so that several senders can be started before
        // the first reply is read.
        auto child = Child::spawn(argv);
        EXPECT_TRUE(child.has_value());
        return child.release_value();
    }

    // What the sender printed for each of its `count` bodies.
    static std::vector<std::string> replies_of(Child& child, std::size_t count) {
        // Reads one line per body, in the order the bodies were given. If the output ends early
        // the list comes back shorter than `count`, and the caller's comparison of sizes or
        // contents fails.
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < count; ++i) {
            // GUARD applies to each line separately, not to the whole run.
            auto line = child.read_line(GUARD);
            if (!line) break;
            lines.push_back(*line);
        }
        // Exit code 0 is expected even when the replies were refusals or "no reply"; those are
        // results of the probe, not failures of it.
        EXPECT_EQ(child.wait(GUARD), 0);
        return lines;
    }

    // Runs a sender to its end, so by the time this returns the listener has dealt with the
    // requests and its events can be asked for.
    std::vector<std::string> send(std::uint8_t n, std::uint8_t to, const std::vector<std::string>& bodies,
                                  std::vector<std::string> extra = {}) {
        Child child = start_send(n, to, bodies, std::move(extra));
        return replies_of(child, bodies.size());
    }

    // A member outlives the children, which are locals of the test body, so the relay and
    // directory stay up until those are gone.
    testing::LinkServers servers;
};

// Seed bytes, one per role; the state belonging to a role is set by each test's own commands.
// Other tests also use 20 to 25 and 100 to 149, so a new role has to stay clear of those ranges.
constexpr std::uint8_t SERVER = 1, MUTUAL = 2, SENT = 3, RECEIVED = 4, IGNORED = 5, PHONE = 6, STRANGER = 7;

// A gift whose key material has a chosen length. The untidy room name is deliberate input: the
// expected event shows it as "Sala de juegos", with the outer spaces gone and the inner run
// reduced to one.
std::string gift(std::size_t keys) {
    return body_hex(lk::GiftRoom{"M", "  Sala   de juegos  ", SecureBytes(keys), true});
}

// Puts one peer in each relation to the listener, then checks both sides of each request: the
// reply the sender sees and the event the listener reports. STRANGER is the one id the listener is
// told nothing about.
TEST_F(LinkProbes, EveryKindIsAnsweredByTheSendersState) {
    Child server = serve(SERVER, {"friend " + id_text(MUTUAL) + " mutual", "friend " + id_text(SENT) + " sent",
                                  "friend " + id_text(RECEIVED) + " received", "friend " + id_text(IGNORED) + " ignored",
                                  "linked " + id_text(PHONE) + " Pixel", "room private", "phone-link tolvenar2:enlace"});
    const std::string denied = reply_line(lk::Denied{});
    const std::string delivered = reply_line(lk::Delivered{});
    // From the second form on, the profile replies carry the listener's private room, while the
    // reply to the first form expects no room. In the other direction, an open room whose invite
    // is 3000 bytes is reported as room=closed.
    const std::optional<wire::FriendRoom> private_room = wire::FriendRoom(fr::Private{});
    const wire::Presence presence{};
    const wire::FriendCard card{};
    const wire::FriendLook look{};

    // One request: its sender, its encoded body, the exact line expected back and the events it
    // must cause. An empty event list is a check too, since a sender's events are compared as one
    // complete list.
    struct Row {
        const char* name;
        std::uint8_t from;
        std::string body;
        std::string reply;
        std::vector<std::string> events;
    };
    const std::string m = id_text(MUTUAL);
    // Several rows check how input is tidied before it is reported. The activity "  juego  " is
    // reported as 5, its length once trimmed; a knock name of 40 characters is cut to 32; a name
    // of one control character becomes Anónimo. A direct call reports the length of its invite, 17
    // for "tolvenar2:llamada". The last three bodies are written by hand: 10 is kind 16, 0201ff
    // holds a one-byte name ff, and 0405426f announces five bytes but brings two.
    const Row rows[] = {
        {"status from the linked phone", PHONE, body_hex(lk::AskPcState{}),
         reply_line(lk::PcState{"Ana", "tolvenar2:enlace"}), {}},
        {"status from a friend", MUTUAL, body_hex(lk::AskPcState{}), denied, {}},
        {"first form: a private room is no invite", MUTUAL, body_hex(wire::Profile1{"Bo", std::nullopt}),
         reply_line(wire::Profile1{"Ana", std::nullopt}),
         {"event profile " + m + " room=none availability=0 activity=none handle=none pictures=none name=Bo"}},
        {"second form", MUTUAL, body_hex(wire::Profile2{"Bo", wire::FriendRoom(fr::Open{std::string(3000, 'i')})}),
         reply_line(wire::Profile2{"Ana", private_room}),
         {"event profile " + m + " room=closed availability=0 activity=none handle=none pictures=none name=Bo"}},
        {"third form", MUTUAL, body_hex(wire::Profile3{"Bo", std::nullopt, {wire::Availability::Away, "  juego  "}}),
         reply_line(wire::Profile3{"Ana", private_room, presence}),
         {"event profile " + m + " room=none availability=1 activity=5 handle=none pictures=none name=Bo"}},
        {"fourth form", MUTUAL, body_hex(wire::Profile4{"Bo", std::nullopt, {}, {{"", 0, {}}, "bo_b", wire::Array<8>{}}}),
         reply_line(wire::Profile4{"Ana", private_room, presence, card}),
         {"event profile " + m + " room=none availability=0 activity=none handle=bo_b pictures=0000000000000000 name=Bo"}},
        {"fifth form", MUTUAL, body_hex(wire::Profile5{"Bo", std::nullopt, {}, {}, {}}),
         reply_line(wire::Profile5{"Ana", private_room, presence, card, look}),
         {"event profile " + m + " room=none availability=0 activity=none handle=none pictures=none name=Bo"}},
        {"profile from a sent request", SENT, body_hex(wire::Profile5{"Bo", std::nullopt, {}, {}, {}}), denied, {}},
        {"invite of 2048 bytes", MUTUAL, body_hex(lk::InviteToRoom{"Bo", std::string(2048, 'i')}), delivered,
         {"event invited " + m + " 2048 " + std::string(2048, 'i') + " Bo"}},
        {"invite of 2049 bytes", MUTUAL, body_hex(lk::InviteToRoom{"Bo", std::string(2049, 'i')}), denied, {}},
        {"knock on a private room", MUTUAL, body_hex(lk::Knock{std::string(40, 'k')}), delivered,
         {"event knocked " + m + " " + std::string(32, 'k')}},
        {"knock from a received request", RECEIVED, body_hex(lk::Knock{"Bo"}), denied, {}},
        {"knock declined", MUTUAL, body_hex(lk::KnockDeclined{"\x01"}), delivered,
         {"event knock-refused " + m + " Anónimo"}},
        {"gift of 64 key bytes", MUTUAL, gift(64), delivered,
         {"event gift " + m + " private room=Sala de juegos name=M"}},
        {"gift of 63 key bytes", MUTUAL, gift(63), denied, {}},
        {"gift of 65 key bytes", MUTUAL, gift(65), denied, {}},
        {"gift from an ignored id", IGNORED, gift(64), denied, {}},
        {"pictures", MUTUAL, body_hex(lk::AskPictures{}), reply_line(lk::Pictures{}), {}},
        {"pictures from a stranger", STRANGER, body_hex(lk::AskPictures{}), denied, {}},
        {"direct call", MUTUAL, body_hex(lk::DirectCall{"Bo", 9, "tolvenar2:llamada"}), delivered,
         {"event call " + m + " 9 17 Bo"}},
        {"direct call with an over-long invite", MUTUAL, body_hex(lk::DirectCall{"Bo", 9, std::string(2049, 'i')}),
         denied, {}},
        {"call answer", MUTUAL, body_hex(lk::CallAnswer{9, wire::CallReply::GaveUp}), delivered,
         {"event answer " + m + " 9 2"}},
        {"call answer from a stranger", STRANGER, body_hex(lk::CallAnswer{9, wire::CallReply::GaveUp}), denied, {}},
        {"animated picture", MUTUAL, body_hex(lk::AskAnimatedPicture{}), reply_line(lk::AnimatedPicture{}), {}},
        {"a kind above 15", MUTUAL, "10", "no reply", {}},
        {"a name that is not UTF-8", MUTUAL, "0201ff", "no reply", {}},
        {"a body cut inside a field", MUTUAL, "0405426f", "no reply", {}},
    };
    // One sender process per id, its requests in table order.
    for (std::uint8_t from : {PHONE, MUTUAL, SENT, RECEIVED, IGNORED, STRANGER}) {
        // Pointers into `rows` keep the picked rows in step with `bodies`: index i means the same
        // request in both, and later in `replies`.
        std::vector<const Row*> mine;
        std::vector<std::string> bodies;
        for (const Row& row : rows)
            if (row.from == from) {
                mine.push_back(&row);
                bodies.push_back(row.body);
            }
        const std::vector<std::string> replies = send(from, SERVER, bodies);
        // Must stop the test on a mismatch, because the loop below indexes `replies` by the size
        // of `mine`.
        ASSERT_EQ(replies.size(), mine.size());
        // Asked once per sender. The comparison relies on "events" giving just what happened since
        // it was last asked, otherwise the second sender would see the first one's events again.
        const std::vector<std::string> events = command(server, "events");
        std::vector<std::string> expected_events;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            SCOPED_TRACE(mine[i]->name);
            EXPECT_EQ(replies[i], mine[i]->reply);
            // Rows are appended in sending order, so the check below covers the order of events as
            // well as their content.
            expected_events.insert(expected_events.end(), mine[i]->events.begin(), mine[i]->events.end());
        }
        EXPECT_EQ(events, expected_events);
    }
}

// Walks the friend request through the states a sender can be in, then through the limit on
// strangers, then with requests switched off. The order matters: later steps use states that
// earlier steps left alone.
TEST_F(LinkProbes, FriendRequestsFollowTheTableAndBothLimits) {
    // MUTUAL is set to "sent" here, in spite of its name. It stays unused until requests are
    // switched off, where a sent request that is still open is needed.
    Child server = serve(SERVER, {"friend " + id_text(SENT) + " sent", "friend " + id_text(RECEIVED) + " received",
                                  "friend " + id_text(IGNORED) + " ignored", "friend " + id_text(MUTUAL) + " sent"});
    // The spaces around the name are there to be trimmed: the events below show plain "Bo".
    const std::string befriend = body_hex(lk::AskFriend{"  Bo  "});
    const std::string denied = reply_line(lk::Denied{});
    const std::string not_yet = reply_line(lk::FriendAnswer{"Ana", false});
    const std::string friends = reply_line(lk::FriendAnswer{"Ana", true});

    // The number of replies also sets how many times the request is sent, so two replies mean the
    // same body twice from one process.
    struct Row {
        const char* name;
        std::uint8_t from;
        std::vector<std::string> replies;  // to one request each, in order
        std::vector<std::string> events;
    };
    const Row rows[] = {
        // Neither of these spends a stranger token, as the five strangers below show.
        {"ignored", IGNORED, {denied}, {}},
        {"received again", RECEIVED, {not_yet, not_yet}, {}},
        {"sent, then mutual", SENT, {friends, friends}, {"event friend " + id_text(SENT) + " mutual Bo"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For SENT the first request makes the friendship mutual and causes the one event; the
        // second finds it mutual, gets the same answer and adds no event.
        EXPECT_EQ(send(row.from, SERVER, std::vector<std::string>(row.replies.size(), befriend)), row.replies);
        EXPECT_EQ(command(server, "events"), row.events);
    }
    // Six strangers at once: five tokens, so one of them is turned down.
    std::vector<Child> strangers;
    // All six are started before a reply is read, so they compete for the tokens instead of coming
    // one after another.
    for (std::uint8_t n = 20; n < 26; ++n) strangers.push_back(start_send(n, SERVER, {befriend}));
    std::vector<std::string> expected_events;
    std::size_t accepted = 0, refused = 0;
    for (std::uint8_t n = 20; n < 26; ++n) {
        // Seeds 20 to 25 map to indexes 0 to 5.
        const std::vector<std::string> reply = replies_of(strangers[n - 20], 1);
        ASSERT_EQ(reply.size(), 1u);
        // Which stranger loses depends on who arrives last, so the expected events are built from
        // the replies actually seen.
        if (reply[0] == not_yet) {
            ++accepted;
            expected_events.push_back("event friend " + id_text(n) + " received Bo");
        } else {
            EXPECT_EQ(reply[0], denied);
            ++refused;
        }
    }
    EXPECT_EQ(accepted, 5u);
    EXPECT_EQ(refused, 1u);
    std::vector<std::string> events = command(server, "events");
    // Arrival order is not the order of the seeds, so both lists are sorted before they are
    // compared.
    std::sort(events.begin(), events.end());
    std::sort(expected_events.begin(), expected_events.end());
    EXPECT_EQ(events, expected_events);

    // With requests closed, a sent request still completes; a received one does not.
    command(server, "requests off");
    // The listener still holds MUTUAL as "sent", so this request answers its own and completes the
    // friendship.
    EXPECT_EQ(send(MUTUAL, SERVER, {befriend}), std::vector<std::string>{friends});
    // The same peer got a "not yet" answer earlier in this test; with requests off it is denied,
    // and the event check below shows no event for it.
    EXPECT_EQ(send(RECEIVED, SERVER, {befriend}), std::vector<std::string>{denied});
    EXPECT_EQ(command(server, "events"), std::vector<std::string>{"event friend " + id_text(MUTUAL) + " mutual Bo"});
}

// Checks the limit from both sides: a stranger is denied at 50 pending requests and accepted once
// there are 49.
TEST_F(LinkProbes, FiftyPendingRequestsStopStrangers) {
    std::vector<std::string> commands;
    // Seeds 100 to 149 make exactly 50 received requests.
    for (std::uint8_t n = 100; n < 150; ++n) commands.push_back("friend " + id_text(n) + " received");
    Child server = serve(SERVER, commands);
    const std::string befriend = body_hex(lk::AskFriend{"Bo"});
    EXPECT_EQ(send(STRANGER, SERVER, {befriend}), std::vector<std::string>{reply_line(lk::Denied{})});
    // Turning one received request into a friendship leaves 49 pending. The stranger denied above
    // was not recorded as pending, or there would still be 50.
    command(server, "friend " + id_text(100) + " mutual");
    EXPECT_EQ(send(STRANGER, SERVER, {befriend}), std::vector<std::string>{reply_line(lk::FriendAnswer{"Ana", false})});
}

// Sends the same request at two lengths one byte apart, so the length alone explains why one is
// answered and the other is not.
TEST_F(LinkProbes, FramesUpToTheLimitAreRead) {
    Child server = serve(SERVER, {"friend " + id_text(MUTUAL) + " mutual"});
    // A friend request with its empty name; the zero bytes after it are ignored.
    const std::string befriend = body_hex(lk::AskFriend{""});
    const auto at_limit = send(MUTUAL, SERVER, {befriend}, {"--length", "602112"});
    EXPECT_EQ(at_limit, std::vector<std::string>{reply_line(lk::FriendAnswer{"Ana", true})});
    const auto over_limit = send(MUTUAL, SERVER, {befriend}, {"--length", "602113"});
    EXPECT_EQ(over_limit, std::vector<std::string>{"no reply"});
}

// Pairs one phone with the printed code, then shows that a second phone using the same code is
// refused and causes no event.
TEST_F(LinkProbes, APhonePairsByCodeOnce) {
    Child server = serve(SERVER, {});
    // The code is printed once published, before or after the "ok".
    const std::vector<std::string> early = command(server, "code");
    // If the code came before the "ok" it is already in `early` and will not be printed again for
    // read_until; otherwise it is still to come.
    std::optional<std::string> code_line = early.empty() ? server.read_until("code ", GUARD) : early.front();
    ASSERT_TRUE(code_line);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test. The
    // prefix has five characters, which is the 5 in the substr below.
    ASSERT_EQ(code_line->rfind("code ", 0), 0u);
    const std::string code = code_line->substr(5);
    ASSERT_EQ(code.size(), 8u);

    // Runs a phone process to its end and gives back the single line it prints. A refused phone is
    // also expected to exit with 0, so the line is what tells the outcomes apart; "nothing" stands
    // for no line at all.
    auto phone = [&](std::uint8_t n, const std::string& name) {
        std::vector<std::string> argv{LINK_PROBE_PATH, "phone", code, "--seed", seed_hex(n), "--name", name};
        for (const auto& option : server_options()) argv.push_back(option);
        auto child = Child::spawn(argv);
        EXPECT_TRUE(child.has_value());
        auto line = child->read_line(GUARD);
        EXPECT_EQ(child->wait(GUARD), 0);
        return line.value_or("nothing");
    };
    EXPECT_EQ(phone(PHONE, "Pixel"), "paired Ana");
    EXPECT_EQ(command(server, "events"), std::vector<std::string>{"event linked " + id_text(PHONE) + " Pixel"});
    EXPECT_EQ(phone(STRANGER, "Otro"), "refused");
    EXPECT_TRUE(command(server, "events").empty());
}

// A direct call to a friend whose answers are scripted by request kind: a
// reply of Delivered rings, another reply is Unlinked, and a program that
// gives the call no reply at all gets the same invite as a room invitation.
TEST_F(LinkProbes, ADirectCallRingsOrFallsBackToARoomInvitation) {
    // This child plays the callee under the SERVER seed. The caller runs inside the test process,
    // so place_direct_call can be called directly and its typed result inspected.
    std::vector<std::string> argv{LINK_PROBE_PATH, "script", "--seed", seed_hex(SERVER), "--name", "Bo"};
    for (const auto& option : server_options()) argv.push_back(option);
    auto spawned = Child::spawn(argv);
    ASSERT_TRUE(spawned.has_value());
    Child friend_probe = spawned.release_value();
    ASSERT_TRUE(friend_probe.read_until("ready", GUARD));
    task::Runtime runtime(task::testing::options(2));
    const std::vector<std::uint8_t> seed(32, MUTUAL);
    auto caller = pairing::testing::listen(runtime, pairing::testing::inputs_for(identity::IdentityKey::from_seed(
                                                          std::span<const std::uint8_t, 32>(seed.data(), 32)),
                                                      "Ana"));
    ASSERT_TRUE(caller);
    std::vector<std::uint8_t> server_seed(32, SERVER);
    // place_direct_call takes the raw id bytes, not the text form given to the probes.
    const PeerId callee =
        identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(server_seed.data(), 32)).user_id().bytes();
    const std::string invite = "http://127.0.0.1:1/#sala/abc";
    // The expected bodies use the caller's name "Ana", call id 77 and the same invite, so a
    // matching line proves the fallback passed the invite on unchanged.
    const std::string call_body = body_hex(lk::DirectCall{"Ana", 77, invite});
    const std::string invitation_body = body_hex(lk::InviteToRoom{"Ana", invite});
    // Scripted replies are raw encoded bytes. The rows below need 05 to decode as Delivered and 02
    // as a reply of another kind.
    const std::string delivered = encoding::hex_encode(std::vector<std::uint8_t>{5});
    const std::string denied = encoding::hex_encode(std::vector<std::uint8_t>{2});
    // Exactly one of `delivery` and `error` is set, which selects the branch after the call.
    // `requests` lists what the callee must receive, in order.
    struct Row {
        const char* name;
        std::string call_reply, invitation_reply;
        std::optional<CallDelivery> delivery;
        std::optional<CoreError::Kind> error;
        std::vector<std::string> requests;
    };
    const Row rows[] = {
        {"the call rings", delivered, "none", CallDelivery::Call, std::nullopt, {call_body}},
        {"a refused call", denied, "none", std::nullopt, CoreError::Kind::Unlinked, {call_body}},
        {"an older program", "none", delivered, CallDelivery::RoomInvite, std::nullopt, {call_body, invitation_body}},
        {"an older program that refuses the invitation", "none", denied, std::nullopt, CoreError::Kind::Unlinked,
         {call_body, invitation_body}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both kinds are scripted anew for each row, so no answer is left over from the row
        // before. A request line nobody read would appear here ahead of the "ok" and fail the
        // check.
        EXPECT_EQ(command(friend_probe, "reply 12 " + row.call_reply), std::vector<std::string>{});
        EXPECT_EQ(command(friend_probe, "reply 4 " + row.invitation_reply), std::vector<std::string>{});
        auto placed = runtime.block_on(place_direct_call(callee, 77, invite, caller));
        if (row.delivery) {
            ASSERT_TRUE(placed.has_value()) << to_text(placed.error());
            EXPECT_EQ(*placed, *row.delivery);
        } else {
            ASSERT_FALSE(placed.has_value());
            EXPECT_EQ(placed.error().kind(), *row.error);
        }
        // In the fallback rows the call has to be printed before the invitation.
        for (const std::string& request : row.requests)
            EXPECT_EQ(friend_probe.read_line(GUARD), "request " + request);
    }
    // The caller goes first, while the runtime and the callee are still there. Closing stdin then
    // tells the callee to finish, so the wait can see its exit code.
    caller.reset();
    friend_probe.close_stdin();
    EXPECT_EQ(friend_probe.wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::pairing
