#include "web/signed_lists.h"

#include "identity/id_text.h"
#include "web/requests.h"

namespace tolvenar::web {

std::string_view signed_list_path(SignedListKind kind) {
    switch (kind) {
    case SignedListKind::Status: return "api/estado";
    case SignedListKind::Catalogue: return "api/insignias";
    case SignedListKind::Sanctions: return "api/sanciones";
    }
    return "api/estado";
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> signed_lists_task(task::Sender<SignedListResult> sender, util::SharedPageEndpoint endpoint,
                                        identity::UserId device, SignedListKind kind) {
    const bool status = kind == SignedListKind::Status;
    std::function<Result<wire::Signed, CoreError>(const util::StopCheck&)> job =
        [endpoint = std::move(endpoint), device, kind, status](const util::StopCheck& stop) {
            std::optional<std::pair<std::string_view, std::string_view>> query;
            const std::string id = identity::id_text(device);
            if (status) query = std::pair<std::string_view, std::string_view>("id", id);
            return fetch_signed_reply(*endpoint, signed_list_path(kind), query, &stop);
        };
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = run_web_request<wire::Signed>(std::move(job));
    auto fetched = co_await std::move(waiting);
    SignedListResult result;
    result.from_status_slot = status;
    if (fetched) {
        result.outcome = static_cast<std::uint8_t>(kind);
        result.document = fetched.release_value();
    }
    (void)sender.try_send(std::move(result));
}

#pragma GCC diagnostic pop

}  // namespace tolvenar::web
