// The records that link-protocol requests and answers share: where a friend
// is, its availability, its card and its look, and the five profile forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "codec/fields.h"
#include "wire/records.h"

namespace tolvenar::wire {

namespace friend_room {
struct Open {
    std::string invite;  // the room's invite text
    TOLVENAR_WIRE_UNNAMED(Open, invite)
};
struct Private {
    TOLVENAR_WIRE_EMPTY(Private)
};
struct Closed {
    TOLVENAR_WIRE_EMPTY(Closed)
};
}  // namespace friend_room

using FriendRoom = std::variant<friend_room::Open, friend_room::Private, friend_room::Closed>;

enum class Availability : std::uint8_t { Available, Away, DoNotDisturb };
constexpr std::uint32_t compact_enum_count(Availability) { return 3; }

struct Presence {
    Availability availability = Availability::Available;
    std::optional<std::string> activity;  // the game being played
    TOLVENAR_WIRE_FIELDS(Presence, availability, activity)
};

struct FriendCard {
    Card card;
    std::string handle;                  // the "@" name
    std::optional<Array<8>> pictures;    // digest of the sender's pictures
    TOLVENAR_WIRE_FIELDS(FriendCard, card, handle, pictures)
};

struct FriendLook {
    Decor decor;
    std::optional<Signed> status;  // the maker-signed status document
    TOLVENAR_WIRE_FIELDS(FriendLook, decor, status)
};

struct Profile1 {
    std::string name;
    std::optional<std::string> invite;
    TOLVENAR_WIRE_FIELDS(Profile1, name, invite)
};

struct Profile2 {
    std::string name;
    std::optional<FriendRoom> room;
    TOLVENAR_WIRE_FIELDS(Profile2, name, room)
};

struct Profile3 {
    std::string name;
    std::optional<FriendRoom> room;
    Presence presence;
    TOLVENAR_WIRE_FIELDS(Profile3, name, room, presence)
};

struct Profile4 {
    std::string name;
    std::optional<FriendRoom> room;
    Presence presence;
    FriendCard card;
    TOLVENAR_WIRE_FIELDS(Profile4, name, room, presence, card)
};

struct Profile5 {
    std::string name;
    std::optional<FriendRoom> room;
    Presence presence;
    FriendCard card;
    FriendLook look;
    TOLVENAR_WIRE_FIELDS(Profile5, name, room, presence, card, look)
};

}  // namespace tolvenar::wire
