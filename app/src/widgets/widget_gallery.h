// For tests and benchmarks only: a scene that draws every widget in its
// states, with the values the controls change kept where a test can read
// them and the rectangles of the controls kept where it can aim the pointer.
#pragma once

#include "gui/fonts.h"
#include "gui/gui_shell.h"
#include "gui/icon_table.h"
#include "gui/texture.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "widgets/animated_image.h"
#include "widgets/avatar_rows.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/notices.h"
#include "widgets/profile_card.h"
#include "widgets/program_look.h"
#include "widgets/toasts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <map>
#include <string>

namespace tolvenar::widgets::testing {

// The first two switches are independent: `still` fixes the time at which things are drawn, while
// `only_static` leaves out what would move. With `still` alone the toasts are drawn, at an age
// that does not change.
struct GalleryOptions {
    bool still = true;        // the painters' clock pinned, toasts at a fixed age: a reference picture
    bool only_static = false;  // nothing that moves by itself (spinner, sound bars, toasts, blinking ring)
    int animations = 0;        // animated pictures on the real animation clock
};

// What the controls of the scene hold.
struct GalleryValues {
    bool toggle_off = false, toggle_on = true;
    float slider_low = 0, slider_mid = 1, slider_high = 2;  // 0..2 on 114 px
    // Index into the three labels that controls() gives the selector.
    std::size_t segment = 0;
    bool row_plain = false, row_described = true;
    widgets::NoticeList notices;
    bool notices_shown = false;  // the popup showed in the last frame
    // Filled by keep() under the name given there and overwritten in each frame that draws the
    // control. For the segments, the plain row and the bell just the corners are set; the rest of
    // the Response stays at its defaults.
    std::map<std::string, widgets::Response> rects;
};

// A picture of size × size: colour bands with a soft edge, for avatars.
inline gui::Picture gallery_picture(int size, std::uint8_t hue) {
    // Four bytes a pixel, row after row. The cast to size_t comes first so that the whole product
    // is worked out in that type.
    gui::Picture p{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            // Red wraps past 255 on purpose of the cast: with hue 160 it reaches 254 at x = 47 and
            // 0 at x = 48, which gives a sharp edge. Green and blue stay in range, and alpha is
            // full everywhere.
            px[0] = static_cast<std::uint8_t>(hue + x * 2);
            px[1] = static_cast<std::uint8_t>(80 + y * 150 / size);
            px[2] = static_cast<std::uint8_t>(200 - x * 100 / size);
            px[3] = 255;
        }
    return p;
}

// Draws the scene anew each frame from state set up once in the constructor: textures, animations,
// toasts and notices. The controls work on the caller's GalleryValues, held by reference, so that
// object must outlive the gallery.
class WidgetGallery final : public gui::ShellApp {
public:
    WidgetGallery(const gui::CreationContext& creation, GalleryOptions options, GalleryValues& values)
        : m_options(options), m_values(values) {
        apply_program_look();
        gui::set_gui_context(creation.context);
        // The pin is made through a free function and not kept in this object, so it would outlast
        // the gallery if the destructor did not undo it.
        if (m_options.still) widgets::pin_ui_time(0.0);
        m_picture = gui::Texture::named("propio", gallery_picture(96, 40));
        m_banner = gui::Texture::named("banner-propio", gallery_picture(120, 160));
        for (int a = 0; a < m_options.animations; ++a) {
            widgets::AnimatedImage image;
            // Frames of 100, 50 and 850 ms, and 70 ms steps: the two never change together for long.
            const std::array<std::uint32_t, 3> delays = a == 0 ? std::array<std::uint32_t, 3>{100, 50, 850}
                                                               : std::array<std::uint32_t, 3>{70, 70, 70};
            // The frames get hues 0, 60 and 120, so a change of frame can be seen. total_ms has to
            // be the sum of the delays: 1000 for the first animation, 210 for the others.
            for (std::size_t f = 0; f < delays.size(); ++f) {
                image.frames.push_back({gui::Texture::named("hablando-gif-" + std::to_string(a) + "-" + std::to_string(f),
                                                            gallery_picture(96, static_cast<std::uint8_t>(60 * f))),
                                        delays[f]});
                image.total_ms += delays[f];
            }
            m_animations.push_back(std::move(image));
        }
        // One time serves the three toasts and m_toast_time, so they share the same age later.
        // Three is also the most the queue holds; a fourth would push out "Link copied".
        const auto now = widgets::ToastClock::now();
        m_toast_time = now;
        if (!m_options.only_static) {
            widgets::push_toast_str(m_toasts, widgets::ToastKind::Short, "Link copied", now);
            widgets::push_toast_str(m_toasts, widgets::ToastKind::Warning, "The host's Tolvenar is older", now);
            widgets::push_toast_str(m_toasts, widgets::ToastKind::Error, "The image could not be sent", now);
        }
        widgets::add_notice(m_values.notices, {"Ana wants to be your friend", widgets::NoticeClock::now(),
                                               widgets::ICON_GOOD_NOTICE, theme::theme_color(theme::Accent)});
        widgets::add_notice(m_values.notices, {"Missed call from Bruno", widgets::NoticeClock::now(),
                                               widgets::ICON_MISSED_CALL, theme::theme_color(theme::DangerText)});
    }
    // Releases the clock even when the constructor did not pin it, so a gallery that runs on the
    // real clock also ends a pin set elsewhere.
    ~WidgetGallery() override { widgets::pin_ui_time(std::nullopt); }

    void frame_logic(gui::GuiFrame&) override {}
    void on_exit() override {}

    void frame_ui(gui::GuiFrame&) override {
        using namespace widgets;
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        // The window fills the work area as a plain backdrop. It saves no settings, so one run
        // cannot affect the next, and a click on it does not raise it above other windows.
        ImGui::Begin("##galeria", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // The columns are 220, 240, 200 and 232 wide with 20 between them, so the scene needs 952
        // px from the origin. A wider column means moving those to its right.
        column(origin.x, origin.y, 220, [&] { buttons(); });
        column(origin.x + 240, origin.y, 240, [&] { controls(); });
        column(origin.x + 500, origin.y, 200, [&] { marks(); });
        column(origin.x + 720, origin.y, 232, [&] { people(); });
        ImGui::End();
        if (!m_options.only_static) {
            // This is a point in time, not an age. Pinned, it is 1 s after the push: past the fade
            // in, before the shortest life of 2.4 s begins to fade out, so the toasts are fully
            // opaque and do not expire. On the real clock they go after 2.4, 6 and 7 s, and the
            // queue stays empty.
            const auto age = m_options.still ? m_toast_time + std::chrono::seconds(1) : ToastClock::now();
            toasts_ui(m_toasts, 24, age);
        }
    }

    // The animations' frames drawn in the last frame (benchmarks count changes).
    std::vector<const widgets::AnimatedFrame*> shown_frames;

private:
    template <class Body>
    void column(float x, float y, float width, Body body) {
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        // The id comes from the left edge, which differs from column to column; two columns at the
        // same whole pixel would share one child window.
        const std::string id = "columna-" + std::to_string(static_cast<int>(x));
        // BeginChild may answer false when nothing of the child shows. The body is skipped then,
        // but EndChild must still run, as must the pop of the style.
        if (ImGui::BeginChild(id.c_str(), ImVec2(width, 640), false, ImGuiWindowFlags_NoBackground))
            body();
        ImGui::EndChild();
        ImGui::PopStyleVar();
    }

    void keep(const char* name, const widgets::Response& r) { m_values.rects[name] = r; }

    void buttons() {
        using namespace widgets;
        // The order matters: the position of a name is the kind number given to the button.
        const char* kinds[] = {"Primary", "Secondary", "Ghost", "Danger", "Soft"};
        for (std::uint8_t kind = 0; kind < 5; ++kind) {
            TextButton b;
            b.text = kinds[kind];
            b.kind = kind;
            b.min_width = 104;
            text_button(b);
            ImGui::SameLine();
            // The scope holds the second button of the kind apart from the first, whose settings
            // it copies.
            ImGui::PushID(kind);
            TextButton disabled = b;
            disabled.text = std::string(kinds[kind]) + " ";
            // Despite the variable's name, kinds 1 and 3 stay enabled and 0, 2 and 4 are disabled,
            // so both looks appear. Kind 1 is also the busy one, left out of a static scene.
            disabled.enabled = kind % 2 == 1;
            disabled.busy = kind == 1 && !m_options.only_static;
            // Without the 104 px minimum this copy shows the width the button takes by itself.
            disabled.min_width.reset();
            text_button(disabled);
            ImGui::PopID();
        }
        TextButton tall;
        tall.text = "Create a room";
        tall.icon = ICON_PHONE;
        tall.height = 52;
        tall.font_size = 16;
        keep("tall", text_button(tall));
        for (std::uint8_t kind = 0; kind < 5; ++kind) {
            if (kind) ImGui::SameLine();
            // The five buttons share the id "icono", so the scope tells them apart. Adding 10
            // gives 10 to 14, clear of the 0 to 4 used above.
            ImGui::PushID(kind + 10);
            styled_button("icono", ICON_BELL, "Notices", kind, 36);
            ImGui::PopID();
        }
        styled_button("pequeno", ICON_CLOSE, "", 0, 20);
        ImGui::SameLine();
        styled_button("grande", ICON_USERS, "", 3, 60);
        // The zero padding pushed by column() is still in force while its body runs, so the dialog
        // needs its own, and must pop it before returning there.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
        ImGui::BeginChild("dialogo", ImVec2(220, 50), true);
        dialog_title_bar_tight("Invite friends");
        ImGui::EndChild();
        ImGui::PopStyleVar();
    }

    void controls() {
        using namespace widgets;
        keep("toggle-off", toggle_switch("apagado", m_values.toggle_off));
        ImGui::SameLine();
        keep("toggle-on", toggle_switch("encendido", m_values.toggle_on));
        keep("slider-low", slider("bajo", m_values.slider_low, 0, 2, 114));
        keep("slider-mid", slider("medio", m_values.slider_mid, 0, 2, 114));
        keep("slider-high", slider("alto", m_values.slider_high, 0, 2, 114));
        // The third label is longer than its segment, so the scene shows how the selector deals
        // with text that does not fit.
        static const std::string labels[] = {"Voice", "Screen", "A label far too long to fit"};
        // Taken before the selector is drawn, because drawing it moves the cursor on.
        const ImVec2 selector_at = ImGui::GetCursorScreenPos();
        segmented_selector("selector", m_values.segment, labels);
        // The segments' rectangles are worked out here and not given by the selector, so they must
        // follow its layout. With 240 px available each is (240 − 6) / 3 = 78 wide, and they start
        // 3, 81 and 159 px from the left.
        const float third = (ImGui::GetContentRegionAvail().x - 6) / 3;
        for (int i = 0; i < 3; ++i) {
            Response segment;
            segment.min = ImVec2(selector_at.x + 3 + third * static_cast<float>(i), selector_at.y + 3);
            segment.max = ImVec2(segment.min.x + third, selector_at.y + 33);
            keep(i == 0 ? "segment-0" : i == 1 ? "segment-1" : "segment-2", segment);
        }
        const ImVec2 row_at = ImGui::GetCursorScreenPos();
        settings_row_ui("Start with the computer", "", m_values.row_plain, true);
        // The cursor before and after the row gives its top and bottom. The bottom is where the
        // next item starts, so spacing below the row may be included.
        const ImVec2 row_end = ImGui::GetCursorScreenPos();
        Response row;
        row.min = row_at;
        row.max = ImVec2(row_at.x + ImGui::GetContentRegionAvail().x, row_end.y);
        keep("row-plain", row);
        settings_row_ui("Sounds", "Plays a short sound when someone joins or leaves the room.", m_values.row_described,
                        true);
        empty_state_block(ICON_INBOX, "Nothing here yet", "Rooms you create or join show up here, with who is in them.");
    }

    void marks() {
        using namespace widgets;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        paint_pill_label(draw, at.x + 190, at.y + 12, "LIVE", theme::theme_color(theme::Accent), true);
        paint_pill_label(draw, at.x + 110, at.y + 12, "Host", theme::theme_color(theme::Text2), false);
        if (!m_options.only_static) {
            paint_sound_bars(draw, at.x + 12, at.y + 12, 10, theme::theme_color(theme::Accent));
            paint_sound_bars(draw, at.x + 40, at.y + 12, 20, theme::theme_color(theme::Text));
        }
        // The painters above draw at given points and are handed no layout, so this item is what
        // reserves their space and moves the cursor below them.
        ImGui::Dummy(ImVec2(190, 30));
        // One, three and four digits, so the badge is seen at different text lengths.
        const std::uint32_t levels[] = {7, 150, 999, 1234};
        for (std::uint32_t level : levels) {
            const ImVec2 line = ImGui::GetCursorScreenPos();
            level_badge_ui(level, line.x, line.y + 10, level);
            ImGui::Dummy(ImVec2(190, 20));
        }
        const ImVec2 cover = ImGui::GetCursorScreenPos();
        // The banner is square, 120 × 120, and the target is 190 × 76, so the picture has to be
        // fitted to another shape.
        paint_texture_cover(draw, m_banner, cover, ImVec2(cover.x + 190, cover.y + 76), 14);
        ImGui::Dummy(ImVec2(190, 80));
        const ImVec2 bell = ImGui::GetCursorScreenPos();
        notices_panel_ui(m_values.notices, bell, ImVec2(bell.x + 30, bell.y + 30));
        widgets::Response kept;
        kept.min = bell;
        kept.max = ImVec2(bell.x + 30, bell.y + 30);
        keep("bell", kept);
        // Works out the popup's id by hand, as the hash of "avisos-lista" seeded with the id of
        // "avisos". Both names and the id scope must match those of the notices panel, or this
        // answers false. It comes after the panel is drawn, so a popup opened in this frame
        // counts.
        m_values.notices_shown = ImGui::IsPopupOpen(ImHashStr("avisos-lista", 0, ImGui::GetID("avisos")),
                                                    ImGuiPopupFlags_None);
        // Sets the position outright, 8 px below the 30 px bell, wherever the panel left the
        // cursor.
        ImGui::SetCursorScreenPos(ImVec2(bell.x, bell.y + 38));
        for (std::size_t a = 0; a < m_animations.size(); ++a) {
            if (a) ImGui::SameLine();
            const AnimatedFrame* frame = animated_frame_now(m_animations[a]);
            // Slot `a` belongs to animation `a`. A benchmark can compare the pointers from one
            // frame to the next; a null one means there was no frame to show, and the avatar is
            // then painted without a picture.
            if (shown_frames.size() <= a) shown_frames.resize(a + 1);
            shown_frames[a] = frame;
            const ImVec2 p = ImGui::GetCursorScreenPos();
            paint_avatar(draw, p, ImVec2(p.x + 48, p.y + 48), frame ? &frame->texture : nullptr, "Ana");
            ImGui::Dummy(ImVec2(48, 48));
        }
    }

    void people() {
        using namespace widgets;
        avatar(ImGui::GetID("ana-1"), &m_picture, "Ana", 48, false, true);
        ImGui::SameLine();
        avatar(ImGui::GetID("ana-2"), nullptr, "ana", 48, true, true);
        ImGui::SameLine();
        // The name starts with "é", two bytes in UTF-8, so an initial taken as a single byte would
        // come out broken.
        compact_avatar("elan", nullptr, "\xc3\xa9lan", 48, false, false);
        ImGui::SameLine();
        // The literal is split because "e" is a hexadecimal digit: written in one piece, the
        // escape would read on into it and no longer be the second byte of "ß".
        person_chip("gente", "stra", nullptr, "\xc3\x9f" "e", 48, false);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // An avatar with neither picture nor name, followed by one whose name has blanks at both
        // ends: the two awkward cases for finding an initial.
        paint_avatar(draw, at, ImVec2(at.x + 36, at.y + 36), nullptr, "");
        paint_initial_avatar(draw, ImVec2(at.x + 44, at.y), ImVec2(at.x + 80, at.y + 36), "  bruno ");
        paint_community_icon(draw, ImVec2(at.x + 88, at.y), ImVec2(at.x + 128, at.y + 40),
                             CommunityGlyph{ICON_USERS, theme::theme_color(theme::Accent)}, false, false);
        paint_community_icon(draw, ImVec2(at.x + 136, at.y), ImVec2(at.x + 176, at.y + 40),
                             CommunityGlyph{ICON_USERS, theme::Rgba{245, 184, 61, 255}}, true, false);
        paint_community_icon(draw, ImVec2(at.x + 184, at.y), ImVec2(at.x + 224, at.y + 40),
                             CommunityPicture{&m_banner, theme::Rgba{61, 214, 140, 255}}, true, false);
        // The row above ends at 184 + 40 = 224 px, and its highest icons take 40 of these 44 px.
        ImGui::Dummy(ImVec2(224, 44));
        const ImVec2 tile = ImGui::GetCursorScreenPos();
        paint_initial_tile(draw, tile, ImVec2(tile.x + 36, tile.y + 36), ICON_HASHTAG, theme::Rgba{150, 108, 236, 255});
        paint_initial_tile(draw, ImVec2(tile.x + 44, tile.y), ImVec2(tile.x + 80, tile.y + 36), ICON_VOLUME,
                           theme::theme_color(theme::Accent));
        ImGui::Dummy(ImVec2(80, 40));
        CallWindowRow call;
        // Static, so the bytes stay valid after the function returns if the row keeps a view of
        // them.
        static constexpr std::uint8_t CALLER[8] = {7};
        call.person = CALLER;
        call.picture = &m_picture;
        call.name = "Carla Montenegro de la Vega";
        call.status = "Calling…";
        call.offer = true;
        if (!m_options.only_static) call_window_row(call);
        member_line("linea", nullptr, "Daniela");
        // Longer than the 232 px column can show, next to a short name that fits.
        member_line("linea-2", &m_picture, "Eduardo with a long name that does not fit");
        (void)message_row("mensaje", nullptr, "Fer",
                          [] {
                              ImGui::TextUnformatted("Fer  ·  12:04");
                          },
                          "A message with a link to www.example.com/pictures that wraps under the header.");
    }

    GalleryOptions m_options;
    // Belongs to the caller, who reads it between frames.
    GalleryValues& m_values;
    gui::Texture m_picture, m_banner;
    std::vector<widgets::AnimatedImage> m_animations;
    widgets::Toasts m_toasts;
    // The moment the toasts were pushed, from which the still scene derives its fixed time.
    widgets::ToastClock::time_point m_toast_time;
};

// The profile card in two of its states side by side, for review: the own
// card (status lent, a badge, level, handle and pronouns, a game) and a
// friend's (in a room, volume and note lent, own decoration colours, Join
// and Call), on the painters' pinned clock.
struct CardGalleryValues {
    // The availability, volume and note are lent to the cards by pointer, so editing a card
    // changes them here.
    settings_store::Availability availability = settings_store::Availability::Away;
    float volume = 1.5f;
    std::string note = "Plays on Fridays";
    // Replaced in each frame, so a test has to read them after the frame it is interested in and
    // before the next.
    CardOutcome own, friend_card;
};

// Builds both card views once in the constructor and shows them unchanged each frame; what varies
// lies in the caller's CardGalleryValues, which must outlive this object. Unlike WidgetGallery it
// pins the clock whatever the caller wants.
class CardGallery final : public gui::ShellApp {
public:
    // The cards are 342 px wide, so the own one ends at 366 and leaves 34 px before the friend's,
    // which ends at 742.
    static constexpr float OWN_LEFT = 24, FRIEND_LEFT = 400, TOP = 24;

    CardGallery(const gui::CreationContext& creation, CardGalleryValues& values) : m_values(values) {
        apply_program_look();
        gui::set_gui_context(creation.context);
        widgets::pin_ui_time(0.0);
        m_picture = gui::Texture::named("propio", gallery_picture(96, 40));
        m_banner = gui::Texture::named("banner-propio", gallery_picture(120, 160));
        m_friend_picture = gui::Texture::named("amigo", gallery_picture(96, 150));

        m_own.name = "Ana Beltr\xc3\xa1n";
        m_own.handle = "ana.b";
        m_own.decor.pronouns = "she/her";
        m_own.show_level = true;
        m_own.level = 27;
        m_own.show_dot = true;
        m_own.dot_colour = theme::theme_color(theme::Warning);
        m_own.card.bio = "Strategy games, long calls and bad puns.";
        m_own.colors = {theme::Rgba{37, 99, 235, 255}, theme::Rgba{23, 37, 84, 255}};
        m_own.avatar = &m_picture;
        m_own.banner = &m_banner;
        m_own.chips = {{std::nullopt, "You", icons::USER_CIRCLE, theme::theme_color(theme::Text2)},
                       {documents::Badge{}, "Tester", icons::STAR, theme::Rgba{245, 196, 81, 255}}};
        m_own.activity = "Chess";
        // More than an hour here and under a minute on the friend's card, so the elapsed time is
        // shown at both scales.
        m_own.activity_elapsed = std::chrono::minutes(65);
        m_own.actions = {{"Edit profile", icons::PENCIL_SIMPLE, true, true}};

        m_friend.name = "Bruno";
        m_friend.handle = "bruno";
        m_friend.show_dot = true;
        m_friend.dot_colour = theme::theme_color(theme::Online);
        // The same two colours as on the next line, here as six bytes, red, green and blue of one
        // and then of the other. Change both lines together.
        m_friend.decor.colors = wire::Array<6>{16, 185, 129, 6, 78, 59};
        m_friend.colors = {theme::Rgba{16, 185, 129, 255}, theme::Rgba{6, 78, 59, 255}};
        m_friend.avatar = &m_friend_picture;
        m_friend.chips = {{std::nullopt, "Friend", icons::USER_CHECK, theme::theme_color(theme::Accent)},
                          {std::nullopt, "Online", icons::CIRCLE, theme::theme_color(theme::Online)},
                          {std::nullopt, "In a room", icons::DOOR_OPEN, theme::theme_color(theme::Text2)}};
        m_friend.activity = "Go";
        m_friend.activity_elapsed = std::chrono::seconds(30);
        // The two closing flags differ from action to action, so three of their four combinations
        // appear on this card.
        m_friend.actions = {{"Join their room", icons::SIGN_IN, true, true},
                            {"Call", icons::PHONE, false, true},
                            {"Asking\xe2\x80\xa6", icons::CLOCK, false, false}};
    }
    // Gives the painters back their running clock, which would otherwise stay at 0 for whatever is
    // drawn next.
    ~CardGallery() override { widgets::pin_ui_time(std::nullopt); }

    void frame_logic(gui::GuiFrame&) override {}
    void on_exit() override {}

    void frame_ui(gui::GuiFrame&) override {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("##tarjetas", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        // Each card is lent just the values its user can change: the status on the own card,
        // volume and note on the friend's.
        m_values.own = card_column("propia", OWN_LEFT, m_own, {.availability = &m_values.availability});
        m_values.friend_card =
            card_column("amiga", FRIEND_LEFT, m_friend, {.volume = &m_values.volume, .note = &m_values.note});
        ImGui::End();
        // Nothing on the cards moves by itself; the test's steps need frames.
        widgets::request_repaint_after(std::chrono::milliseconds(16));
    }

private:
    CardOutcome card_column(const char* id, float left, const ProfileCardView& view, CardExtras extras) {
        ImGui::SetCursorScreenPos(ImVec2(left, TOP));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        // Stays at its defaults when the child is not visible and the card is not drawn, so the
        // caller gets an empty outcome instead of the last frame's.
        CardOutcome outcome;
        if (ImGui::BeginChild(id, ImVec2(342, 700), false, ImGuiWindowFlags_NoBackground))
            outcome = show_profile_card(view, extras, false, {});
        // Runs whatever BeginChild answered, and before the padding is popped, so the pushes and
        // pops stay balanced.
        ImGui::EndChild();
        ImGui::PopStyleVar();
        return outcome;
    }

    CardGalleryValues& m_values;
    // The views below hold pointers to these textures. A copy of the gallery would still point
    // into the first one, and the textures are declared first so that the views are destroyed
    // before them.
    gui::Texture m_picture, m_banner, m_friend_picture;
    ProfileCardView m_own, m_friend;
};

}  // namespace tolvenar::widgets::testing
