#include <utility>

#include "call/hosting.h"
#include "codes/short_code.h"
#include "task/timer.h"

namespace tolvenar::call {

namespace {

guest::SavedRoomKeys join_keys(const session::RoomKeySet& keys) {
    return {keys.endpoint_secret.clone(), keys.room_key.clone(),
            static_cast<std::uint8_t>(keys.large ? guest::LARGE_ROOM_FLAG : 0)};
}

asio::awaitable<Result<OpenedCall, CoreError>> host_saved_room(net::RelaySettings settings, session::RoomKeySet keys,
                                                               wire::Profile profile, wire::VoiceState voice) {
    auto hosting = host_and_attach(std::move(keys), std::move(settings), true, std::move(profile), voice);
    auto hosted = co_await std::move(hosting);
    if (!hosted) co_return fail(hosted.release_error());
    co_return OpenedCall(hosted.release_value());
}

}  // namespace

asio::awaitable<Result<HostingCall, CoreError>> host_and_attach(std::optional<session::RoomKeySet> keys,
                                                                net::RelaySettings settings, bool reopened,
                                                                wire::Profile profile, wire::VoiceState voice) {
    auto hosting = host_room(std::move(keys), std::move(settings), reopened);
    auto hosted = co_await std::move(hosting);
    if (!hosted) co_return fail(hosted.release_error());
    auto attaching = attach_local_member(hosted->room, std::move(profile), voice);
    auto local = co_await std::move(attaching);
    if (!local) {
        // A room nobody is in stops with its tasks and its endpoint.
        hosted->room->tasks.cancel_all();
        hosted->room->endpoint->close();
        co_return fail(local.release_error());
    }
    co_return HostingCall{hosted.release_value(), local.release_value()};
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<OpenedCall, CoreError>> open_saved_room(net::RelaySettings settings, session::RoomKeySet keys,
                                                               wire::Profile profile, wire::VoiceState voice) {
    // Each awaited call is made first: g++ 12 mishandles temporaries inside co_await.
    if (!std::holds_alternative<net::PublicRelays>(settings.relay) || !settings.code_length) {
        auto hosting = host_saved_room(std::move(settings), std::move(keys), std::move(profile), voice);
        co_return co_await std::move(hosting);
    }

    CallServices services = call_join_services();
    guest::JoinRequest request;
    request.profile = profile;
    request.room_keys = join_keys(keys);
    request.target = codes::derive_short_code(keys.room_key.bytes(), *settings.code_length, codes::CodeMode::Room);
    request.settings = settings;
    auto joining = guest::join_room(std::move(request), services.join);
    auto attempt = co_await task::with_timeout(SAVED_ROOM_JOIN_LIMIT, std::move(joining));
    if (attempt && *attempt)
        co_return OpenedCall(JoinedCall{attempt->release_value(), std::move(services.session),
                                        std::move(services.connections)});
    // Only a host that answered, refusing or busy, says the room is not ours
    // to open; silence, no record or a failed connection all mean nobody hosts.
    const bool answered = attempt && (attempt->error().kind() == CoreError::Kind::Refused ||
                                      attempt->error().kind() == CoreError::Kind::Busy);
    if (answered) co_return fail(attempt->release_error());
    auto hosting = host_saved_room(std::move(settings), std::move(keys), std::move(profile), voice);
    co_return co_await std::move(hosting);
}
#pragma GCC diagnostic pop

}  // namespace tolvenar::call
