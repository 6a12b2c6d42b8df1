// The maker-signed lists in the App: their fetch schedule, what their
// results change, the toasts of new badges, and the blocked screen of a ban.
#include "shell/app.h"

#include "badges/badge_images.h"
#include "i18n/i18n.h"
#include "platform/open_link.h"
#include "theme/theme_style.h"
#include "util/stamp.h"
#include "web/blocked_screen.h"
#include "widgets/toasts.h"

#include <imgui.h>

#include <chrono>

namespace tolvenar::shell {

namespace {

// The own sanction as the pass compares it from one frame to the next.
struct SanctionNote {
    // Stays false when the device has no sanction, so an empty note equals another empty note.
    bool in_force = false;
    std::optional<documents::Sanction> sanction;
    // Both fields count, so a document that alters the sanction's details differs even if it was
    // in force before and still is.
    bool operator==(const SanctionNote&) const = default;
};

// Copies the sanction out of the document, so the note stays usable after own_status is replaced
// by a newer one.
SanctionNote note_sanction(const std::optional<documents::StatusDocument>& own_status, task::WallTime now) {
    SanctionNote note;
    if (own_status && own_status->sanction) {
        note.sanction = own_status->sanction;
        note.in_force = web_screens::sanction_in_force(*own_status->sanction, now);
    }
    return note;
}

// Null means no status document, no sanction, a mere restriction, or a ban that has ended. With
// until = 1000 a ban holds at second 999 and is over at 1000; until = 0 has no end. The pointer
// leads into own_status, so it must not be kept once that document can be replaced.
const documents::Sanction* ban_in_force(const std::optional<documents::StatusDocument>& own_status,
                                        task::WallTime now) {
    if (!own_status || !own_status->sanction) return nullptr;
    const documents::Sanction& sanction = *own_status->sanction;
    if (sanction.kind != documents::SanctionKind::Ban || !web_screens::sanction_in_force(sanction, now)) return nullptr;
    return &sanction;
}

}  // namespace

// Finished fetches are taken in before new ones are scheduled, so the schedule works on this
// frame's state. What the results change (saving, profile, toasts, leaving the room) follows after
// both.
void App::keep_signed_lists(gui::GuiFrame& frame) {
    const task::WallTime wall_now = std::chrono::system_clock::now();
    // Must be read before the results are taken in, since they can replace own_status.
    const SanctionNote before = note_sanction(m_signed_lists.own_status, wall_now);
    bool stored = false;
    // Without a key nothing is fetched or taken in, but the steps after this block still act on
    // what the state already holds.
    if (m_signed_lists.authority_key) {
        // The presence reply announced news for this device.
        if (std::exchange(m_status_refresh_due, false)) force_status_refresh(m_signed_lists);
        const identity::UserId device = m_identity->user_id();
        SignedListsTaken taken =
            take_signed_list_results(m_signed_lists, m_store.current, device, util::unix_seconds_now());
        if (taken.taken) frame.context.request_repaint();
        stored = taken.stored;
        // Only queued here; the toasts are pushed at the end of the pass, once the settings are
        // saved.
        for (const documents::Badge& badge : taken.new_badges) m_new_badges.push_back(badge);
        const bool in_room = std::holds_alternative<RoomSlotInRoom>(m_room);
        const bool present = user_present(in_room, m_hidden_in_tray, frame.focused);
        // Presence sets the pace: an answered status is asked for again after 20 s while the user
        // is present, a failed one after 300 s. The wake time requests a frame for then, so the
        // next fetch does not depend on user input.
        if (auto wake = schedule_signed_lists(m_signed_lists, *m_runtime, device, present))
            frame.context.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(*wake));
        // The pictures of badges the screens miss.
        if (std::vector<badges::BadgePictureRef> wanted =
                badges::take_wanted_badge_pictures(m_runtime->clocks().steady->steady_now());
            !wanted.empty()) {
            // Stays empty without a data directory, and the fetch is then given no folder.
            std::optional<std::filesystem::path> folder;
            if (m_options.data_dir) folder = *m_options.data_dir / "insignias";
            badges::fetch_badge_images(*m_runtime, std::move(wanted),
                                       util::page_base_url_cached(m_signed_lists.endpoints), std::move(folder));
        }
    }
    // Saved in the same frame that took the document in. A failed save shows its message and the
    // pass goes on.
    if (stored) {
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
    // Holds when a sanction arrives, changes or is lifted.
    if (note_sanction(m_signed_lists.own_status, wall_now) != before) {
        // Friends and the room see what the sanction now hides or shows.
        send_own_profile();
        refresh_own_profile();
    }
    // The exchange empties the queue before the loop, so each badge gets one toast.
    for (const documents::Badge& badge : std::exchange(m_new_badges, {}))
        widgets::push_toast_str(current_toasts(), widgets::ToastKind::Short,
                                tr_format("You have a new badge: {name}", {{"name", badge.name}}));
    // Checked in every pass and not only on a change, so a room entered while a ban stands is left
    // too. A restriction keeps the room.
    if (std::holds_alternative<RoomSlotInRoom>(m_room) && ban_in_force(m_signed_lists.own_status, wall_now))
        leave_room(frame.context, {});
}

// True means the blocked screen was drawn in this frame; false means no ban is in force and
// nothing was drawn.
bool App::blocked_screen_frame(gui::GuiFrame& frame) {
    (void)frame;
    const documents::Sanction* ban = ban_in_force(m_signed_lists.own_status, std::chrono::system_clock::now());
    if (!ban) return false;
    const web_screens::BlockedScreenInputs inputs{ban->reason, ban->until};
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The background colour also over a theme picture.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::to_draw_color(theme::theme_color(theme::Background)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    web_screens::BlockedScreenOutcome outcome;
    // End must follow Begin even when Begin returns false; the outcome then keeps its defaults.
    if (ImGui::Begin("##bloqueado", nullptr, flags)) outcome = web_screens::blocked_screen_ui(inputs);
    ImGui::End();
    ImGui::PopStyleColor();
    // Matches the three style variables pushed above; another push needs a higher count here.
    ImGui::PopStyleVar(3);
    // A failure to open the mail program is not shown.
    if (outcome.write_to_us) (void)platform::open_link(web_screens::MAKER_CONTACT_LINK);
    return true;
}

}  // namespace tolvenar::shell
