// The user's own member record in a room and what of it the host is told:
// the announced profile, the own background picture, and every frame the
// identity, friends, seal, badge proof, badges shown, decoration and
// animated banner, each message once per change and only to hosts whose
// protocol takes it. Everything is read from explicit inputs and the room
// state's own clocks, so a scripted room drives it without a window.
#pragma once

#include "documents/badges.h"
#include "documents/status_document.h"
#include "gui/gui_context.h"
#include "levels/levels_state.h"
#include "levels/proofs.h"
#include "room_screen/screen_state.h"
#include "settings_store/stored.h"
#include "task/clock.h"
#include "wire/records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell {

using levels::BadgeProofCache;
using levels::BadgeProofs;
using Bytes = std::vector<std::uint8_t>;

// The sanction of this device when it is a restriction in force at `now`
// (no end, or an end still ahead; a clock before 1970 counts as in force).
const documents::Sanction* restriction_in_force(const std::optional<documents::StatusDocument>& own_status,
                                                task::WallTime now);

// The profile the program announces: the name as stored, and the own
// picture unless a restriction in force hides the profile.
wire::Profile own_profile(const settings_store::Stored& settings, const std::optional<Bytes>& avatar_pixels,
                          const std::optional<documents::StatusDocument>& own_status, task::WallTime now);
// Queues it for the host; dropped without a call or with its channel closed.
void send_own_profile(std::optional<room_screen::CallLink>& call, wire::Profile profile);

// A new own background (the JPEG others see behind the own card): shown on
// the own member entry and announced, at most once every 5 s; inside the
// 5 s `repaint` is asked for the moment they are over, when the room's frame
// sends it. The same bytes again change nothing.
void refresh_own_member_picture(room_screen::RoomScreenState& state, gui::RepaintSink& repaint,
                                std::optional<Bytes> background);

// The decoration the own profile may show now: nothing while a restriction
// in force hides the profile, else the worn items the user has unlocked,
// without pronouns while the restriction covers "About me".
wire::Decor own_visible_decor(const settings_store::Stored& settings,
                              const std::optional<documents::StatusDocument>& own_status, task::WallTime now);

// The proof a room is told of the own look: the worn badge's, else the
// level's; none with neither. The main room and the channel rooms both
// take it from here, each with the settings it follows.
struct OwnProofInputs {
    const settings_store::IdentityKey& identity;
    const settings_store::Stored& settings;
    const std::optional<documents::StatusDocument>& own_status;
    BadgeProofs& cache;
    levels::LevelsState* level_state = nullptr;  // none: no level proof
};
std::optional<wire::BadgeProof> own_badge_or_level_proof(const OwnProofInputs& inputs,
                                                         std::span<const std::uint8_t, 32> room_key,
                                                         std::uint16_t slot, task::WallTime now);

// What the shell hands the room each frame: its current settings (not the
// saved copy), its identity, its signed lists and the own animated banner.
struct OwnMemberInputs {
    std::shared_ptr<const settings_store::IdentityKey> identity;
    const settings_store::Stored& settings;
    const std::optional<documents::StatusDocument>& own_status;
    const std::vector<documents::Badge>& badges;  // the catalogue
    std::shared_ptr<const Bytes> own_banner_gif;
    BadgeProofs& badge_proof_cache;  // kept by the caller across frames
    levels::LevelsState* level_state = nullptr;         // none: no level proof
};

// One frame of the own member record, before the room's frame update.
// Friend gains are made safe for the mixer (not a number: 1.0; else held
// to 0..2). A new room key or own slot renews the seal. The animated banner
// goes at most once every 5 s; a later change asks `repaint` for the moment
// the 5 s are over.
void sync_own_member_record(room_screen::RoomScreenState& state, gui::RepaintSink& repaint,
                            const OwnMemberInputs& inputs);

// What the room screen leaves for the shell in a frame, taken after its
// frame update.
struct RoomRequests {
    std::vector<room_screen::FriendEvent> friend_additions;
    std::vector<std::string> balloon_requests;
    std::optional<room_screen::LeaveRequest> leave;  // what the room's frame update asked for
};
// Takes the room's lists: the friend volumes the user moved go into the
// settings (not saved here); the rest is the caller's.
RoomRequests take_room_requests(room_screen::RoomScreenState& state, settings_store::Stored& settings);

}  // namespace tolvenar::shell
