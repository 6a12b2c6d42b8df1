// How the chat list groups its rows: which entry starts an author's group
// (avatar and author line) and which continues it (indented under the
// group's first content), the space before each, and which rows can be
// reported. Kept apart from the drawing so the rules read as a table.
#pragma once

#include "room_screen/screen_records.h"

#include <cstdint>
#include <optional>

namespace tolvenar::room_screen::chat {

inline constexpr float GROUP_START_GAP = 16;
inline constexpr float GROUP_CONTINUE_GAP = 4;
inline constexpr float SYSTEM_LINE_GAP = 12;
inline constexpr float CONTINUED_INDENT = 50;  // the 38 px avatar and the 12 px gap
inline constexpr float LIST_END_GAP = 8;

enum class RowKind : std::uint8_t { System, Text, Picture, File };

struct RowShape {
    RowKind kind = RowKind::System;
    bool starts_group = false;
    float gap_before = 0;
    float indent = 0;
    bool reportable = false;  // another member's row; own rows are never reported
    bool operator==(const RowShape&) const = default;
};

// Carried from one entry to the next while the list is drawn, oldest first.
class ChatGrouping {
public:
    // `own_slot` is 0 while not joined, so slot 0's rows count as own then.
    explicit ChatGrouping(std::uint16_t own_slot) : m_own_slot(own_slot) {}
    RowShape next(const ChatItem& item);

private:
    std::uint16_t m_own_slot;
    std::optional<std::uint16_t> m_previous_author;
    bool m_previous_message = false;
    bool m_previous_text = false;
    float m_system_gap = 0;
};

}  // namespace tolvenar::room_screen::chat
