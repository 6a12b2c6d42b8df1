/*
 * Works out typing notices on both ends from times the caller passes in. On the sending side, a
 * start is remembered until its stop goes out, whether the composer is emptied, moves to another
 * channel or falls still. On the receiving side each slot has at most one entry, renewed by
 * repeated starts and dropped by a matching stop or by age.
 */
#include "room/typing.h"

#include <algorithm>
#include <chrono>

namespace tolvenar::room {

namespace {

using std::chrono::seconds;

// Must stay well below STALE_AFTER, so that a steady typist's repeated start arrives before the
// receiver forgets the entry.
constexpr seconds REPEAT_AFTER{3};
constexpr seconds IDLE_STOP{5};
constexpr seconds STALE_AFTER{7};

// Whole seconds from `then` to `now`; none when `then` lies ahead.
std::optional<std::int64_t> whole_seconds_since(task::SteadyTime then, task::SteadyTime now) {
    if (then > now) return std::nullopt;
    return std::chrono::duration_cast<seconds>(now - then).count();
}

bool stale(const TypingState::Entry& entry, task::SteadyTime now) {
    // Whole seconds above 6 means 7 or more: 6.9 counts as 6 and stays, 7.0 goes. A time ahead of
    // now has no age and is not stale.
    const auto age = whole_seconds_since(entry.last, now);
    return age && *age > STALE_AFTER.count() - 1;
}

}  // namespace

std::vector<TypingNotice> typing_notice_step(TypingSender& sender, ChannelKey channel, bool composer_empty,
                                             task::SteadyTime now) {
    std::vector<TypingNotice> notices;
    if (composer_empty) {
        sender.last_activity.reset();
        if (sender.last_start) {
            // The stop names the channel of the last start, which may differ from the current one.
            notices.push_back({sender.last_start->channel, false});
            sender.last_start.reset();
        }
        return notices;
    }
    // Noted even when no notice follows, since typing_idle_step measures stillness from here.
    sender.last_activity = now;
    if (sender.last_start && sender.last_start->channel == channel) {
        const auto age = whole_seconds_since(sender.last_start->at, now);
        if (!age || *age < REPEAT_AFTER.count()) return notices;
    }
    // The old channel's stop goes before the new channel's start.
    if (sender.last_start && sender.last_start->channel != channel) notices.push_back({sender.last_start->channel, false});
    notices.push_back({channel, true});
    sender.last_start = TypingSender::Start{channel, now};
    return notices;
}

std::optional<TypingNotice> typing_idle_step(TypingSender& sender, task::SteadyTime now) {
    if (sender.last_activity && (*sender.last_activity > now || now - *sender.last_activity < IDLE_STOP))
        return std::nullopt;
    sender.last_activity.reset();
    if (!sender.last_start) return std::nullopt;
    TypingNotice stop{sender.last_start->channel, false};
    sender.last_start.reset();
    return stop;
}

void TypingState::update(std::uint16_t slot, ChannelKey channel, bool active, task::SteadyTime now) {
    auto found = m_entries.find(slot);
    if (!active) {
        // A late stop for a channel the member has already left must not erase its newer entry.
        if (found != m_entries.end() && found->second.channel == channel) m_entries.erase(found);
        return;
    }
    task::SteadyTime started = now;
    // A renewed entry keeps its first start, so the order of typists stays steady. After a channel
    // change or 7 silent seconds it counts as new.
    if (found != m_entries.end() && found->second.channel == channel &&
        (found->second.last > now || now - found->second.last < STALE_AFTER))
        started = found->second.started;
    m_entries.insert_or_assign(slot, Entry{started, now, channel});
}

std::optional<task::Duration> TypingState::expire(task::SteadyTime now) {
    std::erase_if(m_entries, [now](const auto& entry) { return stale(entry.second, now); });
    std::optional<task::Duration> next;
    for (const auto& [slot, entry] : m_entries) {
        const auto left = entry.last + STALE_AFTER - now;
        const task::Duration until = left < task::Duration::zero() ? task::Duration::zero() : left;
        next = next ? std::min(*next, until) : until;
    }
    return next;
}

std::vector<std::uint16_t> retire_stale_entries(TypingState& state, ChannelKey channel, task::SteadyTime now) {
    std::erase_if(state.m_entries, [now](const auto& entry) { return stale(entry.second, now); });
    std::vector<std::pair<task::SteadyTime, std::uint16_t>> typing;
    for (const auto& [slot, entry] : state.m_entries)
        if (entry.channel == channel) typing.emplace_back(entry.started, slot);
    // Pairs sort by start time, then by slot, so equal starts still give a fixed order.
    std::sort(typing.begin(), typing.end());
    std::vector<std::uint16_t> slots;
    for (const auto& [started, slot] : typing) slots.push_back(slot);
    return slots;
}

}  // namespace tolvenar::room
