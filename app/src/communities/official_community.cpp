/*
 * Reads the built-in community from text and answers whether an id is a verified one. The text
 * passes through line splitting, invite parsing, hex decoding and opening the signed charter, and
 * a failure at any step gives none. official_community keeps the outcome for the whole run, and
 * is_known_community relies on it.
 */
#include "communities/official_community.h"

#include "communities/store/stored_keys.h"
#include "text/text_rules.h"

namespace tolvenar::communities {

const std::string_view OFFICIAL_COMMUNITY_TEXT =
    "# The official Tolvenar community: its invite, and its charter as its owner signed it.\n"
    "# It comes with the program, with its picture (comunidad-oficial.jpg), so that anyone can join with one click.\n"
    "# The owner key is not here: it is kept away from the program and its sources.\n"
    "tolvenar://comunidad/3b3znvjw_zwvPyfzyDnj3bL0tEzBb23XD4URIhwEQ4Vb-Y7_amDdXVVvFyYin3j0qkaR_7yDl1_2BXw6RfSOWg0J7Go\n"
    "920111546f6c76656e6172204f6666696369616c00000005010747656e6572616c02d0050309416e6e6f756e63657302ffffffff0f040c566f696365204368617420490000050d566f69636520436861742049490000060e566f696365204368617420494949000000d5cdaaeda83400019605fca6aba56d17cd048f6625fbe1f63b4a7e9ef350ba35d1c46a94ed16bcbc05000040d13ce08928d36798ab5d6d1cc289cb58f3c822302bed5042bf58c650d652f41b822c022a0b823fae9678ed4c12464a3a5bf6df40647e35a397fa0dc2e312960d\n";

std::optional<OfficialCommunity> read_official_community(std::string_view text) {
    // These views point into the caller's text, so nothing is copied while lines are picked.
    // Reading stops at the second data line; whatever follows is ignored.
    std::vector<std::string_view> data;
    while (!text.empty() && data.size() < 2) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without LF is still taken whole, and the emptied text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = text::trim_white_space(line);  // a CR before the LF goes with it
        if (line.empty() || line.front() == '#') continue;
        data.push_back(line);
    }
    if (data.size() < 2) return std::nullopt;
    auto keys = community::parse_community_invite(data[0]);
    if (!keys) return std::nullopt;
    const auto bytes = decode_hex(data[1]);
    if (!bytes) return std::nullopt;
    // The charter is opened against the id from the invite line, which is why the invite has to
    // come first.
    auto charter = community::open_signed_charter(keys->id, *bytes);
    if (!charter) return std::nullopt;
    return OfficialCommunity{keys.release_value(), charter.release_value()};
}

std::optional<OfficialCommunity> load_official_community() { return read_official_community(OFFICIAL_COMMUNITY_TEXT); }

const std::optional<OfficialCommunity>& official_community() {
    // It comes with the program and never changes: its charter's signature
    // is checked once, not in every frame that shows it.
    static const std::optional<OfficialCommunity> official = load_official_community();
    // A failed read is kept as well: none stays none until the program restarts.
    return official;
}

bool is_known_community(const CommunityUiState& state, const community::CommunityId& id) {
    if (state.verified_communities.contains(id)) return true;
    const auto& official = official_community();
    // When the built-in text did not read, only the verified list counts.
    return official && official->keys.id == id;
}

}  // namespace tolvenar::communities
