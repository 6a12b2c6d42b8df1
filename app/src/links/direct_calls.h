// The direct calls as the link layer and the logic pass share them: the
// call offer a friend's device announced, the call this user placed, the
// answer sent back to the other person, and the ring timers of both.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pairing/link_endpoint.h"
#include "settings_store/shared_types.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "wire/link_message.h"

namespace tolvenar::links {

// An incoming call rings every 2.6 s and is missed after 50 s; an outgoing
// one rings back every 3 s once the callee's device has it, and is given up
// after 45 s. While either is set the frames keep coming every 250 ms.
inline constexpr std::chrono::milliseconds RING_EVERY{2600};
inline constexpr std::chrono::seconds RING_LIMIT{50};
inline constexpr std::chrono::seconds RINGBACK_EVERY{3};
inline constexpr std::chrono::seconds RINGBACK_LIMIT{45};
inline constexpr std::chrono::milliseconds CALL_REPAINT{250};

// The audio engine's cues for the incoming ring and the outgoing ringback.
inline constexpr std::uint8_t RING_CUE = 11;
inline constexpr std::uint8_t RINGBACK_CUE = 12;

// A friend's call offer waiting for the user's answer.
struct IncomingCall {
    std::string caller_name;
    settings_store::UserId caller{};
    std::uint64_t call = 0;
    std::string invite;  // of the caller's room
    task::SteadyTime arrived{};
    task::SteadyTime next_ring{};
};

// The call this user placed, until the callee comes into the room, answers,
// or it fails or times out.
struct DirectCall {
    std::string callee_name;
    task::SteadyTime started_at{};
    task::SteadyTime next_ringback_at{};
    settings_store::UserId callee{};
    std::uint64_t call = 0;
    bool room_made_for_call = false;
    bool answered = false;  // the callee's device has the call and rings
};

// What the ring timers found due in one logic pass, in the order they are
// carried out.
struct RingNotes {
    bool ring_incoming = false;
    std::optional<IncomingCall> missed;  // taken out at 50 s
    std::optional<DirectCall> no_answer;  // taken out at 45 s
    bool ringback = false;
};
RingNotes run_ring_timers(std::optional<IncomingCall>& incoming, std::optional<DirectCall>& outgoing,
                          task::SteadyTime now);

// Sends the answer to the other person of a call as a task nobody waits
// for; without a link handle nothing is sent.
void send_call_answer_detached(const std::shared_ptr<pairing::LinkHandle>& handle, task::TaskSet& tasks,
                               const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer);

}  // namespace tolvenar::links
