// A person's profile card in its framed box: banner, picture with its frame,
// the styled name with the level pill, the "@" and pronouns, chips, "ABOUT
// ME", "PLAYING", and what the caller lends for editing (the own status, a
// friend's volume and private note) above the card's buttons. The caller
// builds the view each frame and carries out what the outcome reports; the
// card keeps nothing of its own between frames.
#pragma once

#include "documents/badges.h"
#include "gui/fonts.h"
#include "gui/texture.h"
#include "settings_store/stored.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"
#include "wire/records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenar::widgets {

// A pill under the name: a glyph and a label in its colour, or a worn badge
// (its picture in place of the glyph once there is one).
struct CardChip {
    std::optional<documents::Badge> badge;
    std::string label;
    const char* icon = "";
    theme::Rgba colour;
};

// A detail line: a glyph in its colour and a text.
struct CardLine {
    std::string text;
    const char* icon = "";
    theme::Rgba colour;
};

// A button of the card.
struct CardAction {
    std::string label;
    const char* icon = "";
    bool primary = false;  // filled with the card's first colour
    bool enabled = true;   // false: grey, never clicked
};

struct ProfileCardView {
    std::vector<CardChip> chips;
    std::vector<CardLine> lines;
    std::vector<CardAction> actions;
    wire::Decor decor;
    std::optional<std::string> activity;  // the game being played
    std::optional<std::chrono::nanoseconds> activity_elapsed;
    bool show_dot = false;  // the presence dot on the picture
    theme::Rgba dot_colour;
    bool show_level = false;
    std::uint32_t level = 0;
    std::string name;
    wire::Card card;  // only its bio is read
    std::optional<std::string> handle;  // without the "@"; empty counts as none
    std::pair<theme::Rgba, theme::Rgba> colors;  // the banner's and primary buttons' colour, then the darker one
    const gui::Texture* avatar = nullptr;  // none: the initial
    const gui::Texture* banner = nullptr;  // none: the colours
    std::optional<std::string> bio_placeholder;  // "ABOUT ME" while the bio is empty
};

// What the caller lends the card for editing; each may be absent.
struct CardExtras {
    float* volume = nullptr;  // 0..2
    std::string* note = nullptr;
    settings_store::Availability* availability = nullptr;
};

struct CardOutcome {
    std::optional<std::size_t> clicked;  // index into the view's actions
    bool volume_changed = false;
    bool note_changed = false;
    bool status_changed = false;
    ImVec2 min{0, 0}, max{0, 0};  // the box as drawn
};

// The decoration painters the card draws with. The decoration layer sits
// above the widgets and hands its own in; one left out draws nothing.
struct CardPainters {
    void (*avatar_frame)(ImDrawList* draw, std::uint8_t kind, ImVec2 centre, float radius, theme::Rgba first,
                         theme::Rgba second, double seconds) = nullptr;
    // The name at `at` (its top-left corner) in the base font, styled by the decoration.
    void (*styled_name)(ImDrawList* draw, ImVec2 at, std::string_view name, gui::FontId font, theme::Rgba color,
                        const wire::Decor& look, double seconds) = nullptr;
    // The badge's recoloured picture; null while there is none.
    const gui::Texture* (*badge_texture)(const documents::Badge& badge) = nullptr;
    // The effect's particles over the region around the anchor.
    void (*decor_effect)(ImDrawList* draw, std::uint8_t effect, ImVec2 min, ImVec2 max, ImVec2 anchor,
                         theme::Rgba first, theme::Rgba second, double seconds) = nullptr;
};

// The card's width for the available width: minus 2, within 280..340.
float profile_card_width(float available_width);
// Whether the decoration moves (and keeps a visible card repainting).
bool decor_animates(const wire::Decor& decor);

// "just now" under a minute, "for {minutes} min" under an hour, then
// "for {hours} h {minutes} min"; translated.
std::string activity_elapsed_text(std::chrono::nanoseconds elapsed);

// Draws the card at the layout's cursor; with the shadow flag it casts one.
// A visible card with a moving decoration asks for a repaint after 33 ms;
// one out of view is drawn at the fixed time 2.6 s.
CardOutcome show_profile_card(const ProfileCardView& view, CardExtras extras, bool shadow,
                              const CardPainters& painters);

}  // namespace tolvenar::widgets
