// A room state driven through its input channel in the test's own thread,
// with in-process member queues and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "room/actor.h"
#include "room/operations.h"
#include "task/clock.h"

namespace tolvenar::room::testing {

// One member as the test sees it: the ends its writers would drain.
struct TestMember {
    std::uint16_t slot = 0;
    MemberQueueReceivers queues;
    std::optional<wire::host::Welcome> welcome;

    // Every event queued so far, oldest first.
    std::vector<wire::HostMessage> events() {
        std::vector<wire::HostMessage> out;
        while (auto next = queues.events.try_recv()) out.push_back(**next);
        return out;
    }
    // The queued events, each as the shared pointer the room queued.
    std::vector<MemberEvent> shared_events() {
        std::vector<MemberEvent> out;
        while (auto next = queues.events.try_recv()) out.push_back(*next);
        return out;
    }
    std::vector<wire::PacketBytes> audio() {
        std::vector<wire::PacketBytes> out;
        while (auto next = queues.audio.try_recv()) out.push_back(*next);
        return out;
    }
    std::vector<wire::PacketBytes> video() {
        std::vector<wire::PacketBytes> out;
        while (auto next = queues.video.try_recv()) out.push_back(*next);
        return out;
    }
    // True once the room has dropped its ends of this member's queues.
    bool closed() {
        auto next = queues.events.try_recv();
        return !next && next.error() == task::RecvError::Closed;
    }
};

struct JoinOptions {
    std::string name = "ana";
    std::uint8_t minor = protocol::NEWEST_PROTOCOL_VERSION;
    bool local = false;
    std::optional<ResumeRequest> resume;
    std::optional<p2p::EndpointId> remote_id;
    std::optional<wire::Bytes> avatar;
};

class RoomFixture {
public:
    explicit RoomFixture(std::size_t capacity = protocol::SMALL_ROOM_CAPACITY) {
        auto [tx, rx] = new_room_input_channel();
        input = std::move(tx);
        inbox = std::move(rx);
        state.clock = clock;
        state.capacity = capacity;
        state.member_addresses = std::make_shared<SharedAddressList>();
        state.resume_key = wire::ResumeKey(SecretArray<32>(std::array<std::uint8_t, 32>{7}));
    }

    // Handles every queued input; false once a turn ended the room.
    bool pump() {
        while (auto next = inbox.try_recv())
            if (room_turn(state, std::move(*next)) == Turn::End) return false;
        return true;
    }
    bool put(RoomInput in) {
        EXPECT_TRUE(input.try_send(std::move(in)));
        return pump();
    }

    // Admits a member and returns its ends with the answer; a refusal
    // comes back as the error.
    Result<TestMember, JoinRefusal> try_join(JoinOptions options = {}) {
        MemberQueues queues = new_member_queues();
        auto [answer_tx, answer_rx] = task::make_oneshot<AdmitAnswer>();
        put(input::Admit{wire::Profile{options.name, options.avatar}, std::move(queues.senders), std::move(answer_tx),
                         nullptr, options.resume, options.local, options.minor, options.remote_id, {}});
        auto answer = answer_rx.try_recv();
        EXPECT_TRUE(answer.has_value());
        if (!answer) return fail(JoinRefusal::BadInvite);
        if (!*answer) return fail(answer->error());
        TestMember member{answer->value().you, std::move(queues.receivers), answer->value()};
        return member;
    }
    TestMember join(JoinOptions options = {}) {
        auto joined = try_join(std::move(options));
        EXPECT_TRUE(joined.has_value());
        return joined ? joined.release_value() : TestMember{};
    }
    // Joins and forgets what the member was told while joining.
    TestMember joined(JoinOptions options = {}) {
        TestMember member = join(std::move(options));
        member.events();
        return member;
    }

    void command(std::uint16_t slot, wire::GuestMessage message) {
        put(input::Command{slot, std::move(message)});
    }
    void advance(task::Duration by) { clock->advance(by); }

    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    RoomState state;
    RoomInputSender input;
    RoomInputReceiver inbox;
};

// The events of one kind among `events`.
template <class T>
std::vector<T> of_kind(const std::vector<wire::HostMessage>& events) {
    std::vector<T> out;
    for (const auto& event : events)
        if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    return out;
}

// The events expected, as a list.
template <class... T>
std::vector<wire::HostMessage> msgs(T&&... messages) {
    return std::vector<wire::HostMessage>{wire::HostMessage(std::forward<T>(messages))...};
}

// The variant index names of `events`, for comparing sequences.
inline std::vector<std::size_t> kinds(const std::vector<wire::HostMessage>& events) {
    std::vector<std::size_t> out;
    for (const auto& event : events) out.push_back(event.index());
    return out;
}

template <class T>
std::size_t kind_of() {
    return wire::HostMessage(T{}).index();
}

}  // namespace tolvenar::room::testing
