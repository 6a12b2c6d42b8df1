// Starting, joining and leaving calls.
#include "shell/settings_driver.h"
#include "shell/app.h"
#include "shell/own_member.h"
#include "text/text_rules.h"

#include "audio/cues.h"
#include "codes/short_code.h"
#include "documents/maker_key.h"
#include "desktop/hotkeys.h"
#include "desktop/tray.h"
#include "i18n/i18n.h"
#include "invite/community_invite.h"
#include "invite/parse_invite.h"
#include "invite/room_invite.h"
#include "platform/input_injector.h"
#include "protocol/facts.h"
#include "room_screen/call_media.h"
#include "room_screen/camera_controls.h"
#include "room_screen/frame_driver.h"
#include "room_screen/injected_input.h"
#include "room_screen/media_services.h"
#include "room_screen/profile_sync.h"
#include "room_screen/room_jobs.h"
#include "room_screen/shared_operations.h"
#include "session/chat_outbox.h"
#include "social/saved_rooms.h"
#include "transfer/registry.h"

#include <algorithm>

namespace tolvenar::shell {

namespace {

constexpr std::string_view CONNECTION_INTERRUPTED = "the connection was interrupted";
// A line reported as not sent is shown this far, enough to know it again.
constexpr std::size_t NOT_SENT_SHOWN_CHARS = 120;

codes::CodeLength code_length_of(settings_store::CodeLength length) {
    return length == settings_store::CodeLength::Eight ? codes::CodeLength::Eight : codes::CodeLength::Six;
}

// A pasted code or invite names this group room when the code is one of the
// room's, or the invite carries its room key.
bool names_room(const invite::ParsedInvite& parsed, const social::RoomKeys& keys) {
    if (const auto* code = std::get_if<codes::ShortCode>(&parsed))
        return codes::verify_short_code(keys.room_secret.bytes(), *code, codes::CodeLength::Six) ||
               codes::verify_short_code(keys.room_secret.bytes(), *code, codes::CodeLength::Eight);
    return std::get<invite::RoomInvite>(parsed).key == keys.room_secret;
}

// The saved room the call was entered as: by its keys when it was opened
// from the saved rooms, else by the invite it was joined through.
std::optional<std::string> saved_room_name(const std::vector<settings_store::SavedRoom>& rooms,
                                           const std::optional<settings_store::SecretText>& keys,
                                           const std::optional<std::string>& joined_via) {
    const auto found = std::find_if(rooms.begin(), rooms.end(), [&](const settings_store::SavedRoom& room) {
        if (keys) return room.keys && *room.keys == *keys;
        return joined_via && room.invite && room.invite->view() == *joined_via;
    });
    if (found == rooms.end() || text::trim_ascii_white_space(found->name).empty()) return std::nullopt;
    return found->name;
}

}  // namespace

// ---- the goodbye ----

CallSummary leave_call_cleanup(RoomScreenState& state) {
    // A share being prepared is cancelled; its worker stops whatever it
    // started on its own thread once nobody takes the outcome.
    if (state.pending_share) {
        if (auto outcome = state.pending_share->outcome.try_recv())
            if (auto* started = std::get_if<room_screen::StartedShare>(&*outcome))
                room_screen::spawn_stop_sharing_thread(std::move(started->share));
        state.pending_share.reset();
    }
    // Stopping a capture may wait: it runs on "dejar-de-compartir".
    if (state.screen_share_stop) room_screen::spawn_stop_sharing_thread(std::move(state.screen_share_stop));
    // So does the camera: its threads are joined on "apagar-camara".
    room_screen::stop_camera_threads(state);
    // Files offered in this call are no longer served.
    transfer::clear_transfer_registry();
    state.music_share.reset();
    room_screen::release_injected_input(state.remote_input, state.injector.get());
    desktop::hotkeys_attach_call(nullptr);
    return CallSummary{std::exchange(state.call, std::nullopt), state.close_for_everyone};
}

asio::awaitable<void> close_room_session(CallSummary summary) {
    // Built apart from the co_await: g++ 12 destroys temporaries of a
    // co_await expression twice.
    auto closing = room_screen::close_call_link(std::move(summary.link), summary.close_for_everyone);
    co_await std::move(closing);
}

void App::leave_room(gui::GuiContext& context, LeaveReason reason) {
    m_room_behind_home = false;
    // Left from the home screens in the frame the room was lifted out for.
    if (m_room_lifted) m_room = RoomSlotInRoom{std::move(m_room_lifted)};
    RoomSlot slot = std::exchange(m_room, RoomSlotNone{});
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&slot)) {
        if (const auto& call = in_room->state->call; call && call->session)
            if (auto chat = call->session->chat_outbox()) m_left_chats.push_back(std::move(chat));
        m_runtime->spawn(close_room_session(leave_call_cleanup(*in_room->state)));
        const Stored& s = m_store.current;
        if (s.sounds && !std::holds_alternative<room_screen::LeaveQuiet>(reason)) {
            const auto cue = static_cast<std::uint8_t>(room_screen::RoomCue::Left);
            const float volume = room_screen::cue_settings_from(s).volume;
            if (m_options.call_media.play_cue) m_options.call_media.play_cue(cue, volume, s.output_device);
            else audio::start_cue_thread(cue, volume, s.output_device);
        }
        // The audio thread is joined here; "decodificador" is let go.
        in_room->state.reset();
    }
    m_window_title = "Tolvenar";
    // Leaving the call closes the settings; the save below keeps their changes.
    close_settings(m_settings_state);
    m_social.incoming_knocks.clear();
    m_error_line.reset();
    if (auto* text = std::get_if<room_screen::LeaveWithReason>(&reason))
        widgets::push_toast(m_toasts, widgets::ToastKind::Warning, std::move(text->text));
    if (!settings_store::settings_eq(m_store.current, m_store.saved)) {
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
    context.request_repaint();
}

void App::leave_running_call(gui::GuiContext& context) {
    if (current_room()) leave_room(context, {});
}

// ---- starting ----

bool App::room_start_pending() const { return m_pending_room_start.has_value(); }
bool App::room_start_by_link() const { return m_pending_room_start_by_link; }

std::optional<std::string> App::join_state_line() const {
    if (!m_pending_room_start || !m_join_progress || !m_join_progress->busy_retrying) return std::nullopt;
    return std::string(tr("The room is busy, trying again…"));
}

wire::Profile App::call_profile() const {
    return own_profile(m_store.current, m_store.picture, m_signed_lists.own_status, std::chrono::system_clock::now());
}

net::RelaySettings App::call_relay_settings(std::optional<codes::CodeLength> code_length) const {
    net::RelaySettings settings = relay_settings_from(m_store.current.relay_url, m_store.current.hide_ip, code_length);
    settings.idle_timeout = m_options.idle_timeout;
    return settings;
}

void App::await_room_start(RoomStartReceiver receiver, bool by_link) {
    // An earlier start's answer is no longer read.
    m_pending_room_start = std::move(receiver);
    m_pending_room_start_by_link = by_link;
    m_join_progress.reset();
    m_error_line.reset();
}

void App::start_room(gui::GuiContext& context, bool private_room) {
    // A code left by an earlier saved room's start is not this room's.
    m_open_saved_room_keys.reset();
    m_open_saved_room_code.reset();
    m_community_call.reset();
    m_open_saved_room_group = false;
    m_open_saved_room_private = private_room;
    claim_goal(documents::ChallengeKind::Room);
    RoomStartRequest request{call_profile(), {}, call_relay_settings(code_length_of(m_store.current.code_length)),
                             std::nullopt};
    leave_running_call(context);
    auto [out, in] = make_room_start_channel();
    m_runtime->spawn(start_room_task(std::move(request), std::move(out), m_context));
    await_room_start(std::move(in), false);
}

void App::open_saved_room(gui::GuiContext& context, std::size_t index) {
    m_community_call.reset();
    if (index >= m_store.current.rooms.size()) return;
    const settings_store::SavedRoom& room = m_store.current.rooms[index];
    auto keys = social::saved_room_keys(room);
    if (!keys) return;
    m_open_saved_room_keys = room.keys;
    m_open_saved_room_private = room.private_room;
    m_open_saved_room_group = room.group;
    const bool group = room.group;
    // A group room's code has eight characters, whatever the setting says.
    RoomStartRequest request{
        call_profile(), {},
        call_relay_settings(group ? codes::CodeLength::Eight : code_length_of(m_store.current.code_length)),
        keys->key_set()};
    auto [out, in] = make_room_start_channel();
    if (group) {
        // Whoever holds the keys derives the same code.
        m_open_saved_room_code =
            codes::derive_short_code(keys->room_secret.bytes(), codes::CodeLength::Eight, codes::CodeMode::Room);
        leave_running_call(context);
        m_runtime->spawn(open_saved_room_task(std::move(request), std::move(out), m_context));
    } else {
        leave_running_call(context);
        m_runtime->spawn(start_room_task(std::move(request), std::move(out), m_context));
    }
    await_room_start(std::move(in), false);
}

void App::open_invite_text(gui::GuiContext& context, std::string text) {
    m_invite_input = std::move(text);
    m_open_saved_room_keys.reset();
    m_open_saved_room_code.reset();
    m_community_call.reset();
    const std::string typed(text::trim_ascii_white_space(m_invite_input));
    if (invite::community_invite_body(invite::web_link_to_app_link(typed))) {
        notify_community_invite_waiting(*this, context, std::exchange(m_invite_input, {}));
        return;
    }
    auto parsed = invite::parse_invite_text(typed);
    if (!parsed) {
        m_error_line = i18n::capitalize_first(tr_message(to_text(parsed.error())));
        return;
    }
    // A code or invite of one of the user's group rooms joins holding its
    // keys, so that the room can be taken over under its own identity.
    std::optional<social::RoomKeys> group;
    for (const settings_store::SavedRoom& room : m_store.current.rooms) {
        if (!room.group) continue;
        auto keys = social::saved_room_keys(room);
        if (keys && names_room(*parsed, *keys)) {
            group = std::move(keys);
            break;
        }
    }
    m_open_saved_room_group = group.has_value();
    guest::JoinRequest request;
    request.target = parsed.release_value();
    request.profile = call_profile();
    request.settings =
        call_relay_settings(group ? codes::CodeLength::Eight : code_length_of(m_store.current.code_length));
    if (group) request.room_keys = group->join_keys();
    leave_running_call(context);
    auto [out, in] = make_room_start_channel();
    auto progress = std::make_shared<JoinProgress>();
    m_runtime->spawn(
        join_room_task(std::move(request), call::call_join_services(), std::move(out), m_context, progress));
    await_room_start(std::move(in), true);
    m_join_progress = std::move(progress);
}

// ---- the call begins ----

void App::fail_room_start(std::string_view text) {
    m_pending_call.reset();
    m_community_call.reset();
    m_error_line = i18n::capitalize_first(tr_message(text));
}

void App::begin_call(gui::GuiFrame& frame) {
    if (!m_pending_room_start) return;
    auto received = m_pending_room_start->try_recv();
    if (!received && received.error() == task::RecvError::Empty) return;
    std::optional<std::string> code = std::exchange(m_open_saved_room_code, std::nullopt);
    m_pending_room_start.reset();
    m_join_progress.reset();
    if (!received) {
        fail_room_start(CONNECTION_INTERRUPTED);
        return;
    }
    if (const auto* text = std::get_if<std::string>(&*received)) {
        fail_room_start(*text);
        return;
    }
    room_screen::LinkedCall linked = room_screen::link_call(std::move(std::get<call::OpenedCall>(*received)));
    const bool quiet = m_community_call && m_community_call->quiet;
    auto state = start_call_parts(linked, quiet);
    if (!state) {
        // The room answered, so it is told goodbye rather than left hanging.
        m_runtime->spawn(close_room_session(CallSummary{std::move(linked.link), false}));
        fail_room_start(state.error());
        return;
    }
    enter_call(frame, state.release_value(), std::move(code));
}

namespace {

// Two streams, a screen and a camera, for each place of the room: a host
// that names more gets no decoder for them.
video::ReceiverOptions room_video_options(std::size_t capacity, std::shared_ptr<video::ReceiverStats> stats) {
    video::ReceiverOptions options;
    options.max_streams = video::video_streams_for(capacity);
    options.stats = std::move(stats);
    return options;
}

}  // namespace

Result<std::unique_ptr<RoomScreenState>, std::string> App::start_call_parts(room_screen::LinkedCall& linked,
                                                                            bool quiet_channel) {
    // The forwarder ends at its next event once nobody receives them.
    auto [events_tx, events_rx] = task::make_unbounded_channel<room_screen::RoomEvent>();
    m_runtime->spawn(room_screen::forward_room_events(std::move(linked.inbox.events), events_tx, m_context));

    const Stored& s = m_store.current;
    const audio::AudioSettings audio{s.input_device, s.output_device, s.gate_db, s.echo_cancellation,
                                     s.noise_suppression, s.auto_gain};
    // A device that does not open is no failure: the engine reports it as a
    // room event and the call goes on. A quiet channel starts muted, so that
    // no voice goes out before the room is told.
    auto engine = audio::AudioEngine::start(
        audio, audio::CallChannels{std::move(linked.inbox.incoming_audio), linked.link.audio_out},
        protocol::LARGE_ROOM_CAPACITY, room_screen::on_audio_notice(events_tx, m_context),
        quiet_channel ? audio::StartMuted::Yes : audio::StartMuted::No, m_options.call_media.audio);
    if (!engine) return fail(std::move(engine.error().text));
    auto engine_audio = std::make_unique<room_screen::EngineAudio>(engine.release_value());
    auto audio_shared = engine_audio->engine().shared();

    auto frames = std::make_shared<room_screen::VideoFrames>();
    auto sink = std::make_shared<room_screen::RoomVideoSink>(frames, m_context);
    auto video_stats = std::make_shared<video::ReceiverStats>();
    auto video =
        m_options.call_media.start_video
            ? m_options.call_media.start_video(sink, linked.link.commands, std::move(linked.inbox.incoming_video))
            : video::start_room_video_thread(sink, linked.link.commands, std::move(linked.inbox.incoming_video),
                                             room_video_options(linked.link.capacity, video_stats));
    // Returning stops and joins "audio" first, then drops the rest.
    if (!video) return fail(std::move(video.error().text));

    room_screen::RoomStateStart start;
    start.runtime = m_runtime->executor();
    start.room_events = std::move(events_rx);
    start.audio = std::move(engine_audio);
    start.audio_shared = std::move(audio_shared);
    start.video_frames = std::move(frames);
    start.video_thread = video.release_value();
    start.video_stats = std::move(video_stats);
    start.cue_settings = room_screen::cue_settings_from(s);
    start.repaint = m_context;
    // The injector's connection and its waits are its own thread's.
    start.injector = platform::x11_injector_thread();
    start.badge_authority = m_updates.release_key();
    // The program's own display is the one shared; the camera is the first
    // that opens, unless a test hands its own.
    start.share_services = room_screen::video_share_services(
        video::default_share_services(),
        video::MediaOutlets{linked.link.audio_out, linked.link.video_out, linked.link.link_quality}, m_context);
    start.camera_services = room_screen::video_camera_services(
        m_options.call_media.camera_devices ? m_options.call_media.camera_devices : video::v4l2_camera_backend(),
        linked.link.link_quality);
    return room_screen::begin_room_state(std::move(linked.link), std::move(start));
}

void App::enter_call(gui::GuiFrame& frame, std::unique_ptr<RoomScreenState> state, std::optional<std::string> code) {
    RoomScreenState& room = *state;
    room.share_quality = m_store.current.quality;
    room.share_sound = m_store.current.share_audio;
    room.share_hardware_video = m_store.current.gpu_video;
    const bool hosting = room_screen::hosting(room);
    m_window_title = room_screen::room_title(room) + " · Tolvenar";
    room_screen::play_room_cue_throttled(room, room_screen::RoomCue::Joined);
    desktop::hotkeys_attach_call(room.audio_shared);
    if (auto key = talk_hotkey_text())
        room_screen::push_room_toast(room, widgets::ToastKind::Notice,
                              tr_format("Push to talk is on: hold {key} to talk.", {{"key", *key}}));

    if (code && !hosting)
        m_joined_via = std::move(code);
    else if (!hosting || m_pending_room_start_by_link)
        m_joined_via = std::string(text::trim_ascii_white_space(m_invite_input));
    else
        m_joined_via.reset();
    room.room_name = saved_room_name(m_store.current.rooms, m_open_saved_room_keys, m_joined_via);
    room.joined_via = m_joined_via;
    if (auto channel = std::exchange(m_community_call, std::nullopt)) {
        room.room_name = channel->community_name + " · " + channel->channel_name;
        if (channel->quiet && !room.muted) {
            room_screen::set_own_voice_state(room, true, room.deafened);
            room_screen::push_room_toast(room, widgets::ToastKind::Notice,
                                  std::string(tr("Quiet channel: you join with the microphone off")));
        }
        take_community_call(room, std::move(*channel));
    }
    m_invite_input.clear();
    const Stored& s = m_store.current;
    m_applied_audio = AppliedAudio{s.input_device, s.output_device, s.gate_db, s.echo_cancellation,
                                   s.noise_suppression, s.auto_gain};
    room.permanent_room = m_open_saved_room_keys.has_value() || m_open_saved_room_group;
    room.group_room = m_open_saved_room_group;
    room_screen::set_own_card(room.call, room.members, room.own_pictures, own_room_card());
    room_screen::sync_own_talking_avatar(room.call, room.members, room.own_pictures, m_pictures.talking_rgba,
                                  m_pictures.talking_gif);
    refresh_own_member_picture(room, frame.context, m_own_backdrop_jpeg);
    if (hosting && !m_pending_room_start_by_link) room.private_room = m_open_saved_room_private;

    // A call still held is replaced: cleaned up as on leaving and closed in
    // the background, without the leave cue.
    RoomSlot old = std::exchange(m_room, RoomSlotNone{});
    if (auto* held = std::get_if<RoomSlotInRoom>(&old)) {
        m_runtime->spawn(close_room_session(leave_call_cleanup(*held->state)));
        held->state.reset();
    }
    m_room_behind_home = false;
    m_room = RoomSlotInRoom{std::move(state)};
    send_pending_room_invite(frame.context);
    frame.context.request_repaint();
}

// ---- each frame in a room ----

RoomRequests App::drive_room(gui::GuiFrame& frame) {
    RoomRequests requests;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        RoomScreenState& state = *in_room->state;
        // Whether a chat line cues depends on the window having the keyboard.
        state.window_focused = frame.focused;
        std::optional<room_screen::LeaveRequest> leave = room_screen::room_frame_update(state);
        if (state.window_title) m_window_title = *std::exchange(state.window_title, std::nullopt);
        // The room's volume changes go into the settings.
        requests = take_room_requests(state, m_store.current);
        requests.leave = std::move(leave);
    }
    if (m_window_title) frame.set_title(*std::exchange(m_window_title, std::nullopt));
    report_lines_not_sent();
    return requests;
}

void App::report_lines_not_sent() {
    std::erase_if(m_left_chats, [&](const std::shared_ptr<session::ChatOutbox>& chat) {
        // Held by nobody else: the call's task has ended and told what it had.
        const bool done = chat.use_count() == 1;
        for (const std::string& line : chat->take_not_sent())
            widgets::push_toast(m_toasts, widgets::ToastKind::Warning,
                                text::cut_chars(line, NOT_SENT_SHOWN_CHARS) + "\n" +
                                    std::string(tr("Not sent: the room changed hands")));
        return done;
    });
}

void App::answer_room_requests(gui::GuiFrame& frame, RoomRequests requests) {
    add_room_friends(requests.friend_additions);
    // Only a user who is not looking at the window needs telling twice.
    if (balloon_wanted())
        for (const std::string& text : requests.balloon_requests) desktop::show_tray_balloon(text);
    if (requests.leave) leave_as_the_room_asked(frame.context, std::move(*requests.leave));
}

void App::add_room_friends(const std::vector<room_screen::FriendEvent>& additions) {
    using settings_store::FriendState;
    bool changed = false;
    auto& friends = m_store.current.friends;
    for (const room_screen::FriendEvent& addition : additions) {
        const auto known = std::find_if(friends.begin(), friends.end(),
                                        [&](const settings_store::Friend& f) { return f.id == addition.user_id; });
        if (addition.kind == room_screen::FriendEventKind::RequestReceived) {
            if (known != friends.end()) continue;
            friends.push_back({addition.user_id, text::cut_chars(addition.name, 32), FriendState::Received});
            changed = true;
            continue;
        }
        if (known != friends.end() && known->state == FriendState::Mutual) continue;
        if (known != friends.end()) known->state = FriendState::Sent;
        else friends.push_back({addition.user_id, text::cut_chars(addition.name, 32), FriendState::Sent});
        changed = true;
        m_social.friend_list_dirty = true;
        m_social.sending_requests.push_back(addition.user_id);
        if (social::SocialLink* link = social_link()) {
            social::push_link_friends(m_social, m_store.current, link->state);
            link->tasks.send_request(addition.user_id, false);
        }
    }
    if (!changed) return;
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
}

void App::leave_as_the_room_asked(gui::GuiContext& context, room_screen::LeaveRequest leave) {
    if (auto* text = std::get_if<room_screen::LeaveWithReason>(&leave)) {
        leave_room(context, std::move(*text));
        return;
    }
    const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    // A quiet leave of a community channel enters the same channel again.
    if (in_room && in_room->state->community_channel) {
        const room_screen::CommunityChannel channel = *in_room->state->community_channel;
        leave_room(context, room_screen::LeaveQuiet{});
        join_community_channel(context, channel.community_id, channel.channel_id);
        return;
    }
    // Leaving may clear the open saved room's keys: they are copied first.
    const std::optional<settings_store::SecretText> keys = m_open_saved_room_keys;
    leave_room(context, room_screen::LeaveQuiet{});
    if (!keys) return;
    const auto& rooms = m_store.current.rooms;
    const auto same = std::find_if(rooms.begin(), rooms.end(), [&](const settings_store::SavedRoom& room) {
        return room.keys && *room.keys == *keys && social::saved_room_keys(room);
    });
    // A saved room deleted meanwhile is not opened again.
    if (same != rooms.end()) open_saved_room(context, static_cast<std::size_t>(same - rooms.begin()));
}

// ---- invites handed in by the social side, and the hosted saved room ----

social::SocialLink* App::social_link() {
    if (!m_link.handle) return nullptr;
    if (!m_friend_tasks) {
        m_friend_tasks =
            std::make_unique<social::LinkFriendTasks>(m_social.event_sender, *m_link_tasks, m_context, m_link.handle);
        m_social_link.emplace(social::SocialLink{*m_link.handle->state, *m_friend_tasks});
    }
    return &*m_social_link;
}

void App::pump_social(gui::GuiFrame& frame) {
    const social::SocialPumpContext context{frame.context, m_runtime->clocks(), documents::maker_key_text(),
                                            social_link()};
    social::SocialPumpResult result = social::pump_social_events(m_social, context, m_store.current);
    if (result.settings_changed) {
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
    for (const widgets::NoticeText& notice : result.notices) push_notice(notice, false);
}

void App::open_handed_in_invite(gui::GuiFrame& frame) {
    pump_social(frame);
    auto text = std::exchange(m_social.let_in_invite, std::nullopt);
    if (!text || std::holds_alternative<RoomSlotStarting>(m_room)) return;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        room_screen::push_room_toast(*in_room->state, widgets::ToastKind::Notice,
                              std::string(tr("To join another room, leave this one first and open the link again")));
        return;
    }
    if (m_pending_room_start) return;
    open_invite_text(frame.context, std::move(*text));
}

bool follow_saved_room_key(std::vector<settings_store::SavedRoom>& rooms,
                           std::optional<settings_store::SecretText>& open_keys, const RoomScreenState* room) {
    if (!open_keys || !room || !room->call || !room->call->session) return false;
    const auto hosted = room->call->session->hosted_room();
    if (!hosted) return false;
    const auto entry = std::find_if(rooms.begin(), rooms.end(), [&](const settings_store::SavedRoom& saved) {
        return !saved.group && saved.keys && *saved.keys == *open_keys;
    });
    if (entry == rooms.end()) return false;
    const auto keys = social::saved_room_keys(*entry);
    if (!keys) return false;
    // The key copies zero themselves.
    const session::RoomKeySet current = session::with_current_room_key(*hosted, keys->key_set());
    settings_store::SecretText text =
        social::saved_room_keys_text(keys->identity_secret.bytes(), current.room_key.bytes());
    if (text == *open_keys) return false;
    entry->keys = text;
    open_keys = std::move(text);
    return true;
}

void App::keep_saved_room_keys() {
    const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!follow_saved_room_key(m_store.current.rooms, m_open_saved_room_keys, in_room ? in_room->state.get() : nullptr))
        return;
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
}

}  // namespace tolvenar::shell
