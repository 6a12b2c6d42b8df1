// The web service's "@" name directory: one GET of the directory address
// with one query pair, the identity-signed actions on the own name, and the
// record of the name the service holds for this device.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/core_error.h"
#include "identity/user_id.h"
#include "result/result.h"
#include "util/http_client.h"
#include "util/strict_json.h"

namespace tolvenar::web {

// The directory's answers are short JSON records.
inline constexpr std::size_t LOOKUP_ANSWER_MAX_BYTES = 4096;

struct LookupAnswer {
    std::uint16_t status = 0;
    std::string body;  // invalid UTF-8 replaced
};

// GET of the directory address with "key=value" appended ("?", or "&" when
// the address has a query). Blocks; run it on the blocking pool. The
// status is not judged here. A transport failure, or an answer longer than
// LOOKUP_ANSWER_MAX_BYTES, is DirectoryUnavailable.
Result<LookupAnswer, CoreError> handle_lookup_request(const util::PageEndpoint& directory, std::string_view key,
                                                      std::string_view value, const util::StopCheck* stop = nullptr);

// The name the service holds for this device, as its answers carry it:
// none, or a name ("usuario") and whether others may find the device by it.
struct HeldHandle {
    std::optional<std::string> name;  // none: the device holds no name
    bool visible = false;
    bool operator==(const HeldHandle&) const = default;
};

// A held-handle value: null gives none; an object with one "usuario" (a
// string, or null) and one "visible" boolean, unknown members skipped, or
// the array [usuario, visible], gives the record. Anything else is an error
// of the answer that carries it.
Result<std::optional<HeldHandle>, std::string> read_held_handle(const util::JsonValue& value);

// An action on the own name: "reservar" a name, or "quitar" it (an empty
// name, not visible).
inline constexpr std::string_view HANDLE_ACTION_RESERVE = "reservar";
inline constexpr std::string_view HANDLE_ACTION_REMOVE = "quitar";
struct HandleAction {
    std::string_view action;  // HANDLE_ACTION_RESERVE or HANDLE_ACTION_REMOVE
    std::string name;         // handle form; empty to remove
    bool visible = false;
};

// The six signed lines: label, action, name, "1"/"0", device ID text, stamp.
std::string handle_action_statement(const HandleAction& action, const identity::UserId& device, std::uint64_t stamp);
// {accion, firma, hora, id, usuario, visible}, compact.
std::string handle_action_body(const identity::IdentityKey& identity, const HandleAction& action,
                               std::uint64_t stamp);

// Signs the action with a fresh stamp and posts it to the directory address
// itself. Blocks; run it on the blocking pool. Any 2xx is success; a refusal
// names itself in "error": "ocupado" HandleTaken, "formato" HandleFormat,
// "reservado" HandleReserved; anything else, and every transport failure,
// DirectoryUnavailable.
Result<void, CoreError> post_handle_action(const util::PageEndpoint& directory, const identity::IdentityKey& identity,
                                           const HandleAction& action, const util::StopCheck* stop = nullptr);

// What giving up the own name came to: nothing, or the error's text.
struct HandleRemoved {
    std::optional<std::string> error;
};

// Gives up the own name on the directory of the current page address, then
// hands the outcome to `report` (which passes it on and asks for a repaint).
asio::awaitable<void> handle_action_task(std::shared_ptr<const identity::IdentityKey> identity,
                                         std::function<void(HandleRemoved)> report);

}  // namespace tolvenar::web
