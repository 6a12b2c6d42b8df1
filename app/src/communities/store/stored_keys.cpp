/*
 * Turns hex text from the settings into keys and ids, and searches the saved communities by id.
 * parse_community_keys_hex does the checking: community_invite_id keeps just the id of its result,
 * and find_saved_community calls that for entries whose leading digits already match. Curve check
 * answers are remembered per thread, while the count of parses is one atomic shared by the whole
 * process.
 */
#include "communities/store/stored_keys.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include "encoding/hex.h"

namespace tolvenar::communities {

std::string to_hex_lower(std::span<const std::uint8_t> bytes) { return encoding::hex_encode(bytes); }

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    auto decoded = encoding::hex_decode(text);
    if (!decoded) return std::nullopt;
    return decoded.release_value();
}

namespace {

// The screens look saved communities up by id every frame, each lookup
// parsing every entry: the curve check is remembered per id, as its answer
// never changes.
bool id_is_a_point(const community::CommunityId& id) {
    constexpr std::size_t REMEMBERED = 1024;
    // One map per thread, so no lock is needed; a thread's first look at an id runs the check
    // again.
    thread_local std::map<community::CommunityId, bool> known;
    if (const auto found = known.find(id); found != known.end()) return found->second;
    const bool point = crypto::ed25519_point_decompresses(id);
    // At 1024 ids the whole map is emptied, which bounds its memory at the price of checking those
    // ids again.
    if (known.size() >= REMEMBERED) known.clear();
    known.emplace(id, point);
    return point;
}

std::atomic<std::uint64_t> g_keys_parsed{0};

}  // namespace

std::uint64_t community_keys_parsed() { return g_keys_parsed.load(std::memory_order_relaxed); }

std::optional<community::CommunityKeys> parse_community_keys_hex(std::string_view text) {
    // Counted before decoding, so malformed texts count too.
    g_keys_parsed.fetch_add(1, std::memory_order_relaxed);
    auto decoded = encoding::hex_decode_secret(text);
    if (!decoded || decoded->size() != 64) return std::nullopt;
    community::CommunityKeys keys;
    std::copy_n(decoded->bytes().begin(), 32, keys.id.begin());
    if (!id_is_a_point(keys.id)) return std::nullopt;
    std::copy_n(decoded->bytes().begin() + 32, 32, keys.secret.mutable_bytes().begin());
    return keys;
}

std::optional<community::CommunityId> community_invite_id(std::string_view keys_text) {
    auto keys = parse_community_keys_hex(keys_text);
    if (!keys) return std::nullopt;
    return keys->id;
}

std::optional<crypto::Ed25519KeyPair> saved_community_owner_key(const settings_store::SavedCommunity& community) {
    if (!community.owner) return std::nullopt;
    auto decoded = encoding::hex_decode_secret(community.owner->view());
    if (!decoded || decoded->size() != 32) return std::nullopt;
    return crypto::Ed25519KeyPair::from_seed(decoded->bytes().first<32>());
}

const settings_store::SavedCommunity* find_saved_community(
    const std::vector<settings_store::SavedCommunity>& communities, const community::CommunityId& id) {
    // The keys text leads with the id's hex: entries whose first digits
    // differ are passed over without decoding them.
    const std::string wanted = to_hex_lower(id);
    const auto leads_with_id = [&](std::string_view text) {
        if (text.size() < wanted.size()) return false;
        // Only the text is folded to lower case, so `wanted` must be lower case already: a stored
        // "AB" matches "ab".
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) != wanted[i]) return false;
        return true;
    };
    // The leading digits are just a filter: an entry with the right first 64 digits but a broken
    // rest fails the full parse, and the search goes on.
    for (const auto& community : communities)
        if (leads_with_id(community.keys.view()) && community_invite_id(community.keys.view()) == id) return &community;
    return nullptr;
}

settings_store::SavedCommunity* find_saved_community(std::vector<settings_store::SavedCommunity>& communities,
                                              const community::CommunityId& id) {
    const auto& constant = communities;
    // The cast gives back only the mutability the caller's vector already had.
    return const_cast<settings_store::SavedCommunity*>(find_saved_community(constant, id));
}

}  // namespace tolvenar::communities
