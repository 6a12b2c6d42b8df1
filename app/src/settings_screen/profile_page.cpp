/*
 * Draws the profile section of the settings in immediate mode: on every frame profile_section runs
 * the cards from top to bottom, and the same calls lay out a control, sense the pointer and apply
 * the result. Plain choices are written straight into the stored settings, while requests such as
 * choosing a picture or taking a handle leave through SettingsAction. What belongs to the page
 * itself, such as the open tab or the half-typed handle, stays in ProfileState. A change is
 * applied where its control sits, so anything already drawn above it shows the change one frame
 * later. The functions after the inner namespace hold rules without drawing: grid sizes, lock
 * reasons and whether a handle may be taken.
 */
#include "settings_screen/profile_page.h"

#include "settings_screen/badge_card.h"
#include "settings_screen/language_row.h"

#include "avatar/card_colors.h"
#include "badges/badge_images.h"
#include "decor/names/styled_name.h"
#include "decor/painters.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "settings_screen/settings_parts.h"
#include "text/handle.h"
#include "text/text_rules.h"
#include "theme/draw_list_painter.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/popup_opener.h"
#include "widgets/profile_card.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"
#include "wire/sanitize.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tolvenar::settings_screen {

using theme::Rgba;
using theme::theme_color;

// Gives the name to show without touching the stored one, so the text field keeps the spaces the
// user is still typing. A name made of white space alone counts as missing and yields the
// translated placeholder.
std::string display_name(const settings_store::Stored& s) {
    // Any Unicode white space, as the App's test for a missing name.
    const std::string_view name = text::trim_white_space(s.name);
    if (name.empty()) return std::string(tr("Your name"));
    return std::string(name);
}

namespace profile_parts {

namespace {

constexpr const char* ICON_PERSON = icons::USER_CIRCLE;
constexpr const char* ICON_IMAGE = icons::IMAGE_SQUARE;
constexpr const char* ICON_TALKING = icons::MICROPHONE;
constexpr const char* ICON_COPY_ID = icons::COPY;
constexpr const char* ICON_DONE = icons::CHECK;
constexpr const char* ICON_LOCK = icons::LOCK_SIMPLE;
constexpr const char* ICON_CARET = icons::PENCIL_SIMPLE;  // on a colour chip: its picker
constexpr const char* ICON_AUTO = icons::SPARKLE;
constexpr const char* ICON_BADGES = icons::MEDAL;
constexpr const char* ICON_OPEN = icons::CARET_UP;
constexpr const char* ICON_CLOSED = icons::CARET_DOWN;
constexpr const char* ICON_NONE = icons::PROHIBIT;

// Written as 0xRRGGBB, the order that rgb() reads. The card colours arrive packed the other way
// round and go through from_packed(), so the two converters can't be swapped.
constexpr std::array<std::uint32_t, 12> COLOR_PRESETS{0x3DD68C, 0x2DD4BF, 0x38BDF8, 0x5C91FF, 0x818CF8, 0xA78BFA,
                                                      0xE879F9, 0xFF7AC6, 0xFF6B70, 0xFF9F43, 0xF5C451, 0xA3E635};

// The narrowing casts keep the low byte of each shift: 0x3DD68C gives red 0x3D, green 0xD6 (from
// 0x3DD6) and blue 0x8C.
Rgba rgb(std::uint32_t hex) {
    return Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                static_cast<std::uint8_t>(hex), 255};
}
// Red sits in the lowest byte here: 0x332211 gives red 0x11, green 0x22 and blue 0x33. The top
// byte is ignored and the result is opaque.
Rgba from_packed(std::uint32_t packed) {
    return Rgba{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                static_cast<std::uint8_t>(packed >> 16), 255};
}
ImU32 col(Rgba c) { return widgets::draw_color(c); }
ImU32 col(theme::Slot slot) { return widgets::draw_color(slot); }
// Fades a colour by scaling alpha together with the three channels, so opaque white at 0.5 becomes
// 128 in all four. The factor has to stay between 0 and 1: at 1.5 a channel of 255 would round to
// 383 and wrap to 127 in the cast.
Rgba scaled(Rgba c, float f) {
    auto s = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * f)); };
    return Rgba{s(c.r), s(c.g), s(c.b), s(c.a)};
}

std::string hex_text(Rgba c) {
    // Exactly enough for the hash sign, six digits and the terminating zero. Alpha is left out of
    // the text.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// A line of text in a family and size, as wide as the column.
void line(std::string_view text, gui::Family family, float size, theme::Slot colour) {
    text_line(text, family, size, colour);
}
void heading(std::string_view text) { line(text, gui::Family::Medium, 13, theme::Text2); }
void small_note(std::string_view text) { line(text, gui::Family::Proportional, 12, theme::Text3); }

// Items laid out left to right, wrapping at the column's end.
class Flow {
public:
    // The left edge and the width are read once, so a Flow has to be created where its first item
    // will stand and used within the same layout region.
    explicit Flow(float gap_x, float gap_y = 8) : m_gap_x(gap_x), m_gap_y(gap_y) {
        m_left = ImGui::GetCursorScreenPos().x;
        m_right = m_left + ImGui::GetContentRegionAvail().x;
    }
    // Call this right before the item is submitted, with the width that item will really take.
    // Flow doesn't look at what was drawn: it adds up the announced widths, and a wrong one makes
    // later items wrap too early or run past the column.
    void next(float width) {
        if (m_first) {
            m_first = false;
            m_x = m_left + width;
            return;
        }
        // The half point absorbs rounding in the summed widths, so a row that fits exactly isn't
        // broken. With items of 32 and a gap of 8, a column of 312 holds eight (8 × 32 + 7 × 8 =
        // 312) and the ninth starts a new row.
        if (m_x + m_gap_x + width <= m_right + 0.5f) {
            ImGui::SameLine(0, m_gap_x);
            m_x += m_gap_x + width;
        } else {
            ImGui::Dummy(ImVec2(0, m_gap_y - ImGui::GetStyle().ItemSpacing.y));
            m_x = m_left + width;
        }
    }

private:
    float m_gap_x, m_gap_y;
    // m_x is the right edge of the last item placed, not the place where the next one starts; the
    // gap is added when the next item is tested.
    float m_left = 0, m_right = 0, m_x = 0;
    bool m_first = true;
};

// Fills in the whole description before measuring, because the width told to the flow must come
// from the same text, icon and font size that are then drawn. A null flow leaves the placing to
// the caller, which handle_buttons uses for its one-row layout.
widgets::Response button(Flow* flow, std::string text, std::optional<std::string> icon, std::uint8_t kind,
                         float height, bool enabled = true, bool busy = false) {
    widgets::TextButton b;
    b.text = std::move(text);
    b.icon = std::move(icon);
    b.kind = kind;
    b.height = height;
    b.font_size = 14;
    b.enabled = enabled;
    b.busy = busy;
    if (flow) flow->next(widgets::text_button_width(b));
    return widgets::text_button(b);
}

// Publishes the button's mark and turns the response into a yes or no. The click is masked with
// `enabled` here as well, so a caller that passes its own condition gets no action from a button
// it regards as off.
bool picked(const widgets::Response& r, std::string_view mark_name, bool enabled = true) {
    mark_button(mark_name, enabled, r);
    return r.clicked && enabled;
}

// Theme 0 means automatic and takes the colours that the state carries; from 1 up the preset
// decides. The user's own two colours aren't considered here, so callers that honour them test
// s.decor.colors themselves.
std::pair<Rgba, Rgba> page_card_colors(const settings_store::Stored& s, const ProfileState& state) {
    if (s.card_theme >= 1) return card_preset_colors(s.card_theme);
    return state.auto_card_colors;
}

// Having no level data and having levels turned off both give no value. The lock checks treat that
// as below any required level, so turning levels off shows level items as locked.
std::optional<std::uint32_t> user_level(const settings_store::Stored& s) {
    if (s.levels && !s.levels_off) return s.levels->level;
    return std::nullopt;
}


// The card preview at the top of the page.
void card_preview(const settings_store::Stored& s, const ProfileState& state, const gui::Texture* own_avatar,
                  std::span<const std::string> rewards) {
    widgets::ProfileCardView view;
    view.chips.push_back({std::nullopt, std::string(tr("You")), ICON_PERSON, theme_color(theme::Text2)});
    // The preview wears what effective_decor returns for the rewards and level, not the raw stored
    // choice, and the colours below are read from that result too.
    view.decor = decor::effective_decor(s.decor, rewards, user_level(s));
    view.show_dot = true;
    view.dot_colour = theme_color(s.availability == settings_store::Availability::Available ? theme::Online
                                  : s.availability == settings_store::Availability::Away    ? theme::Warning
                                                                                            : theme::Danger);
    view.show_level = s.levels.has_value() && !s.levels_off;
    if (view.show_level) view.level = s.levels->level;
    view.name = display_name(s);
    // Only the copy for the preview passes through sanitize_card; the stored text stays as typed,
    // so the editor below isn't rewritten under the user's cursor.
    view.card = wire::sanitize_card(wire::Card{s.bio, s.card_theme, std::nullopt});
    if (!s.handle.empty()) view.handle = s.handle;
    // The two own colours share one array of six bytes: 0 to 2 are the first colour and 3 to 5 the
    // second. They win over the card theme.
    if (view.decor.colors) {
        const auto& c = *view.decor.colors;
        view.colors = {Rgba{c[0], c[1], c[2], 255}, Rgba{c[3], c[4], c[5], 255}};
    } else {
        view.colors = page_card_colors(s, state);
    }
    view.avatar = own_avatar;
    view.banner = state.banner_texture;
    view.bio_placeholder = std::string(tr("Nothing about you yet: write it below."));
    // The card splits its draw list as the settings card around it does: it
    // draws in a region of its own, as tall as it was last frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_id = ImGui::GetID("vista-tarjeta-alto");
    // 420 is only the guess for the first frame. From then on the stored height comes from what
    // the card really took, as measured below.
    const float height = storage->GetFloat(height_id, 420);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("vista-tarjeta", ImVec2(ImGui::GetContentRegionAvail().x, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    const widgets::CardOutcome outcome = widgets::show_profile_card(view, {}, false, decor::profile_card_painters());
    ImGui::EndChild();
    ImGui::PopStyleVar();
    const float drawn_height = std::ceil(outcome.max.y - outcome.min.y);
    // The region was opened before the card's height was known, so a differing height is stored
    // and another frame is asked for at once. When the height settles the two values agree and the
    // requests stop; rounding up with ceil keeps fractions from being cut off. A height of zero is
    // not stored, since the next region would be opened with it.
    if (drawn_height > 0 && drawn_height != height) {
        storage->SetFloat(height_id, drawn_height);
        widgets::request_repaint_after(std::chrono::nanoseconds(0));
    }
    mark("tarjeta-perfil-ajustes", view.name + "|" + hex_text(view.colors.first) + hex_text(view.colors.second) +
                                       (view.show_level ? "|nivel" : ""),
         outcome.min, outcome.max);
}

// The two removing buttons are submitted only while there is something to remove. Since the
// wrapping is computed from the buttons that exist, the row closes up without leaving a hole.
void picture_buttons(SettingsAction& action, const gui::Texture* own_avatar, const ProfileState& state) {
    Flow flow(8);
    if (picked(button(&flow, std::string(tr("Change picture")), ICON_PERSON, 1, 32), "perfil-cambiar-foto"))
        action.write(action::CHOOSE_PICTURE);
    if (own_avatar && picked(button(&flow, std::string(tr("Remove picture")), std::nullopt, 2, 32), "perfil-quitar-foto"))
        action.write(action::REMOVE_PICTURE);
    if (picked(button(&flow, std::string(tr("Change banner")), ICON_IMAGE, 1, 32), "perfil-cambiar-banner"))
        action.write(action::CHOOSE_BANNER);
    if (state.banner_texture &&
        picked(button(&flow, std::string(tr("Remove banner")), std::nullopt, 2, 32), "perfil-quitar-banner"))
        action.write(action::REMOVE_BANNER);
}

// Draws one 64-point column: a 48-point picture box centred in it (from 8 to 56) with its caption
// below. The group makes both count as a single item, so the caller can put the next cell beside
// it with SameLine.
void talking_preview_cell(bool talking, const gui::Texture* picture, std::string_view name, std::string_view caption) {
    ImGui::BeginGroup();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(64, 48));
    const ImVec2 min(at.x + 8, at.y), max(at.x + 56, at.y + 48);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    widgets::paint_avatar(draw, ImVec2(min.x + 3, min.y + 3), ImVec2(max.x - 3, max.y - 3), picture, name);
    const float value = widgets::animate_bool(ImGui::GetID(talking ? "hablando" : "callado"), talking, 0.12f);
    // The ring has radius 23 and stroke 2, so it covers 22 to 24 and ends exactly at the 48-point
    // box. The picture is inset by 3 and has radius 21, which leaves one point of air between
    // them.
    if (value > 0)
        draw->AddCircle(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), 23,
                        col(scaled(theme_color(theme::Accent), value)), 0, 2);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    const ImVec2 size = widgets::text_size(font, caption);
    widgets::draw_text(draw, font, ImVec2(at.x + (64 - size.x) / 2, at.y + 50), theme_color(theme::Text3), caption);
    // The caption is painted straight into the draw list and takes no room by itself; this
    // reserves its strip so that the group's height includes it.
    ImGui::Dummy(ImVec2(64, 22));
    ImGui::EndGroup();
}

void talking_picture_buttons(SettingsAction& action, const ProfileState& state) {
    Flow flow(8);
    const widgets::Response choose = button(&flow, std::string(tr("Choose picture")), ICON_TALKING, 1, 32);
    widgets::hover_text(choose, tr("A picture or an animated GIF"));
    if (picked(choose, "perfil-elegir-hablando")) action.write(action::CHOOSE_TALKING_PICTURE);
    if (state.has_talking_picture) {
        // The page has another button labelled "Remove picture", in picture_buttons. The pushed id
        // gives this one a scope of its own.
        ImGui::PushID("hablando");
        if (picked(button(&flow, std::string(tr("Remove picture")), std::nullopt, 2, 32), "perfil-quitar-hablando"))
            action.write(action::REMOVE_TALKING_PICTURE);
        ImGui::PopID();
    }
}

void talking_picture_block(SettingsAction& action, const ProfileState& state, const gui::Texture* own_avatar,
                           const std::string& name, bool narrow) {
    heading(tr("Picture while talking"));
    small_note(tr("While you talk, your picture switches to this one, like a PNGtuber. It also works as a camera if "
                  "you'd rather not show your face."));
    space(8);
    talking_preview_cell(false, own_avatar, name, tr("Quiet"));
    ImGui::SameLine(0, 12);
    // Without a talking picture this cell shows the normal one, so both cells stay filled and
    // differ by the ring alone.
    talking_preview_cell(true, state.talking_texture ? state.talking_texture : own_avatar, name, tr("Talking"));
    if (!narrow) {
        ImGui::SameLine(0, 12);
        ImGui::BeginGroup();
        space(8);
        talking_picture_buttons(action, state);
        ImGui::EndGroup();
    } else {
        space(4);
        talking_picture_buttons(action, state);
    }
    space(16);
}

// Draws the main button and, when a handle is held, the one that releases it. With a flow the
// buttons wrap in a narrow column; with a null flow they follow the field on the same row.
void handle_buttons(settings_store::Stored& s, ProfileState& state, SettingsAction& action, const std::string& typed,
                    Flow* flow) {
    const bool holds = !s.handle.empty();
    const bool enabled = handle_take_enabled(state, typed, s.handle);
    const widgets::Response main = button(flow, std::string(holds ? tr("Change it") : tr("Take it")), std::nullopt, 0,
                                          40, enabled, state.handle_pending);
    // While a request is pending the click is ignored even if the text would qualify, so a second
    // request can't leave before the first is answered. The text sent is normalised the same way
    // as in handle_take_enabled, so what is taken is what was checked.
    if (picked(main, "perfil-tomar-usuario", enabled && !state.handle_pending))
        action.write_text(action::TAKE_HANDLE, text::normalize_handle_text(typed));
    // Releasing is withheld while another handle request is pending, which keeps the two from
    // crossing.
    if (holds && !state.handle_pending) {
        if (!flow) ImGui::SameLine(0, 8);
        const widgets::Response release = button(flow, std::string(tr("Release")), std::nullopt, 2, 40);
        widgets::hover_text(release, tr("Anyone will be able to take it"));
        if (picked(release, "perfil-soltar-usuario")) action.write(action::RELEASE_HANDLE);
    }
}

void handle_section(settings_store::Stored& s, ProfileState& state, SettingsAction& action) {
    heading(tr("Your @"));
    line(!s.handle.empty() ? tr("Nobody else can have it. Your friends add you by typing it in Friends → Add.")
                           : tr("Choose a unique @ so your friends can add you just by typing it."),
         gui::Family::Proportional, 13, theme::Text3);
    space(4);
    // The field starts from the held handle once and is then the user's own text. As long as the
    // optional has a value, a change in s.handle doesn't overwrite what is being typed.
    if (!state.handle_input) state.handle_input = s.handle;
    std::string& typed = *state.handle_input;
    const float width = ImGui::GetContentRegionAvail().x;
    widgets::TextEditResponse edited;
    // Below 420 points the buttons go under the field, the same threshold that profile_page uses
    // for its narrow layout. At exactly 420 the row is used and the field gets 420 - 210 = 210
    // points.
    if (width < 420) {
        edited = widgets::text_field("usuario-ajustes", typed, tr("@username"), HANDLE_FIELD_LIMIT);
        mark_last_item("campo-usuario-ajustes", typed);
        space(4);
        Flow flow(8);
        // A check asked for in this frame comes before the buttons read it.
        if (edited.changed) action.write_text(action::CHECK_HANDLE, typed);
        handle_buttons(s, state, action, typed, &flow);
    } else {
        ImGui::BeginGroup();
        // The field's own region, so that it takes only its share of the row.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("usuario-campo", ImVec2(std::max(width - 210, 160.f), 40), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground);
        edited = widgets::text_field("usuario-ajustes", typed, tr("@username"), HANDLE_FIELD_LIMIT);
        // The mark has to be taken inside the region: after EndChild the last item would be the
        // region itself instead of the field.
        mark_last_item("campo-usuario-ajustes", typed);
        ImGui::EndChild();
        ImGui::PopStyleVar();
        ImGui::SameLine(0, 8);
        // The check is written before the buttons are drawn, as in the narrow branch. It carries
        // the text as typed; normalising is left to the receiver and to handle_take_enabled.
        if (edited.changed) action.write_text(action::CHECK_HANDLE, typed);
        handle_buttons(s, state, action, typed, nullptr);
        ImGui::EndGroup();
    }
    if (state.handle_status) {
        line(state.handle_status->first, gui::Family::Proportional, 12.5f, state.handle_status->second);
        mark_last_item("estado-usuario-ajustes", state.handle_status->first);
    }
    space(12);
}

// Carries the edited string into the callback through ImGui's user-data pointer. It lives on the
// stack of about_me_section, which is enough because ImGui calls back during the
// InputTextMultiline call.
struct BioLimit {
    std::string* text;
};

// Serves three events of the editor: growing the string, refusing typed characters at the limit
// and cutting an edit that went past it. Returning 1 discards a character in the filter event; the
// other events end with 0.
int bio_callback(ImGuiInputTextCallbackData* data) {
    auto* limit = static_cast<BioLimit*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        // ImGui writes into the string's own memory. Resizing may move that memory, so Buf must be
        // pointed at the new address before returning or ImGui would go on writing into the old
        // one.
        limit->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = limit->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        // A character past the limit is refused where it would go in.
        if (scalar_count(*limit->text) >= BIO_LIMIT) return 1;
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        // A paste is cut to what is left.
        std::size_t characters = 0;
        for (int i = 0; i < data->BufTextLen; ++i) {
            // UTF-8 continuation bytes look like 10xxxxxx and belong to a character already
            // counted. Skipping them means that i stands on a first byte whenever a cut is made,
            // so no character is split in two.
            if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;
            // The count is compared before it is raised, so this is true at the first character
            // beyond the limit. If the limit were 3, the text "añob" would pass a, ñ and o and be
            // cut at byte 4, where b begins, as ñ takes two bytes.
            if (characters++ == BIO_LIMIT) {
                data->DeleteChars(i, data->BufTextLen - i);
                break;
            }
        }
    }
    return 0;
}

void about_me_section(settings_store::Stored& s) {
    const float width = ImGui::GetContentRegionAvail().x;
    // The position is taken before the heading is drawn, so the counter can be painted at the
    // right end of the heading's row. The counter goes straight into the draw list and doesn't
    // move the layout.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string counter = std::to_string(scalar_count(s.bio)) + "/" + std::to_string(BIO_LIMIT);
    const gui::FontId counter_font = widgets::font_for(gui::Family::Proportional, 12);
    const ImVec2 counter_size = widgets::text_size(counter_font, counter);
    heading(tr("About me"));
    widgets::draw_text(ImGui::GetWindowDrawList(), counter_font, ImVec2(at.x + width - counter_size.x, at.y + 1),
                       theme_color(theme::Text3), counter);
    mark("contador-sobre-mi", counter, ImVec2(at.x + width - counter_size.x, at.y),
         ImVec2(at.x + width, at.y + counter_size.y));
    space(4);

    // Must be the same label, in the same id scope, as the InputTextMultiline below; the frame
    // finds out from this id whether the editor is active before the editor itself has been
    // submitted.
    const ImGuiID editor_id = ImGui::GetID("##sobre-mi");
    const bool focused = ImGui::GetActiveID() == editor_id;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    // Room for three lines of text plus 6 points. At a font size of 14 that is 48, and with 10
    // points of margin above and below the painted frame is 68 high.
    const float rows_height = font.size * 3 + 6;
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();
    const ImVec2 frame_max(frame_min.x + width, frame_min.y + rows_height + 20);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(frame_min, frame_max, col(theme::Surface2), 10);
    draw->AddRect(frame_min, frame_max, col(focused ? theme::LineStrong : theme::Line), 10, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + 12, frame_min.y + 10));
    // A longer text from an edited file shows whole; the editor cuts it once
    // the user changes it.
    BioLimit limit{&s.bio};
    // The frame was painted by hand above, so the editor's own background is made transparent and
    // its padding zero. The text then starts exactly at 12 and 10 points from the corner, where
    // the hint is drawn too.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    if (font.font) ImGui::PushFont(font.font);
    // ImGui takes the size of the buffer with the terminating zero included, and std::string keeps
    // one byte for it beyond its capacity. When more is needed the resize event enlarges the
    // string, so that flag can't be dropped.
    ImGui::InputTextMultiline("##sobre-mi", s.bio.data(), s.bio.capacity() + 1,
                              ImVec2(width - 24, rows_height),
                              ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter |
                                  ImGuiInputTextFlags_CallbackEdit,
                              bio_callback, &limit);
    if (font.font) ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    mark_last_item("campo-sobre-mi", s.bio);
    // Painted over the empty editor at the same origin, so the first typed character appears where
    // the hint began. It takes no layout space and no input.
    if (s.bio.empty()) {
        const gui::FontId hint_font = widgets::font_for(gui::Family::Proportional, 14);
        widgets::draw_text(draw, hint_font, ImVec2(frame_min.x + 12, frame_min.y + 10), theme_color(theme::Text3),
                           tr("What you like, what you play, when you're around…"), width - 24);
    }
    // The editor is smaller than its painted frame, so the cursor is moved to the frame's bottom
    // edge. The empty item that follows makes ImGui count that area as used; moving the cursor
    // alone wouldn't.
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x, frame_max.y));
    ImGui::Dummy(ImVec2(width, 0));
    small_note(tr("Up to four lines. Only people in your rooms and your friends see it."));
    space(12);
}

void card_color_section(settings_store::Stored& s, const ProfileState& state) {
    heading(tr("Card color"));
    space(4);
    Flow flow(8);
    // Swatch 0 is the automatic choice and 1 to 8 are the presets, the same numbers that
    // card_theme stores. A stored number above 8 rings no swatch, while card_preset_colors still
    // draws it as 8.
    for (std::uint8_t i = 0; i <= 8; ++i) {
        flow.next(32);
        // The swatches share one label, so the index in the id stack is what tells them apart. The
        // grids and badge tiles further down rely on the same pattern.
        ImGui::PushID(i);
        const widgets::Response cell =
            widgets::allocate(ImGui::GetID("muestra"), ImVec2(32, 32), widgets::Sense::Click);
        ImGui::PopID();
        const std::pair<Rgba, Rgba> colors = i == 0 ? state.auto_card_colors : card_preset_colors(i);
        const ImVec2 e = cell.centre();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddCircleFilled(e, 13, col(colors.second));
        // The smaller disc is raised by 3, and 10 + 3 reaches the outer radius of 13. The two
        // touch at the top and the second colour shows as a crescent below.
        draw->AddCircleFilled(ImVec2(e.x, e.y - 3), 10, col(colors.first));
        if (i == 0) {
            const Rgba m = colors.first;
            // Weighted brightness on a scale of 0 to 255 picks a symbol colour that stands out.
            // (61, 214, 140) gives about 160 and gets white; (245, 196, 81) gives about 198 and
            // gets the dark one.
            const float brightness = 0.299f * m.r + 0.587f * m.g + 0.114f * m.b;
            widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 13), e,
                                       brightness <= 165 ? theme::WHITE : rgb(0x121418), ICON_AUTO);
        }
        if (s.card_theme == i) draw->AddCircle(e, 15.5f, col(theme::Text), 0, 2);
        else if (cell.hovered) draw->AddCircle(e, 15.5f, col(theme::LineStrong), 0, 1.5f);
        widgets::hover_text(cell, i == 0 ? tr("Automatic: from your picture or banner") : tr("Card color"));
        widgets::pointing_hand(cell);
        mark("perfil-color-tarjeta-" + std::to_string(i), s.card_theme == i ? "elegido" : "", cell.min, cell.max);
        if (cell.clicked) s.card_theme = i;
    }
    small_note(tr("Without a banner, the card wears this color. The first one comes from your picture."));
    space(16);
}

// Maps a category to the field that stores it, as a reference, so the same function serves for
// reading and for writing. A category outside the listed ones lands on the font field.
std::uint8_t& decor_field(wire::Decor& decor, decor::DecorCategory category) {
    switch (category) {
    case decor::DecorCategory::Frame: return decor.frame;
    case decor::DecorCategory::Effect: return decor.effect;
    case decor::DecorCategory::Plate: return decor.plate;
    case decor::DecorCategory::Style: return decor.name_style;
    case decor::DecorCategory::Font:
    default: return decor.name_font;
    }
}

// Looks the item up in the table of level rewards. No value means that no level is attached to it,
// which is different from being unlocked.
std::optional<std::uint32_t> level_needed(decor::DecorCategory category, std::uint8_t item) {
    for (const decor::DecorLevel& row : decor::DECOR_LEVELS)
        if (row.category == category && row.item == item) return row.level;
    return std::nullopt;
}

// Everything a preview needs that is the same for all cells of a frame. `worn` and `name` are
// references to the caller's data, so the struct must not outlive the drawing call it was made
// for.
struct PreviewInputs {
    const wire::Decor& worn;
    std::pair<Rgba, Rgba> colors;
    const gui::Texture* avatar;
    const std::string& name;
};

// Paints one item into a square of side c, at animation time t, using the real painters. The
// picture, name and colours are the user's own, so the cell shows how the item would look on them.
void paint_preview(decor::DecorCategory category, std::uint8_t item, ImVec2 min, float c, float t,
                   const PreviewInputs& in) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    theme::DrawListPainter painter(draw);
    wire::Decor look = in.worn;
    // The item is tried on in a copy of the current look. For plates, styles and fonts the name is
    // then drawn with the rest of what is worn, so a font cell keeps the chosen style and a style
    // cell the chosen font.
    decor_field(look, category) = item;
    const ImVec2 max(min.x + c, min.y + c);
    const float cx = min.x + c / 2, cy = min.y + c / 2;
    // Effects and long names can reach beyond the square. The clip keeps them out of the
    // neighbouring cells and must be popped once on every path, so the cases leave by break and
    // not by return.
    draw->PushClipRect(min, max, true);
    switch (category) {
    case decor::DecorCategory::Frame: {
        // The picture takes half of the cell's side, which leaves a quarter on each side for the
        // frame around it. With c = 100 the radius is 25 and the centre sits 4 points below the
        // middle.
        const float r = c / 4;
        const ImVec2 centre(cx, cy + 0.04f * c);
        widgets::paint_avatar(draw, ImVec2(centre.x - r, centre.y - r), ImVec2(centre.x + r, centre.y + r), in.avatar,
                              in.name);
        decor::paint_avatar_frame(painter, item, centre.x, centre.y, r, in.colors, t);
        break;
    }
    case decor::DecorCategory::Effect: {
        // A miniature card, placed by proportions of the inner box. With c = 92 the box is 80 wide
        // and high, the picture is centred at (24, 32) in it, and the bar starts at height 54.4
        // and is 48 long.
        const ImVec2 imin(min.x + 6, min.y + 6), imax(max.x - 6, max.y - 6);
        const float iw = imax.x - imin.x, ih = imax.y - imin.y;
        draw->AddRectFilled(imin, imax, col(theme::Surface), 8);
        const ImVec2 anchor(imin.x + 0.3f * iw, imin.y + 0.4f * ih);
        widgets::paint_avatar(draw, ImVec2(anchor.x - 11, anchor.y - 11), ImVec2(anchor.x + 11, anchor.y + 11),
                              in.avatar, in.name);
        const ImVec2 bar(imin.x + 8, imin.y + 0.68f * ih);
        draw->AddRectFilled(bar, ImVec2(bar.x + 0.6f * iw, bar.y + 5), col(theme::Surface4), 3);
        decor::paint_decor_effect(painter, item, imin, imax, anchor, in.colors, t);
        break;
    }
    case decor::DecorCategory::Plate: {
        const ImVec2 pmin(cx - (c - 10) / 2, cy - 18), pmax(cx + (c - 10) / 2, cy + 18);
        draw->AddRectFilled(pmin, pmax, col(theme::Surface), 10);
        decor::paint_name_plate(painter, item, pmin, pmax, theme_color(theme::Surface), in.colors, t);
        decor::paint_styled_name(painter, ImVec2(pmin.x + 8, cy - 9), in.name, 13,
                                 gui::TextFont{gui::Family::Medium, 13}, theme_color(theme::Text),
                                 decor::name_look(look, in.colors), t, pmax.x - pmin.x - 16);
        break;
    }
    case decor::DecorCategory::Style:
    case decor::DecorCategory::Font:
        decor::paint_styled_name(painter, ImVec2(min.x + 8, cy - 11), in.name, 16,
                                 gui::TextFont{gui::Family::Medium, 16}, theme_color(theme::Text),
                                 decor::name_look(look, in.colors), t, c - 16);
        break;
    }
    draw->PopClipRect();
}

// Draws the cells of one category and returns the item clicked, if any. The choice isn't written
// here because `preview.worn` refers to the live settings: the caller stores it after the loop, so
// the cells of a frame are painted from one and the same look.
std::optional<std::uint8_t> decor_chooser_grid(decor::DecorCategory category, std::span<const std::string> rewards,
                                               const settings_store::Stored& s, const ProfileState& state,
                                               float c, const PreviewInputs& preview) {
    std::optional<std::uint8_t> chosen;
    const std::optional<std::uint32_t> level = user_level(s);
    // decor_field wants something it may change, while the preview holds a const reference, so the
    // worn item is read through a copy.
    wire::Decor worn_copy = preview.worn;
    const std::uint8_t worn = decor_field(worn_copy, category);
    // Item 0 comes first and stands for wearing nothing in this category; the listed ids follow
    // it.
    std::vector<std::uint8_t> items{0};
    for (std::uint8_t id : decor::decor_item_ids(category)) items.push_back(id);
    Flow flow(8);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::uint8_t item : items) {
        flow.next(c);
        ImGui::PushID(item);
        // The extra 18 points are the caption's strip. They belong to the clickable area, while
        // the painted square ends at c.
        const widgets::Response cell = widgets::allocate(ImGui::GetID("celda"), ImVec2(c, c + 18), widgets::Sense::Click);
        ImGui::PopID();
        const std::optional<std::string> lock =
            decor_lock_text(category, item, rewards, level, s.levels_off, state.badge_catalog);
        const ImVec2 min = cell.min, max(cell.min.x + c, cell.min.y + c);
        draw->AddRectFilled(min, max, col(cell.hovered ? theme::Surface3 : theme::Surface2), 10);
        // Cells at rest are drawn at a fixed time and cost no repaints. Only the hovered one runs,
        // asking for a frame about every 33 ms, or some 30 a second.
        float t = 2.6f;
        if (cell.hovered) {
            // The remainder is taken in double before narrowing to float. A float keeps steps well
            // under a millisecond below 3600, whereas a clock running for days would advance in
            // visible jumps.
            t = static_cast<float>(std::fmod(widgets::ui_time(), 3600.0));
            widgets::request_repaint_after(std::chrono::milliseconds(33));
        }
        paint_preview(category, item, min, c, t, preview);
        if (lock) {
            draw->AddRectFilled(min, max, col(scaled(theme_color(theme::Background), 0.55f)), 10);
            const std::optional<std::uint32_t> needed = level_needed(category, item);
            // The same test as in decor_lock_text, so the badge on the cell and the explanation in
            // its tooltip agree. An item that isn't waiting for a level gets the padlock instead.
            if (needed && (!level || *level < *needed)) {
                // The pill's width has to be known first because it is placed by its right edge, 6
                // points in from the cell's.
                const float pill_width = levels::measure_level_text(*needed).x + 16.8f;
                levels::paint_level_badge(draw, max.x - 6 - pill_width, min.y + 14, *needed);
            } else {
                const ImVec2 disc(max.x - 14, min.y + 14);
                draw->AddCircleFilled(disc, 10, col(theme::Surface4));
                widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 12), disc,
                                           theme_color(theme::Warning), ICON_LOCK);
            }
        }
        // The accent ring goes by what is stored, even when the item is locked. In the mark below
        // the lock comes first, so such a cell reports itself as locked and not as worn.
        if (item == worn) draw->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), col(theme::Accent), 10, 0, 2);
        else draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                           col(cell.hovered ? theme::LineStrong : theme::Line), 10, 0, 1);
        const gui::FontId caption_font = widgets::font_for(gui::Family::Proportional, 11.5f);
        const std::string name = decor::decor_item_name(category, item);
        widgets::draw_text(draw, caption_font, ImVec2(min.x, min.y + c + 3),
                           theme_color(item == worn ? theme::Text : theme::Text2),
                           widgets::elide_to_width(caption_font, name, c));
        if (cell.hovered) ImGui::SetMouseCursor(lock ? ImGuiMouseCursor_NotAllowed : ImGuiMouseCursor_Hand);
        widgets::hover_text(cell, lock ? *lock : name);
        mark("decoracion-" + std::to_string(static_cast<int>(category)) + "-" + std::to_string(item),
             lock ? "bloqueado:" + *lock : item == worn ? "puesto" : "libre", cell.min, cell.max);
        // A locked cell changes nothing.
        if (cell.clicked && !lock) chosen = item;
    }
    return chosen;
}

void decoration_section(settings_store::Stored& s, ProfileState& state, std::span<const std::string> rewards,
                        const gui::Texture* own_avatar, const std::string& name) {
    text_line(tr("Decorations"), gui::Family::Medium, 14, theme::Text);
    body_line(tr("Others see them on your card and next to your name. The ones with a lock are earned with badges, "
                 "and the ones with a level, by levelling up."));
    space(12);
    const std::array<std::string, 5> tabs{std::string(tr("Frame")), std::string(tr("Effect")),
                                          std::string(tr("Plate")), std::string(tr("Style")), std::string(tr("Font"))};
    // A remembered tab beyond the last of the five is brought back to 4 before it is used as an
    // index. The labels above must keep the order of DecorCategory, because the tab number is cast
    // to it further down.
    std::size_t tab = std::min<std::size_t>(state.decor_tab, 4);
    if (widgets::segmented_selector("decoracion-pestanas", tab, tabs)) state.decor_tab = static_cast<std::uint8_t>(tab);
    mark_last_item("decoracion-pestanas", std::to_string(tab));
    space(8);
    const auto category = static_cast<decor::DecorCategory>(std::min<std::uint8_t>(state.decor_tab, 4));
    // The cells use the user's own two colours when they are set and the card's otherwise, the
    // same precedence as in the card preview.
    std::pair<Rgba, Rgba> colors = page_card_colors(s, state);
    if (s.decor.colors) {
        const auto& c = *s.decor.colors;
        colors = {Rgba{c[0], c[1], c[2], 255}, Rgba{c[3], c[4], c[5], 255}};
    }
    const ChooserGrid grid = chooser_grid(ImGui::GetContentRegionAvail().x);
    const PreviewInputs preview{s.decor, colors, own_avatar, name};
    if (const std::optional<std::uint8_t> chosen = decor_chooser_grid(category, rewards, s, state, grid.cell, preview))
        decor_field(s.decor, category) = *chosen;
    space(12);
}

bool color_presets(Rgba& colour) {
    bool changed = false;
    Flow flow(6, 6);
    for (std::size_t i = 0; i < COLOR_PRESETS.size(); ++i) {
        flow.next(24);
        ImGui::PushID(static_cast<int>(i));
        const widgets::Response cell = widgets::allocate(ImGui::GetID("preajuste"), ImVec2(24, 24), widgets::Sense::Click);
        ImGui::PopID();
        const Rgba preset = rgb(COLOR_PRESETS[i]);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddCircleFilled(cell.centre(), 10, col(preset));
        // The ring needs an exact match, alpha included. Both callers' paths build opaque colours,
        // so a preset picked earlier is recognised again after it has been stored as plain bytes.
        if (colour == preset) draw->AddCircle(cell.centre(), 11.5f, col(theme::Text), 0, 2);
        else if (cell.hovered) draw->AddCircle(cell.centre(), 11.5f, col(theme::LineStrong), 0, 1.5f);
        widgets::pointing_hand(cell);
        if (cell.clicked) {
            colour = preset;
            changed = true;
        }
    }
    return changed;
}

// Draws a pill-shaped button with the colour and its hex text, and opens a popup that edits
// `colour` in place. The caller compares the result with what is stored, so nothing is returned.
void color_chip(std::string_view mark_name, std::string_view label, Rgba& colour, Flow& flow) {
    const gui::FontId label_font = widgets::font_for(gui::Family::Medium, 12.5f);
    const gui::FontId hex_font = widgets::font_for(gui::Family::Proportional, 11.5f);
    const std::string hex = hex_text(colour);
    // The wider of the two texts sets the width. The 76 points are 46 on the left, for the swatch
    // and its gap, and 30 on the right, for the symbol. The hex text may change its width as the
    // colour is edited, so this is measured on each frame.
    const float width = std::max(widgets::text_size(label_font, label).x, widgets::text_size(hex_font, hex).x) + 76;
    flow.next(width);
    // Begin and end are passed separately because a string_view needn't end in a zero. The id
    // scope keeps the popups of the two chips apart.
    ImGui::PushID(mark_name.data(), mark_name.data() + mark_name.size());
    const ImGuiID popup_id = ImGui::GetID("popup");
    const widgets::Response chip = widgets::allocate(ImGui::GetID("chip"), ImVec2(width, 42), widgets::Sense::Click);
    // Read before toggle_popup handles this frame's click, so the open look of the chip follows
    // one frame later.
    const bool open = ImGui::IsPopupOpen(popup_id, 0);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool filled = chip.hovered || open;
    // The radius is larger than the chip; ImGui limits it to about half the height, which gives
    // round ends. The swatch's centre at 21 is half of the chip's 42 points, so it sits in the
    // middle of the round end.
    draw->AddRectFilled(chip.min, chip.max, col(filled ? theme::Surface3 : theme::Surface2), 255);
    draw->AddRect(chip.min, chip.max, col(open ? theme::Accent : chip.hovered ? theme::LineStrong : theme::Line), 255, 0, 1);
    const float cy = (chip.min.y + chip.max.y) / 2;
    const ImVec2 swatch(chip.min.x + 21, cy);
    draw->AddCircleFilled(swatch, 15, col(theme::Surface4));
    draw->AddCircleFilled(swatch, 12, col(colour));
    draw->AddCircle(swatch, 12, IM_COL32(255, 255, 255, 40), 0, 1);
    const ImVec2 label_size = widgets::text_size(label_font, label);
    widgets::draw_text(draw, label_font, ImVec2(chip.min.x + 46, cy + 1 - label_size.y), theme_color(theme::Text), label);
    widgets::draw_text(draw, hex_font, ImVec2(chip.min.x + 46, cy + 1), theme_color(theme::Text3), hex);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 13), ImVec2(chip.max.x - 16, cy),
                               theme_color(chip.hovered ? theme::Text : theme::Text3), ICON_CARET);
    widgets::pointing_hand(chip);
    mark(mark_name, hex, chip.min, chip.max);
    widgets::toggle_popup(chip, popup_id);
    ImGui::SetNextWindowPos(ImVec2(chip.min.x, chip.max.y + 8));
    if (ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::PushItemWidth(232);
        ImGui::Dummy(ImVec2(232, 0));
        // Comes before the picker reads `colour`, so a preset clicked in this frame is already
        // what the picker starts from.
        color_presets(colour);
        space(4);
        float rgb_value[3] = {colour.r / 255.f, colour.g / 255.f, colour.b / 255.f};
        ImGui::SetNextItemWidth(200);
        if (ImGui::ColorPicker3("##selector", rgb_value,
                                ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoSidePreview |
                                    ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_NoAlpha)) {
            // Rounds instead of truncating, so a channel that the picker left alone keeps its
            // value: 61 / 255 × 255 may come out just under 61 and would otherwise lose a step on
            // each change. The clamp keeps the result within a byte.
            auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
            colour = Rgba{byte(rgb_value[0]), byte(rgb_value[1]), byte(rgb_value[2]), 255};
        }
        ImGui::PopItemWidth();
        ImGui::EndPopup();
    }
    // Called whether the popup is open or not and still inside the chip's id scope, after the
    // popup has been ended.
    widgets::remember_popup(popup_id);
    ImGui::PopID();
}

void own_colors_row(settings_store::Stored& s, const ProfileState& state) {
    bool on = s.decor.colors.has_value();
    const bool was = on;
    toggle_row("colores-propios", tr("Your own colors"), tr("Two colors of your choice for the card, the name and the plate."),
               on);
    // Acts on the flip alone. Turning the switch off discards both colours, and nothing here keeps
    // them for the next time.
    if (on != was) {
        if (on) {
            // They start from the card colours, every time.
            const auto [main, second] = page_card_colors(s, state);
            s.decor.colors = wire::Array<6>{main.r, main.g, main.b, second.r, second.g, second.b};
        } else {
            s.decor.colors.reset();
        }
    }
    if (s.decor.colors) {
        space(4);
        auto& c = *s.decor.colors;
        // Alpha isn't stored, so the colours are rebuilt as opaque. The chips edit these local
        // copies, and the six bytes are written back only when one of them differs.
        Rgba main{c[0], c[1], c[2], 255}, accent{c[3], c[4], c[5], 255};
        Flow flow(8);
        color_chip("color-propio-principal", tr("Main"), main, flow);
        color_chip("color-propio-acento", tr("Accent"), accent, flow);
        const wire::Array<6> now{main.r, main.g, main.b, accent.r, accent.g, accent.b};
        if (!(now == c)) c = now;
    }
    space(12);
}

// Runs the sections of the main card in the order they appear. The rewards and the display name
// are computed once at the top and handed down by reference, so both must stay alive until the
// last section has been drawn.
void profile_page(SettingsScreenInputs& in) {
    settings_store::Stored& s = in.settings;
    ProfileState& state = in.state.profile;
    const float width = ImGui::GetContentRegionAvail().x;
    const bool narrow = width < 420;
    const std::vector<std::string> rewards = page_owned_rewards(state);
    // Taken before the name field below, so an edit to the name reaches the previews on the next
    // frame.
    const std::string name = display_name(s);

    text_line(tr("Profile card"), gui::Family::Medium, 14, theme::Text);
    body_line(tr("This is how others see you when they click your picture."));
    space(12);
    card_preview(s, state, in.own_avatar, rewards);
    space(12);

    picture_buttons(in.action, in.own_avatar, state);
    small_note(tr("The banner is cropped to a wide strip (5:2) from the middle of the image. An animated GIF stays "
                  "animated."));
    space(16);

    talking_picture_block(in.action, state, in.own_avatar, name, narrow);

    heading(tr("Name"));
    widgets::text_field("nombre-ajustes", s.name, tr("Your name"), 32, widgets::LongText::Kept);
    mark_last_item("campo-nombre-ajustes", s.name);
    line(tr("This is how others will see you in the room."), gui::Family::Proportional, 13, theme::Text3);
    space(12);

    handle_section(s, state, in.action);
    about_me_section(s);
    card_color_section(s, state);
    decoration_section(s, state, rewards, in.own_avatar, name);
    own_colors_row(s, state);

    heading(tr("Pronouns"));
    widgets::text_field("pronombres-ajustes", s.decor.pronouns, tr("For example: she/her"), 40,
                        widgets::LongText::Kept);
    mark_last_item("campo-pronombres-ajustes", s.decor.pronouns);
    small_note(tr("They appear on your card, next to your @."));
}

// Shows a small call tile and, below it, the choice of backdrop. The tile is drawn first, so it
// reflects the settings as they stood before this frame's clicks.
void call_background_card(SettingsScreenInputs& in) {
    settings_store::Stored& s = in.settings;
    ProfileState& state = in.state.profile;
    using settings_store::BackdropKind;
    title_line(tr("Background in calls"));
    body_line(tr("What everyone sees behind your picture on your card in a call, while your camera is off."));
    space(12);

    const float column = ImGui::GetContentRegionAvail().x;
    const float w = std::min(column, 340.f);
    // Keeps the tile at 16:10. At the full 340 points the height is 212.5 and rounds to 213.
    const float h = std::round(w * 10 / 16);
    const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + w, min.y + h);
    ImGui::Dummy(ImVec2(w, h));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, col(theme::Card), 14);
    // The preview is built from the backdrop as the others see it, blur included.
    const gui::Texture* behind = state.backdrop_texture;
    if (behind) {
        widgets::paint_texture_cover(draw, *behind, min, max, 14);
        // Black at 64 of 255, about a quarter, darkens the picture so that the avatar and the name
        // pill stand out. Without a picture the plain card colour is left as it is.
        draw->AddRectFilled(min, max, IM_COL32(0, 0, 0, 64), 14);
    }
    mark("fondo-vista-previa", behind ? behind->name() : "", min, max);
    draw->AddRect(min, max, col(theme::Line), 14, 0, 1);
    // The avatar follows the shorter side within fixed limits: with a height of 213 it is about 89
    // points. It is centred 8 points above the middle, which leaves more room for the pill.
    const float side = std::clamp(0.42f * std::min(w, h), 40.f, 112.f);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2 - 8);
    const std::string name = display_name(s);
    widgets::paint_avatar(draw, ImVec2(centre.x - side / 2, centre.y - side / 2),
                          ImVec2(centre.x + side / 2, centre.y + side / 2), in.own_avatar, name);
    const gui::FontId pill_font = widgets::font_for(gui::Family::Proportional, 13);
    const std::string pill = tr_format("{name} (you)", {{"name", name}});
    const ImVec2 pill_size = widgets::text_size(pill_font, pill);
    // Built up from the lower left corner: 8 points from the edges, with 8 points of padding at
    // the sides and 4 above and below the text.
    const ImVec2 pill_min(min.x + 8, max.y - 8 - pill_size.y - 8), pill_max(pill_min.x + pill_size.x + 16, max.y - 8);
    draw->AddRectFilled(pill_min, pill_max, IM_COL32(0, 0, 0, 150), 6);
    widgets::draw_text(draw, pill_font, ImVec2(pill_min.x + 8, pill_min.y + 4), theme_color(theme::Text), pill);
    space(12);

    std::vector<std::string> labels{std::string(tr("No background")), std::string(tr("Color"))};
    // Runs parallel to `labels`: position i in one has to describe position i in the other, so
    // entries are added to both in pairs.
    std::vector<BackdropKind> kinds{BackdropKind::None, BackdropKind::Card};
    // Banner is offered when there is one, and also when it is already the stored choice. Without
    // the second condition such a choice would have no segment and the selector would show the
    // first one instead.
    if (state.banner_texture || s.backdrop.kind == BackdropKind::Banner) {
        labels.emplace_back(tr("Banner"));
        kinds.push_back(BackdropKind::Banner);
    }
    labels.emplace_back(tr("Image"));
    kinds.push_back(BackdropKind::Image);
    std::size_t selected = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == s.backdrop.kind) selected = i;
    // Keeps the choice as it was before the selector ran. It serves to detect a change and to mark
    // the segment that was on screen in this frame.
    const std::size_t before = selected;
    const ImVec2 bar_min = ImGui::GetCursorScreenPos();
    const float bar_width = ImGui::GetContentRegionAvail().x;
    widgets::segmented_selector("fondo-llamada", selected, labels);
    // The layout cursor has already moved past the spacing after the selector, so that spacing is
    // taken off again to find the bar's lower edge. The segments are then marked as equal shares:
    // four of them in 340 points are 85 each.
    const ImVec2 bar_max(bar_min.x + bar_width, ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const float step = (bar_max.x - bar_min.x) / static_cast<float>(kinds.size());
        mark("fondo-llamada-" + std::to_string(static_cast<int>(kinds[i])), i == before ? "elegido" : "",
             ImVec2(bar_min.x + step * static_cast<float>(i), bar_min.y),
             ImVec2(bar_min.x + step * static_cast<float>(i + 1), bar_max.y));
    }
    if (selected != before && selected < kinds.size()) {
        // Choosing Image before any picture exists only asks for one. The stored kind is left
        // alone, so the selector goes back to the earlier choice on the next frame.
        if (kinds[selected] == BackdropKind::Image && !state.has_call_background)
            in.action.write(action::CHOOSE_CALL_BACKGROUND);
        else s.backdrop.kind = kinds[selected];
    }
    if (s.backdrop.kind == BackdropKind::Image) {
        space(8);
        if (picked(button(nullptr, std::string(tr("Change image")), ICON_IMAGE, 1, 32), "fondo-cambiar-imagen"))
            in.action.write(action::CHOOSE_CALL_BACKGROUND);
    }
    if (s.backdrop.kind == BackdropKind::Banner || s.backdrop.kind == BackdropKind::Image) {
        space(12);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        heading(tr("Blur"));
        // A stored value above 100 is shown as 100 but not corrected here; it is overwritten once
        // the slider is moved.
        const std::string value = std::to_string(std::min<int>(s.backdrop.blur, 100)) + " %";
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
        widgets::draw_text(draw, font, ImVec2(at.x + column - widgets::text_size(font, value).x, at.y + 1),
                           theme_color(theme::Text3), value);
        // The slider works from 0 to 1 and the settings hold whole percent. Rounding on the way
        // back turns 0.296 into 30, where truncating would give 29.
        float blur = static_cast<float>(std::min<int>(s.backdrop.blur, 100)) / 100.f;
        if (widgets::slider("desenfoque", blur, 0, 1, column).changed)
            s.backdrop.blur = static_cast<std::uint8_t>(std::clamp<long>(std::lround(blur * 100), 0, 100));
    }
}

// One tile of the inventory. `badge` points into the state's own badges or into its catalogue, so
// entries are rebuilt on each frame and neither list may change while they are in use.
struct BadgeEntry {
    const documents::Badge* badge;
    bool owned;
    std::optional<std::uint64_t> goal;
};

void badges_card(SettingsScreenInputs& in) {
    settings_store::Stored& s = in.settings;
    ProfileState& state = in.state.profile;
    std::vector<BadgeEntry> entries;
    // Own badges come first and take their goal from the catalogue entry of the same name. One
    // that isn't in the catalogue is still shown, just without a goal.
    for (const documents::Badge& badge : state.own_badges) {
        const documents::Badge* listed = documents::find_badge_by_name(state.badge_catalog, badge.name);
        entries.push_back({&badge, true, listed ? listed->goal : std::nullopt});
    }
    // Of the badges not yet owned, those with a goal are added and the others are left out. They
    // count in the total: two owned and three such goals read as "2 of 5".
    for (const documents::Badge& badge : state.badge_catalog)
        if (badge.goal && !documents::find_badge_by_name(state.own_badges, badge.name))
            entries.push_back({&badge, false, badge.goal});
    // Leaves before next_card, so a user with nothing to show doesn't get an empty card. This is
    // why the card is started in here and not by profile_section.
    if (entries.empty()) return;
    const std::size_t owned = state.own_badges.size();

    next_card();
    title_line(tr("Badges"));
    if (state.restricted) warning_line(tr("While your use is limited, your badges are hidden."));
    space(8);
    toggle_row("insignia-junto-al-nombre", tr("Show next to my name"),
               tr("In rooms and in the chat. It always shows on your card."), s.badge_by_name);
    space(8);

    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const widgets::Response header =
        widgets::allocate(ImGui::GetID("insignias-cabecera"), ImVec2(width, 52), widgets::Sense::Click);
    draw->AddRectFilled(header.min, header.max, col(header.hovered ? theme::Surface3 : theme::Surface2), 14);
    draw->AddRect(header.min, header.max, col(theme::Line), 14, 0, 1);
    const float cy = header.centre().y;
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 20), ImVec2(header.min.x + 26, cy),
                               theme_color(theme::Text2), ICON_BADGES);
    const float text_width = std::max(width - 220, 60.f);
    const gui::FontId title_font = widgets::font_for(gui::Family::Proportional, 14);
    const gui::FontId count_font = widgets::font_for(gui::Family::Proportional, 12);
    const std::string count = tr_format("{owned} of {total}", {{"owned", std::to_string(owned)},
                                                               {"total", std::to_string(entries.size())}});
    widgets::draw_text(draw, title_font, ImVec2(header.min.x + 50, cy - title_font.size),
                       theme_color(theme::Text), widgets::elide_to_width(title_font, tr("Your badges"), text_width));
    widgets::draw_text(draw, count_font, ImVec2(header.min.x + 50, cy + 2), theme_color(theme::Text3),
                       widgets::elide_to_width(count_font, count, text_width));
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 16), ImVec2(header.max.x - 22, cy),
                               theme_color(theme::Text3), state.badges_open ? ICON_OPEN : ICON_CLOSED);
    if (!state.badges_open) {
        // The closed header previews up to five badges, packed against the arrow. Each takes 22
        // points plus a gap of 4, and counting back from `shown` puts the last one at the same
        // place however many there are.
        const std::size_t shown = std::min<std::size_t>(owned, 5);
        for (std::size_t i = 0; i < shown; ++i) {
            const float x = header.max.x - 44 - 26.f * static_cast<float>(shown - i);
            badges::paint_badge_icon(draw, ImVec2(x, cy - 11), ImVec2(x + 22, cy + 11), state.own_badges[i], 1);
        }
    }
    mark("insignias-cabecera", count, header.min, header.max);
    // Handled after the header is painted and before the panel is laid out: the panel appears in
    // the frame of the click, and the arrow turns in the next one.
    if (header.clicked) state.badges_open = !state.badges_open;

    if (state.badges_open) {
        space(8);
        // Aims at tiles of about 100 points with their gap, but never fewer than two columns. The
        // added 8 makes up for the last column having no gap: at a width of 400 there are 4
        // columns of 94, and 4 × 94 + 3 × 8 = 400.
        const int columns = std::max(2, static_cast<int>(std::floor((width + 8) / 100)));
        const float tile = std::floor((width + 8) / static_cast<float>(columns) - 8);
        Flow flow(8);
        auto tile_frame = [&](const widgets::Response& r, bool worn) {
            draw->AddRectFilled(r.min, r.max, col(r.hovered ? theme::Surface3 : theme::Surface2), 14);
            draw->AddRect(r.min, r.max, col(worn ? theme::Accent : theme::Line), 14, 0, worn ? 2.f : 1.f);
        };
        const gui::FontId name_font = widgets::font_for(gui::Family::Proportional, 12);
        // The tile for wearing none makes sense only when there is something to take off.
        if (owned > 0) {
            flow.next(tile);
            const widgets::Response none =
                widgets::allocate(ImGui::GetID("inventario-ninguna"), ImVec2(tile, 108), widgets::Sense::Click);
            tile_frame(none, !s.badge_worn);
            const ImVec2 c(none.centre().x, none.min.y + 36);
            draw->AddCircle(c, 18, col(theme::LineStrong), 0, 1.5f);
            widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 20), c, theme_color(theme::Text3),
                                       ICON_NONE);
            widgets::draw_text_centred(draw, name_font, ImVec2(c.x, none.min.y + 78), theme_color(theme::Text),
                                       tr("None"));
            mark("insignia-ninguna", s.badge_worn ? "" : "puesta", none.min, none.max);
            if (none.clicked) {
                // The selection is cleared along with the worn badge; otherwise the details below
                // would go on showing the last badge clicked.
                state.selected_badge.reset();
                s.badge_worn.reset();
            }
        }
        for (const BadgeEntry& entry : entries) {
            flow.next(tile);
            ImGui::PushID(entry.badge->name.c_str());
            const widgets::Response r =
                widgets::allocate(ImGui::GetID("inventario"), ImVec2(tile, 108), widgets::Sense::Click);
            ImGui::PopID();
            const bool worn = s.badge_worn && *s.badge_worn == entry.badge->name;
            tile_frame(r, worn);
            const float cx = r.centre().x;
            badges::paint_badge_icon(draw, ImVec2(cx - 24, r.min.y + 12), ImVec2(cx + 24, r.min.y + 60), *entry.badge,
                                     entry.owned ? 1.f : 0.35f);
            widgets::draw_text_centred(draw, name_font, ImVec2(cx, r.min.y + 78),
                                       theme_color(entry.owned ? theme::Text : theme::Text3),
                                       widgets::elide_to_width(name_font, entry.badge->label, tile - 14));
            const ImVec2 corner(r.max.x - 15, r.min.y + 15);
            if (worn) {
                draw->AddCircleFilled(corner, 9, col(theme::Accent));
                widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 11), corner,
                                           theme_color(theme::OnAccent), ICON_DONE);
            } else if (!entry.owned) {
                widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 13), corner,
                                           theme_color(theme::Text3), ICON_LOCK);
            }
            // Progress is drawn for a badge still to be earned. Unshared usage time counts as zero
            // here and leaves the track empty.
            if (!entry.owned && entry.goal) {
                const ImVec2 track_min(r.min.x + 12, r.max.y - 14 - 5), track_max(r.max.x - 12, r.max.y - 14);
                draw->AddRectFilled(track_min, track_max, col(theme::Surface4), 3);
                // A goal of zero is raised to 1 so that the division holds, and the ratio stops at
                // 1. With 1800 of 3600 seconds and a tile of 94, the track is 70 wide and 35 are
                // filled.
                const double goal = static_cast<double>(std::max<std::uint64_t>(*entry.goal, 1));
                const double ratio = std::min(1.0, static_cast<double>(state.usage_seconds.value_or(0)) / goal);
                if (ratio > 0) {
                    // Any progress gets at least 5 points, the track's own height, so that a small
                    // share remains visible.
                    const float fill = std::max(5.f, (track_max.x - track_min.x) * static_cast<float>(ratio));
                    draw->AddRectFilled(track_min, ImVec2(track_min.x + fill, track_max.y), col(theme::Accent), 3);
                }
            }
            mark("insignia-" + entry.badge->name, worn ? "puesta" : entry.owned ? "tenida" : "bloqueada", r.min, r.max);
            if (r.clicked) {
                // A click on any badge opens its details; only an owned one is put on as well. The
                // details are looked up after this loop and so follow in the same frame.
                state.selected_badge = entry.badge->name;
                if (entry.owned) s.badge_worn = entry.badge->name;
            }
        }
        space(8);
        // The badge last clicked has priority over the worn one. If the name found matches no
        // entry, for example after the badge left the lists, the hint is shown instead of the
        // details.
        const std::optional<std::string>& shown_name = state.selected_badge ? state.selected_badge : s.badge_worn;
        const BadgeEntry* shown = nullptr;
        for (const BadgeEntry& entry : entries)
            if (shown_name && entry.badge->name == *shown_name) shown = &entry;
        if (shown) {
            // Usage time counts only while it is shared.
            const BadgeUsage usage{state.usage_seconds.has_value(), state.usage_seconds.value_or(0)};
            badge_card(BadgeCardEntry{*shown->badge, shown->owned, shown->goal}, s.badge_worn, usage);
        } else {
            note_line(tr("Choose one to wear it, or to see how to get it."));
        }
    }
    if (owned > 0) {
        space(8);
        footnote_line(tr("To check it, the people in the room can see this device's ID."));
    }
}

void status_card(settings_store::Stored& s) {
    using settings_store::Availability;
    body_line(tr("Status"));
    space(4);
    const std::array<std::string, 3> labels{std::string(tr("Available")), std::string(tr("Away")),
                                            std::string(tr("Do not disturb"))};
    // The stored state doubles as the index of the segment, so the labels must keep the order of
    // Availability. A value outside the three is shown as the last one.
    std::size_t selected = std::min<std::size_t>(static_cast<std::size_t>(s.availability), 2);
    if (widgets::segmented_selector("estado", selected, labels)) s.availability = static_cast<Availability>(selected);
    mark_last_item("estado-ajustes", std::to_string(selected));
    space(4);
    note_line(s.availability == Availability::Away           ? tr("You're not at the PC right now.")
              : s.availability == Availability::DoNotDisturb ? tr("Invites arrive without notifying you.")
                                                             : tr("Your friends see you online. After 10 minutes "
                                                                  "without touching the PC, you show as away."));
}

void own_id_card(SettingsScreenInputs& in) {
    ProfileState& state = in.state.profile;
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::BeginGroup();
    line(tr("Your Tolvenar ID"), gui::Family::Medium, 14, theme::Text);
    line(state.short_id, gui::Family::Monospace, 13, theme::Text3);
    ImGui::EndGroup();
    body_line(tr("Identifies this PC without needing an account, and is used to link it with the phone app. It is "
                 "not sent to rooms."));
    space(8);

    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The frame's margins (12 and 10) and stroke around the ID and its button.
    const float text_area = std::max(width - 104 - 8 - 26, 20.f);
    // The height is the 40-point button plus a margin of 10 above and below. The frame is painted
    // first, because whatever is drawn later lands on top of it.
    const ImVec2 max(min.x + width, min.y + 40 + 20);
    draw->AddRectFilled(min, max, col(theme::Surface2), 10);
    draw->AddRect(min, max, col(theme::Line), 10, 0, 1);
    // The text line is 18 high and is centred on the button's 40, which puts it 11 points below
    // the inner margin.
    ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 10 + (40 - 18) / 2));
    const gui::FontId mono = widgets::font_for(gui::Family::Monospace, 13);
    const widgets::Response id_text =
        widgets::allocate(ImGui::GetID("id-texto"), ImVec2(text_area, 18), widgets::Sense::Hover);
    widgets::draw_text(draw, mono, ImVec2(id_text.min.x, id_text.centre().y - mono.size / 2), theme_color(theme::Text2),
                       widgets::elide_to_width(mono, state.own_id, text_area));
    // The line may be shortened to fit, so the tooltip carries the whole ID. Copying takes the
    // whole one too, not what is visible.
    widgets::hover_text(id_text, state.own_id);
    ImGui::SetCursorScreenPos(ImVec2(id_text.max.x + 8, min.y + 10));
    widgets::TextButton copy;
    copy.text = std::string(state.id_copied ? tr("Copied") : tr("Copy"));
    copy.icon = std::string(state.id_copied ? ICON_DONE : ICON_COPY_ID);
    copy.kind = 1;
    copy.height = 40;
    // The same 104 points that were set aside when the text's width was worked out. As a minimum
    // it also gives the button a common width for "Copy" and "Copied".
    copy.min_width = 104;
    const widgets::Response pressed = widgets::text_button(copy);
    mark_button("copiar-id", true, pressed);
    mark("copiar-id-texto", copy.text, pressed.min, pressed.max);
    if (pressed.clicked) {
        ImGui::SetClipboardText(state.own_id.c_str());
        // Set after the button has been drawn, so the tick and the new label appear on the next
        // frame.
        state.id_copied = true;
    }
    // The cursor was moved by hand inside the frame; it goes back to the bottom left, and the
    // empty item makes the whole frame count towards the card's size.
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
    ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace
}  // namespace profile_parts

// Finds how many cells of about 100 points fit, with three as the minimum, and stretches them to
// fill the row. A width of 500 gives 5 columns of 93; a width of 200 would give 2, so 3 columns of
// 61 are used. Rounding the cell down keeps the row from exceeding the width and wrapping early in
// Flow.
ChooserGrid chooser_grid(float width) {
    ChooserGrid grid;
    grid.columns = std::max(static_cast<int>(std::floor((width + 8) / 100)), 3);
    grid.cell = std::floor((width + 8) / static_cast<float>(grid.columns) - 8);
    return grid;
}

// Counts Unicode code points by leaving out UTF-8 continuation bytes, so "año" is 3 although it
// takes 4 bytes. An emoji built from several code points counts once for each of them.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Out-of-range numbers are pulled to the nearest preset: 0 becomes 1 and 200 becomes 8. Callers
// therefore have to handle 0, the automatic choice, before coming here.
std::pair<theme::Rgba, theme::Rgba> card_preset_colors(std::uint8_t card_theme) {
    const avatar::CardColors colors =
        avatar::card_colors(std::clamp<std::uint8_t>(card_theme, 1, 8), std::nullopt);
    return {profile_parts::from_packed(avatar::first_card_color(colors)),
            profile_parts::from_packed(avatar::second_card_color(colors))};
}

// Collects what the own badges grant. A restricted user gets an empty list, so decorations that
// depend on a badge count as locked while the restriction lasts.
std::vector<std::string> page_owned_rewards(const ProfileState& state) {
    std::vector<std::string> rewards;
    if (state.restricted) return rewards;
    for (const documents::Badge& badge : state.own_badges)
        rewards.insert(rewards.end(), badge.rewards.begin(), badge.rewards.end());
    // std::unique removes only neighbouring repeats, so the sort has to come first: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(rewards.begin(), rewards.end());
    rewards.erase(std::unique(rewards.begin(), rewards.end()), rewards.end());
    return rewards;
}

// Returns why an item is locked, or nothing when it may be worn; callers use the presence of the
// text as the lock itself. The level is explained before the badge, and a general sentence remains
// for when no badge in the catalogue grants the reward.
std::optional<std::string> decor_lock_text(decor::DecorCategory category, std::uint8_t item,
                                           std::span<const std::string> owned_rewards,
                                           std::optional<std::uint32_t> level, bool levels_off,
                                           std::span<const documents::Badge> catalog) {
    if (decor::decor_item_unlocked(category, item, owned_rewards, level)) return std::nullopt;
    // A missing level counts as too low. For an item of level 10, a user at level 7 reads that it
    // unlocks at level 10; with levels off the text adds that they must be turned on.
    if (const std::optional<std::uint32_t> needed = profile_parts::level_needed(category, item);
        needed && (!level || *level < *needed)) {
        const std::string number = std::to_string(*needed);
        return levels_off ? tr_format("Unlocked at level {level}. Turn on levels to earn it.", {{"level", number}})
                          : tr_format("Unlocked at level {level}", {{"level", number}});
    }
    std::string_view reward;
    for (const decor::RewardItem& entry : decor::REWARD_ITEMS)
        if (entry.category == category && entry.item == item) reward = entry.reward;
    if (!reward.empty())
        for (const documents::Badge& badge : catalog)
            for (const std::string& granted : badge.rewards)
                if (granted == reward) return tr_format("Earned with the {badge} badge", {{"badge", badge.label}});
    return std::string(tr("Earned with a badge"));
}

// The checked handle must equal the present text once normalised. As soon as the user types on,
// the earlier answer no longer applies and the button goes off until a new check arrives. Empty
// text and the handle already held are refused as well.
bool handle_take_enabled(const ProfileState& state, std::string_view typed, std::string_view held) {
    const std::string normal = text::normalize_handle_text(typed);
    return state.handle_may_take && !normal.empty() && normal == state.handle_checked && normal != held;
}

// Each next_card call closes off what came before, so the order of these lines is the order on the
// page. badges_card has no such call before it because it makes its own, and only when there are
// badges to list.
void profile_section(SettingsScreenInputs& in) {
    using namespace profile_parts;
    language_row(in.settings.language);
    next_card();
    profile_page(in);
    next_card();
    call_background_card(in);
    badges_card(in);
    next_card();
    status_card(in.settings);
    next_card();
    own_id_card(in);
}

}  // namespace tolvenar::settings_screen
