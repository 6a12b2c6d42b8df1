/*
 * Draws the settings page where the user picks an accent colour and switches a custom stylesheet
 * on, laid out anew on each frame. appearance_page() puts an intro card first, then a
 * lock_notice() for each feature whose unlock flag is off, then one card per feature, each inside
 * a LockedSection that disables and fades it while locked. Swatches and picker write straight into
 * the settings and screen state, while the file buttons answer through SettingsAction. Order
 * matters throughout: ImGui places items by a moving cursor, so painted shapes need a Dummy or an
 * allocated rectangle to hold their room, and style pushes need their pops.
 */
#include "settings_screen/appearance_page.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "settings_screen/settings_parts.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::settings_screen {

namespace {

constexpr const char* APPEARANCE_GLYPH_PALETTE = icons::PALETTE;       // palette: the card's tile
constexpr const char* APPEARANCE_GLYPH_OWN = icons::EYEDROPPER;         // eyedropper: the own colour
constexpr const char* APPEARANCE_GLYPH_EDIT = icons::PENCIL_SIMPLE;     // pencil: edit the file
constexpr const char* APPEARANCE_GLYPH_FOLDER = icons::FOLDER_OPEN;     // open folder
constexpr const char* APPEARANCE_GLYPH_LOCK = icons::LOCK_SIMPLE;
constexpr const char* APPEARANCE_GLYPH_INFO = icons::INFO;
constexpr const char* APPEARANCE_GLYPH_NO_FILE = icons::FILE_CSS;       // no tema.css yet
constexpr const char* APPEARANCE_GLYPH_CHECK = icons::CHECK_CIRCLE;
constexpr const char* APPEARANCE_GLYPH_ERROR = icons::WARNING_CIRCLE;
constexpr const char* APPEARANCE_GLYPH_WAIT = icons::HOURGLASS_SIMPLE;
constexpr const char* APPEARANCE_GLYPH_WARNING = icons::WARNING_CIRCLE;

// A locked section: inert, and faded by a veil of the card's colour over
// everything drawn in it, painted text included.
class LockedSection {
public:
    // The top edge and the width are taken here, before any item of the section moves the cursor.
    // An unlocked section leaves ImGui's disabled stack alone, here and in the destructor.
    explicit LockedSection(bool locked) : m_locked(locked), m_top(ImGui::GetCursorScreenPos()) {
        m_width = ImGui::GetContentRegionAvail().x;
        if (m_locked) ImGui::BeginDisabled();
    }
    // Runs at the closing brace of the block around each card. The veil has to be painted after
    // the contents, since a draw list paints in the order of its calls, and before next_card()
    // starts the following card.
    ~LockedSection() {
        if (!m_locked) return;
        ImGui::EndDisabled();
        // After an item the cursor already stands one ItemSpacing below it, so that gap is taken
        // off to find where the last item ends.
        const float bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
        // The veil takes the share that the disabled look gives up: with a DisabledAlpha of 0.6,
        // the card's colour is scaled by 0.4.
        const float veil = 1 - ImGui::GetStyle().DisabledAlpha;
        const ImU32 card = widgets::draw_color(theme::scaled(theme::theme_color(theme::Card), veil));
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(m_top.x - 4, m_top.y - 4),
                                                  ImVec2(m_top.x + m_width + 4, bottom + 4), card);
    }
    // A copy would end the disabled state and paint the veil a second time.
    LockedSection(const LockedSection&) = delete;
    LockedSection& operator=(const LockedSection&) = delete;

private:
    bool m_locked;
    ImVec2 m_top;
    float m_width = 0;
};
theme::Rgba accent_rgba(AccentColor c) { return theme::Rgba{c[0], c[1], c[2], 255}; }

// A glyph and a wrapping text, at least 22 tall.
void appearance_status_line(std::string_view name, const char* glyph, theme::Slot color, std::string_view text) {
    // The floors of 1 here and 20 for the text keep both widths positive in a column too narrow
    // for the icon and its gap of 8.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 16);
    const ImVec2 icon_size = widgets::text_size(icon, glyph);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    const float text_width = std::max(width - icon_size.x - 8, 20.f);
    const ImVec2 size = widgets::text_size(font, text, text_width);
    const float height = std::max(22.f, size.y);
    // The icon is centred in the first 22 pixels only, so beside a long text it stays level with
    // the top: an icon 16 tall sits 3 down whether the row is 22 or 60 tall. The text is centred
    // in the whole row, which shifts it only when it is shorter than 22.
    widgets::draw_text(draw, icon, ImVec2(at.x, at.y + (std::min(height, 22.f) - icon_size.y) / 2),
                       theme::theme_color(color), glyph);
    widgets::draw_text(draw, font, ImVec2(at.x + icon_size.x + 8, at.y + (height - size.y) / 2),
                       theme::theme_color(theme::Text), text, text_width);
    // Painting on the draw list takes no room in the layout, so this item reserves the row for
    // what was just painted.
    ImGui::Dummy(ImVec2(width, height));
    mark_last_item(name, text);
}

void personalise_card() {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, ImGui::GetStyle().ItemSpacing.y));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(48, 48));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const theme::Rgba pink{0xFF, 0x8F, 0xC8, 255};
    draw->AddRectFilled(at, ImVec2(at.x + 48, at.y + 48), widgets::draw_color(theme::scaled(pink, 41.f / 255)), 14);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 24), ImVec2(at.x + 24, at.y + 24), pink,
                               APPEARANCE_GLYPH_PALETTE);
    ImGui::SameLine();
    // The group keeps both texts to the right of the tile; without it the second would start back
    // at the left edge. The tighter spacing pushed inside it is popped before the group ends, the
    // outer one after.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 2));
    text_line(tr("Make Tolvenar yours"), gui::Family::Medium, 15, theme::Text);
    text_line(tr_format("Change Tolvenar's color, logo included, after {accent} hours in calls, and dress up the "
                        "whole app with your own .css theme after {css}. Only you see it.",
                        {{"accent", ACCENT_GOAL_HOURS}, {"css", CSS_GOAL_HOURS}}),
              gui::Family::Proportional, 13, theme::Text2);
    mark_last_item("personalizar-tolvenar", "");
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

// An empty `hours` means there is no count: the bar is left out and the footnote tells how hours
// come to be counted. `goal` is a divisor and must be above zero; the page passes 48 and 100.
void lock_notice(std::string_view name, std::string_view what, std::uint64_t goal,
                 const std::optional<std::uint64_t>& hours) {
    space(8);
    appearance_status_line("aviso-bloqueo-" + std::string(name), APPEARANCE_GLYPH_LOCK, theme::Warning,
                tr_format("{what}: unlocked after {hours} hours in calls.", {{"what", what}, {"hours", goal}}));
    space(4);
    if (hours) {
        const float width = std::min(ImGui::GetContentRegionAvail().x, 320.f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(width, 6));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 6), widgets::draw_color(theme::Surface4), 3);
        // 12 hours of 48 give 0.25, a fill of 80 on a bar 320 wide. 60 of 48 would give 1.25 and
        // is cut to 1, so the fill stays inside its track. An integer division would give 0 until
        // the goal is reached.
        const float share = std::min(1.f, static_cast<float>(static_cast<double>(*hours) / static_cast<double>(goal)));
        if (share > 0)
            draw->AddRectFilled(at, ImVec2(at.x + width * share, at.y + 6), widgets::draw_color(theme::Accent), 3);
        mark_last_item("barra-bloqueo-" + std::string(name), std::to_string(share));
    }
    // The count is capped like the bar: 60 hours against a goal of 48 read as "48 of 48 hours".
    const std::string footnote =
        hours ? tr_format("{hours} of {goal} hours", {{"hours", std::min(*hours, goal)}, {"goal", goal}})
              : std::string(tr("Your hours are counted with levels or by sharing usage time, in Privacy."));
    footnote_line(footnote);
    mark_last_item("horas-bloqueo-" + std::string(name), footnote);
}

// Clicks are written back through `accent` and `picker_open`, but `current` and `own` are values
// taken before the call, so a newly chosen preset gets its ring on the next frame. A change of
// `picker_open` is seen by the caller in this same frame. `enabled` gates clicks, hand cursor and
// hover texts; the swatches are drawn either way.
void accent_swatches(AccentColor current, bool& picker_open, std::optional<AccentColor>& accent, bool own,
                     bool enabled) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // SameLine goes first because only then does the cursor tell where the next swatch would
    // start. If its 32 pixels would cross the right edge, NewLine moves it to the next row. At a
    // width of 300, seven swatches take 7 * 32 + 6 * 8 = 272; the eighth would end at 312 and
    // wraps.
    const auto wrap_before = [&](bool first) {
        if (first) return;
        ImGui::SameLine();
        if (ImGui::GetCursorScreenPos().x + 32 > right) ImGui::NewLine();
    };
    // The ring's radius of 15.5 puts it outside the disc of radius 13. Selection is tested before
    // hover, so a chosen swatch keeps its strong ring under the mouse.
    const auto ring = [&](const widgets::Response& r, bool selected) {
        const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        if (selected) draw->AddCircle(c, 15.5f, widgets::draw_color(theme::Text), 32, 2);
        else if (r.hovered) draw->AddCircle(c, 15.5f, widgets::draw_color(theme::LineStrong), 32, 1.5f);
    };
    for (std::size_t i = 0; i < ACCENT_PRESETS.size(); ++i) {
        wrap_before(i == 0);
        const std::string name = "color-acento-" + std::to_string(i);
        const widgets::Response r =
            widgets::allocate(ImGui::GetID(name.c_str()), ImVec2(32, 32), widgets::Sense::Click);
        const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        draw->AddCircleFilled(c, 13, widgets::draw_color(accent_rgba(ACCENT_PRESETS[i])), 32);
        // While the picker is open the ring belongs to the own-colour swatch, even when the
        // current colour equals a preset.
        const bool selected = ACCENT_PRESETS[i] == current && !picker_open;
        ring(r, selected);
        if (enabled) {
            widgets::pointing_hand(r);
            widgets::hover_text(r, i == 0 ? tr("Tolvenar green") : tr("Accent color"));
        }
        mark(name, selected ? "on" : "off", r.min, r.max);
        if (r.clicked && enabled) {
            // The first preset is stored as no accent at all, which shown_accent() turns back into
            // ACCENT_PRESETS[0].
            accent = i == 0 ? std::nullopt : std::optional<AccentColor>(ACCENT_PRESETS[i]);
            picker_open = false;
        }
    }
    wrap_before(false);
    const widgets::Response r = widgets::allocate(ImGui::GetID("color-propio"), ImVec2(32, 32), widgets::Sense::Click);
    const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    // The disc takes the accent only when that is not a preset, else a neutral surface. The glyph
    // follows the same test, so that it contrasts with whichever fill is under it.
    draw->AddCircleFilled(c, 13, widgets::draw_color(own ? accent_rgba(current) : theme::theme_color(theme::Surface4)),
                          32);
    const theme::Rgba glyph = own ? accent_rgba(own_swatch_glyph_color(current)) : theme::theme_color(theme::Text2);
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 14);
    const ImVec2 glyph_size = widgets::text_size(icon, APPEARANCE_GLYPH_OWN);
    widgets::draw_text(draw, icon, ImVec2(c.x - glyph_size.x / 2, c.y - glyph_size.y / 2),
                       glyph, APPEARANCE_GLYPH_OWN);
    ring(r, picker_open);
    if (enabled) {
        widgets::pointing_hand(r);
        widgets::hover_text(r, tr("Your own color"));
    }
    mark("color-propio", std::string(picker_open ? "abierto" : "cerrado") + (own ? " propio" : ""), r.min, r.max);
    // Opening or closing the picker leaves the accent as it is; only an edit inside the picker
    // changes it.
    if (r.clicked && enabled) picker_open = !picker_open;
    ImGui::PopStyleVar();
}

void theme_file_buttons(SettingsAction& action, bool enabled) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    widgets::TextButton edit;
    edit.text = std::string(tr("Edit tema.css"));
    edit.icon = APPEARANCE_GLYPH_EDIT;
    edit.kind = 1;
    edit.height = 32;
    edit.enabled = enabled;
    widgets::Response pressed = widgets::text_button(edit);
    mark_button("editar-tema-css", enabled, pressed);
    if (pressed.clicked && enabled) action.write(action::OPEN_THEME_FILE);
    // Copied so that both buttons share height and enabled state; what differs is then replaced.
    widgets::TextButton folder = edit;
    folder.text = std::string(tr("Open folder"));
    folder.icon = APPEARANCE_GLYPH_FOLDER;
    folder.kind = 2;
    ImGui::SameLine();
    // The room is measured after SameLine, from where this button would start, and the button
    // drops to a new row when it does not fit.
    if (ImGui::GetContentRegionAvail().x < widgets::text_button_width(folder)) ImGui::NewLine();
    pressed = widgets::text_button(folder);
    mark_button("abrir-carpeta-tema", enabled, pressed);
    if (pressed.clicked && enabled) action.write(action::OPEN_THEME_FOLDER);
    ImGui::PopStyleVar();
}

// Only the Report kind gets past the switch, to the summary and its notices. A missing or
// unreadable file gets one line, and a theme not in use gets none.
void theme_status(const ThemeReport& report) {
    switch (report.kind) {
    case ThemeReport::Kind::NotInUse: return;
    case ThemeReport::Kind::Missing:
        appearance_status_line("estado-tema", APPEARANCE_GLYPH_NO_FILE, theme::Text3,
                    tr("There's no tema.css yet: press Edit to create one with every color, explained."));
        return;
    case ThemeReport::Kind::ReadError:
        appearance_status_line("estado-tema", APPEARANCE_GLYPH_ERROR, theme::DangerText,
                    tr_format("tema.css couldn't be read: {error}", {{"error", report.error}}));
        return;
    case ThemeReport::Kind::Report: break;
    }
    appearance_status_line("estado-tema", APPEARANCE_GLYPH_CHECK, theme::Online,
                theme_applied_text(report.colors, report.pictures));
    if (report.pictures_loading)
        appearance_status_line("tema-preparando", APPEARANCE_GLYPH_WAIT, theme::Text3, tr("Preparing the pictures…"));
    // With nine lines in the report, six are shown and then "And 3 more."; with exactly six the
    // closing line is left out. The index in each row's name keeps the rows apart.
    const std::size_t shown = std::min(report.lines.size(), THEME_LINES_SHOWN);
    for (std::size_t i = 0; i < shown; ++i)
        appearance_status_line("aviso-tema-" + std::to_string(i), APPEARANCE_GLYPH_WARNING, theme::Warning,
                               report.lines[i]);
    if (report.lines.size() > THEME_LINES_SHOWN) {
        const std::string more = tr_format("And {count} more.", {{"count", report.lines.size() - THEME_LINES_SHOWN}});
        note_line(more);
        mark_last_item("aviso-tema-mas", more);
    }
}

}  // namespace

AccentColor shown_accent(const std::optional<AccentColor>& accent) { return accent.value_or(ACCENT_PRESETS[0]); }

bool own_accent(const std::optional<AccentColor>& accent) {
    // No stored accent means the default, so the answer is false. The match is exact: one step
    // away from a preset in a single channel already counts as an own colour.
    return accent && std::find(ACCENT_PRESETS.begin(), ACCENT_PRESETS.end(), *accent) == ACCENT_PRESETS.end();
}

AccentColor own_swatch_glyph_color(AccentColor a) {
    // The weights follow how bright each channel looks, on a scale of 0 to 255. Pure blue gives
    // about 18 and gets a white glyph. Yellow {255, 255, 0} gives about 237 and gets {20, 20, 0}:
    // 255 * 0.08 + 0.5 is 20.9, and floor makes it 20.
    const double luminance = 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
    if (luminance <= 120) return {255, 255, 255};
    const auto dark = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::floor(v * 0.08 + 0.5)); };
    return {dark(a[0]), dark(a[1]), dark(a[2])};
}

std::string theme_applied_text(std::uint64_t colors, std::uint64_t pictures) {
    // Each count is worded apart, so one sentence can mix singular and plural. Zero takes the
    // plural.
    const std::string color_text =
        colors == 1 ? std::string(tr("1 color")) : tr_format("{count} colors", {{"count", colors}});
    const std::string picture_text =
        pictures == 1 ? std::string(tr("1 picture")) : tr_format("{count} pictures", {{"count", pictures}});
    return tr_format("tema.css applied: {colors} and {pictures}.",
                     {{"colors", color_text}, {"pictures", picture_text}});
}

void appearance_page(SettingsScreenInputs& in) {
    SettingsScreenState& state = in.state;
    settings_store::Appearance& look = in.settings.appearance;

    personalise_card();
    // The notices stand outside the locked sections, so they keep their full colours and are not
    // disabled.
    if (!state.accent_unlocked) lock_notice("color", tr("Accent color"), ACCENT_GOAL_HOURS, state.hours_in_calls);
    if (!state.css_unlocked) lock_notice("css", tr(".css theme"), CSS_GOAL_HOURS, state.hours_in_calls);

    next_card();
    {
        const bool enabled = state.accent_unlocked;
        // It needs a name to live until the end of the block; an unnamed temporary would be
        // destroyed at once, before the section had any contents.
        const LockedSection lock(!enabled);
        title_line(tr("Accent color"));
        text_line(tr("For main buttons, switches, what's on and the logo."), gui::Family::Proportional, 13,
                  theme::Text2);
        space(8);
        const AccentColor current = shown_accent(look.accent);
        accent_swatches(current, state.accent_picker_open, look.accent, own_accent(look.accent), enabled);
        // The open flag is kept apart from the unlock flag, so both are tested: a picker left open
        // does not show while the accent is locked.
        if (state.accent_picker_open && enabled) {
            space(8);
            float picked[3] = {current[0] / 255.f, current[1] / 255.f, current[2] / 255.f};
            ImGui::SetNextItemWidth(220);
            if (ImGui::ColorPicker3("##color-propio", picked,
                                    ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSidePreview |
                                        ImGuiColorEditFlags_NoInputs)) {
                const auto byte = [](float v) {
                    // Rounding brings an untouched channel back to its own byte, where cutting off
                    // could lose a step if the float lands just below a whole number. A channel of
                    // 0.5 becomes 127.5 and is stored as 128.
                    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255));
                };
                look.accent = AccentColor{byte(picked[0]), byte(picked[1]), byte(picked[2])};
            }
        }
        if (state.theme_report.kind == ThemeReport::Kind::Report && state.theme_report.sets_accent) {
            space(8);
            appearance_status_line("tema-acento-propio", APPEARANCE_GLYPH_INFO, theme::Text3,
                        tr("Your .css theme sets its own accent: it wins over this one."));
        }
    }

    next_card();
    {
        const bool enabled = state.css_unlocked;
        const LockedSection lock(!enabled);
        toggle_row("tema-css", tr(".css theme"),
                   tr("Change every color of Tolvenar and add background pictures with a .css file. It applies as "
                      "soon as you save it."),
                   look.css, enabled);
        // This follows the setting, not the unlock: with the theme on but locked, the buttons
        // still appear, disabled.
        if (look.css) {
            space(8);
            theme_file_buttons(in.action, enabled);
            space(4);
            theme_status(state.theme_report);
            // The page follows edits of the file while it is open.
            widgets::request_repaint_after(std::chrono::seconds(1));
        }
    }
}

}  // namespace tolvenar::settings_screen
