/*
 * Divides a window by cutting panels one after another off a rectangle of free space. home_layout
 * and room_layout pick the panels from the width and a few flags, and each cut made by take
 * shrinks what the next one sees, so the order of the calls is part of the result and the central
 * panel comes last. room_layout_input reduces the room's state to those flags, and layout_dump
 * prints a finished layout as text. The functions share no state: a result depends on the
 * arguments alone.
 */
#include "shell/screen_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unicode/utf8.h>

namespace tolvenar::shell {

namespace {

// Rounds to the nearest 1/32 of a point: 10.02 becomes 321/32, which is 10.03125.
float on_grid(float v) { return std::round(v * 32) / 32; }

// Takes a panel off one side of the rectangle that is still free.
Panel take(Rect& free, PanelRole role, const char* id, PanelSide side, float size, Margins margins,
           PanelFill fill = PanelFill::Background) {
    // The panel starts as the whole free rectangle and then has one edge moved in, so a side panel
    // spans the full extent left by the earlier cuts. A central panel keeps it all, ignores size
    // and leaves free unchanged.
    Panel panel{role, id, side, free, margins, fill};
    // A size larger than what is left shrinks to fit, so a panel does not reach into one cut
    // before it.
    size = std::clamp(size, 0.f, side == PanelSide::Left || side == PanelSide::Right ? free.width() : free.height());
    switch (side) {
    case PanelSide::Left:
        panel.rect.x1 = free.x0 + size;
        free.x0 = panel.rect.x1;
        break;
    case PanelSide::Right:
        panel.rect.x0 = free.x1 - size;
        free.x1 = panel.rect.x0;
        break;
    case PanelSide::Top:
        panel.rect.y1 = free.y0 + size;
        free.y0 = panel.rect.y1;
        break;
    case PanelSide::Bottom:
        panel.rect.y0 = free.y1 - size;
        free.y1 = panel.rect.y0;
        break;
    case PanelSide::Central: break;
    }
    return panel;
}

// These words are part of the dump that the tests compare literally. With no default case, a
// compiler that warns about switches can point out a role added without a name.
const char* role_name(PanelRole role) {
    switch (role) {
    case PanelRole::Navigation: return "navigation";
    case PanelRole::CommunityPresence: return "community-presence";
    case PanelRole::CentralArea: return "central-area";
    case PanelRole::StageFocus: return "stage-focus";
    case PanelRole::TopBar: return "top-bar";
    case PanelRole::Capsule: return "capsule";
    case PanelRole::ChatSheet: return "chat-sheet";
    case PanelRole::NarrowStage: return "narrow-stage";
    case PanelRole::People: return "people";
    case PanelRole::Chat: return "chat";
    case PanelRole::Stage: return "stage";
    }
    return "?";
}

const char* side_name(PanelSide side) {
    switch (side) {
    case PanelSide::Left: return "left";
    case PanelSide::Right: return "right";
    case PanelSide::Top: return "top";
    case PanelSide::Bottom: return "bottom";
    case PanelSide::Central: return "central";
    }
    return "?";
}

const char* fill_name(PanelFill fill) {
    switch (fill) {
    case PanelFill::Background: return "background";
    case PanelFill::Black: return "black";
    case PanelFill::Surface: return "surface";
    }
    return "?";
}

std::string number(float v) {
    char text[32];
    // Six significant digits at most, with trailing zeros dropped: 24 prints as 24 and 257.28
    // keeps its decimals. Even a negative value with an exponent fits well within 32 bytes.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

// Null when the layout has no such panel, as with Chat while the chat is closed. The pointer leads
// into panels, so it ends with the layout or when the vector grows.
const Panel* ScreenLayout::find(PanelRole role) const {
    for (const Panel& panel : panels)
        if (panel.role == role) return &panel;
    return nullptr;
}

ScreenLayout home_layout(Rect content) {
    ScreenLayout layout;
    const float w = content.width();
    layout.navigation_wide = w >= HOME_WIDE_RAIL;
    layout.right_panel = w >= HOME_RIGHT_PANEL;
    Rect free = content;
    // At a width of 1120 the navigation takes 258 and the community panel 302, which leaves 560
    // for the centre. Just below that the right panel goes and the centre has 861 of 1119.
    layout.panels.push_back(take(free, PanelRole::Navigation, "##navegacion", PanelSide::Left,
                                 layout.navigation_wide ? 258 : 78, {10, 0, 10, 10}));
    if (layout.right_panel)
        layout.panels.push_back(
            take(free, PanelRole::CommunityPresence, "##presencia", PanelSide::Right, 302, {0, 10, 10, 10}));
    layout.panels.push_back(take(free, PanelRole::CentralArea, "##centro", PanelSide::Central, 0, {10, 10, 10, 10}));
    layout.toast_offset = 24;
    return layout;
}

RoomLayoutInput room_layout_input(const room_screen::RoomScreenState& state, Rect content, float chat_width) {
    RoomLayoutInput input;
    input.content = content;
    input.focused = state.stage_focus.kind != room_screen::StageFocus::Kind::None;
    input.chat_open = state.chat_open;
    input.narrow_chat_open = state.narrow_chat_open;
    // Someone typing, or a text, picture or file to preview.
    const bool typing = !state.typing.entries().empty();
    // System entries do not count, so a chat that holds nothing else still gets the short capsule.
    const bool message = std::any_of(state.chat.begin(), state.chat.end(), [](const room_screen::ChatItem& item) {
        return !std::holds_alternative<room_screen::ChatSystem>(item);
    });
    // With the narrow chat sheet open the line is left out, whoever is typing. The value is worked
    // out at every width, but room_layout reads it only in the narrow layout.
    input.capsule_line = !state.narrow_chat_open && (typing || message);
    input.chat_width = chat_width;
    return input;
}

ScreenLayout room_layout(const RoomLayoutInput& input) {
    ScreenLayout layout;
    Rect free = input.content;
    const float w = input.content.width();
    // Tested before any width, so a focused camera or screen wins over both the narrow and the
    // wide layout and neither chat flag matters.
    if (input.focused) {
        layout.room = room_screen::RoomLayout::Focused;
        layout.panels.push_back(
            take(free, PanelRole::StageFocus, "##sala-foco", PanelSide::Central, 0, {}, PanelFill::Black));
        // A 40-point square centred 36 points in from the top right corner.
        const float cx = input.content.x1 - 36, cy = input.content.y0 + 36;
        // For a content 500 wide starting at 0,0 the centre is 464,36 and the square runs from
        // 444,16 to 484,56.
        layout.bell =
            room_screen::NoticeAnchor{on_grid(cx - 20), on_grid(cy - 20), on_grid(cx + 20), on_grid(cy + 20), true};
        layout.toast_offset = 24;
        return layout;
    }
    if (w < ROOM_NARROW_BELOW) {
        layout.room = room_screen::RoomLayout::Narrow;
        layout.panels.push_back(take(free, PanelRole::TopBar, "##sala-arriba", PanelSide::Top, 64, {16, 16, 8, 8}));
        // The bars are cut before the sheet, so the sheet's share is taken from what remains
        // between them. At a height of 760 that is 760 - 64 - 92 = 604, or 552 with the taller
        // capsule.
        layout.panels.push_back(take(free, PanelRole::Capsule, "##sala-capsula", PanelSide::Bottom,
                                     input.capsule_line ? 144 : 92, {12, 12, 0, 14}));
        if (input.narrow_chat_open) {
            // Of the height the bars leave, so that the people or the
            // watched screen keep a third of it; never over the top bar.
            Panel sheet = take(free, PanelRole::ChatSheet, "##sala-hoja-chat", PanelSide::Bottom,
                               std::max(240.f, 0.68f * free.height()), {14, 14, 8, 8}, PanelFill::Surface);
            // The panel was returned by value, so these fields must be set before it is copied
            // into the vector.
            sheet.stroke = true;
            sheet.top_corner_radius = 22;
            layout.panels.push_back(sheet);
        }
        layout.panels.push_back(
            take(free, PanelRole::NarrowStage, "##sala-centro-estrecho", PanelSide::Central, 0, {12, 12, 6, 6}));
        layout.toast_offset = 120;
        return layout;
    }
    layout.room = room_screen::RoomLayout::Wide;
    // Only an open chat can push the people panel out, and only below 1040. With the chat closed
    // it stays down to 640, where the stage still gets 382.
    if (!(input.chat_open && w < ROOM_PEOPLE_WITH_CHAT))
        layout.panels.push_back(take(free, PanelRole::People, "##sala-gente", PanelSide::Left, 258, {10, 0, 10, 10}));
    if (input.chat_open) {
        // The asked width is held between 280 and 480 first, and take then limits it to the free
        // width. The people panel is cut earlier, so at 1040 with a 340 chat the stage gets 1040 -
        // 258 - 340 = 442.
        Panel chat = take(free, PanelRole::Chat, "##sala-chat", PanelSide::Right,
                          std::clamp(input.chat_width, CHAT_PANEL_MIN, CHAT_PANEL_MAX), {0, 10, 10, 10});
        chat.resizable = true;
        layout.panels.push_back(chat);
    }
    layout.panels.push_back(take(free, PanelRole::Stage, "##sala-escenario", PanelSide::Central, 0, {10, 10, 10, 10}));
    layout.toast_offset = 106;
    return layout;
}

std::string layout_dump(const ScreenLayout& layout) {
    std::string out;
    // No room value means a home screen, so this test must come before the dereferences in the
    // branches after it.
    if (!layout.room) out += "home";
    else if (*layout.room == room_screen::RoomLayout::Focused) out += "room focused";
    else if (*layout.room == room_screen::RoomLayout::Narrow) out += "room narrow";
    else out += "room wide";
    out += "\n";
    for (const Panel& p : layout.panels) {
        out += std::string(role_name(p.role)) + " " + side_name(p.side) + " " + number(p.rect.x0) + "," +
               number(p.rect.y0) + " " + number(p.rect.width()) + "x" + number(p.rect.height()) + " margins " +
               number(p.margins.left) + "," + number(p.margins.right) + "," + number(p.margins.top) + "," +
               number(p.margins.bottom) + " " + fill_name(p.fill);
        // The optional words appear only when set, so a plain panel's line ends with its fill.
        if (p.resizable) out += " resizable";
        if (p.stroke) out += " stroke";
        if (p.top_corner_radius > 0) out += " top-radius " + number(p.top_corner_radius);
        out += "\n";
    }
    out += "toasts " + number(layout.toast_offset) + "\n";
    if (layout.bell)
        out += "bell " + number(layout.bell->min_x) + "," + number(layout.bell->min_y) + " " +
               number(layout.bell->max_x - layout.bell->min_x) + "x" + number(layout.bell->max_y - layout.bell->min_y) +
               "\n";
    return out;
}

CentredColumn centred_column(float available_width) {
    // The 56 is the least margin of 28 counted on both sides. At 1000 the column is 944 with a
    // margin of 28; at 2000 it stops at 1180 and the margin grows to 410.
    const float width = std::min(available_width - 56, 1180.f);
    return {width, std::max((available_width - width) / 2, 28.f)};
}

std::chrono::milliseconds call_clock_delay(std::chrono::nanoseconds since_joined) {
    using namespace std::chrono;
    // A time before the join counts as the moment of joining and gives a full second.
    if (since_joined < nanoseconds::zero()) since_joined = nanoseconds::zero();
    const auto past = since_joined % seconds(1);
    if (past < milliseconds(1)) return seconds(1);
    // The part of a millisecond is cut off before subtracting, so the delay rounds up and does not
    // end before the second does. At 1250 ms it is 750 ms; at 59,999 ms it is 1 ms, the smallest
    // value possible.
    return milliseconds(1000) - duration_cast<milliseconds>(past);
}

bool is_picture_path(std::string_view path) {
    // Only the last component counts, so a dot in a folder's name is not taken for an extension. A
    // path ending in a slash has an empty name.
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    // A dot in first place begins a hidden file's name, not an extension: .png alone is no
    // picture.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    // Checked before decoding, so the loop below reads 15 bytes at most.
    if (extension.size() >= 16) return false;
    // Not UTF-8: no picture.
    std::int32_t at = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(extension.data());
    const auto length = static_cast<std::int32_t>(extension.size());
    while (at < length) {
        UChar32 c = 0;
        // U8_NEXT moves at past the sequence it read and makes c negative when the bytes are
        // malformed.
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    std::string lower(extension);
    // Only ASCII letters are lowered, so the result does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view known : {"png", "jpg", "jpeg", "gif", "webp", "bmp"})
        if (lower == known) return true;
    return false;
}

}  // namespace tolvenar::shell
