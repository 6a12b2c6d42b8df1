// The two compact windows seen from the App: what each shows, the threads
// started the first time there is something, and what the windows report.
#include "shell/app_compact.h"

#include "desktop/compact_overlay.h"
#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "shell/app.h"
#include "theme/theme_colors.h"
#include "widgets/toasts.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tolvenar::shell {

using i18n::tr;
using i18n::tr_format;

// The result is shared by all callers. The 1280 × 720 fallback is kept for 2 s like a real answer,
// so a failed read is not repeated on every call either.
desktop::PixelRect primary_work_area() {
    // Asked of the server at most every 2 s: panels seldom move.
    static std::optional<std::pair<std::chrono::steady_clock::time_point, desktop::PixelRect>> cached;
    const auto now = std::chrono::steady_clock::now();
    if (!cached || now - cached->first >= std::chrono::seconds(2))
        cached = std::pair{now, desktop::session_work_area().value_or(desktop::PixelRect{0, 0, 1280, 720})};
    return cached->second;
}

std::pair<float, float> compact_window_position(const Stored& settings, float pixels_per_point) {
    // Guards the divisions below: a factor that is not finite counts as 1, and one under 0.5, zero
    // included, is raised to 0.5. At factor 2 an area 1920 pixels wide becomes 960 points.
    const float s = std::isfinite(pixels_per_point) ? std::max(pixels_per_point, 0.5f) : 1.0f;
    const desktop::PixelRect area = primary_work_area();
    std::optional<std::pair<float, float>> custom;
    if (settings.compact_position) custom = std::pair{settings.compact_position->x, settings.compact_position->y};
    return desktop::compact_box_origin(static_cast<std::uint8_t>(settings.compact_anchor), custom,
                                       settings.compact_size, area.x / s, area.y / s, (area.x + area.width) / s,
                                       (area.y + area.height) / s);
}

// Looks up the picture of the compact screen under the key {slot, false}. The feed is published to
// on every call, with a null picture when there is none.
void update_screen_overlay(desktop::ScreenFeed& feed, std::optional<std::uint16_t> compact_screen,
                           const std::map<video::StreamKey, gui::Picture>& frames,
                           std::chrono::steady_clock::time_point now) {
    const gui::Picture* fresh = nullptr;
    if (compact_screen)
        if (auto found = frames.find({*compact_screen, false}); found != frames.end()) fresh = &found->second;
    // A picture held back for a screen that is no longer compact is dropped, so it cannot turn up
    // under the next one.
    if (!compact_screen) feed.waiting.reset();
    desktop::publish_screen_frame(feed, now, fresh);
}

namespace {

std::uint32_t palette_rgb(theme::Slot slot) {
    const auto plain = theme::plain_color(theme::theme_color(slot));
    return desktop::rgb(plain[0], plain[1], plain[2]);
}

}  // namespace

desktop::OverlayColors overlay_colors() {
    return {palette_rgb(theme::Background), palette_rgb(theme::Text), palette_rgb(theme::Text2),
            palette_rgb(theme::Accent)};
}

namespace {

std::optional<std::pair<float, float>> as_pair(const std::optional<settings_store::Point>& point) {
    if (!point) return std::nullopt;
    return std::pair{point->x, point->y};
}

}  // namespace

// Works in a fixed order: first what the windows report, then what each should show, then
// publishing. A Close or a switch-off taken at the top thus already hides its window in the same
// frame. Each record is shared with its window's thread and touched only under its mutex; files,
// thread starts and most of the building stay outside the locks.
void App::keep_overlays(gui::GuiFrame& frame) {
    if (m_desktop_steps_off) return;
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    RoomScreenState* room = in_room ? in_room->state.get() : nullptr;

    desktop::CompactOverlayState& compact = desktop::compact_overlay_state();
    bool switched_off = false;
    {
        std::lock_guard lock(compact.mutex);
        // Reads and clears the flag in one step under the lock, so each switch-off is handled
        // once.
        std::swap(switched_off, compact.switched_off);
    }
    if (switched_off) {
        m_store.current.compact = false;
        if (room)
            widgets::push_toast(room->toasts, widgets::ToastKind::Notice,
                                std::string(tr("Compact mode is off. You can turn it back on in Settings, "
                                               "Shortcuts and window.")));
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }

    float scale = 1;
    if (frame.window) {
        float sy = 1;
        glfwGetWindowContentScale(frame.window, &scale, &sy);
        // Written as a negated comparison so that NaN is caught too; zero, negative and infinite
        // factors also become 1.
        if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    }

    bool moved_or_resized = false;
    // Events are applied in order, so after several moves the last position wins.
    for (const desktop::ScreenOverlayEvent& event : desktop::take_screen_overlay_events()) {
        switch (event.kind) {
        case desktop::ScreenOverlayEvent::Kind::Moved:
            // Both copies take the new place. The saved one is what gets written below, and the
            // current one must agree or a later save would bring the old place back.
            m_store.current.compact_screen_position = m_store.saved.compact_screen_position =
                settings_store::Point{event.a, event.b};
            moved_or_resized = true;
            break;
        case desktop::ScreenOverlayEvent::Kind::Resized:
            m_store.current.compact_screen_width = m_store.saved.compact_screen_width = event.a;
            moved_or_resized = true;
            break;
        case desktop::ScreenOverlayEvent::Kind::Close:
            if (room) room->compact_screen.reset();
            break;
        }
    }
    // Only the saved copy goes to the file: unsaved edits elsewhere stay
    // unsaved.
    if (moved_or_resized) {
        // One write after the loop covers however many moves and resizes arrived in this frame.
        if (auto written = settings_store::write_settings_file(m_store.saved, m_store.picture); written.is_error())
            show_error_text(tr_format("Settings could not be saved: {error}", {{"error", written.error().text}}));
    }

    // While the user places the compact window by hand, its sample stands
    // in for it: the sample's window takes the keyboard, and the real
    // windows would show up beside it.
    const bool background = !m_placing_compact_window && (m_hidden_in_tray || !frame.focused);
    // Popping out a screen is a choice of its own, so its window does not depend on the compact
    // setting; the call window does.
    const bool screen_wanted = room && background;
    const bool compact_wanted = room && background && m_store.current.compact;

    // The compact screen window.
    std::optional<desktop::ScreenShown> shown;
    // The choice in compact_screen is kept even when the window cannot be shown. If the user stops
    // watching or the sharer leaves the room, the content stays empty and the window is hidden.
    if (screen_wanted && room->compact_screen &&
        std::find(room->watched_screens.begin(), room->watched_screens.end(), *room->compact_screen) !=
            room->watched_screens.end() &&
        room->members.contains(*room->compact_screen)) {
        desktop::ScreenShown content;
        content.sharer_name = room_screen::member_display_name(room->members, *room->compact_screen);
        content.title = tr_format("{name}'s screen", {{"name", content.sharer_name}});
        content.position = as_pair(m_store.current.compact_screen_position);
        content.width = m_store.current.compact_screen_width;
        content.opacity = 1;
        content.scale = scale;
        content.colors = overlay_colors();
        shown = std::move(content);
    }
    if (shown) {
        const float s = desktop::clamp_screen_scale(scale);
        const desktop::PixelRect area = primary_work_area();
        const desktop::ScreenTargetBox box =
            desktop::screen_target_box(shown->width, scale, static_cast<float>(area.height) / s);
        // A screen that just went compact is handed over at once.
        if (!m_screen_feed.box) m_screen_feed.last_publication.reset();
        m_screen_feed.box = box;
    } else {
        m_screen_feed.box.reset();
    }
    if (!room) m_screen_feed.waiting.reset();
    desktop::ScreenOverlayState& screen = desktop::screen_overlay_state();
    bool start_screen = false, wake_screen = false;
    {
        std::lock_guard lock(screen.mutex);
        // Compared first, so an unchanged frame neither rewrites the record nor wakes the window.
        if (screen.shown != shown) {
            screen.shown = shown;
            // Clears the last picture along with the window, so the next screen shown does not
            // start with it.
            if (!shown) screen.frame.reset();
            // Both flags are set under the lock, so the thread is started at most once, and only
            // when there is a screen to show. Later changes just ask for a repaint.
            if (shown && !screen.thread_started) start_screen = screen.thread_started = true;
            else wake_screen = true;
        }
    }
    if (start_screen) {
        // The thread is detached and outlives this function, so the lambda keeps its own share of
        // the waker.
        auto waker = std::make_shared<desktop::OverlayWaker>();
        std::thread([waker] { desktop::run_screen_overlay_thread(waker); }).detach();
    } else if (wake_screen) {
        desktop::screen_overlay_request_repaint();
    }

    // The compact call window: the user first when talking, then the
    // others by slot.
    desktop::CompactContent content;
    if (compact_wanted) {
        const std::uint16_t own = room_screen::own_slot(*room);
        std::vector<std::uint16_t> talking;
        if (auto found = room->members.find(own); found != room->members.end() && found->second.talking)
            talking.push_back(own);
        for (const auto& [slot, member] : room->members)
            if (slot != own && member.talking) talking.push_back(slot);
        std::vector<desktop::CompactPerson> people;
        for (room_screen::TalkingName& name : room_screen::member_names_with_you(*room, talking))
            people.push_back({std::move(name.name), name.slot, std::move(name.picture)});
        // The full list is still handed over; only the text counts those past six, so 8 people
        // talking give "and 2 more".
        if (people.size() > 6)
            content.more_text = tr_format("and {count} more", {{"count", std::to_string(people.size() - 6)}});
        // A list that is present but empty differs from none: with the call in the background and
        // nobody talking, the window stays open and empty, while no list at all means it should
        // not show.
        content.speakers = std::move(people);
    }
    content.position = as_pair(m_store.current.compact_position);
    content.opacity = m_store.current.compact_opacity;
    content.size = m_store.current.compact_size;
    content.anchor = static_cast<std::uint8_t>(m_store.current.compact_anchor);
    content.scale = scale;
    content.colors = overlay_colors();
    std::shared_ptr<desktop::OverlayWaker> window;
    bool start_compact = false;
    {
        std::lock_guard lock(compact.mutex);
        // While the window is hidden and stays so, changes of size, opacity or colour are not
        // published. Nothing is lost, because the content is built afresh each frame and goes out
        // whole once there is a list.
        const bool both_none = !compact.content.speakers && !content.speakers;
        if (!both_none && !(compact.content == content)) {
            compact.content = std::move(content);
            // A window already open is woken. Without one, the first thread waits until somebody
            // talks, so a silent call in the background starts nothing.
            if (compact.window)
                window = compact.window;
            else if (compact.content.speakers && !compact.content.speakers->empty() && !compact.thread_started)
                start_compact = compact.thread_started = true;
        }
    }
    // The pointer was copied under the lock, so the window can be woken after it is released.
    if (window) window->wake();
    if (start_compact) {
        auto waker = std::make_shared<desktop::OverlayWaker>();
        std::thread([waker] { desktop::run_compact_overlay_thread(waker); }).detach();
    }
}

}  // namespace tolvenar::shell
