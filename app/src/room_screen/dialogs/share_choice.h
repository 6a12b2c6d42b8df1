// The share dialog's rules apart from its drawing: the quality fallback,
// the tabs' choice and the start of a share.
#pragma once

#include "room_screen/screen_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::room_screen {

// A stored preset outside 0..3 shares at 2 ("1080p") and shows no note.
std::uint64_t share_quality_or_default(std::uint64_t stored);
std::string_view share_quality_note(std::uint64_t quality);  // English; empty outside 0..3

// Switching the tab chooses its first source, or none.
void choose_share_tab(ShareDialog& dialog, std::uint8_t tab);
std::optional<std::size_t> chosen_share_source(const ShareDialog& dialog);

// A source's title as the user reads it: a screen, named by the capture
// layer as a tab, "Pantalla " and its number, is "Screen {n}" in the
// interface's language; a window keeps its own title.
std::string shown_source_title(std::string_view title);

// A restriction gives its warning toast; while sharing, starting or before
// joining the request is dropped; else "empezar-a-compartir" starts it.
// True when a start is under way.
bool start_share_request(RoomScreenState& state, ShareRequest request);

}  // namespace tolvenar::room_screen
