// The pieces of the community editor's body, each drawn every frame from
// the draft and changing only the draft: the moderator note, name, picture,
// icon, colour, board, retention, channels, roles and removed people.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "communities/editor/community_draft.h"
#include "theme/theme_colors.h"

namespace tolvenar::community_editor {

// The retention choices in hours, in the order the picker lists them.
inline constexpr std::array<std::uint32_t, 6> RETENTION_CHOICES{0, 1, 24, 168, 720, 0xFFFF'FFFF};
// The translated label of a choice; "A while" for any other value.
std::string retention_label(std::uint32_t hours);
std::string retention_note(std::uint32_t hours);

// The glyphs of a role's icon, by index; above 15 the first.
const char* role_icon_glyph(std::uint8_t index);
// The community colours (shared by roles), by index; above 7 the first.
theme::Rgba community_colour(std::uint8_t index);
const char* community_icon_glyph(std::uint8_t index);

// The permission bits a role card shows, in order, with their labels.
struct PermissionChip {
    std::uint32_t bit;
    const char* label;  // English; translated when drawn
};
inline constexpr std::array<PermissionChip, 4> PERMISSION_CHIPS{{{1, "Manage channels"},
                                                                 {2, "Delete messages"},
                                                                 {4, "Remove members"},
                                                                 {8, "Edit the board"}}};

// A drop-down of the retention choices on `hours`.
void retention_picker(std::string_view id, std::uint32_t& hours);

void moderator_note();
void name_row(communities::CommunityDraft& draft);
void picture_buttons(communities::CommunityDraft& draft);
void icon_picker(communities::CommunityDraft& draft);
void colour_picker(communities::CommunityDraft& draft);
void board_box(communities::CommunityDraft& draft);
void channels_section(communities::CommunityDraft& draft);
void roles_section(communities::CommunityDraft& draft);
void removed_members_row(communities::CommunityDraft& draft);

// The section captions and notes.
void section_caption(std::string_view text);
void section_note(std::string_view text);

// Takes the picture dialog's answer when it has one: the chosen file is
// prepared at once; a cancel changes nothing.
void take_chosen_picture(communities::CommunityDraft& draft);
// Runs a chosen file through the preparation into the draft.
void apply_picture_file(communities::CommunityDraft& draft, const std::filesystem::path& path);

}  // namespace tolvenar::community_editor
