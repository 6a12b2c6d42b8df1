// The room input records as admission and the member tasks use them, until
// the room actor's own records take their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <variant>
#include <vector>

#include "errors/core_error.h"
#include "net/watch.h"
#include "quic/types.h"
#include "secret/secure_bytes.h"
#include "task/channel.h"
#include "task/sync.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::room {

// A key shared between tasks. Holders lock the mutex themselves, shared to read and exclusive to
// replace the key; it is mutable so that a reader with a const cell can lock it too.
struct KeyCell {
    explicit KeyCell(SecretArray<32> k) : key(std::move(k)) {}
    mutable std::shared_mutex mutex;
    SecretArray<32> key;
};
using SharedRoomKey = std::shared_ptr<KeyCell>;
// Copies of the returned pointer lead to the same cell, so a key replaced through one is seen
// through all of them.
inline SharedRoomKey make_shared_room_key(SecretArray<32> key) { return std::make_shared<KeyCell>(std::move(key)); }

struct ResumeRequest {
    std::uint16_t slot = 0;
    wire::VoiceState voice;
};
// The accepting half of AdmitAnswer; the other alternative is a JoinRefusal.
struct WelcomeContent {
    std::uint16_t you = 0;
    std::uint16_t host = 0;
    std::vector<wire::PeerInfo> peers;
};
using AdmitAnswer = std::variant<WelcomeContent, JoinRefusal>;

namespace input {
// The one input without a slot of its own: it brings the queues for the new member along with the
// sender for the reply, and a WelcomeContent reply states the slot in you.
struct Admit {
    wire::Profile profile;
    task::Sender<wire::HostMessage> event_queue;
    task::Sender<wire::PacketBytes> audio_queue;
    task::Sender<wire::PacketBytes> video_queue;
    task::OneShotSender<AdmitAnswer> answer;
    std::shared_ptr<net::LinkQuality> minimums;
    std::optional<ResumeRequest> resume;
    bool local = false;
    std::uint8_t minor = 0;
    std::optional<p2p::EndpointId> remote_id;
};
struct Command { std::uint16_t slot = 0; wire::GuestMessage message; };
struct Audio { std::uint16_t slot = 0; wire::PacketBytes packet; };
// Has the same fields as Audio but is a separate type, so a visitor of RoomInput can tell the two
// apart.
struct Video { std::uint16_t slot = 0; wire::PacketBytes packet; };
struct Gone { std::uint16_t slot = 0; };
struct Link { std::uint16_t slot = 0; std::uint16_t rtt_ms = 0; bool direct = false; };
// Loss is in thousandths: 25 means 2.5 percent.
struct PathReport { std::uint16_t slot = 0; std::uint32_t delay_ms = 0; std::uint32_t loss_permille = 0; };
}  // namespace input

using RoomInput = std::variant<input::Admit, input::Command, input::Audio, input::Video, input::Gone, input::Link,
                               input::PathReport>;
using RoomInputSender = task::Sender<RoomInput>;
inline constexpr std::size_t ROOM_INPUT_CAPACITY = 1024;

}  // namespace tolvenar::room
