// The community that ships with the program: its invite and its charter as
// its owner sealed it (the owner key is not in the program), and its
// picture, all available without any network or data folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "community/charter.h"
#include "community/keys.h"
#include "communities/community_ui_state.h"

namespace tolvenar::communities {

// Comment lines, then the invite line and the signed charter in hex.
extern const std::string_view OFFICIAL_COMMUNITY_TEXT;
// A baseline JPEG the built-in charter names by its id and chunk count.
extern const std::span<const std::uint8_t> OFFICIAL_COMMUNITY_PICTURE;

struct OfficialCommunity {
    community::CommunityKeys keys;
    community::SignedCharter charter;
};

// Read afresh on every call; none when the text does not read.
std::optional<OfficialCommunity> load_official_community();
// The same, read and checked once for the program's run.
const std::optional<OfficialCommunity>& official_community();
// The same over any text: LF or CR LF lines, blank and "#" lines skipped.
std::optional<OfficialCommunity> read_official_community(std::string_view text);

// Whether a community shows the verified mark: listed verified by the
// maker's catalogue, or the official one.
bool is_known_community(const CommunityUiState& state, const community::CommunityId& id);

}  // namespace tolvenar::communities
