/*
 * Carries the update thread's single outcome to its reader through a mutex-guarded channel, and
 * keeps the web check's state from which the settings row takes its status. A sender stores an
 * outcome, and its destructor marks the channel closed. The reader looks for the outcome first and
 * the closed mark second, so closing never hides what was sent.
 */
#include "update/update_records.h"

namespace tolvenar::update {

OutcomeSender::~OutcomeSender() {
    // A moved-from sender has no channel, so only the final owner closes it.
    if (!m_channel) return;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->closed = true;
    }
    m_channel->changed.notify_all();
}

void OutcomeSender::send(UpdateOutcome outcome) {
    if (m_sent || !m_channel) return;
    m_sent = true;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->outcome = std::move(outcome);
    }
    m_channel->changed.notify_all();
}

std::optional<UpdateOutcome> try_take_outcome(UpdateOutcomeChannel& channel) {
    std::lock_guard lock(channel.mutex);
    if (channel.outcome) {
        std::optional<UpdateOutcome> taken;
        // The swap empties the channel, so an outcome is handed out once.
        taken.swap(channel.outcome);
        return taken;
    }
    if (channel.closed) return UpdateOutcome{};
    return std::nullopt;
}

void expire_last_check(UpdateState& state, task::SteadyTime now) {
    std::lock_guard lock(state.mutex);
    if (state.last_check && now >= state.last_check->at && now - state.last_check->at >= LAST_CHECK_EXPIRY)
        state.last_check.reset();
}

void forget_last_check(UpdateState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.check_running) state.last_check.reset();
}

void record_failed_check(UpdateState& state, const std::string& page, task::SteadyTime now) {
    std::lock_guard lock(state.mutex);
    if (!state.check_running) state.last_check = LastCheck{page, now, false};
}

UpdateStatus update_status(UpdateState& state, bool packaged_app) {
    if (packaged_app) return {0, std::nullopt};
    std::lock_guard lock(state.mutex);
    // The order is the precedence: a download hides a running check, which hides a known page
    // release.
    if (state.downloading) return {2, state.downloading};
    if (state.check_running) return {1, std::nullopt};
    if (state.page_release) return {5, state.page_release->version};
    if (!state.last_check) return {1, std::nullopt};
    return {state.last_check->succeeded ? std::uint8_t{3} : std::uint8_t{4}, std::nullopt};
}

}  // namespace tolvenar::update
