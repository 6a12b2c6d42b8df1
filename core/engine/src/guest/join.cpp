/*
 * Takes a guest from an invite or short code to a running call, and out of the room again.
 * join_room() makes an endpoint, finds the host's address and key, greets until the host answers,
 * fills the shared state and session, and then starts the connection task. greet_until_answered()
 * repeats the attempt only while the host is busy, with growing random pauses. net_start_task()
 * wraps the join in an overall time limit and sends the interface either the room or an error
 * text. Until the join is complete a guard owns the endpoint and closes it on every early return.
 */
#include "guest/join.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <array>

#include "codes/derive_code_key.h"
#include "crypto/random.h"
#include "guest/session_link.h"
#include "records/code_record.h"
#include "records/directory_client.h"
#include "task/blocking.h"
#include "task/timer.h"
#include "wire/sanitize.h"

namespace tolvenar::guest {

namespace {

constexpr std::uint64_t LEAVE_CODE = 0;
constexpr std::string_view LEAVE_REASON = "adios";

// Closes the join's endpoint unless the join got through.
struct EndpointGuard {
    net::NetEndpoint endpoint;
    ~EndpointGuard() {
        // Empty once join_room() has handed the endpoint on, and before one has been made; then
        // there is nothing to close.
        if (endpoint) endpoint->close();
    }
};

// Where to dial, and the key that the guest's authentication code is computed with.
struct HostTarget {
    invite::EndpointAddr addr;
    SecretArray<32> room_key;
};

asio::awaitable<Result<HostTarget, CoreError>> find_host(invite::ParsedInvite target,
                                                         const net::RelaySettings& settings,
                                                         const std::string& directory_url) {
    // A full invite already holds address and key, so it needs no directory and no particular
    // relay setting.
    if (auto* invite = std::get_if<invite::RoomInvite>(&target))
        co_return HostTarget{invite->addr, std::move(invite->key)};

    const codes::ShortCode code = std::get<codes::ShortCode>(target);
    // A short code is looked up only with public relays and a code length set; otherwise the join
    // fails before any request is made.
    if (!std::holds_alternative<net::PublicRelays>(settings.relay) || !settings.code_length)
        co_return fail(CoreError(CoreError::Kind::PublicRelaysOnly));
    auto client = records::DirectoryClient::make(directory_url.empty() ? records::directory_base_url()
                                                                       : directory_url);
    if (!client) co_return fail(CoreError::network_start(client.error()));

    const codes::CodeKey code_key = co_await codes::derive_code_key(code, codes::CodeMode::Room);
    // The client and key are captured by value, so the blocking job does not depend on this
    // coroutine's locals. The lookup needs only the public key; opening the record below takes the
    // whole code key.
    auto lookup = [client = *client, key = code_key.public_key()] { return records::lookup_code_record(client, key); };
    auto packet = co_await task::run_blocking(lookup);
    if (!packet) co_return fail(packet.release_error());

    const auto clocks = co_await task::current_clocks();
    auto found = records::fetch_code_record(code, codes::CodeMode::Room, code_key, *packet, clocks.wall->wall_now());
    if (!found) co_return fail(found.release_error());
    co_return HostTarget{found->invite.addr, std::move(found->invite.key)};
}

wire::GuestMessage hello(const wire::Array<32>& auth, const wire::Profile& profile) {
    wire::guest::Hello greeting;
    greeting.auth = auth;
    greeting.profile = profile;
    return greeting;
}

std::uint32_t random_u32() {
    std::array<std::uint8_t, 4> bytes{};
    crypto::random_bytes(bytes);
    // Each byte is widened before its shift, so the top one cannot run into the sign bit of an
    // int. The first byte is the lowest: 01 02 00 00 gives 513.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// The base doubles with each retry up to the longest pause, and the result lies between half the
// base and the base. The random part keeps guests turned away together from all coming back at the
// same moment.
task::Duration busy_pause(unsigned retry, std::uint32_t random) {
    const auto first = std::chrono::duration_cast<task::Duration>(BUSY_FIRST_PAUSE);
    const auto longest = std::chrono::duration_cast<task::Duration>(BUSY_LONGEST_PAUSE);
    task::Duration base = first;
    // Stopping at the longest pause also keeps a high retry count from overflowing the duration.
    for (unsigned i = 0; i < retry && base < longest; ++i) base *= 2;
    base = std::min(base, longest);
    const auto half = base / 2;
    // The extra one makes the full half reachable and keeps the divisor above zero. For a base of
    // 400 ticks the half is 200 and the spread 201; a random value of 1000 leaves 196, so the
    // pause is 396.
    const auto spread = static_cast<std::uint64_t>(half.count()) + 1;
    return half + task::Duration(static_cast<task::Duration::rep>(random % spread));
}

task::Duration random_busy_pause(unsigned retry) { return busy_pause(retry, random_u32()); }

// auth_key and busy_seen are references, so the caller must keep both alive until this coroutine
// has ended or been dropped.
asio::awaitable<Result<GreetedConnection, CoreError>> greet_until_answered(GreetTarget target,
                                                                           const SecretArray<32>& auth_key,
                                                                           bool& busy_seen) {
    std::optional<task::SteadyTime> busy_since;
    for (unsigned retry = 0;; ++retry) {
        // Each try gets its own copies, because connect_and_greet() takes its arguments over and
        // removes the first entry from the list of identifiers.
        auto greet = connect_and_greet(target.endpoint, target.addr, target.alpns, auth_key.clone(), target.greeting);
        // Stays in place when the try limit below runs out, so a try that timed out counts as
        // NoAnswer and is not repeated.
        Result<GreetedConnection, CoreError> greeted = fail(CoreError(CoreError::Kind::NoAnswer));
        if (target.try_limit) {
            auto bounded = co_await task::with_timeout(*target.try_limit, std::move(greet));
            if (bounded) greeted = bounded.release_value();
        } else {
            greeted = co_await std::move(greet);
        }
        if (greeted || greeted.error().kind() != CoreError::Kind::Busy) co_return greeted;
        // Written before the pause, since the caller may drop this coroutine at its own time limit
        // and still needs to know that the host was there.
        busy_seen = true;
        const task::SteadyTime now = co_await task::steady_now();
        // The retry window opens at the first busy answer, not at the first attempt, and later
        // busy answers do not move it.
        if (!busy_since) busy_since = now;
        const task::Duration pause = random_busy_pause(retry);
        // Gives up now if the pause would end at or past the window: with two seconds left, a
        // three-second pause is not begun and Busy goes back at once.
        if (now + pause >= *busy_since + BUSY_RETRY_LIMIT) co_return greeted;
        // Called only when another try will follow.
        if (target.on_busy_retry) target.on_busy_retry();
        co_await task::sleep_for(pause);
    }
}

asio::awaitable<Result<JoinedRoom, CoreError>> join_room(JoinRequest request, JoinServices services) {
    // Declared first, so destroyed last: on an early return the tasks are gone before the endpoint
    // is closed.
    EndpointGuard guard;
    if (services.make_endpoint) {
        auto made = co_await services.make_endpoint(request.settings);
        if (!made) co_return fail(made.release_error());
        guard.endpoint = made.release_value();
    } else {
        auto made = co_await net::make_endpoint(std::nullopt, request.settings);
        if (!made) co_return fail(made.release_error());
        guard.endpoint = made.release_value();
    }
    const net::NetEndpoint endpoint = guard.endpoint;

    auto found = co_await find_host(std::move(request.target), request.settings, services.directory_url);
    if (!found) co_return fail(found.release_error());
    HostTarget host = found.release_value();

    const wire::Profile profile = wire::sanitize_room_profile(std::move(request.profile));

    const auto executor = co_await asio::this_coro::executor;
    auto [incoming_sender, incoming] = net::new_incoming_connection_channel();
    std::optional<task::TaskSet> tasks(std::in_place, executor);
    if (services.start_accept_loop) services.start_accept_loop(*tasks, endpoint, std::move(incoming_sender));
    // Whether or not an accept loop took the sender, none stays here, so the join itself cannot
    // hold the incoming channel open.
    incoming_sender.reset();

    GreetingMaker greeting = [profile](const wire::Array<32>& auth) { return hello(auth, profile); };
    bool busy_seen = false;
    GreetTarget target{endpoint, host.addr, services.alpns, std::move(greeting), services.on_busy_retry, std::nullopt};
    auto greet = greet_until_answered(std::move(target), host.room_key, busy_seen);
    // This limit covers all tries and the pauses between them. host and busy_seen live in this
    // frame, so they outlast the greeting they are lent to.
    auto greeted = co_await task::with_timeout(request.connect_limit, std::move(greet));
    // A host that was busy is there: it says so rather than that it may be gone.
    if (!greeted) co_return fail(CoreError(busy_seen ? CoreError::Kind::Busy : CoreError::Kind::NoAnswer));
    if (!*greeted) co_return fail(greeted->release_error());
    GreetedConnection connection = greeted->release_value();

    auto state = std::make_shared<SharedRoomState>();
    state->state.host = host.addr;
    state->state.members = member_map(connection.welcome.peers);

    std::shared_ptr<GuestSession> session = services.make_session ? services.make_session() : new_guest_session();
    net::MemberChannels channels = net::make_member_channels();
    auto link_quality = std::make_shared<net::LinkQuality>();

    // The session gets a clone; the original goes with the first connection to the task that
    // serves it.
    GuestConnectionRecord record{connection.alpn, host.room_key.clone(), endpoint, connection.connection};
    session->set_guest_connection(record.clone());
    session->set_host_minor(connection.minor);
    // At this point the current host is the only address known.
    session->set_reconnect_addresses({host.addr});

    const bool public_relays = std::holds_alternative<net::PublicRelays>(request.settings.relay);
    GuestCall call;
    call.links = CallContext{std::move(channels.to_interface), state, session, endpoint,
                             !std::holds_alternative<net::NoRelay>(request.settings.relay), link_quality,
                             session->chat_outbox()};
    // Must be known before the connection task starts, because the outbox is asked to recognise
    // the echo of the guest's own lines among the host's events.
    if (call.links.chat) call.links.chat->set_own_slot(connection.welcome.you);
    call.from_interface = std::move(channels.from_interface);
    call.own_slot = connection.welcome.you;
    call.host_slot = connection.welcome.host;
    call.room_key = host.room_key.clone();
    call.code_length = public_relays ? request.settings.code_length : std::nullopt;
    call.incoming = std::make_shared<net::RoomConnectionReceiver>(std::move(incoming));
    call.alpns = services.alpns;
    call.hosting = services.hosting;
    // The large capacity is assumed unless room keys are present and lack the large-room flag.
    // Without keys there are no flags to read.
    std::size_t capacity = protocol::LARGE_ROOM_CAPACITY;
    if (request.room_keys) {
        if (!(request.room_keys->flags & LARGE_ROOM_FLAG)) capacity = protocol::SMALL_ROOM_CAPACITY;
        // The flags have to be read before this move.
        call.room_keys = std::move(request.room_keys);
        net::RelaySettings copy = request.settings;
        // Keeps the copied settings in step with call.code_length, which is also empty unless the
        // relays are public.
        if (!public_relays) copy.code_length.reset();
        call.relay_settings = std::move(copy);
    }

    JoinedRoom joined;
    // A copy, taken before the list is moved into the first connection below.
    joined.peers = connection.welcome.peers;
    joined.you = connection.welcome.you;
    joined.host = connection.welcome.host;
    joined.capacity = capacity;

    FreshConnection first{std::move(connection.stream), std::move(record), connection.minor,
                          std::move(connection.welcome.peers)};
    // Started only after state, session and outbox are filled in, since the task works on them
    // from its first step.
    tasks->spawn(guest_connection_task(std::move(call), std::move(first)));

    joined.channels = std::move(channels.interface);
    joined.link_quality = std::move(link_quality);
    joined.session = std::move(session);
    joined.tasks = std::move(tasks);
    joined.endpoint = endpoint;
    // Lets go without closing: from here the returned room holds the endpoint. Any earlier, and a
    // failure would leave it open.
    guard.endpoint.reset();
    co_return joined;
}

asio::awaitable<void> net_start_task(JoinRequest request, JoinServices services,
                                     task::Sender<NetStartOutcome> net_start_channel,
                                     std::function<void()> request_repaint) {
    auto join = join_room(std::move(request), std::move(services));
    // Unlike the connect limit, this one also covers making the endpoint and looking up a code.
    auto joined = co_await task::with_timeout(NET_START_LIMIT, std::move(join));
    std::optional<NetStartOutcome> outcome;
    if (!joined)
        outcome.emplace(to_text(CoreError(CoreError::Kind::NoAnswer)));
    else if (!*joined)
        outcome.emplace(to_text(joined->error()));
    else
        outcome.emplace(joined->release_value());
    auto sent = co_await net_start_channel.send(std::move(*outcome));
    (void)sent;  // an interface that has gone drops the room, and with it the call
    // Comes after the send, so the interface finds the outcome waiting when it redraws.
    if (request_repaint) request_repaint();
}

asio::awaitable<void> leave_room_as_guest(std::shared_ptr<GuestSession> session, net::NetEndpoint endpoint) {
    // Taking the record leaves none in the session, so a second call finds no connection to close.
    // The goodbye goes first, while the endpoint is still open to carry its code and reason.
    if (auto record = session->take_guest_connection()) record->connection.close(LEAVE_CODE, LEAVE_REASON);
    if (!endpoint) co_return;
    endpoint->close();
    // Waits for the endpoint to finish closing, so the goodbye has a chance to go out before the
    // caller moves on.
    co_await endpoint->wait_closed();
}

}  // namespace tolvenar::guest
