// The community jobs that reach the name system or stretch a code: each
// owns copies of its inputs, does its one job off the frame thread (the
// directory's HTTP and the stretching run on the blocking pool), sends
// exactly one event, asks for a repaint and ends.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "communities/community_events.h"
#include "community/charter.h"
#include "community/keys.h"
#include "gui/gui_context.h"
#include "records/directory_client.h"
#include "task/clock.h"

namespace tolvenar::communities {

// What every job is handed besides its own inputs.
struct JobContext {
    CommunityEventSender events;
    std::shared_ptr<gui::RepaintSink> repaint;
    std::shared_ptr<const records::DirectoryClient> directory;  // none for the code derivation
    std::shared_ptr<task::WallClock> wall;                      // record ages
};

asio::awaitable<void> join_charter_task(JobContext context, community::CommunityKeys keys);
asio::awaitable<void> charter_refresh_task(JobContext context, community::CommunityKeys keys);
// `picture`: the bytes the store has for the charter's picture; none when
// it names none or the file is missing (then only the charter goes out).
asio::awaitable<void> publish_community_task(JobContext context, community::CommunityKeys keys,
                                             community::SignedCharter charter,
                                             std::optional<std::vector<std::uint8_t>> picture);
asio::awaitable<void> picture_fetch_task(JobContext context, community::CommunityKeys keys,
                                         community::CharterPicture picture);
// `room`: the channel's room keys; channel 0 is the community's own room.
asio::awaitable<void> channel_code_task(JobContext context, community::ChannelRoomKeys room,
                                        community::CommunityId community, std::uint16_t channel);
asio::awaitable<void> channel_room_lookup_task(JobContext context, std::string code,
                                               std::shared_ptr<const codes::CodeKey> key,
                                               community::CommunityId community, std::uint16_t channel);

// A room's code, always eight characters whatever the user's code length,
// and the key stretched from it on the blocking pool.
asio::awaitable<std::pair<std::string, std::shared_ptr<const codes::CodeKey>>> derive_channel_code(
    std::span<const std::uint8_t, 32> room_key);

// How many code derivations run now, and the most that ever ran at once:
// the stretching is costly, so the pump starts one at a time.
struct CodeDerivationCount {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
};
CodeDerivationCount& code_derivations();

}  // namespace tolvenar::communities
