// The status document of one device ("tolvenar-estado/1": its badges, level,
// sanction and sealing key), the sanctions list ("tolvenar-sanciones/1"),
// and what they grant: the reward ids a device owns and the summary texts of
// the presence report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "documents/badges.h"
#include "documents/maker_key.h"
#include "identity/user_id.h"
#include "wire/records.h"

namespace tolvenar::documents {

enum class SanctionKind : std::uint8_t {
    Ban = 0,          // "baneo"
    Restriction = 1,  // "restriccion"
};

struct Sanction {
    SanctionKind kind = SanctionKind::Ban;
    std::uint64_t until = 0;  // Unix seconds; 0 means without end
    // The features the sanction turns off, by their flag words.
    bool images = false;    // "imagenes"
    bool links = false;     // "enlaces"
    bool files = false;     // "archivos"
    bool screen = false;    // "pantalla"
    bool profile = false;   // "perfil"
    bool about_me = false;  // "sobre_mi"
    std::string reason;  // at most 140 characters
    bool operator==(const Sanction&) const = default;
};

// Active while `until` is 0 or later than now.
bool sanction_active(const Sanction& sanction, std::uint64_t now);

struct StatusDocument {
    identity::UserId id;
    std::uint64_t issued_at = 0;   // "hora"
    std::uint64_t expires_at = 0;  // "caduca": valid only while now < expires_at
    std::optional<std::uint32_t> level;  // "nivel": 1 to 99,999
    // "sobre": the X25519 key the device seals its identity to.
    std::optional<std::array<std::uint8_t, 32>> sealing_key;
    std::vector<Badge> badges;  // at most 64
    std::optional<Sanction> sanction;  // "sancion"
};

// The active sanctions of the list, by ID.
using SanctionList = std::unordered_map<identity::UserId, Sanction>;

std::optional<StatusDocument> parse_status_document(const wire::Signed& document, const MakerKey& key,
                                                    std::uint64_t now);
std::optional<SanctionList> parse_sanction_list(const wire::Signed& document, const MakerKey& key,
                                                std::uint64_t now);

// A sanction value: kind, tab, until, then optionally tab, flag words joined
// by commas, tab, reason.
std::optional<Sanction> parse_sanction_value(std::string_view value);

// The reward ids of every badge, sorted by bytes without duplicates; empty
// while the document's sanction is active.
std::vector<std::string> owned_reward_ids(const StatusDocument& status, std::uint64_t now);

// What the presence task knows of the device when it reports.
struct PresenceSnapshot {
    bool share_device = false;  // the "equipo" choice
    std::string version;        // the program version text
    std::string system_label;   // the operating system's human-readable label
};

// The "version" and "sistema" texts of the presence report: both empty
// unless the user shares device data; the label cut to 48 characters, or
// "linux" when nothing of it is left.
std::pair<std::string, std::string> status_summary_text(const PresenceSnapshot& snapshot);

}  // namespace tolvenar::documents
