/*
 * Sends the reply to a caller as a spawned coroutine, so answer_call returns without waiting for
 * the send or learning its result.
 */
#include "links/call_slots.h"

#include "pairing/link_requests.h"

namespace tolvenar::links {
namespace {

// Takes its arguments by value because the coroutine can outlive the references answer_call was
// given.
asio::awaitable<void> answer_in_background(std::shared_ptr<pairing::LinkHandle> handle, settings_store::UserId caller,
                                           std::uint64_t call, wire::CallReply answer) {
    auto sent = co_await pairing::send_call_answer(caller, call, answer, std::move(handle));
    (void)sent;  // nobody waits for it
}

}  // namespace

void answer_call(const std::shared_ptr<pairing::LinkHandle>& handle, task::TaskSet& tasks,
                 const settings_store::UserId& caller, std::uint64_t call, wire::CallReply answer) {
    if (!handle) return;
    tasks.spawn(answer_in_background(handle, caller, call, answer));
}

}  // namespace tolvenar::links
