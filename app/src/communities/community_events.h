// What the community background jobs hand back to the frame: one event per
// job, as a value on the App's community channel, followed by a repaint so
// that the next frame's pump applies it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codes/code_key.h"
#include "community/charter.h"
#include "community/keys.h"
#include "community/name_records.h"
#include "task/channel.h"

namespace tolvenar::communities {

// A charter as it came from the community's record, with the record's age.
struct FetchedCharter {
    community::SignedCharter charter;
    std::uint64_t age_seconds = 0;  // of the record it came in; 0 from the room
};

namespace event {
struct CharterFetched {
    community::CommunityId community{};
    std::optional<FetchedCharter> fetched;  // none: no record that opens
};
struct Published {
    community::CommunityId community{};
    bool ok = false;  // the charter and, when one was due, the picture
};
struct ChannelCode {
    community::CommunityId community{};
    std::uint16_t channel = 0;  // 0: the community's own room
    std::string code;
    std::shared_ptr<const codes::CodeKey> key;
};
struct RoomResolved {
    community::CommunityId community{};
    std::uint16_t channel = 0;
    community::ChannelRoomLookup result;
};
// For the join preview. The id lets a late answer for an earlier invite be
// told apart from the one shown now.
struct JoinCharter {
    community::CommunityId community{};
    std::optional<FetchedCharter> fetched;
};
struct PictureFetched {
    std::array<std::uint8_t, 32> picture{};  // the picture's id, not the community's
    std::optional<std::vector<std::uint8_t>> bytes;
};
// The community report's send: none when it went, else its English text.
struct ReportSent {
    std::optional<std::string> error;
};
}  // namespace event

using CommunityEvent = std::variant<event::CharterFetched, event::Published, event::ChannelCode, event::RoomResolved,
                                    event::JoinCharter, event::PictureFetched, event::ReportSent>;

// Unbounded: every job sends one event and ends, and the in-flight sets
// bound how many jobs run.
using CommunityEventSender = task::Sender<CommunityEvent>;
using CommunityEventReceiver = task::Receiver<CommunityEvent>;

}  // namespace tolvenar::communities
