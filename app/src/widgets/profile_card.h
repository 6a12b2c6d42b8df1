// A person's profile card in its framed box: banner, picture, name, level,
// chips, bio, an optional volume slider and the card's buttons. The room's
// card popup and the settings preview draw it; the caller builds the view
// for the frame and carries out what the outcome reports.
#pragma once

#include "gui/texture.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"
#include "wire/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvenar::widgets {

// A text chip: a glyph of the icon font, a text and their colour.
struct CardChip {
    std::string text;
    const char* glyph = "";
    theme::Rgba color;
};
// A worn badge: its name and kind's glyph in its tint.
struct CardBadge {
    std::string name;
    const char* glyph = "";
    theme::Rgba tint;
};
using CardTag = std::variant<CardChip, CardBadge>;

// A button of the card.
struct CardAction {
    std::string label;
    const char* glyph = "";
    bool primary = false;
    bool enabled = true;
};

struct ProfileCardView {
    std::vector<CardTag> tags;         // who the person is (badge, "You", "Host", "Friend")
    std::vector<CardChip> state_chips;  // what they are doing (muted, sharing, camera)
    std::vector<CardAction> actions;
    wire::Decor decor;
    bool level_shown = false;
    std::uint32_t level_number = 0;
    std::string display_name;
    std::string bio;
    std::pair<theme::Rgba, theme::Rgba> card_color_pair;
    const gui::Texture* picture = nullptr;         // none: the initial
    const gui::Texture* banner_picture = nullptr;  // none: the colours
    std::string empty_bio_text;
    std::string friend_note;  // the viewer's private note; empty: none
    std::string hint;         // a line for the own card; empty: none
};

// What the viewer may change on the card: a playback gain, or none.
struct CardViewerInputs {
    float* volume = nullptr;
};

struct CardOutcome {
    std::optional<std::size_t> clicked_action;  // index into the view's actions
    bool volume_changed = false;
    ImVec2 min{0, 0}, max{0, 0};  // the box as drawn
};

// The card's width for the available width: minus 2, within 280..340.
float profile_card_width(float available_width);
// Whether the decoration moves (and keeps the card repainting).
bool decor_animates(const wire::Decor& decor);

// Draws the card at the layout's cursor; a floating card casts a shadow.
// An animated decoration asks for a repaint after 33 ms.
CardOutcome show_profile_card(const ProfileCardView& view, CardViewerInputs viewer, bool floating);

}  // namespace tolvenar::widgets
