// The share-screen dialog: one screen or window, a quality and the sound,
// then the start on "empezar-a-compartir". The room screen picks the
// outcome up on a later frame.
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/share_choice.h"
#include "room_screen/room_jobs.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "video/capture.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>
#include <array>

namespace tolvenar::room_screen {

namespace {

// The kind of target decides, not the title; every source whose target isn't a ScreenTarget counts
// as a window.
bool is_screen(const CaptureSource& source) { return std::holds_alternative<ScreenTarget>(source.target); }
// Tab 0 holds the screens, and any other tab value the windows.
bool on_tab(const CaptureSource& source, std::uint8_t tab) { return is_screen(source) == (tab == 0); }

}  // namespace

// A stored 3 stays 3, while 4 or 200 becomes 2.
std::uint64_t share_quality_or_default(std::uint64_t stored) { return stored <= 3 ? stored : 2; }

// Returns the English text as the key for a translation; share_dialog_ui passes it through
// tr_message and shows nothing for an empty one.
std::string_view share_quality_note(std::uint64_t quality) {
    switch (quality) {
    case 0: return "For slow connections.";
    case 1: return "A good balance between sharpness and bandwidth.";
    case 2: return "Sharp text. The recommended option.";
    case 3: return "Smooth motion for games. Needs a good upload.";
    default: return "";
    }
}

// selected is an index into the whole source list, not into the tab. With a window, a screen and a
// window listed, tab 0 selects 1 and tab 1 selects 0.
void choose_share_tab(ShareDialog& dialog, std::uint8_t tab) {
    dialog.tab = tab;
    const auto first = std::find_if(dialog.sources.begin(), dialog.sources.end(),
                                    [&](const CaptureSource& s) { return on_tab(s, tab); });
    // Despite its name this is true for a window as well: it says that the tab has a source to
    // choose. When false, selected is 0 but chosen_share_source ignores it.
    dialog.found_screen = first != dialog.sources.end();
    dialog.selected = dialog.found_screen ? static_cast<std::size_t>(first - dialog.sources.begin()) : 0;
}

// Gives nothing when the tab had no source, or when the index lies past the end of the list.
// Callers can therefore use a returned index on dialog.sources directly.
std::optional<std::size_t> chosen_share_source(const ShareDialog& dialog) {
    if (!dialog.found_screen || dialog.selected >= dialog.sources.size()) return std::nullopt;
    return dialog.selected;
}

// A title that gives no screen number comes back unchanged.
std::string shown_source_title(std::string_view title) {
    const std::string_view number = video::screen_source_number(title);
    if (number.empty()) return std::string(title);
    return tr_format("Screen {n}", {{"n", std::string(number)}});
}

bool start_share_request(RoomScreenState& state, ShareRequest request) {
    if (state.own_restriction_flags.screen_sharing) {
        push_room_toast(state, widgets::ToastKind::Warning, std::string(tr("You can't share your screen right now.")));
        return false;
    }
    // Already sharing, a start under way, or not joined: dropped.
    if (state.screen_share_stop || state.pending_share || !state.call) return false;
    // The task gets the sending end and pending_share keeps the receiving end, where a later frame
    // finds the outcome.
    auto [sender, receiver] = task::make_oneshot<ShareStartOutcome>();
    // Target and title are copied here because the request itself is moved into the task, while
    // pending_share needs both afterwards.
    const CaptureTarget target = request.target;
    std::string title = request.title;
    // If the task can't start, nothing is stored in pending_share, so the user can try again at
    // once.
    if (!spawn_share_start(std::move(request), state.share_services, std::move(sender), state.repaint)) {
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("Could not share: {error}",
                                  {{"error", std::string(tr("the system could not start another task right now"))}}));
        return false;
    }
    // Set only after the task has started. From here on, the check above drops further requests
    // until this field is cleared.
    state.pending_share = PendingShare{target, std::move(receiver), std::move(title)};
    return true;
}

namespace dialogs {

namespace {

using theme::theme_color;

constexpr const char* ICON_SCREEN = tolvenar::icons::MONITOR;
constexpr const char* ICON_WINDOW = tolvenar::icons::APP_WINDOW;
constexpr const char* ICON_CHECK = tolvenar::icons::CHECK;

// Draws one source and handles its click. index is the position in dialog.sources, which is also
// what a click stores.
void source_row_ui(const CaptureSource& source, std::size_t index, bool chosen, ShareDialog& dialog) {
    const float width = ImGui::GetContentRegionAvail().x;
    // The rows share the name "fuente", so the index on the ID stack is what gives each its own
    // ImGui id.
    ImGui::PushID(static_cast<int>(index));
    const widgets::Response row = widgets::allocate(ImGui::GetID("fuente"), ImVec2(width, 54), widgets::Sense::Click);
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (chosen) {
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(theme_color(theme::Surface3)), 10);
        draw->AddRect(row.min, row.max, widgets::draw_color(theme_color(theme::LineStrong)), 10, 0, 1);
    } else if (row.hovered) {
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(theme_color(theme::Surface2)), 10);
    }
    const float centre_y = (row.min.y + row.max.y) / 2;
    // The icon is centred 28 in from the left and its square is 36 wide, so the square starts at
    // 28 - 18 = 10.
    const ImVec2 square(row.min.x + 28 - 18, centre_y - 18);
    draw->AddRectFilled(square, ImVec2(square.x + 36, square.y + 36), widgets::draw_color(theme_color(theme::Surface4)),
                        10);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 20), ImVec2(row.min.x + 28, centre_y),
                               theme_color(theme::Text), is_screen(source) ? ICON_SCREEN : ICON_WINDOW);
    const float text_x = square.x + 36 + 12;
    // The text starts 10 + 36 + 12 = 58 in, and 40 stay free on the right for the check mark. A
    // row 452 wide leaves 354 for the title; longer ones are cut short.
    const float text_width = std::max(row.max.x - 40 - text_x, 10.f);
    const gui::FontId name_font = widgets::font_for(gui::Family::Medium, 14);
    widgets::draw_text(draw, name_font, ImVec2(text_x, centre_y - 17), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, shown_source_title(source.title), text_width));
    const std::string size = std::to_string(source.width) + " \u00d7 " + std::to_string(source.height);
    const gui::FontId size_font = widgets::font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, size_font, ImVec2(text_x, centre_y + 3), theme_color(theme::Text3),
                       widgets::elide_to_width(size_font, size, text_width));
    if (chosen)
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 18), ImVec2(row.max.x - 22, centre_y),
                                   theme_color(theme::Text), ICON_CHECK);
    widgets::mark_item("fuente-" + std::to_string(index), shown_source_title(source.title));
    widgets::mark_item("fuente-" + std::to_string(index) + "-medida", size);
    if (row.clicked) {
        // Set together with the index, because chosen_share_source returns nothing while this is
        // false.
        dialog.found_screen = true;
        dialog.selected = index;
    }
}

void share_sources_list_ui(ShareDialog& dialog) {
    const float width = ImGui::GetContentRegionAvail().x;
    std::size_t shown = 0;
    for (const CaptureSource& source : dialog.sources) shown += on_tab(source, dialog.tab) ? 1 : 0;
    // Three rows of 54 with two gaps of 4 make exactly 170, the height of the list; a fourth makes
    // 228 and the list scrolls. The empty case is split off because shown is unsigned and shown -
    // 1 would wrap around.
    const float content = shown == 0 ? 170 : std::max(170.f, shown * 54.f + (shown - 1) * 4.f);
    ImGui::BeginChild("##fuentes", ImVec2(width, std::min(content, 170.f)), false, ImGuiWindowFlags_NoBackground);
    if (shown == 0) {
        space(32);
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
        const std::string_view text = tr("There is nothing to share here");
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Half of the space left over goes before the text, which centres it in the list.
        widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + (width - widgets::text_size(font, text).x) / 2, at.y),
                           theme_color(theme::Text3), text);
    } else {
        // The gap has to match the 4 used for the content height above.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
        // Read before the rows are drawn, so a click in this pass highlights its row from the next
        // frame on. An empty value equals no index, and then no row is highlighted.
        const std::optional<std::size_t> chosen = chosen_share_source(dialog);
        for (std::size_t i = 0; i < dialog.sources.size(); ++i)
            if (on_tab(dialog.sources[i], dialog.tab)) source_row_ui(dialog.sources[i], i, chosen == i, dialog);
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
}

}  // namespace

bool share_dialog_open(const RoomScreenState& state) { return state.share_dialog.open; }

// Draws the dialog and notes a close or a start on the way. Both are carried out after end_dialog,
// because closing throws away the source list that the drawing reads.
void share_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    (void)context;
    ShareDialog& dialog = state.share_dialog;
    widgets::DialogLayer layer = widgets::begin_dialog("##compartir-pantalla", 500, topmost);
    bool close = widgets::dialog_title_bar_tight(tr("Share screen"));
    space(8);
    std::size_t screens = 0;
    for (const CaptureSource& source : dialog.sources) screens += is_screen(source) ? 1 : 0;
    // Windows are whatever isn't a screen: five sources with two screens show as 2 and 3.
    const std::array<std::string, 2> tabs = {
        tr_format("Screens ({count})", {{"count", std::to_string(screens)}}),
        tr_format("Windows ({count})", {{"count", std::to_string(dialog.sources.size() - screens)}})};
    std::size_t tab = dialog.tab;
    // The tab is chosen again just when the selector reports a change; doing it every frame would
    // put the user's selection back to the first source.
    if (widgets::segmented_selector("origen", tab, tabs)) choose_share_tab(dialog, static_cast<std::uint8_t>(tab));
    widgets::mark_item("origen", tabs[dialog.tab == 1 ? 1 : 0]);
    space(4);
    share_sources_list_ui(dialog);
    space(12);
    widgets::caption_label(tr("Quality"));
    const std::array<std::string, 4> qualities = {"480p", "720p", "1080p", "1080p 60"};
    // The stored value is written back only on a click. One outside 0 to 3 therefore stays as it
    // is, without a note, until the start maps it to 2.
    std::size_t quality = static_cast<std::size_t>(state.share_quality);
    if (widgets::segmented_selector("calidad", quality, qualities)) state.share_quality = quality;
    const std::string_view note = share_quality_note(state.share_quality);
    wrapped_text(note.empty() ? std::string() : tr_message(note), gui::Family::Proportional, 13,
                 theme_color(theme::Text2));
    space(12);
    // The tabs differ only in the wording; both rows switch the same share_sound setting.
    if (dialog.tab == 1)
        widgets::settings_row_ui(tr("Share the window's sound"),
                                 tr("Only the sound of that program: not your notifications or other music."),
                                 state.share_sound, true);
    else
        widgets::settings_row_ui(tr("Share the PC's sound"),
                                 tr("Your friends will hear whatever plays on your PC, except this call."),
                                 state.share_sound, true);
    space(16);
    // Right to left: "Share", then "Cancel" to its left.
    const std::optional<std::size_t> chosen = chosen_share_source(dialog);
    widgets::TextButton share;
    share.text = std::string(tr("Share"));
    share.min_width = 120;
    share.height = 40;
    share.kind = 0;
    share.enabled = chosen.has_value();
    widgets::TextButton cancel;
    cancel.text = std::string(tr("Cancel"));
    cancel.height = 40;
    cancel.kind = 2;
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
    // Both widths are worked out before drawing, since the buttons are placed from the right edge.
    // With a layer 452 wide, a share button of 120 and a cancel button of 90, share starts at 332
    // and cancel at 234.
    const float share_width = std::max(120.f, widgets::text_size(font, share.text).x + 2 * widgets::text_button_padding(40));
    const float cancel_width = widgets::text_size(font, cancel.text).x + 2 * widgets::text_button_padding(40);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + layer.width - share_width - 8 - cancel_width, at.y));
    if (dialog_button("compartir-cancelar", cancel)) close = true;
    ImGui::SetCursorScreenPos(ImVec2(at.x + layer.width - share_width, at.y));
    std::optional<ShareRequest> request;
    // Testing chosen as well protects the dereference below, apart from the button being disabled
    // without a choice.
    if (dialog_button("compartir-empezar", share) && chosen) {
        const CaptureSource& source = dialog.sources[*chosen];
        // Built from the source now, because the reset below empties the list that source refers
        // to.
        request = ShareRequest{source.target, source.title, state.share_sound, state.share_hardware_video,
                               share_quality_or_default(state.share_quality)};
        close = true;
    }
    // Back to the left edge below the 40 high buttons; the empty Dummy makes ImGui count that
    // height in the window.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 40));
    ImGui::Dummy(ImVec2(layer.width, 0));
    if (widgets::end_dialog(layer)) close = true;

    // The title bar, "Cancel", a start and the frame itself all end up here. Assigning a fresh
    // ShareDialog closes it and drops its sources and selection, while quality and sound live in
    // the state and are kept.
    if (close && dialog.open) {
        dialog = ShareDialog{};
        state.composer_focus_request = true;
    }
    // Comes after the dialog is closed, so it stays closed even if the start is refused; a
    // restriction or a failed task then shows as a toast over the room.
    if (request) start_share_request(state, std::move(*request));
}

}  // namespace dialogs
}  // namespace tolvenar::room_screen
