/*
 * Checks signed level certificates, names challenges and reads progress records. A certificate
 * goes through checked_document_lines and a loop that collects its named values; it is returned
 * only if the required ones are present and it has not expired. A progress text goes through
 * parse_json_strict to progress_from_json, where level_field_visitor turns each key into an index
 * and the switch stores the value. Failures on both paths come back as an empty optional, never as
 * a partly filled record.
 */
#include "documents/levels.h"

#include <array>
#include <limits>

#include "documents/document_text.h"
#include "identity/id_text.h"
#include "util/strict_json.h"

namespace tolvenar::documents {
namespace {

// The position is the ChallengeKind value, so a new key goes at the end; one inserted earlier
// would rename the kinds after it. The last two are prefixes that challenge_key completes with a
// number.
constexpr std::array<std::string_view, 20> CHALLENGE_KEYS = {
    "nombre", "foto",   "sobre-mi", "banner",  "decorar",           "sala",  "llamada",
    "pantalla", "camara", "comunidad", "unirse", "mensaje-comunidad", "amigo", "resena",
    "insignia-puesta", "perfil", "arroba", "insignia", "horas-", "dias-",
};

// Positions are the case labels in progress_from_json; swapping two entries without the cases
// would store values in the wrong field.
constexpr std::array<std::string_view, PROGRESS_IGNORED> PROGRESS_KEYS = {
    "xp", "nivel", "hechos", "horas", "uso", "dias", "diario", "comunidad", "invitados",
};

// A JSON integer within 0..max; floats (fractions and exponents alike) and
// negative numbers are not.
template <class T>
std::optional<T> json_unsigned(const nlohmann::json& value) {
    // The JSON parser stores integers without a minus sign as unsigned, and those above 64 bits as
    // floats, which fall through to the final nullopt.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Must precede the cast, which would turn 4294967296 into 0 for a 32-bit field.
        if (number > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(number);
    }
    // A signed number other than 0 is refused even when positive, as json(5) built from an int
    // would be.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return T{0};  // "-0"
    return std::nullopt;
}

// On failure the field keeps its old value.
template <class T>
bool read_into(const nlohmann::json& value, T& field) {
    std::optional<T> number = json_unsigned<T>(value);
    if (!number) return false;
    field = *number;
    return true;
}

}  // namespace

std::optional<LevelCertificate> verify_level_certificate(const wire::Signed& certificate, const MakerKey& key,
                                                         std::uint64_t now) {
    auto lines = checked_document_lines(certificate, key, LEVEL_LABEL);
    if (!lines) return std::nullopt;
    // Plain values with flags: g++ 12 sees std::optional<uint32_t> here as
    // possibly uninitialised in release builds.
    std::optional<identity::UserId> id;
    std::uint32_t level = 0;
    std::uint64_t issued_at = 0;
    std::uint64_t expires_at = 0;
    bool has_level = false;
    bool has_issued_at = false;
    bool has_expires_at = false;
    // A later line with the same name replaces the earlier one even when it cannot be read: "nivel
    // 42" followed by "nivel -1" clears has_level, and the certificate is refused.
    for (std::string_view line : *lines) {
        auto split = split_once(line, ' ');
        if (!split) continue;
        const auto [name, value] = *split;
        if (name == "clave") {
            auto decoded = identity::decode_device_id(value);  // trims and lowers ASCII letters
            id = decoded.is_error() ? std::nullopt : std::optional<identity::UserId>(*decoded);
        } else if (name == "nivel") {
            const auto read = read_decimal_u32(value);
            has_level = read && *read >= 1 && *read <= MAX_LEVEL;
            level = has_level ? *read : 0;
        } else if (name == "hora") {
            const auto read = read_decimal_u64(value);
            // The flag tells a missing or unreadable time from a written 0, which issued_at alone
            // could not.
            has_issued_at = read.has_value();
            issued_at = read.value_or(0);
        } else if (name == "caduca") {
            const auto read = read_decimal_u64(value);
            has_expires_at = read.has_value();
            expires_at = read.value_or(0);
        }
    }
    if (!id || !has_level || !has_issued_at || !has_expires_at || now >= expires_at) return std::nullopt;
    return LevelCertificate{*id, level, issued_at, expires_at};
}

std::string challenge_key(std::uint32_t kind, std::uint32_t parameter) {
    // Keeps the index inside the table: 19 is the last kind, 20 gives an empty text.
    if (kind >= CHALLENGE_KEYS.size()) return {};
    std::string key(CHALLENGE_KEYS[kind]);
    if (kind == static_cast<std::uint32_t>(ChallengeKind::Hours) ||
        kind == static_cast<std::uint32_t>(ChallengeKind::Days))
        key += std::to_string(parameter);
    return key;
}

bool level_goal_listed(std::span<const std::string> ids, std::uint32_t kind, std::uint32_t parameter) {
    const std::string key = challenge_key(kind, parameter);
    // Without this, an empty string among the ids would match an unknown kind.
    if (key.empty()) return false;
    for (const std::string& id : ids)
        if (id == key) return true;
    return false;
}

std::size_t level_field_visitor(std::string_view key) {
    for (std::size_t i = 0; i < PROGRESS_KEYS.size(); ++i)
        if (key == PROGRESS_KEYS[i]) return i;
    return PROGRESS_IGNORED;
}

std::size_t level_reply_field_visitor(std::span<const std::uint8_t> key) {
    // Views the same bytes without copying and uses the one table, so the two forms cannot drift
    // apart.
    return level_field_visitor(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<Progress> progress_from_json(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    Progress progress;
    bool seen_xp = false;
    bool seen_level = false;
    for (const auto& [name, value] : object.items()) {
        bool ok = true;
        switch (level_field_visitor(name)) {
            // The chained assignment gives ok and seen_xp the same result, so a bad value ends the
            // read below.
            case 0: ok = seen_xp = read_into(value, progress.xp); break;
            case 1: ok = seen_level = read_into(value, progress.level); break;
            case 2:
                ok = value.is_array();
                // Testing ok in the condition stops at the first entry that is not a string and
                // carries the failure to the check after the switch.
                for (std::size_t i = 0; ok && i < value.size(); ++i) {
                    ok = value[i].is_string();
                    if (ok) progress.done.push_back(value[i].get<std::string>());
                }
                break;
            case 3: ok = read_into(value, progress.call_hours); break;
            case 4:
                ok = value.is_boolean();
                if (ok) progress.usage_counted = value.get<bool>();
                break;
            case 5: ok = read_into(value, progress.days); break;
            case 6: ok = read_into(value, progress.days_open); break;
            case 7: ok = read_into(value, progress.community_days); break;
            case 8: ok = read_into(value, progress.invited_joined); break;
            default: break;  // other keys are read and ignored
        }
        if (!ok) return std::nullopt;
    }
    if (!seen_xp || !seen_level) return std::nullopt;
    return progress;
}

std::optional<Progress> parse_progress(std::string_view text) {
    // Repeated keys have to be caught while parsing, since the finished object holds one value per
    // key.
    std::optional<nlohmann::json> value = util::parse_json_strict(text);
    if (!value) return std::nullopt;
    return progress_from_json(*value);
}

}  // namespace tolvenar::documents
