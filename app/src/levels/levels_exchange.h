// One exchange with the web service's levels address: the signed request
// that reports the claimed challenges (or asks the service to forget the
// user's levels), and the strict reading of its reply. The task owns copies
// of everything it uses and reports once on its channel.
#pragma once

#include "documents/levels.h"
#include "identity/user_id.h"
#include "task/channel.h"
#include "util/http_client.h"
#include "wire/records.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::levels {

inline constexpr std::string_view LEVELS_PATH = "api/niveles";
inline constexpr std::string_view LEVELS_REQUEST_LABEL = "tolvenar-niveles/1";
// A reply above this is a failure: the record it carries is small.
inline constexpr std::size_t LEVELS_REPLY_MAX_BYTES = 65'536;
// At most this many done keys are kept, each shorter than the key bound.
inline constexpr std::size_t PROGRESS_MAX_DONE = 64;
inline constexpr std::size_t PROGRESS_DONE_KEY_BOUND = 25;
inline constexpr std::uint32_t PROGRESS_LEVEL_BOUND = 100'000;

// The texts of one request: the ID, the claims joined with ",", the
// inviting friend's ID or "", the fresh public key or "".
struct LevelsRequestTexts {
    std::string id;
    std::string challenges;  // "retos"
    std::string inviter;     // "invito"
    std::string key;         // "clave"
    bool turn_off = false;   // "apagar"
};
// The statement the identity signs: the label and the six values on lines.
std::string levels_signed_text(const LevelsRequestTexts& texts, std::uint64_t stamp);
// The compact JSON body with its seven keys in their order.
std::string levels_request_body(const LevelsRequestTexts& texts, std::uint64_t stamp, std::string_view signature_hex);

struct LevelsReplyBody {
    documents::Progress progress;
    std::optional<wire::Signed> certificate;  // an unreadable one is none
};
// None for anything but one object with "xp" and a matching "nivel" below
// the bound; keys given twice, wrong types or trailing text included.
std::optional<LevelsReplyBody> parse_levels_reply(std::string_view body);

struct LevelsReply {
    std::optional<identity::IdentityKey> fresh_key;  // the key the certificate should name
    bool invited = false;                            // the request carried an "invito"
    documents::Progress progress;
    std::optional<wire::Signed> certificate;
};
enum class LevelsOutcomeKind : std::uint8_t { Reply, TurnedOff, Failed };
struct LevelsOutcome {
    LevelsOutcomeKind kind = LevelsOutcomeKind::Failed;
    std::optional<LevelsReply> reply;  // with Reply
};

struct LevelsJob {
    util::SharedPageEndpoint endpoint;
    std::shared_ptr<const identity::IdentityKey> identity;
    std::vector<std::string> claims;
    std::optional<identity::UserId> invite;
    std::optional<identity::IdentityKey> fresh_key;  // none for a turn-off
    bool turn_off = false;
};

// One exchange under the web request deadline; sends exactly one outcome
// and asks for a frame.
asio::awaitable<void> levels_task(LevelsJob job, task::Sender<LevelsOutcome> sender);

}  // namespace tolvenar::levels
