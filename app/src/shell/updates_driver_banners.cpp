// The updates' driver's interface: the banner strip above the main screens
// (the restriction, the room invitations, the "@" prompt, the ready update,
// the portable copy's newer version and the error line, each acted on once
// drawn) and the what's-new dialog.
#include "shell/updates_driver.h"

#include <imgui.h>

#include <algorithm>

#include "i18n/i18n.h"
#include "platform/open_link.h"
#include "shell/own_member.h"
#include "social/person_pieces.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "updates/banners.h"
#include "util/page_links.h"
#include "web/blocked_screen.h"

namespace tolvenar::shell {

namespace {

// The blank height `row_space` lays above a row.
constexpr float ROW_SPACE = 12;

// Joins the translated names of the switches that are on, in the order of the table: `images` and
// `files` set give "Turned off for you: images, files." With none set the text is empty, and the
// restriction's row has only its title.
std::string restriction_detail(const documents::Sanction& sanction) {
    std::string things;
    const std::pair<bool, std::string_view> switches[] = {
        {sanction.images, "images"},         {sanction.links, "links"},
        {sanction.files, "files"},           {sanction.screen, "screen sharing"},
        {sanction.profile, "picture and banner"}, {sanction.about_me, "About me"},
    };
    for (const auto& [on, name] : switches) {
        if (!on) continue;
        if (!things.empty()) things += ", ";
        things += tr(name);
    }
    if (things.empty()) return {};
    return tr_format("Turned off for you: {things}.", {{"things", things}});
}

std::string version_text(const util::Version& version) {
    std::string text;
    util::fmt_version(version, text);
    return text;
}

}  // namespace

// True only between `banner_strip` and the start of the next toolkit frame. ImGui's frame count is
// never negative, so the starting -1 answers false until the strip has run once.
bool UpdatesDriver::banner_strip_drawn() const { return m_banners_drawn_at == ImGui::GetFrameCount(); }

// Runs anew each frame: a row is drawn and its click handled on the spot. Most clicks become
// requests in `asked`; the restart, its postponing and the opening of the page are done here.
bool UpdatesDriver::banner_strip(const AppEnv& env, const social::SocialState& social, float width,
                                 std::vector<AppRequest>& asked) {
    // Noted before any row, so a frame in which the strip had nothing to show still counts as
    // drawn.
    m_banners_drawn_at = ImGui::GetFrameCount();
    bool drawn = false;
    // Call it right before a row and nowhere else: it also sets the result of the function, which
    // the floating invitations must leave alone.
    const auto row_space = [&drawn] {
        ImGui::Dummy(ImVec2(0, ROW_SPACE));
        drawn = true;
    };
    // An error a row asks for shows in the strip's own error row at once.
    std::optional<std::string> error_asked;

    if (const documents::Sanction* restriction =
            restriction_in_force(env.signed_lists.own_status, env.clocks.wall->wall_now())) {
        // An `until` of 0 is a restriction without an end date, so it must not reach the date
        // formatter.
        const std::string title =
            restriction->until == 0
                ? std::string(tr("Your use of Tolvenar is limited."))
                : tr_format("Your use of Tolvenar is limited until {date}.",
                            {{"date", web_screens::restriction_date_text(static_cast<std::int64_t>(restriction->until))}});
        row_space();
        (void)updates::update_banner_row("banner-restriccion", theme_color(theme::Warning), updates::ICON_RESTRICTION,
                                         title, restriction_detail(*restriction), {}, width);
    }

    // The invitations float in the corner; answering one drops every
    // invitation of the same friend.
    std::vector<updates::InviteCard> cards;
    // One card per invitation, in the same order: the indices that come back in `answered` are
    // used directly on `social.incoming_invites`, so skipping or sorting cards here would answer
    // the wrong friend.
    for (const social::IncomingInvite& invite : social.incoming_invites)
        cards.push_back({invite.friend_name, invite.friend_id, social::peer_avatar_texture(social, invite.friend_id)});
    const updates::InviteCardsOutcome answered = updates::room_invite_cards(cards);
    std::optional<std::string> join;
    // Copied here but asked for at the very end, so that StartCall is queued behind the
    // DropInvitations of the same click.
    if (answered.joined) join = social.incoming_invites[*answered.joined].invite;
    if (!answered.answered.empty()) {
        ask::DropInvitations gone;
        for (std::size_t index : answered.answered) gone.from.push_back(social.incoming_invites[index].friend_id);
        asked.push_back(std::move(gone));
    }

    const settings_store::Stored& s = env.settings;
    // The prompt needs a page address and a name that is not just white space, and it stays away
    // once a handle exists or the hint was dismissed.
    if (!util::page_base_url().empty() && s.handle.empty() && !s.handle_hint_dismissed &&
        !text::trim_white_space(s.name).empty()) {
        row_space();
        const auto clicked = updates::update_banner_row(
            "banner-arroba", theme_color(theme::Accent), updates::ICON_HANDLE, tr("Choose your @"),
            tr("It's unique: your friends add you just by typing it, without passing links around."),
            {{std::string(tr("Choose it")), "elegir-arroba"}, {std::string(tr("Not now")), "arroba-ahora-no"}}, width);
        // `clicked` is compared with the button's place in the list above: 0 is "Choose it", 1 is
        // "Not now".
        if (clicked == 0u) asked.push_back(ask::OpenSettings{settings_screen::SettingsSection::Profile});
        if (clicked == 1u) {
            // The settings are read-only here, so the change travels as a function to be run on
            // them; the prompt goes away once `env.settings` carries the flag.
            asked.push_back(
                ask::SaveSettings{[](settings_store::Stored& settings) { settings.handle_hint_dismissed = true; }});
        }
    }

    if (m_ready_update) {
        const std::string version = version_text(*m_ready_update);
        std::string detail;
        std::vector<updates::BannerButton> buttons{{std::string(tr("Restart now")), "reiniciar-ahora"}};
        if (m_restart_deadline) {
            // The same steady clock that set the deadline, so changing the computer's time does
            // not bend the countdown. With 4.2 s left the row says 5; past the deadline `left` is
            // held at zero, and the floor of 1 keeps "0 s" off the screen.
            const auto now = env.clocks.steady->steady_now();
            // The seconds left rounded up: 5, 4, 3, 2, 1, and 1 once due.
            const auto left = *m_restart_deadline > now ? *m_restart_deadline - now : task::SteadyTime::duration{};
            const auto seconds = std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(left).count(), 1);
            detail = tr_format("Tolvenar restarts in {seconds} s to install it.", {{"seconds", std::to_string(seconds)}});
            // Only a running countdown can be put off, so button 1 exists only while there is a
            // deadline.
            buttons.push_back({std::string(tr("Later")), "mas-tarde"});
        } else {
            detail = tr("It will be installed when Tolvenar restarts.");
        }
        row_space();
        const auto clicked = updates::update_banner_row("banner-actualizacion", theme_color(theme::Accent),
                                                        updates::ICON_UPDATE_READY,
                                                        tr_format("Tolvenar {version} is ready", {{"version", version}}),
                                                        detail, buttons, width);
        if (clicked == 0u) {
            // On failure `restart` has already queued ShowError and postponed the countdown; its
            // text is kept here for this frame's error row. `m_ready_update` stays set, so the
            // button can be tried again.
            if (auto error = restart(env, asked)) error_asked = std::move(error);
        }
        if (clicked == 1u) {
            // While this is set, `restart_countdown_step` returns before it touches the deadline.
            // The deadline must therefore be cleared here too, or the row would go on counting.
            m_restart_postponed = true;
            m_restart_deadline.reset();
        }
    }

    std::optional<update::PageRelease> page_release;
    {
        // The update tasks share this state, so the lock covers just the copy and is released
        // before drawing or opening the link.
        std::lock_guard lock(m_records.state->mutex);
        page_release = m_records.state->page_release;
    }
    if (page_release) {
        row_space();
        const auto clicked = updates::update_banner_row(
            "banner-pagina", theme_color(theme::Accent), updates::ICON_PAGE_RELEASE,
            tr_format("Tolvenar {version} is available.", {{"version", version_text(page_release->version)}}),
            tr("This portable copy is updated by hand: download the new one from the page."),
            {{std::string(tr("Download")), "descargar-version"}}, width);
        if (clicked == 0u) {
            if (auto opened = platform::open_link(page_release->page); opened.is_error()) {
                // `error_asked` lasts for this frame only; ShowError hands the same text to the
                // App.
                error_asked = i18n::capitalize_first(opened.error().text);
                asked.push_back(ask::ShowError{*error_asked});
            }
        }
    }

    // An error from this frame's click takes the place of the stored line.
    if (const std::optional<std::string>& error = error_asked ? error_asked : env.error_line) {
        row_space();
        if (updates::error_banner_row(*error, width)) asked.push_back(ask::ClearErrorLine{});
    }

    if (join) asked.push_back(ask::StartCall{social::room_request::OpenInvite{std::move(*join)}});
    return drawn;
}

void UpdatesDriver::whats_new_ui(bool settings_open) {
    // Open settings only hide the dialog: the notes are kept and it appears once they close.
    if (m_whats_new.empty() || settings_open) return;
    // Closing forgets the notes; the seen version was stored at start.
    if (updates::whats_new_dialog(m_whats_new)) m_whats_new.clear();
}

}  // namespace tolvenar::shell
