/*
 * Reads two kinds of signed document, one device's status and a list of sanctions, and derives
 * texts and reward ids for callers. Both readers go through checked_document_lines with their own
 * label and share parse_sanction_value. A status is refused as a whole when its ID or times are
 * missing or it has expired, while the list merely skips lines it cannot use. The list drops ended
 * sanctions while reading; a status keeps its sanction, so users of it must ask sanction_active.
 */
#include "documents/status_document.h"

#include <algorithm>

#include "documents/document_text.h"
#include "encoding/hex.h"
#include "identity/id_text.h"

namespace tolvenar::documents {
namespace {

std::optional<identity::UserId> read_document_id(std::string_view text) {
    auto id = identity::decode_device_id(text);  // trims and lowers ASCII letters
    if (id.is_error()) return std::nullopt;
    return *id;
}

void set_flags(Sanction& sanction, std::string_view words) {
    // For "imagenes,enlaces" the first comma is at 8: "imagenes" is set, 9 characters are dropped,
    // and "enlaces" is the last word. Unknown words have no effect.
    for (;;) {
        const std::size_t comma = words.find(',');
        const std::string_view word = words.substr(0, comma);
        if (word == "imagenes") sanction.images = true;
        else if (word == "enlaces") sanction.links = true;
        else if (word == "archivos") sanction.files = true;
        else if (word == "pantalla") sanction.screen = true;
        else if (word == "perfil") sanction.profile = true;
        else if (word == "sobre_mi") sanction.about_me = true;
        // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (comma == std::string_view::npos) return;
        words.remove_prefix(comma + 1);
    }
}

}  // namespace

bool sanction_active(const Sanction& sanction, std::uint64_t now) {
    // An until of 0 means no end. Otherwise the end itself is excluded: with until 500 the
    // sanction holds at 499 and is over at 500.
    return sanction.until == 0 || sanction.until > now;
}

std::optional<Sanction> parse_sanction_value(std::string_view value) {
    // The form is kind, until, flags and reason, separated by tabs; the last two may be absent.
    // "baneo", tab, "0" is a complete ban without end.
    auto kind = split_once(value, '\t');
    if (!kind) return std::nullopt;
    Sanction sanction;
    if (kind->first == "baneo") sanction.kind = SanctionKind::Ban;
    else if (kind->first == "restriccion") sanction.kind = SanctionKind::Restriction;
    else return std::nullopt;

    std::string_view until_text = kind->second;
    std::optional<std::string_view> rest;
    if (auto split = split_once(until_text, '\t')) {
        until_text = split->first;
        rest = split->second;
    }
    std::optional<std::uint64_t> until = read_decimal_u64(until_text);
    if (!until) return std::nullopt;
    sanction.until = *until;

    if (rest) {
        std::string_view flags = *rest;
        if (auto split = split_once(flags, '\t')) {
            flags = split->first;
            sanction.reason = cut_printable_text(split->second, 140);
        }
        set_flags(sanction, flags);
    }
    return sanction;
}

std::optional<StatusDocument> parse_status_document(const wire::Signed& document, const MakerKey& key,
                                                    std::uint64_t now) {
    auto lines = checked_document_lines(document, key, STATUS_LABEL);
    if (!lines) return std::nullopt;

    // A later line with the same key overrides an earlier one, its failure included.
    std::optional<identity::UserId> id;
    std::optional<std::uint64_t> issued_at;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::uint32_t> level;
    std::optional<std::array<std::uint8_t, 32>> sealing_key;
    std::optional<Sanction> sanction;
    std::vector<Badge> badges;

    for (std::string_view line : *lines) {
        auto split = split_once(line, ' ');
        if (!split) continue;
        const auto [name, value] = *split;
        if (name == "id") {
            id = read_document_id(value);
        } else if (name == "hora") {
            issued_at = read_decimal_u64(value);
        } else if (name == "caduca") {
            expires_at = read_decimal_u64(value);
        } else if (name == "nivel") {
            level = read_decimal_u32(value);
            // The level is optional here, so one out of range is dropped and the document still
            // counts, unlike in a level certificate.
            if (level && (*level < 1 || *level > MAX_LEVEL)) level.reset();
        } else if (name == "sobre") {
            std::array<std::uint8_t, 32> bytes;
            // Decodes into a local array first, so a failed read leaves no half-written key
            // behind.
            if (encoding::hex_decode_into(value, bytes, encoding::HexCase::LowerOnly).is_error()) sealing_key.reset();
            else sealing_key = bytes;
        } else if (name == "sancion") {
            sanction = parse_sanction_value(value);
        } else {
            // A new line name needs its own branch above, or it ends up with the badge reader.
            detail::apply_badge_line(badges, name, value, detail::GoalLines::Skip);
        }
    }

    if (!id || !issued_at || !expires_at || now >= *expires_at) return std::nullopt;
    return StatusDocument{*id, *issued_at, *expires_at, level, sealing_key, std::move(badges), std::move(sanction)};
}

std::optional<SanctionList> parse_sanction_list(const wire::Signed& document, const MakerKey& key,
                                                std::uint64_t now) {
    auto lines = checked_document_lines(document, key, SANCTIONS_LABEL);
    if (!lines) return std::nullopt;
    SanctionList list;
    for (std::string_view line : *lines) {
        // Splits at a tab, not a space as in the status document; the rest keeps its own tabs for
        // parse_sanction_value.
        auto split = split_once(line, '\t');
        if (!split) continue;
        std::optional<identity::UserId> id = read_document_id(split->first);
        if (!id) continue;
        std::optional<Sanction> sanction = parse_sanction_value(split->second);
        if (!sanction || !sanction_active(*sanction, now)) continue;
        // The last active line for an ID wins. An ended one was skipped above and so does not
        // displace an earlier active one.
        list.insert_or_assign(*id, std::move(*sanction));
    }
    return list;
}

std::vector<std::string> owned_reward_ids(const StatusDocument& status, std::uint64_t now) {
    std::vector<std::string> ids;
    // An active sanction of either kind withholds all rewards; once it has ended, the same status
    // yields them again.
    if (status.sanction && sanction_active(*status.sanction, now)) return ids;
    for (const Badge& badge : status.badges) ids.insert(ids.end(), badge.rewards.begin(), badge.rewards.end());
    // Sorting must come first because unique removes only neighbouring duplicates: b, a, b becomes
    // a, b, b and then a, b.
    std::sort(ids.begin(), ids.end());  // std::string compares as unsigned bytes
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::pair<std::string, std::string> status_summary_text(const PresenceSnapshot& snapshot) {
    // Without consent to share, both texts are empty, the version included.
    if (!snapshot.share_device) return {};
    std::string system = cut_printable_text(snapshot.system_label, 48);
    // Checked after cutting, so a label with nothing left to show also becomes "linux".
    if (system.empty()) system = "linux";
    return {snapshot.version, std::move(system)};
}

}  // namespace tolvenar::documents
