// Levels in the App: the challenges met since the last frame become
// claims, the exchange with the web service runs on its schedule, its
// results are kept and the gains are told; the level-up popup plays over
// everything at the end of the interface pass.
#include "shell/app.h"

#include "communities/store/stored_keys.h"
#include "levels/level_emblem.h"
#include "levels/levels_state.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "util/stamp.h"
#include "widgets/toasts.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvenar::shell {

namespace {

using documents::ChallengeKind;

// Zero stands for nothing chosen in the numeric fields, so a single field that differs is enough.
bool decorated(const wire::Decor& decor) {
    return decor.frame != 0 || decor.effect != 0 || decor.plate != 0 || decor.name_style != 0 ||
           decor.name_font != 0 || decor.colors.has_value() || !decor.pronouns.empty();
}

bool blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace

// A refused claim returns false and leaves the settings alone. An accepted one only flags them, so
// several claims in one frame share the single save in keep_levels.
bool App::claim_goal(ChallengeKind kind) {
    if (!levels::claim_level_goal(m_level_state, m_store.current, kind, m_runtime->clocks().steady->steady_now()))
        return false;
    m_settings_save_soon = true;
    return true;
}

// Goals read from the settings are scanned at once the first time and then at most once per
// LEVEL_CHALLENGES_GAP. Room goals are looked at on every call, because a screen share or camera
// could start and stop between two scans.
void App::claim_level_goals(task::SteadyTime now) {
    const Stored& s = m_store.current;
    levels::LevelsState& state = m_level_state;
    if (!s.levels_off && (!state.challenges_checked_at || now - *state.challenges_checked_at >= levels::LEVEL_CHALLENGES_GAP)) {
        state.challenges_checked_at = now;
        const auto friend_accepted = std::any_of(s.friends.begin(), s.friends.end(), [](const settings_store::Friend& f) {
            return f.state == settings_store::FriendState::Mutual;
        });
        const auto own_room = std::any_of(s.rooms.begin(), s.rooms.end(), [](const settings_store::SavedRoom& room) {
            return room.keys.has_value() && !room.group;
        });
        const auto own_community =
            std::any_of(s.communities.begin(), s.communities.end(), [](const settings_store::SavedCommunity& c) {
                // Only a community whose owner key can be read from its saved form counts as one's
                // own; a joined one meets just the Join goal.
                return communities::saved_community_owner_key(c).has_value();
            });
        const std::pair<ChallengeKind, bool> goals[] = {
            {ChallengeKind::Name, !blank(s.name)},
            {ChallengeKind::Photo, m_store.picture.has_value()},
            {ChallengeKind::AboutMe, !blank(s.bio)},
            {ChallengeKind::Banner, m_pictures.banner_jpeg.has_value()},
            {ChallengeKind::Decorate, decorated(s.decor)},
            {ChallengeKind::Friend, friend_accepted},
            {ChallengeKind::BadgeWorn, s.badge_worn.has_value()},
            {ChallengeKind::Room, own_room},
            {ChallengeKind::Join, !s.communities.empty()},
            {ChallengeKind::Community, own_community},
            {ChallengeKind::Call, !s.friend_volumes.empty()},
        };
        // Met goals are handed over on every scan, claimed before or not; claim_level_goal decides
        // whether one counts.
        for (const auto& [kind, met] : goals)
            if (met) claim_goal(kind);
    }
    if (const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        const RoomScreenState& room = *in_room->state;
        if (room.members.size() >= 2) claim_goal(ChallengeKind::Call);
        if (room.screen_share_stop) claim_goal(ChallengeKind::Screen);
        if (room.own_camera) claim_goal(ChallengeKind::Camera);
    }
}

// Claims come first, then finished results, then the next exchange, so each step sees the state
// the one before left. The save follows them and covers all their changes.
void App::keep_levels(gui::GuiFrame& frame) {
    const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
    const std::uint64_t unix_now = util::unix_seconds_now();
    const bool settings_open = m_settings_state.has_value();
    if (!settings_open) claim_level_goals(now);
    // The flag is cleared whether or not the day counts, so one write is noted once. The division
    // gives whole UTC days: second 172,799 is day 1 and 172,800 is day 2.
    if (std::exchange(m_community_state.wrote_in_community, false)) {
        if (levels::note_community_day(m_level_state, m_store.current, unix_now / 86'400, now))
            m_settings_save_soon = true;
    }

    // Taken from the saved settings, so a switch changed but not yet saved doesn't affect the
    // exchange.
    const bool saved_off = m_store.saved.levels_off;
    const levels::LevelsTaken taken =
        levels::take_levels_results(m_level_state, m_store.current, saved_off, now, unix_now);
    if (taken.taken) frame.context.request_repaint();
    if (taken.settings_changed) m_settings_save_soon = true;
    // An idle app draws no frames, so the wait returned here becomes a repaint request that brings
    // the schedule back in time.
    if (auto wake = levels::schedule_levels_sync(m_level_state, *m_runtime, m_identity, m_store.current, saved_off,
                                                 unix_now))
        frame.context.request_repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(*wake));

    // With the settings screen open the flag stays set and the save waits for the first frame
    // after it closes. Clearing it before saving makes a failed save show its message once, not in
    // every frame.
    if (m_settings_save_soon && !settings_open) {
        m_settings_save_soon = false;
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
    // The list is emptied as it is taken, so each notice is told once.
    for (const levels::LevelNotice& notice : std::exchange(m_level_state.notices, {})) {
        // The new level shows in the status document.
        if (notice.level_up) force_status_refresh(m_signed_lists);
        widgets::push_toast_str(current_toasts(), widgets::ToastKind::Short, levels::level_notice_text(notice));
    }
}

void App::level_up_popup(gui::GuiFrame& frame) {
    std::optional<levels::LevelUp>& level_up = m_level_state.level_up;
    if (!level_up) return;
    const auto elapsed = std::chrono::duration<double>(m_runtime->clocks().steady->steady_now() - level_up->at);
    // The share of the 3.2 seconds that has passed: 1.6 seconds in, t is 0.5. A start time ahead
    // of now counts as 0.
    const float t = static_cast<float>(std::max(0.0, elapsed.count()) / 3.2);
    if (t >= 1) {
        level_up.reset();
        return;
    }
    levels::paint_level_up(ImGui::GetForegroundDrawList(), ImGui::GetMainViewport()->WorkPos,
                           ImGui::GetMainViewport()->WorkSize, level_up->level, t);
    // Keeps frames coming at about 60 a second while the popup plays; the frame that finds t at 1
    // clears it and asks for no more.
    frame.context.request_repaint_after(std::chrono::milliseconds(16));
}

}  // namespace tolvenar::shell
