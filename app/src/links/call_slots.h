// The direct-call slots the friend link events fill, and the answer sent
// back to a caller. The link layer owns them until the call glue does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pairing/link_endpoint.h"
#include "settings_store/shared_types.h"
#include "task/runtime.h"
#include "wire/link_message.h"

namespace tolvenar::links {

// FIXME: the call glue's direct-call slots replace these; the friend link
// events fill them meanwhile.
struct RingingCall {
    std::string caller_name;
    std::string invite;
    std::chrono::steady_clock::time_point arrived;
    std::chrono::steady_clock::time_point rang;
    settings_store::UserId caller{};
    std::uint64_t call = 0;
};
struct OutgoingCall {
    settings_store::UserId callee{};
    std::string callee_name;
    std::uint64_t call = 0;
    bool room_opened_for_call = false;
};
struct CallSlots {
    std::optional<RingingCall> ringing_call;
    std::optional<OutgoingCall> outgoing_call;
};

// FIXME: the call glue's answer_call replaces this. It sends the answer to
// the caller from the link endpoint, as a task nobody waits for; without a
// link handle it does nothing.
void answer_call(const std::shared_ptr<pairing::LinkHandle>& handle, task::TaskSet& tasks,
                 const settings_store::UserId& caller, std::uint64_t call, wire::CallReply answer);

}  // namespace tolvenar::links
