// The messages of one text channel, grouped by day and author, with the
// author line, the picture, and under the pointer the buttons to copy,
// delete for everyone and report. The list changes nothing itself: what
// the user asked for goes into the page's requests, carried out in the
// same frame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "communities/channel_room/community_rooms.h"
#include "community/charter.h"
#include "community/messages.h"
#include "gui/texture.h"

#include <imgui.h>

namespace tolvenar::channel_page {

// Channel room members with a proof, by key: their slot and level.
struct PresentAuthor {
    std::uint16_t slot = 0;
    std::optional<std::uint32_t> level;
};
using AuthorPresence = std::map<community::MemberKey, PresentAuthor>;

struct CardRequest {
    ImVec2 min{0, 0}, max{0, 0};
    std::uint64_t frame = 0;
    std::uint16_t slot = 0;
};

struct ChannelListRequests {
    std::optional<CardRequest> open_card;
    std::optional<std::string> copy_text;
    std::optional<std::string> open_link;
    std::optional<community::MessageNumber> remove;
    std::optional<community::SignedMessage> report;
};

// A local calendar day as yyyymmdd, or -1 when the time has no local date.
std::int64_t local_day(std::uint64_t unix_ms);
// "Today", "Yesterday" (translated) or "%d/%m/%Y" of `day`, given today's;
// empty for -1. Written into `buffer`, no heap.
struct DayText {
    std::array<char, 48> buffer{};
    std::uint8_t length = 0;
    std::string_view text() const { return {buffer.data(), length}; }
};
DayText day_label_text(std::int64_t day, std::int64_t today, std::int64_t yesterday);
// The label of a message time as the list shows it at `now_ms`.
std::string message_day_label(std::uint64_t unix_ms, std::uint64_t now_ms);
// "%H:%M" local; empty when it cannot be represented.
std::array<char, 8> message_clock_text(std::uint64_t unix_ms);

inline constexpr std::uint64_t GROUP_GAP_MS = 300'000;

// The member's mark, derived once for the key last asked about: the page
// asks for the own one every frame.
community::MemberMark cached_member_mark(const community::MemberKey& key);
// What the charter lets the member do, by the cached mark.
std::uint32_t cached_permissions_of(const community::Charter& charter, const community::CommunityId& community,
                                    const community::MemberKey& key);

// How a message sits after the one before it.
struct RowShape {
    bool separator = false;  // a day separator goes before it
    bool continues = false;  // no picture and no author line
};
RowShape row_shape(const community::SignedMessage* previous, std::int64_t previous_day,
                   const community::SignedMessage& message, std::int64_t day);
// The shapes of a whole channel, for the checks of the grouping.
std::vector<RowShape> row_shapes(const std::vector<community::ChannelMessage>& messages);

struct ListInputs {
    std::uint64_t now_ms = 0;  // wall time, for "Today"
    community::CommunityId community{};
    const community::Channel* channel = nullptr;
    communities::CommunityRooms* record = nullptr;
    std::optional<community::MemberKey> own_key;
    const community::SignedCharter* derived = nullptr;
    std::map<std::uint64_t, gui::Texture>* textures = nullptr;
    const AuthorPresence* presence = nullptr;
};

// The scroll area (its own per channel, kept at the newest message) with
// the list inside, `height` high at the full width.
void channel_message_scroll_ui(const ListInputs& inputs, float height, ChannelListRequests& requests);
void channel_message_list_ui(const ListInputs& inputs, ChannelListRequests& requests);

// Where the last frame drew the list's rows and buttons, for tests.
struct DrawnMessageRow {
    community::MessageNumber number{};
    ImVec2 min{0, 0}, max{0, 0};
    ImVec2 name_min{0, 0}, name_max{0, 0};
    bool full = false;
    std::string_view shown_name;  // "You" for own rows
    // The hover buttons shown, by salt, with their rectangles.
    struct Button {
        std::string_view salt;
        ImVec2 min{0, 0}, max{0, 0};
    };
    std::array<Button, 3> buttons{};
    std::size_t button_count = 0;
};
struct DrawnMessageList {
    int frame = -1;
    std::vector<DrawnMessageRow> rows;  // its capacity is kept from frame to frame
    std::vector<DayText> separators;
    std::string_view empty_text;
};
const DrawnMessageList& last_drawn_message_list();

// The lists' row layouts are kept for this many channels, those drawn most
// lately (the ones on screen among them).
inline constexpr std::size_t HELD_CHANNEL_LAYOUTS = 8;
// For tests: whether a channel's layout is held, and how many are.
bool holds_channel_layout(const community::CommunityId& community, std::uint16_t channel);
std::size_t held_channel_layouts();

}  // namespace tolvenar::channel_page
