// Facts of the room protocol that the host's and the guest's halves share:
// versions, each feature's first version, capacities, close codes and reasons.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvenar::protocol {

// "tolvenar/3.1" .. "tolvenar/3.14" stand for versions 1 .. 14; this side
// speaks the newest.
inline constexpr std::uint8_t NEWEST_PROTOCOL_VERSION = 14;

// The first version that carries each feature. A member on an older version
// gets a fallback or nothing.
inline constexpr std::uint8_t MIN_VERSION_WATCHING = 1;
inline constexpr std::uint8_t MIN_VERSION_CHAT_IMAGE = 2;
inline constexpr std::uint8_t MIN_VERSION_CHAT_REPLY = 3;
inline constexpr std::uint8_t MIN_VERSION_FRIENDS = 4;
inline constexpr std::uint8_t MIN_VERSION_CARD = 5;
inline constexpr std::uint8_t MIN_VERSION_TALKING_AVATAR = 6;
inline constexpr std::uint8_t MIN_VERSION_MUSIC = 6;
inline constexpr std::uint8_t MIN_VERSION_FILE_OFFER = 6;
inline constexpr std::uint8_t MIN_VERSION_REMOTE_CONTROL = 6;
inline constexpr std::uint8_t MIN_VERSION_LINK_INFO = 6;
inline constexpr std::uint8_t MIN_VERSION_BADGE = 7;
inline constexpr std::uint8_t MIN_VERSION_TALKING_GIF = 8;
inline constexpr std::uint8_t MIN_VERSION_BACKDROP = 9;
inline constexpr std::uint8_t MIN_VERSION_SIGNED_LINES = 10;  // seals and proofs
inline constexpr std::uint8_t MIN_VERSION_COMMUNITY = 11;
inline constexpr std::uint8_t MIN_VERSION_DECOR = 12;
inline constexpr std::uint8_t MIN_VERSION_TYPING = 13;
inline constexpr std::uint8_t MIN_VERSION_JUNTOS = 14;

// Member slots of a room; a large room is asked for when it is made.
inline constexpr std::size_t SMALL_ROOM_CAPACITY = 16;
inline constexpr std::size_t LARGE_ROOM_CAPACITY = 64;

// How long a room that changed hands keeps the places of members who have
// not come back yet.
inline constexpr std::chrono::seconds HELD_PLACE_GRACE{20};

// Commands from the user interface to its own session.
inline constexpr std::size_t COMMAND_CHANNEL_CAPACITY = 256;

// Closing a connection: an orderly end, and a refusal or a fault.
inline constexpr std::uint64_t FIN_CODE = 0;
inline constexpr std::string_view FIN_REASON = "fin";
inline constexpr std::uint64_t REFUSAL_CODE = 1;
inline constexpr std::string_view BUSY_REASON = "ocupado";
inline constexpr std::string_view REJECTED_REASON = "rechazado";
inline constexpr std::string_view BAD_VIDEO_REASON = "video invalido";

// The file protocol's answer for a file that is not (or no longer) offered.
inline constexpr std::uint64_t NO_SUCH_FILE = ~std::uint64_t{0};

}  // namespace tolvenar::protocol
