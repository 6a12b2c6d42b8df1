// The friend link tasks against a scripted friend: the link probe in a
// process of its own, found by its id through the loopback relay and
// directory, answers each request as the row says and tells what it got.
#include "social/friend_tasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/compact.h"
#include "encoding/hex.h"
#include "netlab/child.h"
#include "pairing/test_support.h"
#include "wire/link_message.h"

namespace tolvenar::social {
namespace {

namespace lk = wire::link;
namespace ev = social_event;

// Limits each single wait on the probe, not the whole test.
constexpr std::chrono::seconds PROBE_GUARD{60};
// Fixed, so that the test and the probe process derive the same identity from it and the id need
// not be passed back.
constexpr std::uint8_t PROBE_SEED = 0x42;

// Writes the head first and fills up with the rest byte: filled(5, {0xFF, 0xD8, 0xFF}) gives FF D8
// FF 11 11. A head longer than the size is cut, so the result has exactly the size asked for.
wire::Bytes filled(std::size_t size, std::initializer_list<std::uint8_t> head, std::uint8_t rest = 0x11) {
    wire::Bytes bytes(size, rest);
    std::size_t i = 0;
    for (const std::uint8_t b : head)
        if (i < size) bytes[i++] = b;
    return bytes;
}
// Just the three leading bytes make it a JPEG here; the sanitizer accepts it without a decodable
// image behind them.
wire::Bytes jpeg(std::size_t size) { return filled(size, {0xFF, 0xD8, 0xFF}); }
wire::Bytes gif(std::size_t size) { return filled(size, {'G', 'I', 'F', '8'}); }

// A test row goes through three steps in order: answer() sets the probe's reply, run() drives one
// task to its end, and request() reads what the probe received. The probe's output is one stream
// of lines, so a step left out or swapped makes the next read meet the wrong line.
class FriendTasks : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::uint8_t> seed(32, PROBE_SEED);
        // The fixed-size span needs exactly 32 bytes behind the pointer, which the vector above
        // provides.
        const auto key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
        probe_id = key.user_id().bytes();
        auto child = netlab::Child::spawn({LINK_PROBE_PATH, "script", "--seed", encoding::hex_encode(seed), "--relay",
                                           servers.relay.url(), "--directory", servers.directory.base()});
        ASSERT_TRUE(child);
        probe.emplace(child.release_value());
        // Has to be seen before the first command: answer() expects the very next line to be the
        // probe's "ok".
        ASSERT_TRUE(probe->read_until("ready", PROBE_GUARD));
        // "Ana" is the own name that the tests expect to find in the requests.
        link = pairing::testing::listen(runtime, pairing::testing::inputs_for(own, "Ana"));
        ASSERT_TRUE(link);
    }
    // GoogleTest calls this even when SetUp stopped early, hence the check for a probe. Closing
    // its input is the signal to end, and it must then exit with code 0 within the guard time.
    void TearDown() override {
        if (probe) {
            probe->close_stdin();
            EXPECT_EQ(probe->wait(PROBE_GUARD), 0);
        }
        // Gives up the fixture's handle while the runtime and the servers still exist.
        link.reset();
    }

    // What the probe answers from now on; none: it reads and says nothing.
    void answer(const std::optional<wire::LinkReply>& reply) {
        // The command is "reply none" or "reply " with the encoded reply in hex, on one line.
        std::string body = "none";
        if (reply) {
            codec::CompactWriter writer;
            ASSERT_TRUE(wire::encode_link_reply(writer, *reply));
            body = encoding::hex_encode(writer.take());
        }
        ASSERT_TRUE(probe->write("reply " + body + "\n"));
        // Waiting for "ok" makes sure that the new reply is in place before a task sends its
        // request; otherwise a row could be answered with the reply of the row before.
        ASSERT_EQ(probe->read_line(PROBE_GUARD), std::optional<std::string>("ok"));
    }
    // The request the probe got last; printed before it answered.
    std::optional<wire::LinkMessage> request() {
        // Takes one line from the stream, so it is called once for each request that reached the
        // probe. Silence, a line of another kind, bad hex and an undecodable message all give
        // nothing.
        auto line = probe->read_line(PROBE_GUARD);
        if (!line || !line->starts_with("request ")) return std::nullopt;
        // Skips the eight characters of "request ", the trailing space included.
        auto body = encoding::hex_decode(line->substr(8));
        if (!body) return std::nullopt;
        auto message = wire::decode_link_message(*body);
        if (!message) return std::nullopt;
        return message.release_value();
    }
    using Task = std::function<asio::awaitable<void>(task::Sender<SocialEvent>, std::shared_ptr<gui::GuiContext>)>;
    // Runs the task to its end: its one event, and that it asked for a frame.
    std::optional<SocialEvent> run(const Task& start) {
        // A new channel for each run, so an event left over from one row cannot be taken for the
        // next row's.
        auto [sender, receiver] = task::make_unbounded_channel<SocialEvent>();
        auto context = std::make_shared<gui::GuiContext>([] {});
        // Returns when the coroutine has ended. Its event is then already queued, which is why
        // try_recv without waiting is enough below.
        runtime.block_on(start(std::move(sender), context));
        // The context is new and nothing else uses it, so a deadline can only come from the task's
        // own request for a frame.
        EXPECT_TRUE(context->next_deadline().has_value()) << "no frame asked for";
        auto event = receiver.try_recv();
        if (!event) return std::nullopt;
        EXPECT_FALSE(receiver.try_recv()) << "more than one event";
        return event.release_value();
    }

    // Members are destroyed in reverse order: declared first, the servers outlive the runtime, the
    // link and the probe.
    pairing::testing::LinkServers servers;
    task::Runtime runtime{task::testing::options(2)};
    identity::IdentityKey own = identity::IdentityKey::generate();
    std::shared_ptr<pairing::LinkHandle> link;
    std::optional<netlab::Child> probe;
    UserId probe_id{};
};

TEST_F(FriendTasks, AFriendRequestReportsTheCleanedNameOrFailed) {
    struct Row {
        const char* name;
        std::optional<wire::LinkReply> reply;
        std::optional<ev::Answered> answered;  // none: Failed
    };
    // The expected names follow the cleaning rules: a line break is dropped and not replaced, so
    // "Bea\nLínea" becomes "BeaLínea"; 100 letters are cut to 32; an empty name becomes "Anónimo".
    // A refusal, a wrong kind of reply and silence must all end as Failed.
    const std::vector<Row> rows{
        {"now friends", lk::FriendAnswer{"Bea", true}, ev::Answered{"Bea", true}},
        {"asked back later", lk::FriendAnswer{"Bea\nLínea", false}, ev::Answered{"BeaLínea", false}},
        {"a long name", lk::FriendAnswer{std::string(100, 'b'), true}, ev::Answered{std::string(32, 'b'), true}},
        {"an empty name", lk::FriendAnswer{"", false}, ev::Answered{"Anónimo", false}},
        {"refused", lk::Denied{}, std::nullopt},
        {"another kind", lk::Delivered{}, std::nullopt},
        {"no answer", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer(row.reply);
        auto event = run([&](auto events, auto context) {
            return friend_request_task(std::move(events), std::move(context), link, probe_id, true);
        });
        // The request is checked in every row, the silent one included: the probe prints it before
        // it decides on a reply.
        const auto sent = request();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(std::holds_alternative<lk::AskFriend>(*sent));
        EXPECT_EQ(std::get<lk::AskFriend>(*sent).name, "Ana");
        ASSERT_TRUE(event && std::holds_alternative<ev::RequestResult>(*event));
        const auto& result = std::get<ev::RequestResult>(*event);
        EXPECT_EQ(result.friend_id, probe_id);
        EXPECT_TRUE(result.notify);
        // Failed carries no name or friendship flag, so there is nothing more to compare in these
        // rows.
        if (!row.answered) {
            EXPECT_TRUE(std::holds_alternative<ev::Failed>(result.outcome));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ev::Answered>(result.outcome));
        EXPECT_EQ(std::get<ev::Answered>(result.outcome).name, row.answered->name);
        EXPECT_EQ(std::get<ev::Answered>(result.outcome).now_friends, row.answered->now_friends);
    }
}

// Invitations and knocks count only the Delivered answer.
TEST_F(FriendTasks, InvitesAndKnocksAreDeliveredOnlyByTheDeliveredAnswer) {
    struct Row {
        const char* name;
        std::optional<wire::LinkReply> reply;
        bool delivered;
    };
    // FriendAnswer with true is the telling row: it is a friendly reply, but of the wrong kind,
    // and must not count as delivered.
    const std::vector<Row> rows{
        {"delivered", lk::Delivered{}, true},
        {"refused", lk::Denied{}, false},
        {"another kind", lk::FriendAnswer{"Bea", true}, false},
        {"no answer", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One call serves both tasks of the row, because the probe keeps its reply until the next
        // one is set.
        answer(row.reply);
        auto invited = run([&](auto events, auto context) {
            return room_invite_task(std::move(events), std::move(context), link, "tolvenar://sala/abc", "Bea",
                                    probe_id);
        });
        // Read before the knock starts; otherwise the next request() would return the invite in
        // place of the knock.
        auto invite = request();
        ASSERT_TRUE(invite && std::holds_alternative<lk::InviteToRoom>(*invite));
        EXPECT_EQ(std::get<lk::InviteToRoom>(*invite).name, "Ana");
        EXPECT_EQ(std::get<lk::InviteToRoom>(*invite).invite, "tolvenar://sala/abc");
        ASSERT_TRUE(invited && std::holds_alternative<ev::InviteResult>(*invited));
        EXPECT_EQ(std::get<ev::InviteResult>(*invited).friend_name, "Bea");
        EXPECT_EQ(std::get<ev::InviteResult>(*invited).delivered, row.delivered);

        auto knocked = run([&](auto events, auto context) {
            return knock_task(std::move(events), std::move(context), link, "Bea", probe_id);
        });
        auto knock = request();
        ASSERT_TRUE(knock && std::holds_alternative<lk::Knock>(*knock));
        EXPECT_EQ(std::get<lk::Knock>(*knock).name, "Ana");
        ASSERT_TRUE(knocked && std::holds_alternative<ev::KnockResult>(*knocked));
        const auto& result = std::get<ev::KnockResult>(*knocked);
        EXPECT_EQ(result.friend_name, "Bea");
        EXPECT_EQ(result.friend_id, probe_id);
        EXPECT_EQ(result.delivered, row.delivered);
    }
}

// The keys reach the friend whole, and the task's own copy is zeros
// afterwards whether or not the friend took them.
TEST_F(FriendTasks, AGiftSendsTheCleanedNameAndZeroesItsKeyCopyWhateverTheOutcome) {
    std::vector<std::vector<std::uint8_t>> released;
    // Captures the local vector by reference, so the hook must not stay set after this test. It
    // copies the bytes, because the span points into the task's own storage.
    set_gift_keys_released_hook(
        [&](std::span<const std::uint8_t> keys) { released.emplace_back(keys.begin(), keys.end()); });
    std::array<std::uint8_t, 64> keys{};
    // Gives the bytes 1 to 64. None of them is zero, so a copy that was not wiped cannot pass for
    // a wiped one, and a swapped or missing byte shows.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::uint8_t>(i + 1);
    const std::string keys_text = encoding::hex_encode(keys);
    struct Row {
        const char* name;
        std::optional<wire::LinkReply> reply;
        std::string room, sent_room;
        bool delivered;
    };
    // In the first row the outer blanks go and each inner run of white space becomes one space, so
    // " Sala \n de\tprueba " is sent as "Sala de prueba". In the second, 45 letters are cut to 40.
    const std::vector<Row> rows{
        {"delivered", lk::Delivered{}, " Sala \n de\tprueba ", "Sala de prueba", true},
        {"a long name is cut in the request", lk::Delivered{}, std::string(45, 's'), std::string(40, 's'), true},
        {"refused", lk::Denied{}, "Sala", "Sala", false},
        {"no answer", std::nullopt, "Sala", "Sala", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Leaves only this row's calls to count, since the check below expects exactly one.
        released.clear();
        answer(row.reply);
        auto event = run([&](auto events, auto context) {
            // The key array is copied into the task's argument, so the wipe does not touch the
            // original that later checks compare with.
            return room_gift_task(std::move(events), std::move(context), link, row.room, "Bea",
                                  settings_store::SecretText(keys_text), RoomKeyBytes(keys), true, probe_id);
        });
        auto gift = request();
        ASSERT_TRUE(gift && std::holds_alternative<lk::GiftRoom>(*gift));
        const auto& sent = std::get<lk::GiftRoom>(*gift);
        EXPECT_EQ(sent.name, "Ana");
        EXPECT_EQ(sent.room, row.sent_room);
        EXPECT_TRUE(sent.is_private);
        // Together with the zeros checked next, this shows the order: the keys were sent whole
        // first and wiped afterwards.
        EXPECT_TRUE(std::ranges::equal(sent.keys.bytes(), keys));
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], std::vector<std::uint8_t>(64, 0));
        ASSERT_TRUE(event && std::holds_alternative<ev::RoomGiftResult>(*event));
        const auto& result = std::get<ev::RoomGiftResult>(*event);
        EXPECT_EQ(result.friend_name, "Bea");
        // The event has the room name uncleaned: the second row sends 40 letters to the friend but
        // reports all 45.
        EXPECT_EQ(result.room_name, row.room);
        EXPECT_EQ(result.room_keys.view(), keys_text);
        EXPECT_EQ(result.delivered, row.delivered);
        EXPECT_EQ(result.friend_id, probe_id);
    }
    // Removes the hook before the vector it refers to goes out of scope.
    set_gift_keys_released_hook(nullptr);
}

TEST_F(FriendTasks, PicturesKeepEachPartOnlyInItsForm) {
    struct Row {
        const char* name;
        std::optional<wire::LinkReply> reply;
        bool fetched;
        std::optional<std::size_t> avatar, banner;  // sizes kept
    };
    const std::size_t avatar = wire::AVATAR_BYTES, banner_max = wire::MAX_BANNER_BYTES;
    // An avatar must have exactly AVATAR_BYTES, so one byte less or more loses it. A banner must
    // begin with FF D8 FF and have from 3 to MAX_BANNER_BYTES bytes; FF D8 FE and a two-byte FF D8
    // both fail. A rejected part leaves the other one and the Fetched outcome as they are, as the
    // short avatar beside a three-byte banner shows.
    const std::vector<Row> rows{
        {"both kept", lk::Pictures{wire::Bytes(avatar, 7), jpeg(banner_max)}, true, avatar, banner_max},
        {"a short avatar", lk::Pictures{wire::Bytes(avatar - 1, 7), jpeg(3)}, true, std::nullopt, 3},
        {"a long avatar", lk::Pictures{wire::Bytes(avatar + 1, 7), std::nullopt}, true, std::nullopt, std::nullopt},
        {"no JPEG mark", lk::Pictures{std::nullopt, filled(100, {0xFF, 0xD8, 0xFE})}, true, std::nullopt,
         std::nullopt},
        {"a banner too long", lk::Pictures{wire::Bytes(avatar, 7), jpeg(banner_max + 1)}, true, avatar, std::nullopt},
        {"a banner too short", lk::Pictures{std::nullopt, filled(2, {0xFF, 0xD8})}, true, std::nullopt, std::nullopt},
        {"nothing to show", lk::Pictures{}, true, std::nullopt, std::nullopt},
        {"another kind", lk::Delivered{}, false, std::nullopt, std::nullopt},
        {"refused", lk::Denied{}, false, std::nullopt, std::nullopt},
        {"no answer", std::nullopt, false, std::nullopt, std::nullopt},
    };
    // An arbitrary value that matches none of the pictures: the task has to return it, not compare
    // it.
    const Fingerprint digest{1, 2, 3, 4, 5, 6, 7, 8};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer(row.reply);
        auto event = run([&](auto events, auto context) {
            return banner_task(std::move(events), std::move(context), link, probe_id, digest);
        });
        auto asked = request();
        ASSERT_TRUE(asked && std::holds_alternative<lk::AskPictures>(*asked));
        ASSERT_TRUE(event && std::holds_alternative<ev::Pictures>(*event));
        const auto& result = std::get<ev::Pictures>(*event);
        EXPECT_EQ(result.friend_id, probe_id);
        EXPECT_EQ(result.picture_digest, std::optional<Fingerprint>(digest));
        // Separates no usable answer from an answer without pictures: "nothing to show" is
        // expected as Fetched with both parts empty.
        if (!row.fetched) {
            EXPECT_TRUE(std::holds_alternative<ev::Failed>(result.outcome));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ev::Fetched>(result.outcome));
        const auto& fetched = std::get<ev::Fetched>(result.outcome);
        // Compares sizes only, with none for a dropped part.
        auto size_of = [](const std::optional<wire::Bytes>& b) { return b ? std::optional(b->size()) : std::nullopt; };
        EXPECT_EQ(size_of(fetched.avatar), row.avatar);
        EXPECT_EQ(size_of(fetched.banner), row.banner);
    }
}

TEST_F(FriendTasks, AnAnimatedPictureIsPassedOnOnlyAsAGifOfItsSize) {
    struct Row {
        const char* name;
        std::optional<wire::LinkReply> reply;
        std::optional<std::size_t> kept;
    };
    const std::size_t most = wire::MAX_ANIMATED_PICTURE_BYTES;
    // The form is the four bytes "GIF8" and at most MAX_ANIMATED_PICTURE_BYTES in all. Four bytes
    // are therefore the smallest that passes, "GIF" alone is too short, and "GIF7" fails on its
    // last byte. The event has no Failed form, so the last three rows look the same as a rejected
    // GIF.
    const std::vector<Row> rows{
        {"the largest", lk::AnimatedPicture{gif(most)}, most},
        {"the smallest", lk::AnimatedPicture{gif(4)}, 4},
        {"one byte too many", lk::AnimatedPicture{gif(most + 1)}, std::nullopt},
        {"too short", lk::AnimatedPicture{filled(3, {'G', 'I', 'F'})}, std::nullopt},
        {"not a GIF", lk::AnimatedPicture{filled(100, {'G', 'I', 'F', '7'})}, std::nullopt},
        {"none", lk::AnimatedPicture{}, std::nullopt},
        {"another kind", lk::Delivered{}, std::nullopt},
        {"no answer", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer(row.reply);
        auto event = run([&](auto events, auto context) {
            // Passes no digest, the counterpart to the pictures test: the event must then come
            // back without one.
            return animated_picture_task(std::move(events), std::move(context), link, probe_id, std::nullopt);
        });
        auto asked = request();
        ASSERT_TRUE(asked && std::holds_alternative<lk::AskAnimatedPicture>(*asked));
        ASSERT_TRUE(event && std::holds_alternative<ev::AnimatedBanner>(*event));
        const auto& result = std::get<ev::AnimatedBanner>(*event);
        EXPECT_EQ(result.friend_id, probe_id);
        EXPECT_FALSE(result.picture_digest);
        EXPECT_EQ(result.gif ? std::optional(result.gif->size()) : std::nullopt, row.kept);
    }
}

// A friend that is not there: every task still ends with its failure form.
TEST_F(FriendTasks, AnUnreachableFriendGivesEachTaskItsFailure) {
    // A newly generated identity that no device in this test listens under, so the exchange itself
    // fails. The probe gets nothing, and request() is not called here.
    UserId nobody = identity::IdentityKey::generate().user_id().bytes();
    // Uses false for notify, where the first test uses true, so the two together show that the
    // flag is passed through and not fixed.
    auto requested = run([&](auto events, auto context) {
        return friend_request_task(std::move(events), std::move(context), link, nobody, false);
    });
    ASSERT_TRUE(requested && std::holds_alternative<ev::RequestResult>(*requested));
    EXPECT_TRUE(std::holds_alternative<ev::Failed>(std::get<ev::RequestResult>(*requested).outcome));
    EXPECT_FALSE(std::get<ev::RequestResult>(*requested).notify);
    auto pictures = run([&](auto events, auto context) {
        return banner_task(std::move(events), std::move(context), link, nobody, std::nullopt);
    });
    ASSERT_TRUE(pictures && std::holds_alternative<ev::Pictures>(*pictures));
    // Failed, not a Fetched with empty parts: an unreachable friend must not look like one without
    // pictures.
    EXPECT_TRUE(std::holds_alternative<ev::Failed>(std::get<ev::Pictures>(*pictures).outcome));
}

}  // namespace
}  // namespace tolvenar::social
