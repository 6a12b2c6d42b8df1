// Direct calls through the real application on a manual clock: friends are
// link listeners of this process on the loopback relay and directory (QUIC
// keeping real time), the App's own link layer runs on its runtime, and the
// ring timers, the limits and the outcomes of a placed call are driven by
// moving the clock. Cues outside a room are counted where the App plays
// them; in a room, at the room's audio engine.
#include "shell/headless_test_support.h"

#include "codec/compact.h"
#include "encoding/hex.h"
#include "netlab/child.h"
#include "pairing/link_requests.h"
#include "pairing/test_support.h"
#include "room_screen/screen_state.h"
#include "session/session.h"
#include "util/page_links.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;
namespace ev = pairing::link_event;
namespace lk = wire::link;
constexpr std::chrono::seconds GUARD{60};

struct PlayedCue {
    std::uint8_t cue = 0;
    float volume = 0;
    bool operator==(const PlayedCue&) const = default;
};

// The room's audio engine, with the cues it is asked to play written down.
class CueRecorder final : public room_screen::RoomAudio {
public:
    CueRecorder(std::unique_ptr<room_screen::RoomAudio> inner, std::shared_ptr<std::vector<PlayedCue>> played)
        : m_inner(std::move(inner)), m_played(std::move(played)) {}
    void command(audio::AudioCommand command) override {
        if (const auto* cue = std::get_if<audio::PlayCue>(&command)) m_played->push_back({cue->cue, cue->volume});
        if (m_inner) m_inner->command(std::move(command));
    }

private:
    std::unique_ptr<room_screen::RoomAudio> m_inner;
    std::shared_ptr<std::vector<PlayedCue>> m_played;
};

identity::IdentityKey key_of(std::uint8_t seed_byte) {
    const std::vector<std::uint8_t> seed(32, seed_byte);
    return identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

class DirectCalls : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        call_media.play_cue = [played = played](std::uint8_t cue, float volume, std::optional<std::string>) {
            played->push_back({cue, volume});
        };
        make_app(task::RuntimeOptions{0, 2, clock, clock, {}}, true);
        app->settings().name = "Ana";
        for (const auto& [key, name] : {std::pair{&bo_key, "Bo"}, {&cai_key, "Cai"}, {&eli_key, "Eli"}})
            app->settings().friends.push_back(
                settings_store::Friend{pairing::testing::id_of(*key), name, settings_store::FriendState::Mutual});
        ASSERT_TRUE(frames_until([&] { return app->link().handle != nullptr; }))
            << app->link().link_error.value_or("");
        own_id = app->identity().user_id().bytes();
        const std::vector<pairing::LinkFriend> ana{{own_id, pairing::FriendState::Mutual}};
        bo = pairing::testing::listen(peers, pairing::testing::inputs_for(bo_key, "Bo", ana));
        cai = pairing::testing::listen(peers, pairing::testing::inputs_for(cai_key, "Cai", ana));
        ASSERT_TRUE(bo && cai);
    }
    void TearDown() override {
        // Before the relay and the directory go.
        peer_tasks.cancel_all();
        bo.reset();
        cai.reset();
        eli.reset();
        app.reset();
        Headless::TearDown();
    }

    template <class Done>
    bool frames_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        for (;;) {
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The friend calls the App; the call is in once a frame has taken it.
    void called_by(const std::shared_ptr<pairing::LinkHandle>& caller, const char* name, std::uint64_t call) {
        auto sent = peers.block_on(pairing::link_exchange_bound(
            caller, own_id, wire::LinkMessage(lk::DirectCall{name, call, "tolvenar://sala/llamada"})));
        ASSERT_TRUE(sent.has_value()) << to_text(sent.error());
        EXPECT_TRUE(std::holds_alternative<lk::Delivered>(*sent));
        frame();
    }
    void advance(task::Duration by) {
        clock->advance(by);
        frame();
    }
    std::vector<std::uint8_t> cues(const std::vector<PlayedCue>& played) const {
        std::vector<std::uint8_t> numbers;
        for (const PlayedCue& cue : played) numbers.push_back(cue.cue);
        return numbers;
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> texts;
        const widgets::Toasts* toasts = &app->toasts();
        if (auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing())) toasts = &in_room->state->toasts;
        for (const auto& toast : toasts->items) texts.push_back(toast.text);
        return texts;
    }
    // The newest toast on the screen now; empty without one.
    std::string last_toast() const {
        const auto texts = toast_texts();
        return texts.empty() ? std::string() : texts.back();
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // A press of the direct-call window's button drawn last under the mark.
    void press(const char* mark) {
        frame();  // a window shown this frame is placed in the next
        const auto button = drawn_call_button(mark);
        ASSERT_TRUE(button) << mark << " was never drawn";
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    // Calls the friend from the home screen: a private room starts for the
    // call, and the invitation goes out once the room hands out its invite.
    void call_out(const identity::IdentityKey& callee) {
        app->start_call(*context, social::room_request::CallFriend{pairing::testing::id_of(callee)});
        ASSERT_TRUE(app->pending_call());
        EXPECT_TRUE(app->pending_call()->room_made_for_call);
        // Until the call is placed, or the room's start failed.
        ASSERT_TRUE(frames_until(
            [&] { return app->call_state().has_value() || (!app->room_start_pending() && !room_state()); }));
        ASSERT_TRUE(app->call_state()) << app->error_line().value_or("");
        EXPECT_FALSE(app->pending_call());
        EXPECT_TRUE(app->call_state()->room_made_for_call);
        ASSERT_TRUE(room_state());
        EXPECT_TRUE(room_state()->private_room);
        room_state()->audio = std::make_unique<CueRecorder>(std::move(room_state()->audio), room_played);
    }
    // The call answers the friend's link has had, once there is one (with
    // `wait`); the other events (profile exchanges) are dropped.
    std::vector<ev::CallAnswered> answers_to(pairing::LinkHandle& peer, bool wait = true) {
        std::vector<ev::CallAnswered> answers;
        const auto take = [&] {
            for (auto& event : pairing::testing::drain_events(peer))
                if (auto* answer = std::get_if<ev::CallAnswered>(&event)) answers.push_back(*answer);
            return !answers.empty();
        };
        if (wait) pairing::testing::eventually(take);
        else take();
        return answers;
    }
    // The events the friend's link has had, once there is one of this kind.
    template <class Event>
    std::vector<pairing::LinkEvent> peer_events(pairing::LinkHandle& peer) {
        std::vector<pairing::LinkEvent> events;
        pairing::testing::eventually([&] {
            for (auto& event : pairing::testing::drain_events(peer)) events.push_back(std::move(event));
            return std::any_of(events.begin(), events.end(),
                               [](const pairing::LinkEvent& e) { return std::holds_alternative<Event>(e); });
        });
        return events;
    }

    pairing::testing::LinkServers servers;
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    std::shared_ptr<std::vector<PlayedCue>> played = std::make_shared<std::vector<PlayedCue>>();
    std::shared_ptr<std::vector<PlayedCue>> room_played = std::make_shared<std::vector<PlayedCue>>();
    task::Runtime peers{task::testing::options(2)};
    task::TaskSet peer_tasks{peers.executor()};
    identity::IdentityKey bo_key = key_of(0x41), cai_key = key_of(0x42), eli_key = key_of(0x43);
    std::shared_ptr<pairing::LinkHandle> bo, cai, eli;
    settings_store::UserId own_id{};
};

// An offer rings at once and every 2.6 s, silent under do not disturb, and
// becomes a missed call at 50 s; a frame is asked for every 250 ms meanwhile.
TEST_F(DirectCalls, AnOfferRingsEveryTwoPointSixSecondsAndIsMissedAtFifty) {
    struct Row {
        const char* name;
        settings_store::Availability availability;
        std::vector<std::uint8_t> rings;  // at 0, 2.6 and 49.999 s
    };
    const Row rows[] = {
        {"available", settings_store::Availability::Available, {11, 11, 11}},
        {"do not disturb", settings_store::Availability::DoNotDisturb, {}},
    };
    std::uint64_t call = 7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        played->clear();
        app->notices().entries.clear();
        app->toasts().items.clear();
        app->settings().availability = row.availability;
        app->settings().sounds_volume = 0;
        called_by(bo, "Bo", ++call);
        ASSERT_TRUE(app->incoming_call());
        EXPECT_EQ(app->incoming_call()->call, call);
        (void)context->take_due(gui::GuiContext::Clock::now() + 1h);
        frame();
        EXPECT_TRUE(drawn_call_button("llamada-aceptar") && drawn_call_button("llamada-rechazar"));
        ASSERT_TRUE(context->next_deadline());
        EXPECT_LE(*context->next_deadline(), gui::GuiContext::Clock::now() + 250ms);

        advance(2599ms);
        advance(1ms);  // the second ring
        advance(50s - 2600ms - 1ms);  // the third, the last
        ASSERT_TRUE(app->incoming_call());
        EXPECT_EQ(cues(*played), row.rings);
        for (const PlayedCue& cue : *played) EXPECT_EQ(cue.volume, 0.25f) << "a ring is never quieter";
        advance(1ms);
        EXPECT_FALSE(app->incoming_call());
        EXPECT_EQ(cues(*played), row.rings);
        ASSERT_FALSE(app->notices().entries.empty());
        EXPECT_EQ(app->notices().entries.front().text, "Missed call from Bo");
        EXPECT_EQ(last_toast(), "Missed call from Bo");
        EXPECT_FALSE(drawn_call_button("llamada-aceptar")) << "the window is gone";
    }
}

// A caller who rings while another does hears "cannot talk" at once; once
// the first call was missed at 50 s, the next caller gets through. (A lost
// "gave up" answer used to leave the first call ringing for good.)
TEST_F(DirectCalls, ASecondCallerGetsThroughOnceTheFirstCallIsMissed) {
    called_by(bo, "Bo", 1);
    advance(10s);
    called_by(cai, "Cai", 2);
    EXPECT_EQ(app->incoming_call()->caller, pairing::testing::id_of(bo_key));
    const auto busy = answers_to(*cai);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].call, 2u);
    EXPECT_EQ(busy[0].answer, wire::CallReply::CannotTalk);

    advance(40s);
    EXPECT_FALSE(app->incoming_call());
    called_by(cai, "Cai", 3);
    ASSERT_TRUE(app->incoming_call());
    EXPECT_EQ(app->incoming_call()->caller, pairing::testing::id_of(cai_key));
    EXPECT_EQ(app->incoming_call()->call, 3u);
    frame();
    EXPECT_TRUE(answers_to(*cai, false).empty()) << "nobody answered Cai for the user";
}

// The callee's device rings: the window says "Calling…", the ringback plays
// at the room's engine every 3 s, and at 45 s the call is given up: the
// callee is told, the notice says so, and the room made for it is left.
TEST_F(DirectCalls, APlacedCallRingsBackEveryThreeSecondsAndIsGivenUpAtFortyFive) {
    call_out(bo_key);
    const std::uint64_t call = app->call_state()->call;
    auto events = peer_events<ev::IncomingCall>(*bo);
    std::erase_if(events, [](const pairing::LinkEvent& e) { return !std::holds_alternative<ev::IncomingCall>(e); });
    ASSERT_EQ(events.size(), 1u);
    const auto& offer = std::get<ev::IncomingCall>(events[0]);
    EXPECT_EQ(offer.call, call);
    EXPECT_EQ(offer.name, "Ana");
    const auto hosted = room_state()->call->session->hosted_room();
    EXPECT_EQ(offer.invite, util::web_link_for_app_link(session::room_invite_text(*hosted)));
    ASSERT_TRUE(frames_until([&] { return app->call_state() && app->call_state()->answered; }));
    EXPECT_TRUE(drawn_call_button("llamada-colgar"));
    EXPECT_EQ(cues(*room_played), std::vector<std::uint8_t>{12});

    advance(2999ms);
    advance(1ms);
    advance(45s - 3s - 1ms);
    ASSERT_TRUE(app->call_state());
    EXPECT_EQ(cues(*room_played), (std::vector<std::uint8_t>{12, 12, 12}));
    advance(1ms);
    EXPECT_FALSE(app->call_state());
    EXPECT_EQ(cues(*room_played), (std::vector<std::uint8_t>{12, 12, 12}));
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room())) << "the room made for the call is left";
    ASSERT_FALSE(app->notices().entries.empty());
    EXPECT_EQ(app->notices().entries.front().text, "Bo didn't answer");
    EXPECT_EQ(last_toast(), "Bo didn't answer");
    const auto answer = answers_to(*bo);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].call, call);
    EXPECT_EQ(answer[0].answer, wire::CallReply::GaveUp);
}

// One call at a time: a second one while the first is under way is refused
// and leaves the first alone. A friend that is not there cannot be
// called, and the room opened only for the call is left again.
TEST_F(DirectCalls, OneCallAtATimeAndAFriendNotConnectedCannotBeCalled) {
    call_out(bo_key);
    const std::uint64_t call = app->call_state()->call;
    app->start_call(*context, social::room_request::CallFriend{pairing::testing::id_of(cai_key)});
    EXPECT_EQ(app->call_state()->callee, pairing::testing::id_of(bo_key));
    EXPECT_EQ(app->call_state()->call, call);
    EXPECT_EQ(last_toast(), "You're already calling someone");
    press("llamada-colgar");
    ASSERT_FALSE(app->call_state());
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));

    // Eli has no listener: the lookup finds no address at once.
    app->start_call(*context, social::room_request::CallFriend{pairing::testing::id_of(eli_key)});
    ASSERT_TRUE(app->pending_call());
    ASSERT_TRUE(frames_until([&] { return last_toast() == "Eli could not be called: they're not connected"; }));
    EXPECT_FALSE(app->call_state());
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
}

// The outcome of an earlier call that arrives once a new call to the same
// friend was placed is dropped. The friend reads every request and never
// answers, so each exchange ends when the clock says so.
TEST_F(DirectCalls, AnOutcomeOfAnEarlierCallIsDropped) {
    eli = pairing::testing::listen(
        peers, pairing::testing::inputs_for(eli_key, "Eli", {{own_id, pairing::FriendState::Mutual}}));
    ASSERT_TRUE(eli);
    ASSERT_TRUE(pairing::testing::stop_accepting(*eli));
    auto arrivals = std::make_shared<pairing::testing::Arrivals>();
    peer_tasks.spawn(pairing::testing::hold_without_answer(eli->endpoint, arrivals));

    call_out(eli_key);
    const std::uint64_t first = app->call_state()->call;
    arrivals->wait_for(1);
    press("llamada-colgar");
    EXPECT_FALSE(app->call_state());
    EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room())) << "nobody else came into the room";
    arrivals->wait_for(2);  // the hang-up, which Eli never answers either
    clock->advance(1s);
    call_out(eli_key);
    const std::uint64_t second = app->call_state()->call;
    ASSERT_NE(first, second);
    arrivals->wait_for(3);

    // The first call's request gets no reply at 10 s: it goes again as a
    // room invitation, which gets none either at 20 s.
    clock->wait_for_timer_due_at(clock->steady_now() + pairing::REPLY_LIMIT - 1s);
    clock->advance(pairing::REPLY_LIMIT - 1s);
    arrivals->wait_for(4);
    clock->wait_for_timer_due_at(clock->steady_now() + pairing::REPLY_LIMIT);
    // The advance returns once the woken task has run on, its outcome sent.
    clock->advance(pairing::REPLY_LIMIT);
    frame();
    ASSERT_TRUE(app->call_state());
    EXPECT_EQ(app->call_state()->call, second);
    EXPECT_FALSE(app->call_state()->answered);
    ASSERT_TRUE(room_state());
    for (const std::string& text : toast_texts()) EXPECT_NE(text, "Eli could not be called: they're not connected");

}

// A friend whose program is older than calls (the link probe, scripted to
// give a call no reply) gets the room's invite as a room invitation, and
// the caller is told so; the room stays.
TEST_F(DirectCalls, AFriendWithAnOlderProgramGetsTheCallAsARoomInvitation) {
    const std::vector<std::uint8_t> seed(32, 0x44);
    const identity::IdentityKey olga_key = key_of(0x44);
    app->settings().friends.push_back(
        settings_store::Friend{pairing::testing::id_of(olga_key), "Olga", settings_store::FriendState::Mutual});
    auto spawned = netlab::Child::spawn({LINK_PROBE_PATH, "script", "--seed", encoding::hex_encode(seed), "--name",
                                         "Olga", "--relay", servers.relay.url(), "--directory", servers.directory.base()});
    ASSERT_TRUE(spawned);
    netlab::Child olga = spawned.release_value();
    ASSERT_TRUE(olga.read_until("ready", GUARD));
    const auto set = [&](const std::string& line) {
        ASSERT_TRUE(olga.write(line + "\n"));
        EXPECT_EQ(olga.read_line(GUARD), "ok");
    };
    set("reply 12 none");
    set("reply 4 " + encoding::hex_encode(std::vector<std::uint8_t>{5}));

    call_out(olga_key);
    const std::uint64_t call = app->call_state()->call;
    const std::string link =
        util::web_link_for_app_link(session::room_invite_text(*room_state()->call->session->hosted_room()));
    const auto body = [](const wire::LinkMessage& message) {
        codec::CompactWriter writer;
        EXPECT_TRUE(wire::encode_link_message(writer, message).has_value());
        return "request " + encoding::hex_encode(writer.take());
    };
    EXPECT_EQ(olga.read_line(GUARD), body(lk::DirectCall{"Ana", call, link}));
    EXPECT_EQ(olga.read_line(GUARD), body(lk::InviteToRoom{"Ana", link}));
    ASSERT_TRUE(frames_until([&] { return !app->call_state(); }));
    EXPECT_EQ(last_toast(), "Olga has an older Tolvenar: they got it as an invite to your room");
    EXPECT_TRUE(room_state()) << "the room stays for the friend to come in";
    olga.close_stdin();
    EXPECT_EQ(olga.wait(GUARD), 0);
}

// With the call kept behind the home screens, what the link layer says goes
// to the toasts drawn there, not to the hidden room's.
TEST_F(DirectCalls, BehindTheHomeScreensACallerWhoGaveUpShowsOnThem) {
    app->start_room(*context, false);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    frame();
    const Panel* stage = app->last_layout().find(PanelRole::Stage);
    ASSERT_TRUE(stage);
    const Rect inner = stage->inner();
    click(ImVec2(inner.x1 - 17, inner.y0 + 20));  // the stage header's "hide the call"
    ASSERT_TRUE(app->room_behind_home());
    ASSERT_TRUE(room_state());

    called_by(bo, "Bo", 21);
    ASSERT_TRUE(app->incoming_call());
    auto sent = peers.block_on(pairing::link_exchange_bound(
        bo, own_id, wire::LinkMessage(lk::CallAnswer{21, wire::CallReply::GaveUp})));
    ASSERT_TRUE(sent.has_value()) << to_text(sent.error());
    ASSERT_TRUE(frames_until([&] { return !app->incoming_call(); }));
    std::vector<std::string> shown;
    for (const auto& toast : app->toasts().items) shown.push_back(toast.text);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Missed call from Bo"), shown.end());
    for (const auto& toast : room_state()->toasts.items) EXPECT_NE(toast.text, "Missed call from Bo");
    EXPECT_EQ(app->notices().entries.front().text, "Missed call from Bo");
}

}  // namespace
}  // namespace tolvenar::shell
