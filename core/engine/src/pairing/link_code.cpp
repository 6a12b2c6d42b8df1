/*
 * Keeps the phone-link code in two places: the secret in the LinkState, without which no code
 * counts as active, and the CodeSlot in the handle, which owns the publisher and the publication
 * tasks. Renewing and stopping clear the secret first, then empty the slot, cancel its tasks and
 * publish through the old publisher once more to withdraw the record. Expiry runs apart, on the
 * handle's detached tasks, and touches only the secret and the record, so a filled slot can
 * outlive its secret.
 */
#include "pairing/link_code.h"

#include "crypto/random.h"
#include "records/publication_task.h"
#include "task/timer.h"

namespace tolvenar::pairing {
namespace {

// Leaves the handle's slot empty, so of two callers at once only one gets the code and retires it.
std::optional<CodeSlot> take_slot(LinkHandle& handle) {
    std::optional<CodeSlot> slot;
    std::lock_guard lock(handle.code_mutex);
    slot.swap(handle.code);
    return slot;
}

void clear_secret(LinkState& state) {
    // Declared outside the lambda, so the state's reference to the secret is dropped after its
    // lock is released.
    std::optional<LinkSecret> old;
    state.locked([&](LinkStateData& data) { old.swap(data.link_secret); });
}

}  // namespace

Result<void, CoreError> renew_link_code(const std::shared_ptr<LinkHandle>& handle) {
    clear_secret(*handle->state);
    if (std::optional<CodeSlot> previous = take_slot(*handle)) {
        previous->tasks->cancel_all();
        handle->detached_tasks.spawn(records::publish_code_async(previous->publisher));
    }

    auto secret = std::make_shared<records::SharedKey>();
    secret->key = crypto::random_secret<32>();
    auto client = records::directory_client(*handle->publication);
    std::optional<records::DirectoryClient> kept;
    if (client) kept.emplace(client.release_value());
    auto publisher = std::make_shared<records::CodePublisher>(std::move(kept), codes::CodeMode::Link);

    auto tasks = std::make_unique<task::TaskSet>(handle->runtime);
    tasks->spawn(records::code_publication_task(records::PublicationInputs{
        publisher, handle->code_publication, secret, !handle->hide_ip, codes::CodeLength::Eight, std::nullopt}));
    // Not in the slot's own set: cancelling a retired code's tasks leaves its expiry to run its
    // course.
    handle->detached_tasks.spawn(link_code_expiry_task(handle->state, secret, publisher));

    handle->state->locked([&](LinkStateData& data) { data.link_secret = secret; });
    // Outlives the block below, so a displaced slot is cancelled and destroyed without code_mutex
    // held.
    std::optional<CodeSlot> overtaken;
    {
        std::lock_guard lock(handle->code_mutex);
        overtaken.swap(handle->code);
        handle->code = CodeSlot{publisher, std::move(tasks)};
    }
    // Another renewal ran in between: its code goes, with its tasks.
    if (overtaken) overtaken->tasks->cancel_all();
    return {};
}

asio::awaitable<void> stop_link_code(std::shared_ptr<LinkHandle> handle) {
    clear_secret(*handle->state);
    std::optional<CodeSlot> slot = take_slot(*handle);
    if (!slot) co_return;
    slot->tasks->cancel_all();
    co_await records::publish_code_async(slot->publisher);
}

asio::awaitable<void> link_code_expiry_task(std::shared_ptr<LinkState> state, LinkSecret secret,
                                            std::shared_ptr<records::CodePublisher> publisher) {
    co_await task::sleep_for(LINK_CODE_LIFE);
    std::optional<LinkSecret> ended;
    state->locked([&](LinkStateData& data) {
        // The same cell, not equal bytes: a newer code is left alone.
        if (data.link_secret && *data.link_secret == secret) ended.swap(data.link_secret);
    });
    co_await records::publish_code_async(publisher);
}

records::CodeStatus current_link_code(LinkHandle& handle) {
    // Asked before the slot, because expiry clears the secret and leaves the slot filled.
    const bool active = handle.state->locked([](const LinkStateData& data) { return data.link_secret.has_value(); });
    if (!active) return records::CodeStatus::none();
    std::lock_guard lock(handle.code_mutex);
    if (!handle.code) return records::CodeStatus::none();
    return records::code_publication_state(handle.code->publisher->state());
}

}  // namespace tolvenar::pairing
