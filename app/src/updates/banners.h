// The banner strip's pieces: a framed row with a round icon, a title, a
// detail and up to two buttons; the error line's own row; and the floating
// cards of room invitations. They draw and report clicks; the App acts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/icon_table.h"
#include "gui/texture.h"
#include "theme/theme_colors.h"

namespace tolvenar::updates {

inline constexpr const char* ICON_RESTRICTION = icons::WARNING;
inline constexpr const char* ICON_HANDLE = icons::AT;
inline constexpr const char* ICON_UPDATE_READY = icons::ARROW_CLOCKWISE;
inline constexpr const char* ICON_PAGE_RELEASE = icons::DOWNLOAD_SIMPLE;
inline constexpr const char* ICON_ERROR_LINE = icons::WARNING_CIRCLE;
inline constexpr const char* ICON_CLOSE_LINE = icons::X;

// Each channel, alpha included, times the share, rounded.
theme::Rgba scaled_color(theme::Rgba color, float share);

struct BannerButton {
    std::string text;  // translated
    std::string mark;  // the test mark of the button
};
// The row across `width`; the index of the button clicked this frame.
std::optional<std::size_t> update_banner_row(std::string_view id, theme::Rgba color, const char* glyph,
                                             std::string_view title, std::string_view detail,
                                             const std::vector<BannerButton>& buttons, float width);
// The error line's row; true when "Close" was clicked.
bool error_banner_row(std::string_view text, float width);

struct InviteCard {
    std::string name;  // the inviter's
    std::array<std::uint8_t, 32> inviter{};
    const gui::Texture* picture = nullptr;
};
struct InviteCardsOutcome {
    std::optional<std::size_t> joined;  // the card whose "Join" was clicked
    std::vector<std::size_t> answered;  // cards answered this frame, "Join" or "Ignore"
};
// The stacked cards in the window's top-right corner, over everything.
InviteCardsOutcome room_invite_cards(const std::vector<InviteCard>& cards);

// What the strip drew in the toolkit's current frame, for tests: the rows
// in order with their texts and boxes, and where each button lies.
struct DrawnBanner {
    std::string id;
    std::string text;  // title, then the detail on its own line
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::vector<DrawnBanner> drawn_banners();
struct DrawnBannerButton {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = true;
};
std::optional<DrawnBannerButton> drawn_banner_button(std::string_view mark);

}  // namespace tolvenar::updates
