// A hosted room: start_hosting turns a bound endpoint into a room with its
// actor and small tasks; the actor takes its inputs one at a time from the
// room's bounded input and never waits inside a turn.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "codes/short_code.h"
#include "net/room_connection.h"
#include "protocol/facts.h"
#include "room/records.h"

namespace tolvenar::room {

// How long members of a previous host have to resume their places.
inline constexpr std::chrono::seconds GRACE_PERIOD = protocol::HELD_PLACE_GRACE;

// What the actor does after a turn.
enum class Turn : std::uint8_t { Continue, End };

// Handles one input completely.
Turn room_turn(RoomState& state, RoomInput input);

// Takes inputs until a turn ends the room or every sender is gone.
asio::awaitable<void> room_actor(RoomState state, RoomInputReceiver inputs);

// Puts GraceOver on the input after GRACE_PERIOD.
asio::awaitable<void> room_timer_task(RoomInputSender input);
// Sets the cell once the endpoint's address can go into an invite.
asio::awaitable<void> address_ready_task(net::NetEndpoint endpoint, task::WatchSender<bool> ready, bool relays);
// Answers the code publisher's questions whether the room may close; on
// yes, marks the room idle-closed and closes the endpoint.
asio::awaitable<void> idle_close_task(task::Receiver<records::YieldQuestion> questions, RoomInputSender input,
                                      std::shared_ptr<std::atomic<bool>> idle_closed, net::NetEndpoint endpoint);

// The room id every host of the room derives from its resume key.
std::array<std::uint8_t, 32> derive_room_id(const wire::ResumeKey& key);

// The reserved places from a previous host's members: by slot, a later
// entry for the same slot winning.
std::map<std::uint16_t, Reservation> build_reserved(const std::vector<ReservedMember>& list);

// The admissions of the room's connections, started with the room. Built
// with the connection side; start_hosting runs it when given.
using IncomingConnectionTask = asio::awaitable<void> (*)(net::RoomConnectionReceiver incoming,
                                                        RoomInputSender input,
                                                        std::shared_ptr<SharedSecret> room_key,
                                                        std::shared_ptr<SharedSecret> resume_key);

struct HostingOptions {
    net::NetEndpoint endpoint;
    bool relays = false;
    std::optional<codes::CodeLength> code_length;
    wire::ResumeKey resume_key;
    SecretArray<32> room_key;
    std::vector<ReservedMember> reserved_list;
    net::RoomConnectionReceiver incoming;
    bool reopened = false;
    std::optional<bool> handed_private;  // a takeover: as the last host kept it
    std::size_t capacity = protocol::SMALL_ROOM_CAPACITY;
    // Where the room's connections go; none runs no admissions.
    IncomingConnectionTask incoming_connection_task = nullptr;
    // The clock of buckets and media timing; none takes the runtime's.
    std::shared_ptr<task::SteadyClock> clock;
};

// Builds the room and starts its tasks on the runtime behind `executor`.
std::shared_ptr<HostedRoom> start_hosting(const asio::any_io_executor& executor, HostingOptions options);

}  // namespace tolvenar::room
