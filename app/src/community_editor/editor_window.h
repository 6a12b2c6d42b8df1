// The community editor's window: the modal frame with its title, the
// scrolling body of sections, the error line and the button row. It
// changes only the draft; its owner acts on what it returns.
#pragma once

#include <cstdint>

#include "communities/editor/community_draft.h"

namespace tolvenar::community_editor {

inline constexpr std::uint8_t EDITOR_OPEN = 0;
inline constexpr std::uint8_t EDITOR_CLOSED = 1;
inline constexpr std::uint8_t EDITOR_SUBMITTED = 2;
inline constexpr float EDITOR_WIDTH_LIMIT = 520;

enum class EditorMode : std::uint8_t { Create, Edit };

// Draws the window for one frame: 0 while it stays open, 1 when closed
// (Cancel, the close button, Escape or a click outside), 2 on Create or Save.
std::uint8_t community_editor_window(communities::CommunityDraft& draft, EditorMode mode);
// The sections in their fixed order, as the draft's owner and bits allow.
void community_editor_body(float width, communities::CommunityDraft& draft, EditorMode mode);
// The row: the primary button (enabled by the draft's names), then Cancel.
std::uint8_t editor_buttons(EditorMode mode, const communities::CommunityDraft& draft);

}  // namespace tolvenar::community_editor
