/*
 * Lays out and paints the two grids of the Home screen, saved rooms and communities, and reports
 * clicks through the outcome passed in. Sizing and filtering functions come first; the drawing
 * functions call them, place each tile or card from a cursor position taken once before the loop,
 * and then move the layout past the whole grid. Painting and recording go together: drawing a tile
 * or card also appends an entry to the drawn record, so each list in the record follows screen
 * order. No state of its own is kept here between frames.
 */
#include "home/home_parts.h"

#include "codes/short_code.h"
#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "home/person_requests.h"
#include "i18n/i18n.h"
#include "room_screen/side_panel.h"
#include "social/person_pieces.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::home {

namespace {

constexpr float GRID_GAP = 12, GRID_STEP = 222;
constexpr float TILE_HEIGHT = 166, COMMUNITY_CARD_HEIGHT = 74;
constexpr std::size_t FACES_SHOWN = 4;
constexpr const char* SUBTITLE_JOINER = " \xc2\xb7 ";

}  // namespace

// Counts the columns that fit: n columns need n - 1 gaps, so one gap is added to the width before
// dividing. At width 900, 912 / 222 is 4.1, which gives 4. The result is from 1 to 5, so callers
// can divide by it.
std::size_t home_columns(float width) {
    const float fitting = std::floor((width + GRID_GAP) / GRID_STEP);
    // Written as a negation so that NaN, which fails the comparison, ends in one column along with
    // narrow and negative widths.
    if (!(fitting >= 1)) return 1;
    // The cap is applied while the value is still a float, since converting one too large for
    // size_t is undefined.
    return static_cast<std::size_t>(std::min(fitting, 5.f));
}

// Sizes the tiles to fill the width exactly and picks how many saved rooms to show. At width 900
// there are 4 columns of (900 - 36) / 4 = 216 and up to 8 tiles.
RoomTiles room_tiles(float width, std::size_t saved_rooms) {
    RoomTiles grid;
    grid.columns = home_columns(width);
    grid.tile_width = (width - GRID_GAP * static_cast<float>(grid.columns - 1)) / static_cast<float>(grid.columns);
    const std::size_t limit = width >= 900 ? 8 : 4;
    // Rounds the limit down to full rows: width 700 has 3 columns and limit 4, so 3 tiles. A limit
    // no larger than the column count is kept, since rounding could otherwise bring it down to
    // zero.
    const std::size_t whole_rows = limit <= grid.columns ? limit : limit - limit % grid.columns;
    grid.shown = std::min(whole_rows, saved_rooms);
    return grid;
}

// Keeps the saved order and drops the entries that can't be shown: no id, no derived charter, a
// dissolved community or a blocked one. The result may be shorter than `saved`, so its indexes
// don't have to match the saved ones.
std::vector<HomeCommunity> home_communities(const std::vector<settings_store::SavedCommunity>& saved,
                                            const communities::CommunityUiState& state,
                                            const task::WallClock& clock) {
    std::vector<HomeCommunity> listed;
    for (std::size_t at = 0; at < saved.size(); ++at) {
        const communities::SavedCommunityRead read(state, saved[at], at, clock);
        const std::optional<communities::CommunityId>& id = read.id();
        if (!id) continue;
        const community::SignedCharter* derived = read.derived();
        if (!derived || derived->charter.dissolved || state.blocked_communities.contains(*id)) continue;
        listed.push_back({*id, derived->charter});
    }
    return listed;
}

namespace detail {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

std::string tile_code(const social::RoomKeys& keys, codes::CodeLength length) {
    return codes::derive_short_code(keys.room_secret.bytes(), length, codes::CodeMode::Room);
}

// One room tile at its place; a click hands the room's request.
void room_tile(const HomeInputs& in, std::size_t index, ImVec2 min, float tile_width, HomeOutcome& out,
               DrawnHome& record) {
    const settings_store::SavedRoom& room = in.settings.rooms[index];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + tile_width, min.y + TILE_HEIGHT);
    const std::vector<social::UserId> inside = in.matcher.friends_in(in.social.friend_profiles, room);
    const bool live = !inside.empty();
    DrawnTile drawn;
    {
        // The decoded keys are dropped, and wiped, once the texts are made.
        const std::optional<social::RoomKeys> keys = social::saved_room_keys(room);
        if (!keys) {
            drawn.subtitle = std::string(tr("Saved"));
            drawn.pill = drawn.subtitle;
        } else if (room.group) {
            // Group rooms use the eight-length code whatever the settings say; the code length
            // setting applies to the other rooms.
            drawn.subtitle = tr_format("Group room · code {code}", {{"code", tile_code(*keys, codes::CodeLength::Eight)}});
            drawn.pill = std::string(tr("Group"));
        } else {
            const auto length = in.settings.code_length == settings_store::CodeLength::Eight ? codes::CodeLength::Eight
                                                                                              : codes::CodeLength::Six;
            drawn.subtitle = tr_format("Yours · code {code}", {{"code", tile_code(*keys, length)}});
            drawn.pill = std::string(tr("Permanent"));
        }
        // An invite alone is enough to enable the button, since a room whose keys can't be read
        // may still have one. While a room is being created or joined, the tiles' buttons are off.
        drawn.button.enabled = in.room_start == RoomStart::None && (keys.has_value() || room.invite.has_value());
        // Open is offered just for a room with readable keys and no friends inside; friends inside
        // or missing keys make it Join.
        drawn.button.label = std::string(live || !keys ? tr("Join") : tr("Open"));
    }
    // Runs after the key branches because it replaces their pill but appends to their subtitle: a
    // room without keys and with two friends reads "Saved", then the joiner, then "2 inside".
    if (live) {
        drawn.pill = std::string(tr("Live"));
        drawn.subtitle += SUBTITLE_JOINER + tr_format("{count} inside", {{"count", inside.size()}});
    }
    drawn.outline = live ? theme::AccentLine : theme::Line;
    framed(draw, min, max, theme::Card, drawn.outline, 18);
    widgets::paint_initial_avatar(draw, ImVec2(min.x + 16, min.y + 16), ImVec2(min.x + 16 + 38, min.y + 16 + 38),
                                  room.name);
    widgets::paint_pill_label(draw, max.x - 16, min.y + 35, drawn.pill, theme_color(live ? theme::Accent : theme::Text2),
                              live);
    const float text_width = std::max(tile_width - 32, 1.f);
    const gui::FontId name_font = font_for(gui::Family::Semibold, 15);
    const gui::FontId subtitle_font = font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, name_font, ImVec2(min.x + 16, min.y + 66), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, room.name, text_width));
    widgets::draw_text(draw, subtitle_font, ImVec2(min.x + 16, min.y + 88), theme_color(theme::Text3),
                       widgets::elide_to_width(subtitle_font, drawn.subtitle, text_width));

    // The faces of the first friends inside.
    for (std::size_t i = 0; i < std::min(inside.size(), FACES_SHOWN); ++i) {
        // Faces are 22 wide but 18 apart, so they overlap by 4. The first starts at 27 - 11 = 16,
        // in line with the text, and the row shares the button's centre, 50 - 34 / 2 = 33 above
        // the bottom edge.
        const ImVec2 centre(min.x + 27 + 18 * static_cast<float>(i), max.y - 33);
        draw->AddCircleFilled(centre, 12.5f, draw_color(theme::Card), 24);
        const auto known = std::find_if(in.settings.friends.begin(), in.settings.friends.end(),
                                        [&](const settings_store::Friend& f) { return f.id == inside[i]; });
        const std::string_view name = known != in.settings.friends.end() ? std::string_view(known->name) : "";
        widgets::paint_avatar(draw, ImVec2(centre.x - 11, centre.y - 11), ImVec2(centre.x + 11, centre.y + 11),
                              friend_avatar(in.social, inside[i]), name);
        ++drawn.faces;
    }

    widgets::TextButton button;
    button.text = drawn.button.label;
    button.height = 34;
    button.font_size = 14;
    button.corner_radius = 10;
    button.kind = live ? 0 : 1;
    button.enabled = drawn.button.enabled;
    ImGui::SetCursorScreenPos(ImVec2(max.x - 16 - widgets::text_button_width(button), max.y - 50));
    // Tiles share button labels, so the index in the id stack keeps their buttons apart.
    ImGui::PushID(static_cast<int>(index));
    const widgets::Response response = widgets::text_button(button);
    widgets::mark_button("sala-" + std::to_string(index), button, response);
    ImGui::PopID();
    if (response.clicked && button.enabled)
        if (auto request = social::saved_room_target(index, room)) out.request = std::move(request);

    drawn.name = room.name;
    drawn.live = live;
    drawn.button = drawn_button(button, response);
    drawn.rect = drawn_rect(min, max);
    record.tiles.push_back(std::move(drawn));
}

}  // namespace

// Draws the first saved rooms row by row. The index handed to each tile is the room's index in the
// settings, which its click needs to find the target.
void room_tiles_ui(const HomeInputs& in, HomeOutcome& out, DrawnHome& record) {
    const RoomTiles grid = room_tiles(in.width, in.settings.rooms.size());
    record.columns = grid.columns;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < grid.shown; ++i) {
        const float column = static_cast<float>(i % grid.columns), row = static_cast<float>(i / grid.columns);
        room_tile(in, i, ImVec2(at.x + column * (grid.tile_width + GRID_GAP), at.y + row * (TILE_HEIGHT + GRID_GAP)),
                  grid.tile_width, out, record);
    }
    // Rounds up: 5 tiles in 4 columns make (5 + 3) / 4 = 2 rows, 2 * 178 - 12 = 344 high. No rows
    // must give 0, as the formula alone would give -12.
    const std::size_t rows = (grid.shown + grid.columns - 1) / grid.columns;
    const float height = rows == 0 ? 0 : static_cast<float>(rows) * (TILE_HEIGHT + GRID_GAP) - GRID_GAP;
    skip_past(at.x, at.y, in.width, height);
}

namespace {

void community_card(const HomeInputs& in, const HomeCommunity& listed, ImVec2 min, float card_width,
                    HomeOutcome& out, DrawnHome& record) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + card_width, min.y + COMMUNITY_CARD_HEIGHT);
    const float middle = min.y + 37;
    // Hashed from the community's id, not its position, so the hover state follows the community
    // when the list changes order.
    const ImGuiID id = ImHashData(listed.id.data(), listed.id.size(), ImGui::GetID("tarjeta-comunidad"));
    const widgets::Response card = widgets::interact(id, min, max, widgets::Sense::Click);
    widgets::pointing_hand(card);
    const float lit = widgets::animate_bool(ImHashStr("iluminada", 0, id), card.hovered, HOVER_EASE);
    draw->AddRectFilled(min, max, draw_color(theme::lerp(theme_color(theme::Card), theme_color(theme::Surface2), lit)),
                        18);
    draw->AddRect(min, max, draw_color(theme::Line), 18, 0, 1);

    const ImVec2 icon_min(min.x + 16, middle - 22), icon_max(icon_min.x + 44, icon_min.y + 44);
    const theme::Rgba colour = room_screen::community_color(listed.charter.colour);
    // Null covers both a charter without a picture and a lookup that yields no texture; either way
    // the glyph is painted instead.
    const gui::Texture* picture =
        listed.charter.picture
            ? communities::community_picture_texture(in.communities.picture_cache, listed.charter.picture->id)
            : nullptr;
    if (picture)
        widgets::paint_community_icon(draw, icon_min, icon_max, widgets::CommunityPicture{picture, colour}, false, false);
    else
        widgets::paint_community_icon(draw, icon_min, icon_max,
                                      widgets::CommunityGlyph{room_screen::community_glyph(listed.charter.icon), colour},
                                      false, false);

    DrawnCommunityCard drawn;
    drawn.verified = in.known_community && in.known_community(listed.id);
    const float text_x = min.x + 72;
    const float text_width = max.x - 12 - text_x;
    const gui::FontId name_font = font_for(gui::Family::Semibold, 14);
    // When the mark is shown, 18 is held back from the name so that the mark, placed after the
    // shortened text, stays inside the card.
    const std::string name =
        widgets::elide_to_width(name_font, listed.charter.name, std::max(text_width - (drawn.verified ? 18 : 0), 1.f));
    widgets::draw_text(draw, name_font, ImVec2(text_x, middle - 19), theme_color(theme::Text), name);
    if (drawn.verified)
        widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 14),
                                   ImVec2(text_x + widgets::text_size(name_font, name).x + 10, middle - 10),
                                   theme_color(theme::Accent), widgets::ICON_VERIFIED);

    const std::uint64_t unread = social::community_unread_count(in.communities, listed.id);
    const std::uint64_t around = social::community_people_around(in.communities, listed.id).value_or(0);
    drawn.subtitle_colour = theme::Accent;
    // The single line shows one fact, chosen in this order: unread messages, people around, number
    // of channels. With 3 unread and 5 around it reads "3 new messages". The channel count alone
    // takes the other colour.
    if (unread > 0)
        drawn.subtitle = tr_format("{count} new messages", {{"count", unread}});
    else if (around == 1)
        drawn.subtitle = std::string(tr("1 person around"));
    else if (around > 1)
        drawn.subtitle = tr_format("{count} people around", {{"count", around}});
    else {
        drawn.subtitle = tr_format("{count} channels", {{"count", listed.charter.channels.size()}});
        drawn.subtitle_colour = theme::Text3;
    }
    const gui::FontId subtitle_font = font_for(gui::Family::Proportional, 12.5f);
    widgets::draw_text(draw, subtitle_font, ImVec2(text_x, middle + 2), theme_color(drawn.subtitle_colour),
                       widgets::elide_to_width(subtitle_font, drawn.subtitle, std::max(text_width, 1.f)));
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(card_width, COMMUNITY_CARD_HEIGHT));
    widgets::mark_item("comunidad-" + listed.charter.name, drawn.subtitle);
    if (card.clicked) out.community = listed.id;

    drawn.name = listed.charter.name;
    drawn.rect = drawn_rect(min, max);
    record.communities.push_back(std::move(drawn));
}

}  // namespace

// The heading is drawn only after the filter has left at least one community, so it never stands
// above an empty grid.
void community_cards_ui(const HomeInputs& in, HomeOutcome& out, DrawnHome& record) {
    if (in.settings.communities.empty()) return;
    gap(24);
    const std::vector<HomeCommunity> listed = home_communities(in.settings.communities, in.communities, in.clock);
    if (listed.empty()) return;
    const ImVec2 heading_at = ImGui::GetCursorScreenPos();
    const gui::FontId title_font = font_for(gui::Family::Heading, 17);
    const std::string_view title = tr("Your communities");
    const ImVec2 title_size = widgets::text_size(title_font, title);
    widgets::draw_text(ImGui::GetWindowDrawList(), title_font, heading_at, theme_color(theme::Text), title);
    skip_past(heading_at.x, heading_at.y, in.width, title_size.y);
    gap(12);
    record.communities_heading = true;

    const std::size_t columns = home_columns(in.width);
    const float card_width = (in.width - GRID_GAP * static_cast<float>(columns - 1)) / static_cast<float>(columns);
    // At most two rows: with 4 columns and 10 communities, the first 8 are shown.
    const std::size_t shown = std::min(listed.size(), 2 * columns);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < shown; ++i) {
        const float column = static_cast<float>(i % columns), row = static_cast<float>(i / columns);
        community_card(in, listed[i],
                       ImVec2(at.x + column * (card_width + GRID_GAP), at.y + row * (COMMUNITY_CARD_HEIGHT + GRID_GAP)),
                       card_width, out, record);
    }
    const std::size_t rows = (shown + columns - 1) / columns;
    skip_past(at.x, at.y, in.width, static_cast<float>(rows) * (COMMUNITY_CARD_HEIGHT + GRID_GAP) - GRID_GAP);
}

}  // namespace detail

}  // namespace tolvenar::home
