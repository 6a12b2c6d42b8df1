/*
 * Events from the session and the audio engine arrive on one channel, and room_frame_update
 * empties it into RoomScreenState before it takes the finished worker jobs. The duties that follow
 * work on the state those two steps left, so their order matters: a camera picture dropped as
 * stale also loses its stage focus in the same frame. Several duties put a delay into a shared
 * RepaintPlan, and the shortest becomes one repaint request at the end. An event that ends the
 * stay returns at once and skips all the later steps.
 */
#include "room_screen/frame_driver.h"

#include "crypto/random.h"
#include "errors/core_error.h"
#include "i18n/i18n.h"
#include "room_screen/camera_controls.h"
#include "room_screen/chat/pacing.h"
#include "room_screen/chat/proofs.h"
#include "room_screen/chat/sending.h"
#include "room_screen/profile_sync.h"
#include "room_screen/remote_control.h"
#include "room_screen/room_events.h"
#include "room_screen/shared_operations.h"
#include "transfer/registry.h"

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto LINK_CHECK = seconds(2);
constexpr auto CAMERA_PICTURE_LIFE = seconds(3);
constexpr auto CAMERA_CHECK = seconds(1);
constexpr auto PREVIEW_REPAINT = milliseconds(100);
constexpr auto SHARE_REPAINT = milliseconds(500);
// Only paces the repaint that lets typing_step look again; whether typing has stopped is decided
// by room::typing_idle_step.
constexpr auto TYPING_WINDOW = seconds(5);
constexpr auto PRIVATE_RETRY = milliseconds(100);

// The earliest repaint the timed duties ask for in this frame.
struct RepaintPlan {
    // Empty means that no duty needs a timed frame, and then no repaint is requested at the end.
    std::optional<std::chrono::nanoseconds> after;
    // Keeps the smallest delay. After at(500 ms) and at(100 ms) the plan holds 100 ms, and a later
    // at(500 ms) changes nothing.
    void at(std::chrono::nanoseconds delay) {
        // A deadline already passed gives a negative delay, which becomes "right now".
        if (delay < std::chrono::nanoseconds(0)) delay = std::chrono::nanoseconds(0);
        if (!after || delay < *after) after = delay;
    }
};

// Both the type and the id must match, so an id that belongs to another kind of item is passed
// over. The pointer leads into the history itself: use it before anything is added or removed.
template <class Item>
ChatItem* find_item(ChatHistory& chat, std::uint64_t id) {
    for (ChatItem& item : chat)
        if (auto* entry = std::get_if<Item>(&item); entry && entry->item_id == id) return &item;
    return nullptr;
}

// Takes the result by value and visits it by reference, so each branch can move its payload out.
// Jobs finish later than they were asked for, so a branch that updates an existing entry looks it
// up again and copes with its absence.
void apply_job_result(RoomScreenState& state, RoomJobResult result) {
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, PicturePrepared>) {
                auto pending = std::find_if(state.pending_pictures.begin(), state.pending_pictures.end(),
                                            [&](const PendingPicture& p) { return p.id == r.id; });
                // A prepared picture whose pending entry has gone is dropped silently, while a
                // failure shows its toast even then.
                if (auto* prepared = std::get_if<PreparedPicture>(&r.result)) {
                    if (pending == state.pending_pictures.end()) return;
                    pending->preview = state.make_texture("adjunto-" + std::to_string(r.id), prepared->preview);
                    pending->jpeg = std::move(prepared->jpeg);
                } else {
                    if (pending != state.pending_pictures.end()) state.pending_pictures.erase(pending);
                    push_room_toast(state, widgets::ToastKind::Error,
                                    tr_format("The image could not be sent: {error}", {{"error", std::get<std::string>(r.result)}}));
                }
            } else if constexpr (std::is_same_v<T, ChatPictureDecoded>) {
                ChatItem* item = find_item<ChatImage>(state.chat, r.id);
                if (!item) return;
                auto& image = std::get<ChatImage>(*item);
                // A missing picture means that decoding failed; the item stays in the chat, marked
                // as such.
                if (!r.picture) image.failed = true;
                else image.picture = state.make_texture("imagen-chat-" + std::to_string(r.id), *r.picture);
            } else if constexpr (std::is_same_v<T, FileRead>) {
                offer_read_file(state, std::move(r));
            } else if constexpr (std::is_same_v<T, FileDownloaded>) {
                ChatItem* item = find_item<ChatFile>(state.chat, r.id);
                if (!item) return;
                std::get<ChatFile>(*item).download =
                    FileDownloadState{r.saved ? DownloadStage::Saved : DownloadStage::Failed, std::move(r.detail)};
            } else if constexpr (std::is_same_v<T, ReportOutcome>) {
                // With no pending report left there is nothing to update, so the outcome is
                // dropped without a toast.
                if (!state.pending_report) return;
                state.pending_report->sending = false;
                if (!r.error) {
                    state.pending_report.reset();
                    push_room_toast(state, widgets::ToastKind::Short,
                                    std::string(tr("Report sent. Thank you for telling us.")));
                } else {
                    // The report stays pending with its error line, and sending is already false
                    // again.
                    state.pending_report->error_line = tr_message(*r.error);
                }
            } else if constexpr (std::is_same_v<T, ClipboardPictureTaken>) {
                // A paste that found no picture ends without a word.
                if (r.picture) chat::send_images_to_room(state, std::move(*r.picture));
            }
        },
        result);
}

// Polls the guest's connection to the host. If the last check was at 10.0 s, a frame at 11.9 s
// returns early and one at 12.0 s checks again; the very first call has no earlier time and checks
// at once.
void check_own_link(RoomScreenState& state) {
    if (hosting(state)) return;
    const SteadyTime now = state.now();
    if (state.link_checked_at && now - *state.link_checked_at < LINK_CHECK) return;
    state.link_checked_at = now;
    const LinkKind before = state.own_link_kind;
    std::optional<wire::LinkInfo> info;
    if (state.call && state.call->session) info = state.call->session->guest_link_info();
    if (info) {
        state.own_link_rtt_ms = info->rtt_ms;
        state.own_link_kind = info->direct ? LinkKind::Direct : LinkKind::Relayed;
    } else {
        // Without link information only the kind is reset; the last round-trip time keeps its old
        // value.
        state.own_link_kind = LinkKind::Unknown;
    }
    // Only a change of kind asks for a repaint. A new round-trip time alone waits for the next
    // frame that comes anyway.
    if (state.own_link_kind != before) state.ask_repaint();
}

// Compares the current gains of each recognised friend with the kept ones and records only
// differences. Since the kept entry is updated along with the queued change, the next frame finds
// them equal and queues nothing more.
void remember_volumes(RoomScreenState& state) {
    for (const auto& [slot, id] : state.recognized_friends) {
        auto member = state.members.find(slot);
        if (member == state.members.end()) continue;
        // A friend without an entry is compared with the default gains, so one whose volumes were
        // never moved gets no entry.
        const FriendGains kept = state.friend_volumes.contains(id) ? state.friend_volumes.at(id) : FriendGains{};
        const float voice = member->second.voice_gain, screen = member->second.screen_gain;
        if (voice == kept.voice && screen == kept.screen) continue;
        state.friend_volumes[id] = FriendGains{voice, screen};
        state.volume_changes.push_back(VolumeChange{id, voice, screen});
    }
}

// The hosted room hands its private flag on with its successor list, so
// that whoever hosts next keeps the room as private as it is here.
// A room taken over comes as private as its last host kept it.
void tell_room_private(RoomScreenState& state, RepaintPlan& plan) {
    const auto hosted = state.call && state.call->session ? state.call->session->hosted_room() : nullptr;
    if (!hosted) return;
    // A different room object means that this device has just begun to host, so what was told to
    // an earlier room no longer counts. The room is remembered weakly, which does not keep it
    // alive.
    if (state.private_told_room.lock() != hosted) {
        state.private_told_room = hosted;
        // With a handed flag, told and wanted are now equal and nothing is sent. Without one,
        // private_told is empty, differs from either value, and the flag goes out in this same
        // call.
        state.private_told = hosted->handed_private;
        if (hosted->handed_private) state.private_room = *hosted->handed_private;
    }
    if (state.private_told == state.private_room) return;
    auto sent = hosted->input.try_send(room::input::SetPrivate{state.private_room});
    // A closed input counts as told, because retrying could never succeed. Any other failure
    // leaves private_told unchanged, and the next attempt follows in 100 ms.
    if (sent || hosted->input.is_closed())
        state.private_told = state.private_room;
    else
        plan.at(PRIVATE_RETRY);
}

void announce_backdrop(RoomScreenState& state, RepaintPlan& plan) {
    OwnPictureCaches& own = state.own_pictures;
    // Decodes the own backdrop from the cached bytes only while the own member entry lacks a
    // texture.
    if (RoomMemberView* entry = own_member(state.call, state.members);
        entry && !entry->backdrop_texture && own.own_background_bytes)
        decode_member_backdrop(*entry, own.own_background_bytes);
    if (auto wait = sync_own_room_avatar(state.call, own, state.now())) plan.at(*wait);
}

// Looks for a camera error about once a second, then turns the newest preview frame into a
// texture. A camera error ends the step before the preview is touched.
void own_camera_step(RoomScreenState& state, RepaintPlan& plan) {
    if (!state.own_camera) return;
    const auto now = state.now();
    if (state.camera_checked_at && now - *state.camera_checked_at >= CAMERA_CHECK) {
        state.camera_checked_at = now;
        std::optional<std::string> error;
        {
            // The text is copied out under the lock, and the braces release it before the toggle
            // and the toast run.
            std::lock_guard lock(state.own_camera->error->mutex);
            error = state.own_camera->error->text;
        }
        if (error) {
            toggle_camera(state);
            push_room_toast(state, widgets::ToastKind::Error, tr_message(*error));
            return;
        }
    }
    std::optional<CameraFrame> frame;
    {
        std::lock_guard lock(state.camera_preview->mutex);
        // Taking the frame out leaves the slot empty, so the same frame is not made into a texture
        // twice.
        frame = std::exchange(state.camera_preview->frame, std::nullopt);
    }
    // Planned before the check for a frame, so that polling goes on even when none has arrived
    // yet.
    plan.at(PREVIEW_REPAINT);
    if (!frame) return;
    state.own_camera_frame = CameraPicture{state.make_texture("camara-propia", camera_preview_picture(*frame)), state.now()};
}

void share_start_step(RoomScreenState& state) {
    if (!state.pending_share) return;
    auto received = state.pending_share->outcome.try_recv();
    // Empty means that the start is still under way. Any other receive error means that no outcome
    // can come any more, and the next line turns that into an ordinary failure.
    if (!received && received.error() == task::RecvError::Empty) return;
    ShareStartOutcome outcome = received ? std::move(*received) : ShareStartOutcome(std::string("screen capture ended unexpectedly"));
    // Moved out before the reset, because the target and title are still needed once the share has
    // started.
    PendingShare pending = std::move(*state.pending_share);
    state.pending_share.reset();
    if (auto* started = std::get_if<StartedShare>(&outcome)) {
        // The share's info has to be read here, before the share itself is moved into the state
        // below.
        send_to_host(state, wire::guest::StartShare{started->share->info()});
        if (started->audio_error)
            push_room_toast(state, widgets::ToastKind::Warning,
                            tr_format("You are sharing without sound: {error}", {{"error", tr_message(*started->audio_error)}}));
        // The previous share stops on its own thread, not here.
        spawn_stop_sharing_thread(std::move(state.screen_share_stop));
        state.screen_share_stop = std::move(started->share);
        state.share_target = pending.target;
        state.own_share_title = pending.title;
        play_room_cue_throttled(state, RoomCue::ShareStarted);
    } else {
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("Could not share: {error}", {{"error", tr_message(std::get<std::string>(outcome))}}));
    }
}

void typing_step(RoomScreenState& state, RepaintPlan& plan) {
    const auto now = state.now();
    // A returned stop names the channel in which typing ended, and the host is told so for that
    // channel.
    if (auto stop = room::typing_idle_step(state.typing_out, now))
        send_to_host(state, wire::guest::Typing{stop->channel, false});
    // With the last activity 4.2 s ago, this asks for a frame in 0.8 s, when the 5 s window
    // closes.
    if (state.typing_out.last_activity && state.typing_out.last_start)
        plan.at(*state.typing_out.last_activity + TYPING_WINDOW - now);
    // Drops the other members' typing marks that have run out; the answer is the wait until the
    // next one does.
    if (auto next = state.typing.expire(now)) plan.at(*next);
}

}  // namespace

void offer_read_file(RoomScreenState& state, FileRead read) {
    auto failed = [&](const std::string& error) {
        push_room_toast(state, widgets::ToastKind::Error, tr_format("The file could not be sent: {error}", {{"error", error}}));
    };
    // The worker's text is a run-time message, shown in the user's language.
    if (auto* error = std::get_if<std::string>(&read.result)) {
        failed(tr_message(*error));
        return;
    }
    Bytes& contents = std::get<Bytes>(read.result);
    // An empty file is refused with the same message as one over the limit. A file of exactly
    // MAX_FILE_BYTES passes.
    if (contents.empty() || contents.size() > transfer::MAX_FILE_BYTES) {
        failed(tr_message(to_text(CoreError(CoreError::Kind::FileTooLarge))));
        return;
    }
    transfer::Token token{};
    crypto::random_bytes(token);
    // Read before the contents are moved into the registry, since both the offer and the chat
    // entry need it.
    const std::uint64_t size = contents.size();
    // The registry drops the oldest offers beyond its total.
    transfer::register_offered_file(token, std::move(contents));
    // The file is registered before the offer is sent, so the token can already be looked up when
    // others learn of it. The name is copied here and moved only afterwards.
    chat::send_chat_item(state, wire::guest::FileOffer{token, read.file_name, size});
    ChatFile entry;
    entry.item_id = take_item_id(state.next_item_id);
    entry.file_name = std::move(read.file_name);
    entry.download = FileDownloadState{DownloadStage::OwnOffer, {}};
    entry.token = token;
    entry.size = size;
    entry.author_name = member_display_name(state.members, own_slot(state));
    entry.time = arrival_time(state);
    entry.author_slot = own_slot(state);
    state.chat.push(std::move(entry));
}

// Runs the numbered steps once. The event loop goes on until the channel yields nothing, so
// several events can be applied in one frame.
std::optional<LeaveRequest> room_frame_update(RoomScreenState& state) {
    // 1. Room events, in arrival order.
    for (;;) {
        auto next = state.room_events.try_recv();
        if (!next) break;
        RoomEvent event = std::move(*next);
        if (auto* message = std::get_if<wire::HostMessage>(&event)) {
            if (auto leave = handle_room_event(state, std::move(*message))) {
                // Leaving clears the stage focus here and in the branch for a lost session, so
                // none is carried out of the room.
                state.stage_focus = StageFocus::none();
                return leave;
            }
        } else if (auto* notice = std::get_if<AudioNotice>(&event)) {
            if (auto* error = std::get_if<audio::DeviceError>(notice)) {
                push_room_toast(state, widgets::ToastKind::Warning, tr_message(error->text));
            } else {
                const auto& talking = std::get<audio::Talking>(*notice);
                const std::uint16_t slot = std::holds_alternative<audio::Own>(talking.who)
                                               ? own_slot(state)
                                               : std::get<audio::Member>(talking.who).slot;
                // A talking notice can name a slot that is no longer among the members; it is then
                // ignored.
                if (auto member = state.members.find(slot); member != state.members.end())
                    member->second.talking = talking.talking;
            }
        } else {
            state.stage_focus = StageFocus::none();
            const auto room = state.call && state.call->session ? state.call->session->hosted_room() : nullptr;
            // A hosted room that closed itself for being idle ends quietly; any other end of the
            // session is reported as a lost connection.
            if (room && room->idle_closed && room->idle_closed->load()) return LeaveQuiet{};
            return LeaveWithReason{std::string(tr("The connection to the room was lost."))};
        }
    }
    // 2. Worker results.
    while (auto result = state.job_results.try_recv()) apply_job_result(state, std::move(*result));
    // 3. The compact screen window belongs to the desktop integration.
    RepaintPlan plan;
    // 4. Own link quality.
    check_own_link(state);
    // 5. Remembered volumes.
    remember_volumes(state);
    tell_room_private(state, plan);
    // 6. Own profile pieces.
    send_own_card(state.call, state.own_pictures);
    send_own_talking_avatar(state.call, state.own_pictures);
    announce_backdrop(state, plan);
    // 7. The community membership proof is sent by the application, which
    //    holds the community's keys.
    // 8. Take-back chord.
    if (state.controlled_by && take_back_chord_down(state)) take_back_screen(state);
    // 9. Members' camera pictures go stale after 3 s.
    const auto now = state.now();
    std::erase_if(state.camera_textures, [&](const auto& entry) { return now - entry.second.arrived >= CAMERA_PICTURE_LIFE; });
    // 10. The encoder sends only while someone else is here.
    if (state.camera) state.camera->set_others_present(state.members.size() > 1);
    // 11. Own camera.
    own_camera_step(state, plan);
    // 12. Share start, and the share dialog once its sources are read.
    share_start_step(state);
    share_dialog_step(state);
    // 13. Typing stop.
    typing_step(state, plan);
    // Chat items that waited for the host's allowances.
    if (auto wait = chat::release_chat_items(state)) plan.at(*wait);
    // 14. A focused camera without a picture.
    if (state.stage_focus.kind == StageFocus::Kind::Camera && !state.camera_textures.contains(state.stage_focus.slot))
        state.stage_focus = StageFocus::none();
    // 15. Running share.
    if (state.screen_share_stop) {
        // The end of the capture is noticed only by asking here, which is why a running share
        // keeps planning a frame every 500 ms.
        if (state.screen_share_stop->capture_ended()) {
            stop_screen_share(state);
            push_room_toast(state, widgets::ToastKind::Warning,
                            std::string(tr("Sharing stopped because the window was closed")));
        } else {
            plan.at(SHARE_REPAINT);
        }
    }
    if (plan.after) state.ask_repaint(*plan.after);
    return std::nullopt;
}

audio::AudioObserver on_audio_notice(task::Sender<RoomEvent> events, std::shared_ptr<gui::RepaintSink> repaint) {
    // Copies of the returned observer share this one sender.
    auto sender = std::make_shared<task::Sender<RoomEvent>>(std::move(events));
    return [sender, repaint = std::move(repaint)](const audio::AudioEvent& event) {
        (void)sender->try_send(RoomEvent(event));
        // Asked for after the send, so the frame it brings can find the event in the channel.
        if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
    };
}

asio::awaitable<void> forward_room_events(task::Receiver<wire::HostMessage> session_events,
                                          task::Sender<RoomEvent> events, std::shared_ptr<gui::RepaintSink> repaint) {
    for (;;) {
        auto message = co_await session_events.recv();
        if (!message) break;
        // When the room's channel no longer takes events the forwarding just ends, and
        // SessionEnded is not attempted either.
        if (!events.try_send(RoomEvent(std::move(*message)))) co_return;
        if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
    }
    (void)events.try_send(RoomEvent(SessionEnded{}));
    if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

}  // namespace tolvenar::room_screen
