/*
 * Turns the change notes compiled into the program into the entries of a dialog and draws it. At
 * start prepare_whats_new compares the stored version with the running one, moves the stored one
 * up and, after an update, runs parse_change_notes and then select_whats_new. Their result, newest
 * first, is what whats_new_dialog expects on each frame. The dialog keeps no state between frames:
 * it reports a wish to close through its return value, and the caller decides when to stop calling
 * it.
 */
#include "updates/whats_new.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/dialog_frame.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

namespace tolvenar::updates {

namespace {

// The include stands where the initializer goes, so the .inc file may hold only what can
// initialize a char array, such as string literals.
constexpr char CHANGE_NOTES[] =
#include "change_notes.inc"
    ;

}  // namespace

// The view is built from a char pointer, so it ends at the first zero byte. It points at static
// storage and never dangles.
std::string_view change_notes() { return CHANGE_NOTES; }

std::vector<NotesSection> parse_change_notes(std::string_view text) {
    std::vector<NotesSection> sections;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Trimming comes before the prefix tests, so indented lines count too, and a bare "-    "
        // shrinks to "-", which no longer starts with "- " and is dropped.
        line = text::trim_white_space(line);
        if (line.starts_with("## ")) {
            std::string_view rest = text::trim_white_space(line.substr(3));
            // Only the first word is read as the version: "## 0.6.8 2026-12-01" gives 0.6.8. With
            // no blank, `space` is npos and the whole rest is taken.
            const std::size_t space = rest.find_first_of(" \t");
            // A heading that is no version opens no section and closes none either, so the notes
            // below it still join the section before it.
            if (const auto version = util::parse_version(rest.substr(0, space)))
                sections.push_back(NotesSection{*version, {}});
        } else if (line.starts_with("- ") && !sections.empty()) {
            // Notes ahead of the first version heading never get here, since there is no section
            // to hold them.
            std::string_view note = line.substr(2);
            std::string language = "es";
            if (note.starts_with("[")) {
                const std::size_t close = note.find("] ");
                // In "[en] eight" the "] " is at 3, so the code is "en" and the note starts at 5.
                // "[xyz] tres" finds it at 4 and "[fr]sin" not at all; both stay whole, brackets
                // included, as "es" notes.
                if (close == 3) {
                    language = std::string(note.substr(1, 2));
                    note = note.substr(close + 2);
                }
            }
            note = text::trim_white_space(note);
            // The language's list is created with its first note, so a code present in the map has
            // at least one.
            if (!note.empty()) sections.back().notes[language].emplace_back(note);
        }
        if (end == text.size()) break;
    }
    return sections;
}

std::vector<WhatsNewEntry> select_whats_new(const std::vector<NotesSection>& sections, util::Version running,
                                            std::optional<util::Version> seen, std::string_view language) {
    std::vector<WhatsNewEntry> entries;
    for (const NotesSection& section : sections) {
        // With 0.6.8 running and 0.6.6 seen, 0.6.7 and 0.6.8 are kept; a 0.6.9 section is left out
        // until that version runs.
        const bool kept = seen ? section.version <= running && section.version > *seen : section.version == running;
        if (!kept) continue;
        // The first language with notes supplies the whole entry; languages are not mixed within a
        // section. A section with none of the three gives no entry.
        for (std::string_view code : {language, std::string_view("en"), std::string_view("es")}) {
            const auto found = section.notes.find(std::string(code));
            if (found == section.notes.end() || found->second.empty()) continue;
            entries.push_back(WhatsNewEntry{section.version, found->second});
            break;
        }
    }
    // Being stable, the sort leaves two sections of the same version in the order of the text.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const WhatsNewEntry& a, const WhatsNewEntry& b) { return a.version > b.version; });
    return entries;
}

std::vector<WhatsNewEntry> prepare_whats_new(std::string& seen_version, std::string_view running, bool first_start,
                                             std::string_view language, std::string_view notes) {
    const auto ours = util::parse_version(running);
    // An unreadable running version returns before `seen_version` is touched.
    if (!ours) return {};
    const auto seen = util::parse_version(seen_version);
    // A stored version newer than the running one stays: with 0.7.0 stored and 0.6.8 running
    // nothing is shown or changed. An unreadable one counts as nothing seen.
    if (seen && *seen >= *ours) return {};
    // Stored before the first-start test, so that a first start records its version too; otherwise
    // the next start would present the same version's notes as news.
    seen_version = std::string(running);
    if (first_start) return {};
    return select_whats_new(parse_change_notes(notes), *ours, seen, language);
}

namespace {

constexpr const char* ICON_WHATS_NEW = icons::SPARKLE;
constexpr const char* ICON_CLOSE = icons::X;

// Painting goes straight to the draw list, which does not move the cursor, so the closing Dummy
// reserves the height of the bullet or the text, whichever is taller, plus 4.
void note_line(std::string_view note, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 bullet = widgets::text_size(font, "\xe2\x80\xa2");
    widgets::draw_text(draw, font, at, theme::theme_color(theme::Accent), "\xe2\x80\xa2");
    const widgets::WrappedText text = widgets::layout_wrapped_text(std::string(note), font,
                                                                   theme::theme_color(theme::Text),
                                                                   std::max(width - bullet.x - 8, 40.f));
    text.paint(draw, ImVec2(at.x + bullet.x + 8, at.y));
    widgets::mark_item("nota", note);
    ImGui::Dummy(ImVec2(width, std::max(text.size.y, bullet.y) + 4));
}

}  // namespace

bool whats_new_dialog(const std::vector<WhatsNewEntry>& entries) {
    // Leaves before begin_dialog, so no dialog is left open, and makes entries.front() below
    // valid.
    if (entries.empty()) return false;
    // A smaller margin than the other dialogs': the content width − 48.
    widgets::DialogLayer layer = widgets::begin_dialog("##novedades", 480, true, 48);
    const float width = layer.width;
    bool close = false;
    std::string newest;
    util::fmt_version(entries.front().version, newest);
    {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 20);
        const ImVec2 icon_size = widgets::text_size(icon, ICON_WHATS_NEW);
        const gui::FontId title_font = widgets::font_for(gui::Family::Proportional, 18);
        const std::string title = i18n::tr_format("What's new in Tolvenar {version}", {{"version", newest}});
        const ImVec2 title_size = widgets::text_size(title_font, title);
        constexpr float side = 32;
        // Icon and title differ in height; both are centred on the middle of the 32-high row that
        // the close button fills.
        const float middle = at.y + side / 2;
        widgets::draw_text(draw, icon, ImVec2(at.x, middle - icon_size.y / 2), theme::theme_color(theme::Accent),
                           ICON_WHATS_NEW);
        widgets::draw_text(draw, title_font, ImVec2(at.x + icon_size.x + 8, middle - title_size.y / 2),
                           theme::theme_color(theme::Text), title);
        widgets::mark_item("novedades-titulo", title);
        ImGui::SetCursorScreenPos(ImVec2(at.x + width - side, at.y));
        const widgets::Response closed = widgets::styled_button("cerrar-novedades", ICON_CLOSE,
                                                                i18n::tr("Close  \xc2\xb7  Esc"), 1, side);
        close |= closed.clicked;
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + side + 12));
    }
    // The list's own height, up to what the window leaves; it scrolls beyond.
    const gui::FontId note_font = widgets::font_for(gui::Family::Proportional, 14);
    const gui::FontId heading_font = widgets::font_for(gui::Family::Proportional, 13);
    const float bullet_width = widgets::text_size(note_font, "\xe2\x80\xa2").x;
    // Adds up the same gaps the drawing loop below uses: 12 between versions and 4 after each
    // heading and note. A change to one needs the same change in the other, or the list gets the
    // wrong height.
    float needed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries.size() > 1) needed += (i ? 12 : 0) + widgets::text_size(heading_font, "V").y + 4;
        for (const std::string& note : entries[i].notes)
            needed += widgets::text_size(note_font, note, std::max(width - bullet_width - 8, 40.f)).y + 4;
    }
    // A work area 900 high allows 680; one of 300 would allow 80, so the floor of 160 applies.
    const float limit = std::max(ImGui::GetMainViewport()->WorkSize.y - 220, 160.f);
    ImGui::BeginChild("##notas", ImVec2(width, std::min(needed + 2, limit)), false, ImGuiWindowFlags_NoBackground);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A single entry needs no heading, as the dialog's title already names its version.
        if (entries.size() > 1) {
            if (i) ImGui::Dummy(ImVec2(0, 12));
            std::string version;
            util::fmt_version(entries[i].version, version);
            const std::string heading = i18n::tr_format("Version {version}", {{"version", version}});
            const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme::theme_color(theme::Text3), heading);
            widgets::mark_item("nota-version", heading);
            ImGui::Dummy(ImVec2(width, widgets::text_size(font, heading).y + 4));
        }
        for (const std::string& note : entries[i].notes) note_line(note, width);
    }
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 8));
    widgets::TextButton got_it;
    got_it.text = std::string(i18n::tr("Got it"));
    const widgets::Response pressed = widgets::text_button(got_it);
    widgets::mark_button("entendido-novedades", got_it, pressed);
    close |= pressed.clicked;
    // The |= does not short-circuit, so end_dialog runs even when a button has already asked to
    // close, and pairs with begin_dialog on every frame.
    close |= widgets::end_dialog(layer);
    return close;
}

}  // namespace tolvenar::updates
