// Who is typing: the sender side decides which typing notices a composer
// sends, the receiver side keeps who typed lately per channel and forgets
// silent entries. Plain state of the interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "task/clock.h"

namespace tolvenar::room {

// None for the room chat; a community channel's number otherwise.
using ChannelKey = std::optional<std::uint16_t>;

struct TypingNotice {
    ChannelKey channel;
    bool active = false;
    bool operator==(const TypingNotice&) const = default;
};

struct TypingSender {
    struct Start {
        ChannelKey channel;
        task::SteadyTime at;
    };
    std::optional<Start> last_start;
    std::optional<task::SteadyTime> last_activity;
};

// After the composer's text changed: the notices to send, in order.
std::vector<TypingNotice> typing_notice_step(TypingSender& sender, ChannelKey channel, bool composer_empty,
                                             task::SteadyTime now);
// Once a frame: a stop once the composer has been still for 5 seconds.
std::optional<TypingNotice> typing_idle_step(TypingSender& sender, task::SteadyTime now);

class TypingState {
public:
    struct Entry {
        task::SteadyTime started;
        task::SteadyTime last;
        ChannelKey channel;
    };

    void update(std::uint16_t slot, ChannelKey channel, bool active, task::SteadyTime now);
    void remove(std::uint16_t slot) { m_entries.erase(slot); }
    // Drops stale entries; the time until the next one goes stale, none
    // when nobody is left.
    std::optional<task::Duration> expire(task::SteadyTime now);
    const std::map<std::uint16_t, Entry>& entries() const { return m_entries; }

private:
    friend std::vector<std::uint16_t> retire_stale_entries(TypingState&, ChannelKey, task::SteadyTime);
    std::map<std::uint16_t, Entry> m_entries;
};

// Drops stale entries, then lists who types in `channel`, earliest first.
std::vector<std::uint16_t> retire_stale_entries(TypingState& state, ChannelKey channel, task::SteadyTime now);

}  // namespace tolvenar::room
