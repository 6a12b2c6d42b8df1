// Level certificates ("tolvenar-nivel/1": the maker's statement of one
// device's level until an expiry), the text keys that name challenges, and
// the level progress record of the levels reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/maker_key.h"
#include "identity/user_id.h"
#include "wire/records.h"

namespace tolvenar::documents {

struct LevelCertificate {
    identity::UserId id;            // "clave": the device whose level this is
    std::uint32_t level = 0;        // "nivel": 1 to 99,999
    std::uint64_t issued_at = 0;    // "hora"
    std::uint64_t expires_at = 0;   // "caduca": valid only while now < expires_at
};

// None when anything fails.
std::optional<LevelCertificate> verify_level_certificate(const wire::Signed& certificate, const MakerKey& key,
                                                         std::uint64_t now);

// The challenges the program reports, by their text keys.
enum class ChallengeKind : std::uint32_t {
    Name = 0,               // "nombre"
    Photo = 1,              // "foto"
    AboutMe = 2,            // "sobre-mi"
    Banner = 3,             // "banner"
    Decorate = 4,           // "decorar"
    Room = 5,               // "sala"
    Call = 6,               // "llamada"
    Screen = 7,             // "pantalla"
    Camera = 8,             // "camara"
    Community = 9,          // "comunidad"
    Join = 10,              // "unirse"
    CommunityMessage = 11,  // "mensaje-comunidad"
    Friend = 12,            // "amigo"
    Review = 13,            // "resena"
    BadgeWorn = 14,         // "insignia-puesta"
    Profile = 15,           // "perfil"
    Handle = 16,            // "arroba"
    Badge = 17,             // "insignia"
    Hours = 18,             // "horas-" and the hours in calls
    Days = 19,              // "dias-" and the days with the program
};

struct Challenge {
    ChallengeKind kind = ChallengeKind::Name;
    std::uint32_t parameter = 0;  // hours for Hours, days for Days, otherwise 0
    bool operator==(const Challenge&) const = default;
};

// The key of a challenge; the parameter counts only for kinds 18 and 19.
// Kinds above 19 do not occur and give an empty text.
std::string challenge_key(std::uint32_t kind, std::uint32_t parameter);
// True when one of the ids is exactly that challenge's key.
bool level_goal_listed(std::span<const std::string> ids, std::uint32_t kind, std::uint32_t parameter);

// The level progress record of the levels reply and of the settings.
// The JSON keys are the Spanish words in the comments.
struct Progress {
    std::uint64_t xp = 0;               // "xp"
    std::uint32_t level = 0;            // "nivel"
    std::vector<std::string> done;      // "hechos": challenge keys the service counts as done
    std::uint64_t call_hours = 0;       // "horas": hours in calls
    bool usage_counted = false;         // "uso": whether hours in calls are being counted
    std::uint64_t days = 0;             // "dias": the service's day count
    std::uint64_t days_open = 0;        // "diario": days on which the program was opened
    std::uint64_t community_days = 0;   // "comunidad": days with a message in a community
    std::uint32_t invited_joined = 0;   // "invitados": invited friends who joined
    bool operator==(const Progress&) const = default;
};

// Field index of a Progress key, in the record's order; every other key is
// PROGRESS_IGNORED. The two forms agree on every key.
inline constexpr std::size_t PROGRESS_IGNORED = 9;
std::size_t level_field_visitor(std::string_view key);
std::size_t level_reply_field_visitor(std::span<const std::uint8_t> key);

// The record from a JSON object: "xp" and "nivel" are required, integers must
// be JSON integers in the field's range. A duplicate key cannot reach here
// when the object came from parse_json_strict.
std::optional<Progress> progress_from_json(const nlohmann::json& object);
// The same from a JSON text, where a key given twice anywhere makes it unreadable.
std::optional<Progress> parse_progress(std::string_view text);

}  // namespace tolvenar::documents
