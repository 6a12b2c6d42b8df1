// The Profile page's side of the settings driver: what the page reads of
// the App each frame, and its requests (pictures, the "@"), carried out
// after the screen has drawn.
#include "shell/app.h"
#include "shell/own_member.h"

#include "directory/handle_directory.h"
#include "identity/id_text.h"
#include "presence/presence.h"
#include "settings_screen/settings_screen.h"
#include "text/handle.h"
#include "widgets/animated_image.h"

namespace tolvenar::shell {

namespace action = settings_screen::action;

namespace {

// Takes the lowest byte as the first channel and drops the top one: 0x80332211 becomes {0x11,
// 0x22, 0x33, 255}, so an alpha packed there never makes a card colour see-through.
theme::Rgba opaque_of(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed >> 16), 255};
}

}  // namespace

// Each field set here is overwritten on every call, so the page holds no state of its own for
// them. The texture pointers borrow from the App's pictures: they dangle once a picture is reset
// or replaced, and hold only until then.
void App::refresh_profile_state(settings_screen::ProfileState& page) {
    using Kind = directory::HandleAvailability::Kind;
    const directory::HandleDirectoryState& own = m_handle_directory;
    page.handle_status = directory::handle_availability_text(own.availability);
    // The name the availability answer belongs to; TAKE_HANDLE compares against this same value.
    page.handle_checked = own.typed;
    page.handle_may_take = own.availability.kind == Kind::Free;
    page.handle_pending = own.busy;
    page.auto_card_colors = {opaque_of(avatar::first_card_color(m_pictures.card_colors)),
                             opaque_of(avatar::second_card_color(m_pictures.card_colors))};
    // Without an own status the list is emptied, so badges from an earlier one do not linger.
    page.own_badges = m_signed_lists.own_status ? m_signed_lists.own_status->badges : std::vector<documents::Badge>{};
    page.badge_catalog = m_signed_lists.badges;
    // Judged against the wall clock on each call, so the answer can change with time alone.
    page.restricted = restriction_in_force(m_signed_lists.own_status, std::chrono::system_clock::now()) != nullptr;
    page.usage_seconds = m_presence.state ? presence::presence_usage_seconds(*m_presence.state) : std::nullopt;
    page.has_call_background = m_pictures.call_background_jpeg.has_value();
    // The still banner goes in first and the animation's current frame replaces it, so the still
    // remains when there are no frames or none is due.
    page.banner_texture = m_pictures.banner_texture ? &*m_pictures.banner_texture : nullptr;
    if (m_pictures.banner_animation && !m_pictures.banner_animation->frames.empty())
        if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(*m_pictures.banner_animation))
            page.banner_texture = &frame->texture;
    page.backdrop_texture = m_own_backdrop_preview ? &*m_own_backdrop_preview : nullptr;
    // Unlike the banner there is no still to fall back on: with only talking_rgba set,
    // has_talking_picture is true while this stays null.
    page.talking_texture = nullptr;
    page.has_talking_picture = m_pictures.talking_rgba.has_value() || m_pictures.talking_gif.has_value();
    if (m_pictures.talking_animation && !m_pictures.talking_animation->frames.empty())
        if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(*m_pictures.talking_animation))
            page.talking_texture = &frame->texture;
    const identity::UserId id = m_identity->user_id();
    page.own_id = identity::id_text(id);
    page.short_id = identity::short_id_text(id);
}

// True means the code was one of the profile's, even if the request failed or did nothing; false
// leaves it to the caller.
bool App::carry_out_profile_action(const settings_screen::SettingsAction& chosen) {
    switch (chosen.code) {
    case action::CHOOSE_PICTURE: choose_profile_picture(); return true;
    // The picture leaves the store before the save, so the save no longer includes it. A failed
    // save shows its error, and the profile is still sent and refreshed without the picture.
    case action::REMOVE_PICTURE:
        m_store.picture.reset();
        m_pictures.avatar_texture.reset();
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
        send_own_profile();
        refresh_own_profile();
        return true;
    case action::CHOOSE_BANNER: choose_picture(PictureChoice::Banner); return true;
    case action::REMOVE_BANNER: remove_banner(); return true;
    case action::CHOOSE_TALKING_PICTURE: choose_picture(PictureChoice::Talking); return true;
    case action::REMOVE_TALKING_PICTURE: remove_talking_avatar(); return true;
    case action::CHECK_HANDLE: type_handle(chosen.text); return true;
    // Only the chosen text is normalized here, so the directory's typed name must already be in
    // that form to match. On a mismatch nothing is reserved.
    case action::TAKE_HANDLE:
        // The check's name is the one reserved: a text typed since is not.
        if (text::normalize_handle_text(chosen.text) == m_handle_directory.typed)
            reserve_handle(m_store.current.handle_visible);
        return true;
    case action::RELEASE_HANDLE: remove_handle(); return true;
    case action::CHOOSE_CALL_BACKGROUND: choose_picture(PictureChoice::Background); return true;
    default: return false;
    }
}

void App::choose_profile_picture() { choose_picture(PictureChoice::Profile); }

}  // namespace tolvenar::shell
