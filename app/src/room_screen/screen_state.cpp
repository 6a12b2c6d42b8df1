/*
 * Sets up and takes down the record of one call. The constructor makes the parts that need no
 * input, the job channel and the system clocks, and begin_room_state then lays the caller's parts
 * over them and fills in the members from the link. The destructor hands slow endings to other
 * threads, so that leaving a room does not hold up the interface.
 */
#include "room_screen/screen_state.h"

#include "room_screen/camera_controls.h"
#include "room_screen/injected_input.h"

#include <cmath>
#include <utility>

namespace tolvenar::room_screen {

namespace {

// One clock serves every room state, for both steady and wall time; the static is built on first
// use.
std::shared_ptr<task::RealClock> system_clock() {
    static const auto clock = std::make_shared<task::RealClock>();
    return clock;
}

}  // namespace

CueSettings cue_settings_from(const settings_store::Stored& settings) {
    CueSettings cues;
    cues.sounds_on = settings.sounds;
    cues.message_sound_on = settings.message_sound;
    const float volume = settings.sounds_volume;
    // NaN must be caught first, because its comparisons are all false and clamp would return it
    // unchanged. A stored 1.7 becomes 1.0.
    cues.volume = std::isnan(volume) ? 0.5f : std::clamp(volume, 0.0f, 1.0f);
    return cues;
}

gui::Texture upload_texture(std::string name, const gui::Picture& picture) {
    return gui::Texture::named(std::move(name), picture);
}

// The clocks are set here because now() and wall_now() dereference them without a check.
RoomScreenState::RoomScreenState() {
    auto [tx, rx] = task::make_unbounded_channel<RoomJobResult>();
    job_results_tx = std::move(tx);
    job_results = std::move(rx);
    steady_clock = system_clock();
    wall_clock = system_clock();
}

RoomScreenState::~RoomScreenState() {
    // The receiving thread ends with the call's video channel, which the
    // goodbye closes later: nobody waits for it here.
    if (video_thread.joinable()) video_thread.detach();
    // Nothing injected stays held once the room is gone.
    release_injected_input(remote_input, injector.get());
    // The camera stops on its own thread too.
    stop_camera_threads(*this);
    // The share stops on its own thread, not here; so does one that
    // started while nobody looked.
    spawn_stop_sharing_thread(std::move(screen_share_stop));
    // try_recv does not wait for the worker. Only a StartedShare carries a share to stop; other
    // outcomes are just dropped.
    if (pending_share) {
        if (auto outcome = pending_share->outcome.try_recv())
            if (auto* started = std::get_if<StartedShare>(&*outcome)) spawn_stop_sharing_thread(std::move(started->share));
    }
}

SteadyTime RoomScreenState::now() const { return steady_clock->steady_now(); }

task::WallTime RoomScreenState::wall_now() const { return wall_clock->wall_now(); }

// Without a repaint sink the request is dropped, so callers need not check for one.
void RoomScreenState::ask_repaint(std::chrono::nanoseconds after) const {
    if (repaint) repaint->request_repaint_after(after);
}

std::unique_ptr<RoomScreenState> begin_room_state(CallLink link, RoomStateStart start) {
    auto state = std::make_unique<RoomScreenState>();
    state->runtime = std::move(start.runtime);
    state->room_events = std::move(start.room_events);
    state->audio = std::move(start.audio);
    state->audio_shared = std::move(start.audio_shared);
    // Parts with a default are replaced only when given; a plain move would put null over the map
    // made with the state.
    if (start.video_frames) state->video_frames = std::move(start.video_frames);
    state->video_thread = std::move(start.video_thread);
    if (start.video_stats) state->video_stats = std::move(start.video_stats);
    state->cue_settings = start.cue_settings;
    state->repaint = std::move(start.repaint);
    if (start.make_texture) state->make_texture = std::move(start.make_texture);
    if (start.steady_clock) state->steady_clock = std::move(start.steady_clock);
    if (start.wall_clock) state->wall_clock = std::move(start.wall_clock);
    state->share_services = std::move(start.share_services);
    state->camera_services = std::move(start.camera_services);
    state->injector = std::move(start.injector);
    state->badge_authority = start.badge_authority;
    state->joined_via = std::move(start.joined_via);
    state->permanent_room = start.permanent_room;
    state->group_room = start.group_room;
    state->private_room = start.private_room;

    // Two peers with one slot: the later one wins.
    for (const wire::PeerInfo& peer : link.peers_at_join) state->members.insert_or_assign(peer.id, new_room_member(peer));
    state->host_slot = link.host_slot;
    // Must follow the clock assignments above, or the join time would come from the system clock
    // while later times come from the given one.
    state->joined_at = state->now();
    // The link is moved last, since the peers and the host's slot are read from it above.
    state->call = std::move(link);
    return state;
}

}  // namespace tolvenar::room_screen
