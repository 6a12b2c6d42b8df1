// The friend layer's step of the logic pass: it keeps the link layer's
// friend table in step with the stored friends, starts the periodic and
// wanted friend tasks, applies every result the tasks sent, and lets stale
// presence, invites and knocks expire. It never waits and does no I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_context.h"
#include "pairing/link_state.h"
#include "settings_store/stored.h"
#include "social/social_state.h"
#include "task/runtime.h"
#include "widgets/notices.h"

namespace tolvenar::social {

inline constexpr std::chrono::seconds EXCHANGE_CYCLE{60};
inline constexpr std::chrono::seconds PROFILE_LIFETIME{150};
inline constexpr std::chrono::seconds INVITE_LIFETIME{600};
inline constexpr std::chrono::seconds KNOCK_LIFETIME{180};
// While knocks are listed the pass looks again this often, so that they
// leave on time without input.
inline constexpr std::chrono::seconds KNOCK_RECHECK{5};

// The friend tasks the pump and the application start. The application's
// run on its runtime over the link handle; a test records them.
class FriendTasks {
public:
    virtual ~FriendTasks() = default;
    virtual void exchange_profiles(const UserId& friend_id) = 0;
    // The friend request; with `notify` a failure is told to the user.
    virtual void send_request(const UserId& friend_id, bool notify) = 0;
    virtual void fetch_pictures(const UserId& friend_id, std::optional<Fingerprint> digest) = 0;
    virtual void fetch_animated_banner(const UserId& friend_id, std::optional<Fingerprint> digest) = 0;
    virtual void check_handle(const UserId& friend_id, std::string handle) = 0;
};

// The running link layer as the friend layer uses it.
struct SocialLink {
    pairing::LinkState& state;
    FriendTasks& tasks;
};

struct SocialPumpContext {
    gui::RepaintSink& repaint;
    const task::Clocks& clocks;
    // The ID text of the key that signs status documents.
    std::string_view status_key;
    // None while the link layer is off: then nothing is started or pushed.
    SocialLink* link = nullptr;
};

struct SocialPumpResult {
    // In order, for push_notice without a balloon.
    std::vector<widgets::NoticeText> notices;
    bool settings_changed = false;
};

// Once per frame, on the interface thread.
SocialPumpResult pump_social_events(SocialState& social, const SocialPumpContext& context,
                                    settings_store::Stored& settings);

// Puts the friend on the list as Sent and, with the link layer running,
// sends the request at once. An error text when the ID is the user's own
// or already listed (an ignored entry is replaced); the caller saves.
std::optional<std::string> add_friend_by_id(SocialState& social, settings_store::Stored& settings, const UserId& id,
                                            std::string_view name, SocialLink* link);

// Takes the friend off the list and forgets everything the friend layer
// kept of them: presence, invitations and knocks both ways, pictures (their
// textures released), card, look, verified @, activity, and every wanted or
// running fetch, check, gift and request. Stored notes and volumes are left
// to their own purge. The caller saves.
void remove_friend(SocialState& social, settings_store::Stored& settings, const UserId& id);

// Hands the stored friends and the sharing flag to the link layer and keeps
// them as what it was last given.
void push_link_friends(SocialState& social, const settings_store::Stored& settings, pairing::LinkState& state);

}  // namespace tolvenar::social
