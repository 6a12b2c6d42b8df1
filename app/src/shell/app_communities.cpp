// The App's community work at exit: each record's kept messages are
// written, after the writes still under way, and its room left.
#include "shell/app.h"

#include "communities/channel_room/channel_driver.h"
#include "communities/channel_room/room_tasks.h"
#include "communities/charter_refresh.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "gui/gui_shell.h"
#include "shell/own_member.h"
#include "task/timer.h"

#include <algorithm>

namespace tolvenar::shell {

namespace {

// Waits until every leave of `tasks` is over, or `deadline`.
// (No co_await inside a loop condition: this compiler gets that wrong.)
asio::awaitable<void> leaves_done(const task::TaskSet* tasks, task::SteadyTime deadline) {
    for (;;) {
        if (tasks->size() == 0) co_return;
        const task::SteadyTime now = co_await task::steady_now();
        if (now >= deadline) co_return;
        co_await task::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

void App::save_and_leave_communities(task::SteadyTime deadline) {
    const task::WallClock& wall = *m_runtime->clocks().wall;
    for (auto& [id, live] : m_community_state.rooms) {
        const settings_store::SavedCommunity* saved = nullptr;
        for (const auto& community : m_store.current.communities) {
            const auto keys = communities::parse_community_keys_hex(community.keys.view());
            if (keys && keys->id == id) {
                saved = &community;
                break;
            }
        }
        if (saved)
            if (const auto state = communities::community_state_cached(*saved, wall))
                communities::save_community_messages(live.store, state->charter, m_community_state.archive_writer);
        communities::close_room_in_background(live, *m_community_tasks);
    }
    m_community_state.rooms.clear();
    // The writes already under way end first, so that none lands over these.
    const auto left = deadline - m_runtime->clocks().steady->steady_now();
    m_community_state.archive_writer.finish(std::chrono::steady_clock::now() +
                                            std::max(left, task::Duration::zero()));
    // The members hear of the leave at once, not when their rooms time out.
    m_runtime->block_on(leaves_done(m_community_tasks.get(), deadline));
}

}  // namespace tolvenar::shell
