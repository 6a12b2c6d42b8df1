// The fetch of the maker-signed documents: this device's status
// ("api/estado"), the badge catalogue ("api/insignias") and the sanctions
// list ("api/sanciones"). Each fetch is one task that sends exactly one
// result; checking and keeping the documents is the App's.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "identity/user_id.h"
#include "task/channel.h"
#include "util/http_client.h"
#include "wire/records.h"

namespace tolvenar::web {

enum class SignedListKind : std::uint8_t { Status = 0, Catalogue = 1, Sanctions = 2 };
// The outcome of a fetch that gave no document.
inline constexpr std::uint8_t SIGNED_LIST_FAILED = 3;

struct SignedListResult {
    std::uint8_t outcome = SIGNED_LIST_FAILED;  // a SignedListKind, or SIGNED_LIST_FAILED
    bool from_status_slot = false;
    std::optional<wire::Signed> document;  // for outcomes 0 to 2
};

std::string_view signed_list_path(SignedListKind kind);

// Fetches one kind under the web request deadline and sends its result;
// a receiver that is gone is not an error.
asio::awaitable<void> signed_lists_task(task::Sender<SignedListResult> sender, util::SharedPageEndpoint endpoint,
                                        identity::UserId device, SignedListKind kind);

}  // namespace tolvenar::web
