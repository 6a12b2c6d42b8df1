// The link event pump frame by frame on a manual clock, with a scripted room
// slot: starting the listener and retrying it, holding events while a join
// connects, and phone linking from the first frame to the paired phone.
#include "links/link_pump.h"

#include <gtest/gtest.h>

#include "links/test_support.h"
#include "pairing/link_code.h"
#include "pairing/link_requests.h"
#include "pairing/test_support.h"

namespace tolvenar::links {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
namespace ev = pairing::link_event;

// Runs the pump against a FakeHost, with real link tasks on a runtime whose steady and wall time
// move only when a test advances them. The members depend on one another in order: the runtime
// takes the clock, and the host takes the runtime.
class LinkPump : public ::testing::Test {
protected:
    // Detached tasks are cancelled and the handle is dropped while the runtime and the servers
    // still exist.
    void TearDown() override {
        host.detached.cancel_all();
        host.link_fields.handle.reset();
    }

    // Runs frames until the listener's handle has been adopted; every frame
    // before it waits for the wake that the listener task sends.
    void frames_until_listening() {
        for (int frame = 0; frame < 10 && !host.link_fields.handle; ++frame) {
            // The count is read before the frame, so a wake sent while the frame runs is not
            // missed by the wait below.
            const std::size_t seen = host.wakes->count();
            pump_link_events(host);
            if (host.link_fields.handle) return;
            // After an error the next start is 30 s away on a clock that stands still, so waiting
            // for a wake would be pointless.
            ASSERT_FALSE(host.link_fields.link_error.has_value()) << *host.link_fields.link_error;
            host.wakes->wait_beyond(seen);
        }
        ASSERT_TRUE(host.link_fields.handle);
    }

    // Polls, because the code is prepared on the runtime's threads. If it does not become ready,
    // the expectation fails and the last text seen is returned.
    std::string ready_code() {
        std::string code;
        EXPECT_TRUE(pairing::testing::eventually([&] {
            const records::CodeStatus status = pairing::current_link_code(*host.link_fields.handle);
            code = status.code;
            return status.kind == records::CodeStatus::Kind::Ready;
        }));
        return code;
    }

    // Tells whether the code has been retired from the handle. It reads under the code's mutex and
    // needs a handle.
    bool slot_empty() {
        std::lock_guard lock(host.link_fields.handle->code_mutex);
        return !host.link_fields.handle->code.has_value();
    }

    pairing::testing::LinkServers servers;
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::Runtime runtime{task::testing::options(3, clock)};
    FakeHost host{runtime};
};

TEST_F(LinkPump, AFailedStartIsRetriedThirtySecondsLater) {
    int starts = 0;
    // Fails inside the start call itself, so a single frame both starts the listener and records
    // the failure.
    host.start = [&](pairing::LinkListenerInputs, task::OneShotSender<pairing::LinkOutcome> outcome, std::function<void()>) {
        ++starts;
        (void)outcome.send(fail(CoreError(CoreError::Kind::PublicRelaysOnly)));
    };
    pump_link_events(host);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(host.link_fields.link_error, "Short codes only work with the public relays. Ask for the invite link");
    EXPECT_TRUE(host.repaints.asked(LISTENER_RETRY_AFTER));

    // One millisecond short of the wait no start is made; the next advance reaches exactly 30 s,
    // which is enough.
    clock->advance(LISTENER_RETRY_AFTER - 1ms);
    pump_link_events(host);
    EXPECT_EQ(starts, 1);
    clock->advance(1ms);
    pump_link_events(host);
    EXPECT_EQ(starts, 2);
    // The second failure sets the time anew, so the next wait counts from this attempt and not
    // from the first.
    EXPECT_EQ(host.link_fields.link_error_at, clock->steady_now());
}

TEST_F(LinkPump, AStartThatEndsWithoutAnOutcomeWasInterrupted) {
    host.start = [](pairing::LinkListenerInputs, task::OneShotSender<pairing::LinkOutcome> outcome, std::function<void()>) {
        // Dropping the sender closes the channel without a value, as a task that is cancelled
        // midway would.
        outcome.reset();
    };
    pump_link_events(host);
    EXPECT_EQ(host.link_fields.link_error, "it was interrupted");
    // The pending outcome must be gone too. Left in place, it would block the retry even after the
    // error had been cleared.
    EXPECT_FALSE(host.link_fields.listener_outcome.has_value());
    EXPECT_TRUE(host.repaints.asked(LISTENER_RETRY_AFTER));
}

TEST_F(LinkPump, EventsWaitWhileAJoinConnects) {
    const auto bo = identity::IdentityKey::generate();
    // Stored before the first frame, because the pump passes the friends on only in the listener's
    // inputs.
    host.stored.friends.push_back({bo.user_id().bytes(), "Bo", settings_store::FriendState::Mutual});
    frames_until_listening();
    auto bo_link = pairing::testing::listen(
        runtime, pairing::testing::inputs_for(bo, "Bo", {{host.identity_key.user_id().bytes(), pairing::FriendState::Mutual}}));
    ASSERT_TRUE(bo_link);

    // The listener knew Bo as a friend from its start.
    auto sent = runtime.block_on(pairing::send_room_invite_link(host.identity_key.user_id().bytes(), "tolvenar2:sala", bo_link));
    ASSERT_TRUE(sent.has_value()) << to_text(sent.error());
    // The invitation has already been delivered to the host's link. A connecting room ends the
    // pass before the events are drained, so it stays in the channel.
    host.room_view.slot = RoomView::Slot::Connecting;
    pump_link_events(host);
    EXPECT_TRUE(host.social_state.incoming_invites.empty());
    host.room_view.slot = RoomView::Slot::None;
    pump_link_events(host);
    ASSERT_EQ(host.social_state.incoming_invites.size(), 1u);
    EXPECT_EQ(host.social_state.incoming_invites[0].invite, "tolvenar2:sala");
    // One notice shows that the waiting event was handled once, in the frame after the join ended.
    EXPECT_EQ(host.pushed.size(), 1u);
}

TEST_F(LinkPump, APhonePairsAndIsKnownInThatFrame) {
    // Linking asked for before the listener is up: the code comes with the handle.
    start_phone_linking(host);
    frames_until_listening();
    EXPECT_TRUE(host.repaints.asked(LINKING_REPAINT));
    const std::string code = ready_code();
    // The status became ready after the last frame, so another is needed to draw the picture.
    pump_link_events(host);
    ASSERT_TRUE(host.link_fields.qr.has_value());
    EXPECT_EQ(host.link_fields.qr->code, code);
    EXPECT_EQ(host.link_fields.qr->texture.name(), "qr-vincular");

    auto phone = pairing::testing::listen(runtime, pairing::testing::inputs_for(identity::IdentityKey::generate(), "Móvil"));
    ASSERT_TRUE(phone);
    // Looks the code up in the directory as a phone would, to get the address and the secret that
    // pairing needs.
    auto view = pairing::testing::phone_view_of(servers.directory.client(), code, clock->wall_now());
    ASSERT_TRUE(view.has_value() && view->has_value());
    auto paired = runtime.block_on(pairing::testing::pair_phone(phone, (*view)->addr, (*view)->secret.clone(), "Pixel"));
    ASSERT_TRUE(paired && std::holds_alternative<wire::link::Paired>(*paired));

    // The pairing event is already waiting, so this one frame must end linking, drop the picture,
    // save the phone and show the toast.
    pump_link_events(host);
    EXPECT_FALSE(host.link_fields.phone_linking);
    EXPECT_FALSE(host.link_fields.qr.has_value());
    const settings_store::UserId phone_id = phone->endpoint->id();
    EXPECT_EQ(host.stored.linked, (std::vector<settings_store::LinkedDevice>{{phone_id, "Pixel"}}));
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.toast_texts(), std::vector<std::string>{"Pixel is linked with this PC"});
    // Stopping the code is a detached task, so the slot empties some time after the frame.
    EXPECT_TRUE(pairing::testing::eventually([&] { return slot_empty(); }));

    // Known at once: the phone's status question is answered before any later frame.
    auto status = runtime.block_on(pairing::link_exchange_bound(phone, host.identity_key.user_id().bytes(),
                                                                wire::link::AskPcState{}));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(std::holds_alternative<wire::link::PcState>(*status));

    // Paired twice before one frame: one entry, the later name.
    for (const char* name : {"Uno", "Dos"}) {
        // The code is renewed directly on the handle and no frame runs inside the loop, so two
        // pairing events with the same id pile up.
        ASSERT_TRUE(pairing::renew_link_code(host.link_fields.handle).has_value());
        const std::string next = ready_code();
        auto next_view = pairing::testing::phone_view_of(servers.directory.client(), next, clock->wall_now());
        ASSERT_TRUE(next_view.has_value() && next_view->has_value());
        auto again = runtime.block_on(pairing::testing::pair_phone(phone, (*next_view)->addr, (*next_view)->secret.clone(), name));
        ASSERT_TRUE(again && std::holds_alternative<wire::link::Paired>(*again));
    }
    // Both events are handled in this frame in order of arrival. The second removes the entry made
    // by the first.
    pump_link_events(host);
    EXPECT_EQ(host.stored.linked, (std::vector<settings_store::LinkedDevice>{{phone_id, "Dos"}}));
}

TEST_F(LinkPump, ACodeThatEndsOnItsOwnIsRetired) {
    frames_until_listening();
    start_phone_linking(host);
    pump_link_events(host);
    // Either result is right: the code may still be in preparation, which asks for a quick
    // repaint, or it is already ready and drawn.
    EXPECT_TRUE(host.repaints.asked(CODE_PENDING_REPAINT) || host.link_fields.qr.has_value());
    const std::string code = ready_code();
    pairing::testing::wait_for_code_life(*clock);
    pump_link_events(host);
    ASSERT_TRUE(host.link_fields.qr.has_value());

    for (int republished = 0; republished < 2; ++republished)
        pairing::testing::advance_to_republication(*clock, servers.directory.client(), code,
                                                   pairing::testing::CODE_REPUBLISHED_EVERY);
    // With the two republication intervals taken off, this advance covers the rest of the code's
    // life, so the code has expired when the next frame runs.
    clock->advance(pairing::LINK_CODE_LIFE - 2 * pairing::testing::CODE_REPUBLISHED_EVERY);
    pump_link_events(host);
    EXPECT_FALSE(host.link_fields.phone_linking);
    EXPECT_FALSE(host.link_fields.qr.has_value());
    EXPECT_TRUE(pairing::testing::eventually([&] { return slot_empty(); }));
    // The code must also vanish from the directory, or a phone could still find it. A failed
    // lookup counts as gone, like an empty one.
    EXPECT_TRUE(pairing::testing::eventually([&] {
        auto view = pairing::testing::phone_view_of(servers.directory.client(), code, clock->wall_now());
        return !view || !view->has_value();
    }));

    // Stopping by hand retires the code in the same way.
    start_phone_linking(host);
    // Waits until there is a finished code, so that the stop has something to retire.
    ready_code();
    stop_phone_linking(host);
    EXPECT_FALSE(host.link_fields.phone_linking);
    EXPECT_TRUE(pairing::testing::eventually([&] { return slot_empty(); }));
}

}  // namespace
}  // namespace tolvenar::links
