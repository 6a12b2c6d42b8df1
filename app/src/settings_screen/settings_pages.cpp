/*
 * Draws the voice, notifications, shortcuts and connection pages, the layout pieces that they
 * share with the other pages, and the switch that picks the page of the current section. The pages
 * are drawn anew each frame: rows edit the stored settings in place, and what a row cannot do
 * itself goes into the action slot. Pages only call next_card between groups, so the first card is
 * opened before the page and the last one closed after it. Controls also report their box and
 * state by name, and a test can have these kept and read them back.
 */
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "settings_screen/appearance_page.h"
#include "settings_screen/levels_page.h"
#include "settings_screen/profile_page.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"
#include "settings_screen/settings_rows.h"
#include "text/text_rules.h"
#include "util/page_links.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <string>

namespace tolvenar::settings_screen {

using theme::theme_color;

// Measures the wrapped text, paints it straight into the window's draw list and then reserves the
// same area with a Dummy. That Dummy is the last item afterwards, so mark_last_item right after
// this call marks the text. The width is at least 1, since a full or overfull row leaves nothing
// to wrap in.
void text_line(std::string_view text, gui::Family family, float size, theme::Slot color) {
    const gui::FontId font = widgets::font_for(family, size);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = widgets::text_size(font, text, width);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(color), text, width);
    ImGui::Dummy(ImVec2(width, extent.y));
}

namespace {
// Built on first use. The transparent comparison lets drawn_control search with a string_view
// without making a string.
std::map<std::string, DrawnControl, std::less<>>& drawn_controls() {
    static std::map<std::string, DrawnControl, std::less<>> drawn;
    return drawn;
}
// While this is false nothing is written to the map, so ordinary frames do not pay for its
// strings.
bool g_keep_drawn = false;
}  // namespace

// Reports to both places: the widget marks on every call, the kept controls only while a test asks
// for them. A name used twice in a frame keeps the later box and state.
void mark(std::string_view name, std::string_view state, ImVec2 min, ImVec2 max) {
    widgets::mark_area(name, state, min, max);
    if (g_keep_drawn) drawn_controls().insert_or_assign(std::string(name), DrawnControl{min, max, std::string(state)});
}

// Has to follow the item directly, because any item submitted in between would give its own box
// instead.
void mark_last_item(std::string_view name, std::string_view state) {
    mark(name, state, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Takes the box from the response and not from the last item, so it still holds after other items
// were drawn.
void mark_button(std::string_view name, bool enabled, const widgets::Response& response) {
    // The button form of the mark, which the tests press once it is "on".
    widgets::TextButton shown;
    shown.enabled = enabled;
    widgets::mark_button(name, shown, response);
    if (g_keep_drawn)
        drawn_controls().insert_or_assign(std::string(name),
                                      DrawnControl{response.min, response.max, enabled ? "on" : "off"});
}

// Fills only the kept controls and leaves the widget marks alone, unlike mark, so that a control
// which has already marked itself is not marked twice.
void keep_control(std::string_view name, std::string_view state, ImVec2 min, ImVec2 max) {
    if (g_keep_drawn) drawn_controls().insert_or_assign(std::string(name), DrawnControl{min, max, std::string(state)});
}

// Gives a copy, which stays valid when the map is cleared for the next frame. Empty when the name
// was not drawn or keeping is off.
std::optional<DrawnControl> drawn_control(std::string_view name) {
    const auto found = drawn_controls().find(name);
    if (found == drawn_controls().end()) return std::nullopt;
    return found->second;
}

// With keeping off there is nothing to clear, as keep_drawn_controls emptied the map when it was
// switched.
void forget_drawn_controls() {
    if (g_keep_drawn) drawn_controls().clear();
}

// Clears in both directions, so a test does not start with the controls of an earlier one.
void keep_drawn_controls(bool on) {
    g_keep_drawn = on;
    drawn_controls().clear();
}

// ImGui adds the item spacing after the Dummy, so it is taken off first and the cursor moves by
// exactly `height`. With a spacing of 8, space(12) makes a Dummy of 4. A height below the spacing
// still moves by the whole spacing, since the Dummy cannot be negative.
void space(float height) { ImGui::Dummy(ImVec2(0, std::max(height - ImGui::GetStyle().ItemSpacing.y, 0.f))); }

namespace {

// The open card: where it starts and the page window's painter it splits.
struct OpenCard {
    // Screen position of the card's upper edge, taken before the inner padding.
    float top = 0;
    // The list that was split, so that the end merges the same one.
    ImDrawList* draw = nullptr;
    float left = 0, right = 0;
};
// Set between settings_card_begin and settings_card_end. There is room for one card only, so cards
// cannot be nested.
std::optional<OpenCard> g_open_card;

}  // namespace

// The card's height is known only once its rows are drawn, yet its background has to lie beneath
// them. So the draw list is split in two: rows go to channel 1 and the end paints the background
// on channel 0. Each begin needs its end, or the list stays split.
void settings_card_begin() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    // The card goes under the rows that follow: they draw on the upper channel.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    // Left and right are the edges of the content; the end widens them by 16 on each side. The
    // bottom is not known yet.
    g_open_card = OpenCard{window->DC.CursorPos.y, draw, window->DC.CursorPos.x, window->WorkRect.Max.x};
    space(16);
}

// Paints the background and border behind the rows drawn since the begin, then joins the channels.
// Does nothing when no card is open, so a spare call is harmless.
void settings_card_end() {
    if (!g_open_card) return;
    // Takes the card and empties the slot in one step, which leaves the next begin a clean start.
    const OpenCard card = *std::exchange(g_open_card, std::nullopt);
    space(16);
    // The cursor already stands one item spacing below the last padding. Without taking that off,
    // the card would be taller at the bottom than at the top.
    const float bottom = ImGui::GetCurrentWindow()->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y;
    card.draw->ChannelsSetCurrent(0);
    const ImVec2 a(card.left - 16, card.top), b(card.right + 16, bottom);
    card.draw->AddRectFilled(a, b, widgets::draw_color(theme::Card), 14);
    card.draw->AddRect(a, b, widgets::draw_color(theme::Line), 14, 0, 1);
    // Merging puts channel 0 first, and so the background under the rows.
    card.draw->ChannelsMerge();
}

// The order matters: the gap is made while no card is open, so it shows as bare page between the
// two, and the draw list is merged before it is split again.
void next_card() {
    settings_card_end();
    space(12);
    settings_card_begin();
}

// Lets the row widget edit `value` and tells a flip by comparing with the value from before.
// Callers that act on one direction only test `value` as well, as the sound rows do.
bool toggle_row(std::string_view mark_name, std::string_view title, std::string_view description, bool& value,
                bool enabled) {
    const bool before = value;
    ImGui::PushID("fila-ajuste");
    if (!enabled) ImGui::BeginDisabled();
    // The control column is measured only where a narrow row needs it.
    widgets::settings_row_ui(title, description, value, narrow_row(ImGui::GetContentRegionAvail().x));
    if (!enabled) {
        ImGui::EndDisabled();
        // Puts the old value back, so a disabled row can neither change the setting nor return
        // true.
        value = before;
    }
    ImGui::PopID();
    // The mark is the toggle's own box, at the row's right end.
    const ImVec2 row_min = ImGui::GetItemRectMin(), row_max = ImGui::GetItemRectMax();
    // The toggle is taken as 36 by 20 and centred on the row, so the mark follows it when a long
    // description makes the row taller.
    const float centre = (row_min.y + row_max.y) / 2;
    mark(std::string("ajuste-") + std::string(mark_name), value ? "on" : "off",
                       ImVec2(row_max.x - 36, centre - 10), ImVec2(row_max.x, centre + 10));
    return value != before;
}

// The line is only paint, so the Dummy under it is what takes its place in the layout.
void list_separator() {
    space(8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y), widgets::draw_color(theme::Line), 1);
    ImGui::Dummy(ImVec2(width, 1));
    space(8);
}

// Lays out three pieces on one line: the gauge glyph, the tag and the remark, which wraps in what
// is left. A kind other than 0 or 1 gets the text about the call, and only kind 0 has the quiet
// colour.
void usage_tag(std::uint8_t kind, std::string_view remark) {
    space(4);
    const std::string_view tag = kind == 0 ? tr("Low usage") : kind == 1 ? tr("High usage") : tr("Affects the call");
    const theme::Slot colour = kind == 0 ? theme::Text3 : theme::Warning;
    const gui::FontId tag_font = widgets::font_for(gui::Family::Medium, 12);
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Icons, 15);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 glyph_size = widgets::text_size(glyph_font, icons::GAUGE);
    const ImVec2 tag_size = widgets::text_size(tag_font, tag);
    // The glyph centred on the tag's line.
    widgets::draw_text(draw, glyph_font, ImVec2(at.x, at.y + (tag_size.y - glyph_size.y) / 2), theme_color(colour),
                       icons::GAUGE);
    const float tag_x = at.x + glyph_size.x + 8;
    widgets::draw_text(draw, tag_font, ImVec2(tag_x, at.y), theme_color(colour), tag);
    const gui::FontId remark_font = widgets::font_for(gui::Family::Proportional, 12);
    const float remark_x = tag_x + tag_size.x + 8;
    // At least 40, because a long translated tag can use up the row and leave a zero or negative
    // wrap width.
    const float remark_width = std::max(at.x + width - remark_x, 40.f);
    const ImVec2 remark_size = widgets::text_size(remark_font, remark, remark_width);
    widgets::draw_text(draw, remark_font, ImVec2(remark_x, at.y), theme_color(theme::Text3), remark, remark_width);
    // The tallest piece sets the height, usually the remark once it wraps.
    ImGui::Dummy(ImVec2(width, std::max({tag_size.y, glyph_size.y, remark_size.y})));
    // The name holds only the kind, so of two tags of one kind on a page the kept controls have
    // the later one.
    mark_last_item(std::string("etiqueta-uso-") + std::to_string(kind), remark);
}

namespace {

// A warning-coloured icon and the remark, wrapped beside it.
void full_screen_note() {
    const std::string_view text = tr("It also shows over full-screen games, except those in exclusive full screen.");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Icons, 15);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12.5f);
    const ImVec2 glyph = widgets::text_size(glyph_font, icons::INFO);
    const float text_x = at.x + glyph.x + 8;
    const float width = std::max(at.x + ImGui::GetContentRegionAvail().x - text_x, 40.f);
    const ImVec2 size = widgets::text_size(font, text, width);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The height of a single line. Centring the glyph on it keeps the glyph beside the first line
    // when the text wraps to several.
    const float line = widgets::text_size(font, "Ag").y;
    widgets::draw_text(draw, glyph_font, ImVec2(at.x, at.y + (line - glyph.y) / 2), theme_color(theme::Warning),
                       icons::INFO);
    widgets::draw_text(draw, font, ImVec2(text_x, at.y), theme_color(theme::Text2), text, width);
    ImGui::Dummy(ImVec2(text_x - at.x + width, std::max(size.y, glyph.y)));
}

// Edits the devices, the gate, the voice filters, video and sounds, a card for each group. The
// device lists, the microphone error and the test view come from the state; the live level comes
// from the inputs and may be absent.
void voice_and_audio_page(SettingsScreenInputs& in) {
    SettingsScreenState& state = in.state;
    settings_store::Stored& s = in.settings;
    audio_device_picker(tr("Microphone"), "microfono", state.input_devices, s.input_device);
    space(4);
    audio_device_picker(tr("Audio output"), "salida-audio", state.output_devices, s.output_device);

    next_card();
    title_line(tr("Microphone sensitivity"));
    body_line(in.live_level ? tr("Speak normally: the bar has to go past the dot for you to be heard.")
                            : tr("Nothing is sent below the dot."));
    space(4);
    gate_control(in.live_level, s.gate_db);
    if (state.mic_error) {
        space(8);
        warning_line(tr_message(*state.mic_error));
    }
    // The test button is there only while the state holds a test view.
    if (state.mic_test) {
        space(12);
        // State 1 is recording and 2 is playing back; in both the button is disabled.
        const bool busy = state.mic_test->state == 1 || state.mic_test->state == 2;
        // Under 420 the status text would have too little room beside the button, so it goes
        // below.
        if (ImGui::GetContentRegionAvail().x < 420) {
            mic_test_button(busy, in.action);
            space(4);
            mic_test_status(*state.mic_test);
        } else {
            // Side by side, the status centred on the button's height.
            mic_test_button(busy, in.action);
            ImGui::SameLine(0, 12);
            ImGui::BeginGroup();
            // Inside the group this lowers the status text towards the middle of the button, which
            // is 34 high.
            space(8);
            mic_test_status(*state.mic_test);
            ImGui::EndGroup();
        }
    }

    next_card();
    toggle_row("reduccion-ruido", tr("Noise reduction"),
               tr("Removes fans and background noise, and keeps the mic closed when you type."), s.noise_suppression);
    space(8);
    toggle_row("cancelacion-eco", tr("Echo cancellation"), tr("Needed if you use speakers instead of headphones."),
               s.echo_cancellation);
    space(8);
    toggle_row("volumen-automatico", tr("Automatic volume"), tr("Keeps your voice at a steady level."), s.auto_gain);
    usage_tag(0, tr("These three together use very little CPU in calls."));

    next_card();
    toggle_row("video-grafica", tr("Share your screen with the graphics card"),
               tr("It uses far less CPU. If there's no graphics card that can, or it fails, the CPU does it. Turn it "
                  "off if the others see the picture wrong."),
               s.gpu_video);
    // Reads the value the toggle may just have changed, so the tag turns from low to high usage in
    // the same frame.
    if (s.gpu_video)
        usage_tag(0, tr("The video chip of your graphics card does the work, and the CPU is left free for your game."));
    else
        usage_tag(1, tr("Without the graphics card, sharing your screen takes several times more CPU: games can run "
                        "worse, most of all at 1080p 60."));

    next_card();
    // toggle_row runs first and writes s.sounds; the second test then lets the cue play only when
    // the sounds were turned on, not off.
    if (toggle_row("sonidos-sala", tr("Room sounds"),
                   tr("Gentle sounds when someone joins or leaves, when you mute, share your screen or turn on the "
                      "camera."),
                   s.sounds) &&
        s.sounds)
        in.action.write(action::PLAY_CUE, 0);
    // With the sounds off, the volume and message rows are not drawn but keep their stored values.
    if (s.sounds) {
        space(12);
        body_line(tr("Sound volume"));
        space(4);
        sounds_volume_row(s.sounds_volume, in.action);
        space(12);
        // As above, a cue plays only on turning it on. It is cue 10 here, while the room sounds
        // use cue 0.
        if (toggle_row("sonido-mensaje", tr("Message sound"),
                       tr("Plays when a message arrives and the chat is not in view or Tolvenar is in the background."),
                       s.message_sound) &&
            s.message_sound)
            in.action.write(action::PLAY_CUE, 10);
    }
}

// A plain list of toggles, each stored at once. A row whose title says enough has an empty
// description.
void notifications_page(SettingsScreenInputs& in) {
    settings_store::Stored& s = in.settings;
    body_line(tr("What lets you know when Tolvenar isn't in front of you."));
    space(8);
    toggle_row("avisar-llamadas", tr("Calls"), tr("It rings even if you're in another program."), s.notify_calls);
    list_separator();
    toggle_row("avisar-llamadas-sala", tr("Someone wants to join your room"), "", s.notify_knocks);
    list_separator();
    toggle_row("avisar-amigos", tr("Friend requests"), "", s.notify_friends);
    list_separator();
    toggle_row("avisar-invitaciones", tr("Invitations to rooms"), "", s.notify_invites);
    space(8);
    footnote_line(tr("Here they show up as a notification only with Tolvenar in the tray or in the background. With "
                     "«Do not disturb», nothing rings. Chat messages never notify you outside."));
}

// Holds the shortcuts, push to talk, the tray and start-up toggles and compact mode. Settings that
// depend on a toggle are drawn only while it is on.
void shortcuts_page(SettingsScreenInputs& in) {
    SettingsScreenState& state = in.state;
    settings_store::Stored& s = in.settings;
    // Comes before the rows, so a shortcut recorded since the last frame already shows in this
    // one.
    take_recorded_shortcut(state, s);
    title_line(tr("Shortcuts"));
    body_line(tr("They work even when Tolvenar is in the background, for example in a game."));
    space(8);
    // The last argument says which shortcut the row edits: 0 mutes, 1 deafens, 2 is the key to
    // talk. take_recorded_shortcut uses the same numbers, so they have to change together.
    shortcut_row(state, s, tr("Mute me"), 0);
    shortcut_row(state, s, tr("Deafen me"), 1);

    next_card();
    toggle_row("pulsar-hablar", tr("Push to talk"), tr("Your microphone only sends while you hold the key."),
               s.push_to_talk);
    if (s.push_to_talk) {
        space(4);
        shortcut_row(state, s, tr("Key to talk"), 2);
        // Push to talk can be on with no key set; the warning stays until one is chosen.
        if (!s.hotkey_talk) warning_line(tr("Choose a key: until then, your microphone works as usual."));
    }

    next_card();
    toggle_row("bandeja", tr("Keep in the notification area"),
               tr("Closing the window doesn't quit Tolvenar or take you out of the call. Quit from the icon's menu."),
               s.close_to_tray);
    space(8);
    // The row can be used only in an installed copy that is not packaged. The description tests
    // packaged first, so a copy that is both gets the hint about the desktop's settings.
    toggle_row("abrir-al-entrar", tr("Open when you log in"),
               state.packaged_copy    ? tr("In the packaged version, turn it on in your desktop's start-up settings.")
               : state.installed_copy ? tr("Tolvenar waits in the notification area from the moment you sign in.")
                                      : tr("Only in the installed version of Tolvenar."),
               s.start_with_windows, state.installed_copy && !state.packaged_copy);
    usage_tag(0, tr("With either of these, Tolvenar stays open in the background: it takes up memory (over 100 MB) "
                    "and hardly any CPU."));

    next_card();
    toggle_row("modo-compacto", tr("Compact mode"),
               tr("During calls, while Tolvenar is in the background, whoever is talking shows up on your screen "
                  "with no background. Turn it off here or with the × on a name."),
               s.compact);
    space(8);
    full_screen_note();
    usage_tag(0, tr("It's drawn without the graphics card, and only when something changes."));
    if (s.compact) {
        space(12);
        compact_position_chooser(s.compact_anchor, in.action);
        space(12);
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
        // Both sliders get the wider of the two labels, so they start at the same place in any
        // language.
        const float label_width = std::max(widgets::text_size(font, tr("Opacity")).x, widgets::text_size(font, tr("Size")).x);
        // Opacity runs from 30 to 100 percent and size from 80 to 160.
        settings_slider_row(tr("Opacity"), "opacidad-compacta", s.compact_opacity, 0.3f, 1.0f, label_width);
        settings_slider_row(tr("Size"), "tamano-compacto", s.compact_size, 0.8f, 1.6f, label_width);
    }
}

// The fields edit the stored text directly, with what was typed kept as it is. Only the checks
// trim it.
void connection_page(SettingsScreenInputs& in) {
    settings_store::Stored& s = in.settings;
    toggle_row("ocultar-ip", tr("Hide my IP"),
               tr("Everything goes through a relay so nobody in the room sees your IP. Adds some latency."), s.hide_ip);
    usage_tag(2, tr("Through the public relays, a shared screen can look worse and arrive later."));

    next_card();
    title_line(tr("Your own relay"));
    body_line(tr("Empty, Tolvenar's public relays are used."));
    space(4);
    widgets::text_field("relay", s.relay_url, "https://relay.example.org", 256, widgets::LongText::Kept);
    mark_last_item("campo-relay", s.relay_url);
    // Trimmed, so a field holding nothing but spaces counts as empty and gets no tag.
    if (!text::trim_white_space(s.relay_url).empty()) usage_tag(2, tr("A slow or distant relay makes calls worse."));

    next_card();
    code_length_row(s.code_length);
    space(8);
    note_line(tr("These changes apply to the next room."));

    next_card();
    title_line(tr("Links page"));
    // A string of its own, since the text and the field's hint below both use it.
    const std::string built_in(text::trim_white_space(util::built_in_page_base_url()));
    // With a built-in page, the text names the address used for an empty field; without one it
    // explains what a published page does. The field's hint follows the same split.
    if (!built_in.empty())
        body_line(tr_format("The links you share open this page and Tolvenar from there, which also looks there for "
                            "new versions. Empty, {included} is used.",
                            {{"included", built_in}}));
    else
        body_line(tr("With the page of the web folder published, the links you share are https links that open in "
                     "the browser and Tolvenar from there, which also looks there for new versions."));
    space(4);
    widgets::text_field("pagina-enlaces", s.links_page,
                        built_in.empty() ? std::string_view("https://example.org/tolvenar") : std::string_view(built_in),
                        256, widgets::LongText::Kept);
    mark_last_item("campo-pagina-enlaces", s.links_page);
    space(4);
    // Judged on the stored text after this frame's typing. The note and the mark under it use the
    // one answer and so cannot disagree.
    const bool placeholder = util::is_placeholder_page(s.links_page);
    note_line(placeholder ? tr("This address is only a placeholder: your friend link is handed out as tolvenar://amigo/…, "
                               "which opens Tolvenar directly.")
                          : tr("Your friend link is handed out as a link to this page."));
    mark_last_item("enlace-que-se-da", placeholder ? "programa" : "pagina");
}

}  // namespace

// Draws exactly one page. Profile shares its branch with the default, so a section value that has
// no case shows the profile and not an empty body.
void settings_section_page(SettingsScreenInputs& in) {
    switch (in.state.current) {
    case SettingsSection::Levels: levels_page(in); break;
    case SettingsSection::Appearance: appearance_page(in); break;
    case SettingsSection::VoiceAndAudio: voice_and_audio_page(in); break;
    case SettingsSection::Notifications: notifications_page(in); break;
    case SettingsSection::ShortcutsAndWindow: shortcuts_page(in); break;
    case SettingsSection::Connection: connection_page(in); break;
    case SettingsSection::Phone: phone_page(in); break;
    case SettingsSection::FriendsAndPrivacy: privacy_page(in); break;
    case SettingsSection::Profile:
    default: profile_section(in); break;
    }
}

}  // namespace tolvenar::settings_screen
