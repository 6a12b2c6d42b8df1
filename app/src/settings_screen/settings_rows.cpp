/*
 * Draws the rows that need more than a toggle: device pickers, the microphone gate and its test,
 * sliders, shortcut recording, the compact mode position, the code length and the whole privacy
 * page. Many rows place their parts at absolute positions and then put the cursor back and reserve
 * the row's full box, which keeps the layout below independent of the parts. Values are edited in
 * place, and actions such as playing a cue or deleting data are written to the action slot.
 * Recording a shortcut spans several frames: shortcut_row starts it and take_recorded_shortcut
 * collects the result, with capturing_row linking the two.
 */
#include "settings_screen/settings_rows.h"

#include "desktop/hotkeys.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_screen.h"
#include "theme/theme_style.h"
#include "util/page_links.h"
#include "web/blocked_screen.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvenar::settings_screen {

using theme::theme_color;

// Looks the stored name up and gives the entry's text, as a view into `devices` that is valid only
// as long as they are. A stored device that is not in the list, perhaps unplugged, shows as the
// system default while the setting itself stays.
std::string_view device_selection_text(std::span<const DeviceEntry> devices, const std::optional<std::string>& current) {
    if (current)
        for (const DeviceEntry& entry : devices)
            if (entry.name == *current) return entry.text;
    return tr("System default");
}

// A combo whose first option clears the setting, with the devices after it. An empty `current`
// stands for the system default.
void audio_device_picker(std::string_view label, std::string_view mark, std::span<const DeviceEntry> devices,
                         std::optional<std::string>& current) {
    text_line(label, gui::Family::Medium, 13, theme::Text2);
    // A copy, because the combo needs a null-terminated text and a view does not promise one.
    const std::string shown(device_selection_text(devices, current));
    // Two pickers share a page and the same combo label, so the visible label tells their IDs
    // apart.
    ImGui::PushID(label.data(), label.data() + label.size());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 11));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##dispositivo", shown.c_str())) {
        if (ImGui::Selectable(std::string(tr("System default")).c_str(), !current)) current.reset();
        mark_last_item(std::string(mark) + "-opcion-0", tr("System default"));
        // Option 0 is the system default, so the devices count from 1, both in the IDs and in the
        // marks.
        int index = 1;
        for (const DeviceEntry& entry : devices) {
            // Two devices may have the same text; the index keeps their IDs apart.
            ImGui::PushID(index);
            // The highlight compares names, not texts, and needs `current` to hold something. The
            // name is also what gets stored.
            if (ImGui::Selectable(entry.text.c_str(), current && *current == entry.name)) current = entry.name;
            ImGui::PopID();
            mark_last_item(std::string(mark) + "-opcion-" + std::to_string(index), entry.text);
            ++index;
        }
        ImGui::EndCombo();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    mark_last_item(mark, shown);
}

// Where a level lies on the scale, 0 at GATE_MIN_DB and 1 at GATE_MAX_DB, with levels outside held
// at the ends. The check comes first because clamp would let a NaN through to the drawing.
float gate_fraction(float db) {
    if (!std::isfinite(db)) return 0;
    return std::clamp((db - GATE_MIN_DB) / (GATE_MAX_DB - GATE_MIN_DB), 0.f, 1.f);
}

// The way back from a place on the scale, in whole dB, so a drag moves in steps of 1. Fractions
// outside 0 to 1 count as the nearest end.
float gate_db_at(float fraction) {
    return std::round(GATE_MIN_DB + std::clamp(fraction, 0.f, 1.f) * (GATE_MAX_DB - GATE_MIN_DB));
}

// One track shows two things: the live level as a filled bar and the gate as a dot that can be
// dragged. Both go through gate_fraction, so the bar passes the dot exactly when the level passes
// the gate.
void gate_control(std::optional<float> live_level, float& gate_db) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float row = ImGui::GetContentRegionAvail().x;
    // Leaves 60 at the right for the number. The floor of 40 also keeps the scale at least 24 long
    // once 8 is taken off each end, so the division for the drag never has a zero or negative
    // length.
    const float width = std::max(row - 60, 40.f);
    const float height = 24, cy = at.y + height / 2;
    // The ends of the scale sit 8 points in, so that the dot stays whole at both.
    const float x0 = at.x + 8, x1 = at.x + width - 8;
    const widgets::Response r =
        widgets::allocate(ImGui::GetID("umbral-microfono"), ImVec2(width, height), widgets::Sense::ClickAndDrag);
    // The pointer may leave the track while held; gate_db_at then stops at the end it went past.
    if (r.held) gate_db = gate_db_at((ImGui::GetIO().MousePos.x - x0) / (x1 - x0));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(at.x, cy - 4), ImVec2(at.x + width, cy + 4), widgets::draw_color(theme::Surface4), 4);
    // Without a level, or with one at the bottom of the scale, there is no bar and no mark for it.
    if (live_level && *live_level > GATE_MIN_DB) {
        const float level_x = x0 + (x1 - x0) * gate_fraction(*live_level);
        // Compares with the gate as this frame's drag left it. A level equal to the gate still has
        // the quiet colour.
        const theme::Slot colour = *live_level > gate_db ? theme::Accent : theme::Text3;
        draw->AddRectFilled(ImVec2(at.x, cy - 4), ImVec2(level_x, cy + 4), widgets::draw_color(colour), 4);
        mark("nivel-microfono", std::to_string(static_cast<int>(std::floor(*live_level))), ImVec2(at.x, cy - 4),
             ImVec2(level_x, cy + 4));
    }
    draw->AddCircleFilled(ImVec2(x0 + (x1 - x0) * gate_fraction(gate_db), cy), 8, widgets::draw_color(theme::Text));
    mark_last_item("umbral-microfono", std::to_string(static_cast<int>(gate_db)));
    const std::string value = std::to_string(static_cast<int>(std::isfinite(gate_db) ? gate_db : GATE_MIN_DB)) + " dB";
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    const float value_width = widgets::text_size(font, value).x;
    // Set against the row's right end, so the number grows to the left and does not move the
    // track.
    const ImVec2 value_at(at.x + row - value_width, cy - font.size / 2);
    widgets::draw_text(draw, font, value_at, theme_color(theme::Text2), value);
    mark("umbral-valor", value, value_at, ImVec2(value_at.x + value_width, value_at.y + font.size));
}

// While busy the button is disabled, and the click is checked against `busy` again, so no second
// test is asked for during a test.
void mic_test_button(bool busy, SettingsAction& action) {
    widgets::TextButton button;
    button.text = std::string(tr("Record and listen"));
    button.icon = std::string(icons::RECORD);
    button.height = 34;
    button.font_size = 14;
    button.enabled = !busy;
    button.kind = 1;
    const widgets::Response pressed = widgets::text_button(button);
    mark_button("grabar-y-escuchar", button.enabled, pressed);
    if (pressed.clicked && !busy) action.write(action::MIC_TAKE);
}

// States 1 to 3 are recording, playing back and nothing heard. Any other value gets the idle text
// that says what the test does.
std::string mic_test_status_text(std::uint8_t state) {
    switch (state) {
    case 1: return std::string(tr("Recording: speak normally…"));
    case 2: return std::string(tr("This is how the others hear you"));
    case 3: return std::string(tr("Nothing went past the dot: speak louder or move it to the left."));
    default: return tr_format("{seconds} seconds, then you hear yourself as the others will.", {{"seconds", 5}});
    }
}

// The text colour follows the same states as mic_test_status_text, so a new state has to be added
// in both. The bar is drawn only while something runs, in states 1 and 2.
void mic_test_status(const MicTestView& status) {
    const theme::Slot colour = status.state == 1   ? theme::Danger
                               : status.state == 2 ? theme::Accent
                               : status.state == 3 ? theme::Warning
                                                   : theme::Text2;
    const std::string text = mic_test_status_text(status.state);
    text_line(text, gui::Family::Proportional, 13, colour);
    mark_last_item("estado-prueba-microfono", text);
    if (status.state == 1 || status.state == 2) {
        space(4);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The bar takes the row but stops at 220 wide: at that width a progress of 0.25 fills 55.
        const float width = std::min(ImGui::GetContentRegionAvail().x, 220.f);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 4), widgets::draw_color(theme::Surface4), 2);
        // A progress that is not a number counts as none; clamp alone would pass it on as a width.
        const float progress = std::isfinite(status.progress) ? std::clamp(status.progress, 0.f, 1.f) : 0.f;
        if (progress > 0)
            draw->AddRectFilled(at, ImVec2(at.x + progress * width, at.y + 4), widgets::draw_color(colour), 2);
        ImGui::Dummy(ImVec2(width, 4));
    }
}

// Rounds to whole percent. nearbyint follows the current rounding mode, by default to the even
// neighbour on a tie: 0.125 gives 12.5 and shows 12, while 0.375 gives 37.5 and shows 38. Values
// out of range are not clamped, so 1.2 shows as 120.
std::string percent_text(float value) {
    const float v = std::isfinite(value) ? value : 0.f;
    // The product in single precision, as the value is stored: 0.845 shows 84.
    const float product = v * 100.f;
    return std::to_string(static_cast<long>(std::nearbyint(product))) + " %";
}

// The slider, its percentage in a box 44 wide and the test button share a row 32 high. The slider
// and the box are 20 high and so start 6 lower to sit in the middle.
void sounds_volume_row(float& volume, SettingsAction& action) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    constexpr float ROW = 32;
    widgets::TextButton test;
    test.text = std::string(tr("Test"));
    test.icon = std::string(icons::PLAY);
    test.height = ROW;
    test.font_size = 14;
    test.kind = 1;
    test.min_width = 96;
    // Measured before drawing, since the button is placed from the right end.
    const float test_width = widgets::text_button_width(test);
    // The 160 kept free holds the gap of 8, the box of 44 and the test button with some air
    // between them. On a narrow row the slider stops shrinking at 80.
    const float slider_width = std::max(width - 160, 80.f);
    // An edited file's value out of range is shown at the nearest end and
    // stays as stored until the slider moves.
    float shown = std::isfinite(volume) ? std::clamp(volume, 0.f, 1.f) : 0.f;
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (ROW - 20) / 2));
    const widgets::Response dragged = widgets::slider("volumen-sonidos", shown, 0, 1, slider_width);
    if (dragged.changed) volume = shown;
    // Letting the slider go plays the cue at the new volume.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The window's storage remembers from one frame to the next whether the slider was held, under
    // an ID of its own.
    const ImGuiID held_key = ImGui::GetID("volumen-sonidos-sujeto");
    // Held in the last frame and not in this one. The old value has to be read before the next
    // line stores the new one.
    const bool released = storage->GetBool(held_key, false) && !dragged.held;
    storage->SetBool(held_key, dragged.held);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    const std::string percent = percent_text(shown);
    const ImVec2 box(at.x + slider_width + 8, at.y + (ROW - 20) / 2);
    widgets::draw_text(ImGui::GetWindowDrawList(), font,
                       ImVec2(box.x + (44 - widgets::text_size(font, percent).x) / 2, box.y + (20 - font.size) / 2),
                       theme_color(theme::Text2), percent);
    mark("volumen-valor", percent, box, ImVec2(box.x + 44, box.y + 20));
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - test_width, at.y));
    const widgets::Response pressed = widgets::text_button(test);
    mark_button("probar-sonido", test.enabled, pressed);
    // A click on the button and a release of the slider ask for the same cue, and dragging itself
    // makes no sound.
    if (pressed.clicked || released) action.write(action::PLAY_CUE, 0);
    // The parts above moved the cursor about. Going back and reserving the whole row puts the next
    // one 32 lower, whatever was drawn last.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, ROW));
}

// Collects the result of a recording that shortcut_row started and stores it for the row that
// asked. To be called each frame before the rows are drawn, as the result may arrive in any of
// them.
void take_recorded_shortcut(SettingsScreenState& state, settings_store::Stored& settings) {
    // 255 means that no row is recording.
    if (state.capturing_row == 255) return;
    const desktop::CapturedShortcut taken = desktop::hotkeys().take_captured();
    // The recording goes on, and the row keeps its prompt.
    if (taken.kind == desktop::CapturedShortcut::Kind::NothingYet) return;
    // Only a captured key changes a setting. After any other ending the row has the shortcut it
    // had before.
    if (taken.kind == desktop::CapturedShortcut::Kind::Captured) {
        if (state.capturing_row == 0) settings.hotkey_mute = taken.hotkey;
        else if (state.capturing_row == 1) settings.hotkey_deafen = taken.hotkey;
        else if (state.capturing_row == 2) settings.hotkey_talk = taken.hotkey;
    }
    state.capturing_row = 255;
    // True only when the recording was cancelled and Escape has not been seen released since it
    // began, that is, when the key press that cancelled may still be down. Any other ending sets
    // it to false.
    state.swallow_escape =
        taken.kind == desktop::CapturedShortcut::Kind::Cancelled && !state.escape_released_while_capturing;
}

// Laid out from the right: "Remove" when there is something to remove, and the main button to its
// left, which shows the shortcut and starts or stops the recording. Only one row records at a
// time, because capturing_row holds a single index.
void shortcut_row(SettingsScreenState& state, settings_store::Stored& settings, std::string_view label,
                  std::uint8_t index) {
    // A reference to the setting itself, so removing it below takes effect at once. An index other
    // than 0 or 1 means the key to talk.
    std::optional<settings_store::Hotkey>& shortcut =
        index == 0 ? settings.hotkey_mute : index == 1 ? settings.hotkey_deafen : settings.hotkey_talk;
    const bool capturing = state.capturing_row == index;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = 40, centre = at.y + height / 2;
    // All the rows have buttons with the same texts, so the index goes into their IDs.
    ImGui::PushID(index);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x, centre - 9), theme_color(theme::Text), label);
    float right = at.x + width;
    // Hidden during a recording, when the main button takes the right end.
    if (shortcut && !capturing) {
        widgets::TextButton remove;
        remove.text = std::string(tr("Remove"));
        remove.icon = std::string(icons::X);
        remove.height = 32;
        remove.font_size = 13;
        remove.kind = 2;
        // `right` is the edge that is still free: it moves by the button's width and then by a gap
        // of 8, and the main button ends there.
        right -= widgets::text_button_width(remove);
        ImGui::SetCursorScreenPos(ImVec2(right, centre - 16));
        const widgets::Response removed = widgets::text_button(remove);
        mark_button(std::string("quitar-atajo-") + std::to_string(index), remove.enabled, removed);
        // Comes before the text is chosen, so the row already reads "Not set" in the frame of the
        // click.
        if (removed.clicked) shortcut.reset();
        right -= 8;
    }
    const std::string text = capturing  ? std::string(tr("Press a key… (Esc cancels)"))
                             : shortcut ? desktop::hotkey_display_text(*shortcut)
                                        : std::string(tr("Not set"));
    widgets::TextButton main;
    main.min_width = 210.f;
    main.text = text;
    main.icon = std::string(icons::KEYBOARD);
    main.height = 34;
    main.font_size = 14;
    main.kind = static_cast<std::uint8_t>(capturing ? 0 : 1);
    // Starts from the larger of the measured width and 210, so a long shortcut name widens the
    // button to the left and its right edge stays in line.
    ImGui::SetCursorScreenPos(ImVec2(right - std::max(widgets::text_button_width(main), 210.f), centre - 17));
    const widgets::Response pressed = widgets::text_button(main);
    mark_button(std::string("atajo-") + std::to_string(index), main.enabled, pressed);
    // A second mark on the same box with the text as its state; "grabando" stands for a recording
    // in any language.
    mark(std::string("atajo-") + std::to_string(index) + "-texto", capturing ? "grabando" : text, pressed.min,
         pressed.max);
    if (pressed.clicked) {
        // A second press on the recording row gives up and leaves the shortcut alone. A press on
        // another row starts anew and moves the recording to that row.
        if (capturing) {
            desktop::hotkeys_stop_capture();
            state.capturing_row = 255;
        } else {
            desktop::hotkeys().start_capture();
            state.capturing_row = index;
            // Cleared for every new recording, since take_recorded_shortcut reads it to tell
            // whether Escape may still be down.
            state.escape_released_while_capturing = false;
        }
    }
    ImGui::PopID();
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, height));
}

// Custom leaves the switch and gets the last text, as does a value outside the enum. There is no
// default case, so a compiler with switch warnings on can point out a position that has no name
// here.
std::string_view compact_anchor_name(settings_store::CompactAnchor anchor) {
    using settings_store::CompactAnchor;
    switch (anchor) {
    case CompactAnchor::TopLeft: return tr("Top left");
    case CompactAnchor::Top: return tr("Top");
    case CompactAnchor::TopRight: return tr("Top right");
    case CompactAnchor::Left: return tr("Left");
    case CompactAnchor::Right: return tr("Right");
    case CompactAnchor::BottomLeft: return tr("Bottom left");
    case CompactAnchor::Bottom: return tr("Bottom");
    case CompactAnchor::BottomRight: return tr("Bottom right");
    case CompactAnchor::Custom: break;
    }
    return tr("Where you put it");
}

// Draws a three by three picker for the fixed positions, and beside it the name of the chosen one
// with the way to place it by hand. A custom position lights none of the cells.
void compact_position_chooser(settings_store::CompactAnchor& anchor, SettingsAction& action) {
    using settings_store::CompactAnchor;
    // The eight edges and corners around the middle cell, which stands for the screen.
    constexpr std::array<int, 9> CELLS{0, 1, 2, 3, -1, 4, 5, 6, 7};
    // The picker's size follows from the cells: two steps of 38 and a cell of 34 make 110, two
    // steps of 28 and a cell of 24 make 80. Change them together.
    constexpr float CELL_W = 34, CELL_H = 24, STEP_X = 38, STEP_Y = 28, PICKER_W = 110, PICKER_H = 80;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < 9; ++i) {
        // Cell 5, for example, is column 2 of row 1 and starts at 76, 28.
        const ImVec2 a(at.x + static_cast<float>(i % 3) * STEP_X, at.y + static_cast<float>(i / 3) * STEP_Y);
        const ImVec2 b(a.x + CELL_W, a.y + CELL_H);
        // The middle cell, marked by -1, only gets an outline and a monitor. It skips the
        // interaction, so it cannot be chosen.
        if (CELLS[static_cast<std::size_t>(i)] < 0) {
            draw->AddRect(a, b, widgets::draw_color(theme::Line), 6, 0, 1);
            const gui::FontId glyph = widgets::font_for(gui::Family::Icons, 14);
            const ImVec2 size = widgets::text_size(glyph, icons::MONITOR);
            widgets::draw_text(draw, glyph, ImVec2((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2),
                               theme_color(theme::Text3), icons::MONITOR);
            continue;
        }
        // The table leaves out the middle, so cell 5 stands for value 4. The numbers in CELLS have
        // to agree with the values of the enum, or a click would store another place than the one
        // pressed.
        const auto value = static_cast<CompactAnchor>(CELLS[static_cast<std::size_t>(i)]);
        // The cells share one name for their interaction, and the index keeps their IDs apart.
        ImGui::PushID(i);
        const widgets::Response r = widgets::interact(ImGui::GetID("ancla"), a, b, widgets::Sense::Click);
        ImGui::PopID();
        // Read before the click is handled, so the highlight moves in the next frame, while the
        // name in the column beside it already shows the new place.
        const bool chosen = anchor == value;
        draw->AddRectFilled(a, b, widgets::draw_color(chosen ? theme::Accent : r.hovered ? theme::Surface3 : theme::Surface2), 6);
        widgets::pointing_hand(r);
        widgets::hover_text(r, compact_anchor_name(value));
        mark(std::string("ancla-compacta-") + std::to_string(static_cast<int>(value)),
                           chosen ? "on" : "off", a, b);
        if (r.clicked) {
            anchor = value;
            action.write(action::NONE);
        }
    }

    // The column beside it: the chosen place, the way to place it by hand.
    const float x = at.x + PICKER_W + 16;
    // What is left to the right of the picker, at least 40 so that the hint has a width to wrap
    // in.
    const float column_width = std::max(at.x + ImGui::GetContentRegionAvail().x - x, 40.f);
    ImGui::SetCursorScreenPos(ImVec2(x, at.y));
    ImGui::BeginGroup();
    // No spacing between the items of the column, so the lines sit close together and space(8)
    // adds exactly 8.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    text_line(tr("Position"), gui::Family::Medium, 14, theme::Text);
    const std::string_view shown = compact_anchor_name(anchor);
    text_line(shown, gui::Family::Proportional, 13, theme::Text2);
    mark_last_item("ancla-compacta-nombre", shown);
    space(8);
    widgets::TextButton by_hand;
    by_hand.text = std::string(tr("Place it by hand"));
    by_hand.icon = std::string(icons::ARROWS_OUT_CARDINAL);
    by_hand.height = 32;
    by_hand.font_size = 14;
    by_hand.kind = 1;
    const widgets::Response pressed = widgets::text_button(by_hand);
    mark_button("colocar-a-mano", by_hand.enabled, pressed);
    if (pressed.clicked) action.write(action::PLACE_COMPACT);
    const std::string_view hint = tr("A sample shows up: drag it, change its size if you like and press Done.");
    const gui::FontId hint_font = widgets::font_for(gui::Family::Proportional, 12);
    // Painted by hand and not with text_line, so that it wraps at the column's width with its
    // floor of 40.
    const ImVec2 hint_at = ImGui::GetCursorScreenPos();
    const ImVec2 hint_size = widgets::text_size(hint_font, hint, column_width);
    widgets::draw_text(draw, hint_font, hint_at, theme_color(theme::Text3), hint, column_width);
    ImGui::Dummy(ImVec2(column_width, hint_size.y));
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole column. The chooser is as tall as the taller of
    // the two, so a hint that wraps far does not run into the next row.
    const float bottom = std::max(at.y + PICKER_H, ImGui::GetItemRectMax().y);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(PICKER_W, bottom - at.y));
}

// A label, a slider and the percentage on one line. The caller gives the label width, so that rows
// drawn one after the other line up.
void settings_slider_row(std::string_view label, std::string_view id, float& value, float min, float max,
                         float label_width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x, at.y + 2), theme_color(theme::Text2), label);
    // Takes off the label, the gap of 12 and 64 for the percentage: at 400 wide with a label of 60
    // the slider gets 264. It does not go below 60.
    const float slider_width = std::max(width - label_width - 12 - 64, 60.f);
    ImGui::SetCursorScreenPos(ImVec2(at.x + label_width + 12, at.y));
    // An edited file's value out of range shows as stored, the knob at the
    // nearest end, until the slider moves it back into range.
    float knob = std::isfinite(value) ? std::clamp(value, min, max) : min;
    // The setting is written only when the slider moved. Just opening the page leaves a stored
    // value out of range as it is.
    if (widgets::slider(id, knob, min, max, slider_width).changed) value = knob;
    const std::string shown = percent_text(value);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + label_width + 12 + slider_width + 10, at.y + 2),
                       theme_color(theme::Text2), shown);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, 22));
    // The last item is the Dummy, so the mark covers the full row and not only the slider.
    mark_last_item(id, shown);
}

namespace {

// A settings row: the title over its line on the left, and the content
// column at the right end, 128 wide (on a narrow page only as wide as
// `content_width`), the content centred on the row. Returns the content
// column's box; the cursor is left below the row.
struct ContentColumn {
    // Upper left corner, where the caller moves the cursor before drawing its control.
    ImVec2 at;
    float width = 0;
};
// Draws the label and reserves the row, but leaves the control to the caller. The caller should
// save the cursor first thing after this, draw at `at`, and put the cursor back.
ContentColumn content_row(std::string_view title, std::string_view subtitle, float content_width, float content_height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    // A wide page gives each row the same column, so the controls line up. A narrow one gives no
    // more than the control needs and leaves the rest to the text.
    const float content = narrow_row(width) ? std::min(content_width, ROW_CONTROL_WIDTH) : ROW_CONTROL_WIDTH;
    const float label_width = widgets::settings_label_width(width, content + 12);
    // A subtitle that wraps can be taller than the control, or the control taller than a short
    // title; the row fits both.
    const float height = std::max(widgets::settings_label_ui(at, title, subtitle, label_width), content_height);
    ImGui::Dummy(ImVec2(width, height));
    // With a row 60 high and a control of 32, the column starts 14 below the top.
    return {ImVec2(at.x + width - content, at.y + (height - content_height) / 2), content};
}

}  // namespace

// Offers exactly two lengths. Index 0 is six characters and index 1 eight, in the order of the
// labels, and the setting is written only when the selector reports a change.
void code_length_row(settings_store::CodeLength& length) {
    const float height = theme::widget_style().min_interactive_height;
    const ContentColumn column = content_row(tr("Code for your rooms"),
                                      tr("Besides the link, every room has a short code. With 8 characters it is "
                                         "much harder to guess. Only with the public relays."),
                                      ROW_CONTROL_WIDTH, height);
    // Below the row already; kept to come back to once the selector has been drawn up in the
    // column.
    const ImVec2 below = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(column.at);
    const std::array<std::string, 2> labels{"6", "8"};
    std::size_t selected = length == settings_store::CodeLength::Eight ? 1 : 0;
    if (widgets::segmented_selector("longitud-codigo", selected, labels))
        length = selected == 1 ? settings_store::CodeLength::Eight : settings_store::CodeLength::Six;
    // The whole selector, not its last segment.
    mark("longitud-codigo", length == settings_store::CodeLength::Eight ? "8" : "6", column.at, ImGui::GetItemRectMax());
    ImGui::SetCursorScreenPos(below);
    // An empty item at the restored place, since ImGui expects one after the cursor was set by
    // hand before the window's extent counts it.
    ImGui::Dummy(ImVec2(0, 0));
}

namespace {

constexpr const char* GLYPH_KEPT = icons::CHECK;         // check: what is kept
constexpr const char* GLYPH_NOT = icons::X;               // cross: what is not
constexpr const char* GLYPH_BULLET = icons::DOT_OUTLINE;  // the terms summary's bullets

// The glyph has a fixed column of 22, so wrapped lines stay in line with the first. The quieter
// colour is chosen by comparing pointers, not texts, so callers have to pass the GLYPH constants
// themselves.
void note_line_with_glyph(const char* glyph, std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x - 22, 40.f);
    // The terms summary's bullets are quieter than the lines they mark.
    const theme::Slot glyph_colour = glyph == GLYPH_BULLET ? theme::Text3 : theme::Text2;
    widgets::draw_text(ImGui::GetWindowDrawList(), widgets::font_for(gui::Family::Icons, 16), at,
                       theme_color(glyph_colour), glyph);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    const ImVec2 size = widgets::text_size(font, text, width);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 22, at.y), theme_color(theme::Text2), text, width);
    // At least 16 high, the size of the glyph, for a text of one short line.
    ImGui::Dummy(ImVec2(width + 22, std::max(size.y, 16.f)));
}

// Fills the card that is already open and does not begin one, so callers put next_card before it.
// Every line gets the same glyph.
void info_card(std::string_view heading, const char* glyph, std::initializer_list<std::string_view> lines) {
    title_line(heading);
    space(4);
    for (std::string_view line : lines) note_line_with_glyph(glyph, line);
}

// The one description of a link button. link_place measures with it and link_button draws with it,
// so the check for room matches what is then drawn.
widgets::TextButton link_text_button(std::string_view label, const char* glyph) {
    widgets::TextButton button;
    button.text = std::string(label);
    button.icon = std::string(glyph);
    button.height = 32;
    button.font_size = 14;
    button.kind = 1;
    return button;
}

// Beside the one before, or on a row of its own when it would not fit.
void link_place(std::string_view label, const char* glyph, float right) {
    // SameLine moves the cursor to where the button would go. If its right edge would pass
    // `right`, NewLine takes the cursor down again. Needs a button drawn just before, and the
    // label and glyph of the one that follows.
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + widgets::text_button_width(link_text_button(label, glyph)) > right)
        ImGui::NewLine();
}

// The link comes by value and is handed on only when the button is pressed. An empty hover text
// means that none is shown.
void link_button(std::string_view label, const char* glyph, std::string_view mark, std::string link,
                 std::string_view hover, SettingsAction& action) {
    const widgets::TextButton button = link_text_button(label, glyph);
    const widgets::Response pressed = widgets::text_button(button);
    mark_button(mark, button.enabled, pressed);
    if (!hover.empty()) widgets::hover_text(pressed, hover);
    if (pressed.clicked) action.write_text(action::OPEN_LINK, std::move(link));
}

}  // namespace

// Goes from what friends see to what is stored, what is collected and how to delete it. Most
// toggles edit the settings directly; being found by the "@", seeing the data and deleting it are
// requests through the action slot.
void privacy_page(SettingsScreenInputs& in) {
    SettingsScreenState& state = in.state;
    settings_store::Stored& s = in.settings;
    toggle_row("compartir-sala", tr("Show my friends which room I'm in"),
               tr("Your friends see that you're in a call. They join open rooms with one click and ask you before "
                  "joining private ones."),
               s.share_room_with_friends);
    space(8);
    toggle_row("compartir-juego", tr("Show what I'm playing"),
               tr("Tolvenar looks at the game in front of you (from Steam, Epic, Xbox… or full screen) and tells only "
                  "your friends. Nothing is stored."),
               s.share_activity);

    next_card();
    // A copy, because the toggle must not change the setting here: the flip only sends
    // HANDLE_VISIBLE with the wanted value. Until s.handle_visible itself changes, the next frame
    // shows the old state again.
    bool visible = s.handle_visible;
    // Disabled while find_me_busy is set, so a second request cannot be made on top of one under
    // way.
    if (toggle_row("encontrarme", tr("Let people find me by my @"),
                   s.handle.empty() ? tr("When you have a @, people can type it in Friends → Add to send you a request.")
                                    : tr("People can type your @ in Friends → Add to send you a request. Off, you keep "
                                         "it, but nobody finds it."),
                   visible, !state.find_me_busy))
        in.action.write(action::HANDLE_VISIBLE, visible ? 1 : 0);
    space(8);
    toggle_row("solicitudes-abiertas", tr("Friend requests from anyone"),
               tr("Off, nobody can send you one: you only get the answers to the ones you send."),
               s.friend_requests_open);

    next_card();
    info_card(tr("Stored only on this PC"), GLYPH_KEPT,
              {tr("Your profile picture, your friends and your rooms"), tr("These settings"), tr("This PC's ID")});
    next_card();
    info_card(tr("Not stored anywhere"), GLYPH_NOT,
              {tr("Messages, audio and video from calls"), tr("Who you have talked to"), tr("Which rooms you join")});

    next_card();
    info_card(tr("Data Tolvenar collects"), GLYPH_KEPT,
              {tr("From everyone, only how many people use Tolvenar and how many accounts there are. To count you, its "
                  "page knows your device ID and when you last connected. Apart from that, only your levels, if you "
                  "keep them on (below).")});
    space(8);
    text_line(tr("Optional data"), gui::Family::Medium, 13, theme::Text);
    body_line(tr("Off unless you turn them on. They help to improve Tolvenar, and you can see them on the web. Turning "
                 "one off deletes what was saved with it."));
    space(8);
    toggle_row("compartir-uso", tr("Usage time"),
               tr("Hours a day with Tolvenar open and in calls: not which ones, or who with. Time badges like Beta "
                  "Tester need it."),
               s.share_usage);
    space(8);
    toggle_row("compartir-dispositivo", tr("Version and device"),
               tr("Your version of Tolvenar and of your system (Linux or Android)."), s.share_device);
    space(8);
    toggle_row("compartir-fallos", tr("App crashes"),
               tr("When Tolvenar closes because of an error: the error, where it happened and the version. Never what "
                  "you were doing."),
               s.share_crashes);
    // Shown as soon as one of the three is on, and checked after the toggles, so it appears in the
    // frame of the flip.
    if (s.share_usage || s.share_device || s.share_crashes) {
        space(4);
        footnote_line(tr("With any of them on, your Tolvenar name is saved too, so it's known whose they are."));
    }
    space(8);
    // The setting is stored the other way round, as levels_off, so the toggle works on a turned
    // copy and a flip is written back turned again.
    bool levels_on = !s.levels_off;
    if (toggle_row("niveles", tr("Levels"),
                   tr("On unless you turn them off. To give you XP, the page saves which challenges you've done, how "
                      "many days you've opened Tolvenar or written in a community, and how many friends you've "
                      "invited: never what, where or with whom. Turning them off deletes it."),
                   levels_on))
        s.levels_off = !levels_on;
    space(8);
    {
        widgets::TextButton open;
        open.text = std::string(tr("Open"));
        open.icon = std::string(icons::SHIELD_CHECK);
        open.height = 32;
        open.font_size = 14;
        open.kind = 1;
        // Needed before the row is laid out, since on a narrow page the column is only as wide as
        // the button.
        const float button_width = widgets::text_button_width(open);
        const ContentColumn column = content_row(
            tr("See my data"),
            tr("Opens Tolvenar's page with everything it has saved about you. The link works for 30 minutes."),
            button_width, open.height);
        const ImVec2 below = ImGui::GetCursorScreenPos();
        // Laid out from the right: the button ends at the column's right edge.
        ImGui::SetCursorScreenPos(ImVec2(column.at.x + std::max(column.width - button_width, 0.f), column.at.y));
        const widgets::Response opened = widgets::text_button(open);
        mark_button("ver-mis-datos", open.enabled, opened);
        if (opened.clicked) in.action.write(action::SEE_MY_DATA);
        // Back below the row, with an empty item after it, as in code_length_row.
        ImGui::SetCursorScreenPos(below);
        ImGui::Dummy(ImVec2(0, 0));
    }

    next_card();
    info_card(tr("Tolvenar's page also has"), GLYPH_KEPT,
              {tr("Your @, your badges and your sanctions, if you have any"),
               tr("Messages or pictures that someone decides to report")});

    next_card();
    info_card(tr("Terms and privacy"), GLYPH_BULLET,
              {tr("Tolvenar is free and provided as is, with no warranty."),
               tr("Calls, chat and images travel encrypted and are not stored anywhere, except what someone reports."),
               tr("To connect, the public relays see your IP address, but never what you say."),
               tr("Whoever has a room's link or code can join: share it only with people you trust."),
               tr("Use it with respect: nothing illegal and no harassment.")});
    // The language picks the address of the legal pages, so the links follow the language the
    // window is in.
    const auto language = static_cast<std::size_t>(i18n::current_language());
    const std::optional<std::string> terms = util::legal_page_url("terminos", language);
    const std::optional<std::string> privacy = util::legal_page_url("privacidad", language);
    // The buttons come only when both pages have an address; with just one of them the contact
    // button is left out too.
    if (terms && privacy) {
        space(8);
        // A wrapping row: a narrow card or a long translation puts a button
        // on the next line rather than past the card's edge.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        link_button(tr("Terms of use"), icons::FILE_TEXT, "terminos", *terms, "", in.action);
        // The same label and glyph as in the next call, or the room would be measured for another
        // button.
        link_place(tr("Privacy policy"), icons::SHIELD_CHECK, right);
        link_button(tr("Privacy policy"), icons::SHIELD_CHECK, "privacidad", *privacy, "", in.action);
        link_place(tr("Contact"), icons::ENVELOPE_SIMPLE, right);
        const std::string_view contact = web_screens::MAKER_CONTACT_LINK;
        // The hover text is the link without its "mailto:", so only the address shows. The link
        // has to begin with that prefix, as the cut goes by its length and does not look at the
        // text.
        link_button(tr("Contact"), icons::ENVELOPE_SIMPLE, "contacto", std::string(contact),
                    contact.substr(std::string_view("mailto:").size()), in.action);
    }

    next_card();
    title_line(tr("Delete my data"));
    body_line(tr("Deletes everything Tolvenar stores on this PC, and your device from its page. Your ID will change."));
    space(4);
    // Read once before the button, so the label, the look and the effect of a click all belong to
    // the same step even though the click changes the flag.
    const bool armed = state.delete_confirmation_open;
    widgets::TextButton erase;
    erase.text = std::string(armed ? tr("Confirm") : tr("Delete"));
    erase.height = 32;
    erase.font_size = 14;
    erase.kind = static_cast<std::uint8_t>(armed ? 3 : 4);
    const widgets::Response pressed = widgets::text_button(erase);
    mark_button("borrar-mis-datos", erase.enabled, pressed);
    if (pressed.clicked) {
        // The first click only arms the button, which then reads "Confirm" from the next frame on.
        // The second sends the request and disarms it, so another deletion takes two clicks again.
        if (armed) {
            in.action.write(action::DELETE_DATA);
            state.delete_confirmation_open = false;
        } else {
            state.delete_confirmation_open = true;
        }
    }
}

}  // namespace tolvenar::settings_screen
