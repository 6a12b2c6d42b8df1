// The state of the room screen: one record per call, created when the call
// begins and dropped when it ends, touched only on the interface thread
// except the shared slots that say so. The room's Parts own the meaning of
// their fields; `begin_room_state` gives every field its first value.
#pragma once

#include "audio/records.h"
#include "audio/sound_programs.h"
#include "audio/system_audio.h"
#include "documents/badge_proof.h"
#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "platform/file_dialogs.h"
#include "platform/input_injector.h"
#include "roles/roles.h"
#include "room/token_bucket.h"
#include "room/typing.h"
#include "room_screen/call_link.h"
#include "room_screen/dialogs/report_records.h"
#include "room_screen/profile_sync.h"
#include "room_screen/room_jobs.h"
#include "room_screen/room_services.h"
#include "room_screen/screen_records.h"
#include "room_screen/video_frames.h"
#include "seal/sealed_envelope.h"
#include "secret/secure_bytes.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"
#include "task/channel.h"
#include "task/clock.h"
#include "task/named_thread.h"
#include "task/runtime.h"
#include "task/sync.h"
#include "video/receiver.h"
#include "widgets/toasts.h"
#include "wire/host_message.h"

#include <asio/any_io_executor.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::room_screen {

using settings_store::UserId;
using SteadyTime = task::SteadyTime;

// One item of the room event channel: a host event (tags 0..39), a report of
// the audio engine (40) or the end of the session's stream (41).
struct SessionEnded {};
using AudioNotice = audio::AudioEvent;
using RoomEvent = std::variant<wire::HostMessage, AudioNotice, SessionEnded>;

// Leave and show the text as a warning (with the leave cue), or leave quietly.
struct LeaveWithReason {
    std::string text;
};
struct LeaveQuiet {};
using LeaveRequest = std::variant<LeaveWithReason, LeaveQuiet>;

// The call's audio engine as the room screen drives it; dropping it stops
// the engine.
class RoomAudio {
public:
    virtual ~RoomAudio() = default;
    virtual void command(audio::AudioCommand command) = 0;
};

// The kinds of a member's playback gains.
inline constexpr std::uint8_t GAIN_VOICE = 0;
inline constexpr std::uint8_t GAIN_SCREEN = 1;
inline constexpr std::uint8_t GAIN_MUSIC = 2;

// Copies of the sound settings the cues follow.
struct CueSettings {
    bool sounds_on = true;
    bool message_sound_on = true;
    float volume = 0.5f;  // 0..1
};
// The settings' switches, the volume held to 0..1 (0.5 when not a number).
CueSettings cue_settings_from(const settings_store::Stored& settings);

// The call's voice flags for readers on other threads.
struct VoiceShared {
    std::mutex mutex;
    bool muted = false;
    bool deafened = false;
};

// A picture the user attached that is being prepared.
struct PendingPicture {
    std::uint64_t id = 0;
    std::optional<Bytes> jpeg;
    std::optional<gui::Texture> preview;  // "adjunto-<id>"
};

// A screen share being started; its worker answers once.
struct PendingShare {
    CaptureTarget target;
    task::OneShotReceiver<ShareStartOutcome> outcome;
    std::string title;
};

// The share dialog: closed, or open with the sources to choose from.
struct ShareDialog {
    bool open = false;
    std::uint64_t asked = 0;  // the sources asked for; it opens once they are read
    std::vector<CaptureSource> sources;
    bool found_screen = false;  // a source is chosen: `selected`
    std::size_t selected = 0;
    std::uint8_t tab = 0;  // 0 screens, 1 windows
};

// What fills the call area instead of the stage.
struct StageFocus {
    enum class Kind : std::uint8_t { Screen = 0, Camera = 1, None = 2 };
    Kind kind = Kind::None;
    std::uint16_t slot = 0;
    static StageFocus screen(std::uint16_t s) { return {Kind::Screen, s}; }
    static StageFocus camera(std::uint16_t s) { return {Kind::Camera, s}; }
    static StageFocus none() { return {}; }
    bool operator==(const StageFocus&) const = default;
};

struct ScreenZoom {
    float centre_x = 0.5f;
    float centre_y = 0.5f;
    float zoom = 1.0f;
};

// The layout the interface pass drew last.
enum class RoomLayout : std::uint8_t { Wide, Narrow, Focused };

struct CameraPicture {
    gui::Texture texture;
    SteadyTime arrived;
};

// The own camera while it captures.
struct OwnCamera {
    std::shared_ptr<std::atomic<bool>> run;
    std::shared_ptr<CameraErrorSlot> error;
    task::NamedThread thread;  // "camara-web"
};

// The modifiers last sent to a screen this device controls.
struct SentModifiers {
    bool alt = false, ctrl = false, shift = false, mac_cmd = false, command = false;
};

// Keeps a controller's moves within the host's limit on control input, so
// that the host never turns away a click or a key for the moves of a fast
// mouse: moves go out as they come while the budget stays above a reserve;
// past it only the newest waits, and goes before the next other input or
// once the budget has refilled.
struct MovePacer {
    std::optional<room::TokenBucket> budget;  // as the host counts it
    std::optional<wire::remote::Move> held;
    std::uint16_t held_for = 0;  // the sharer the held move is for
};
// Half a second of the host's rate, kept for buttons, keys and text.
inline constexpr float MOVE_RESERVE = 120.0f;

// The user's chat items (lines, replies, pictures, file offers) on their
// way to the host, in the order they were sent: each goes, followed by its
// proof, once the host's allowances for it have a token to spare, so that
// the host never turns one away; the rest wait here meanwhile.
struct PacedAllowance {
    room::TokenBucket bucket;  // as the host counts it
    // When the bucket was last seen full for so long that the host's is
    // surely full too: what is taken at that instant needs no margin.
    SteadyTime full_since{};
};
struct ChatPacer {
    std::deque<wire::GuestMessage> waiting;
    // Lines and replies, pictures and files, proofs.
    std::optional<PacedAllowance> lines, uploads, proofs;
};

struct MusicShare {
    std::string app;
    // The program's sound capture; dropping it stops the capture.
    std::shared_ptr<audio::SystemAudio> capture;
};

enum class FriendEventKind : std::uint8_t { RequestReceived = 0, NowFriends = 1 };
struct FriendEvent {
    FriendEventKind kind = FriendEventKind::RequestReceived;
    UserId user_id{};
    std::string name;
};
struct RoomFriendRequest {
    std::uint16_t slot = 0;
    UserId device{};
};
struct FriendTagEntry {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> tag{};
};
struct FriendGains {
    float voice = 1.0f;
    float screen = 1.0f;
};
struct VolumeChange {
    UserId friend_id{};
    float voice = 1.0f;
    float screen = 1.0f;
};

// A member's sealed chat key, kept per room key.
struct StoredSeal {
    SecretArray<32> room_key;
    std::uint16_t slot = 0;
    wire::Seal seal;
};
inline constexpr std::size_t MAX_SEALS = 256;

struct VerifiedMember {
    bool founder = false;
    std::array<std::uint8_t, 32> key{};
};

// The community voice channel a call was entered as.
struct CommunityChannel {
    std::array<std::uint8_t, 32> community_id{};
    std::string community_name;
    std::uint16_t channel_id = 0;
    std::string channel_name;
    std::string invite;
    bool quiet = false;  // members join with the microphone off
};

// What follows the own name: nothing, the Restricted mark or a badge.
struct RestrictedMark {
    bool operator==(const RestrictedMark&) const = default;
};
using OwnNameBadge = std::variant<std::monostate, RestrictedMark, documents::Badge>;

// The switches of a restriction in force, in the order the user reads
// them; all off without one.
struct RestrictionFlags {
    bool images = false;
    bool links = false;
    bool files = false;
    bool screen_sharing = false;
    bool picture_and_banner = false;
    bool about_me = false;
    bool operator==(const RestrictionFlags&) const = default;
};

// A community channel room; absent in every other room.
struct RoomCommunity {
    std::array<std::uint8_t, 32> id{};
    // What the people views read: who may remove whom, and the tile.
    std::vector<roles::MemberMark> moderators;
    bool viewer_is_owner = false;
    bool viewer_can_remove = false;  // may remove members who are not moderators
    std::uint8_t glyph = 0;          // 0..15
    std::uint8_t color = 0;          // 0..7
    std::optional<gui::Texture> picture;
};

// A friend as the room's lists name them.
struct FriendEntry {
    UserId id{};
    std::string name;
    bool operator==(const FriendEntry&) const = default;
};
// The answer to a friend's knock, left by the request prompts.
struct KnockAnswer {
    std::string name;
    UserId id{};
    bool accept = false;
};
// Where the notices are drawn this frame: beside a panel's button, or as
// the stage view's bell.
struct NoticeAnchor {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool bell = false;
};

// The chat line the next message answers.
struct ReplyTarget {
    std::string quote;
    std::uint16_t slot = 0;  // the quoted author
};
// A member card asked for: where it is anchored, the toolkit's frame number
// at the request (that press never closes it) and whose card it is.
struct MemberCardRequest {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    std::uint64_t frame = 0;
    std::uint16_t slot = 0;
};
// The programs playing sound, listed on a thread of their own.
struct MusicScan {
    task::OneShotReceiver<std::vector<audio::SoundProgram>> programs;
    SteadyTime started{};
};
// A chat picture's save dialog while it is open, with the bytes to write.
struct PictureSave {
    std::unique_ptr<platform::FileDialog> dialog;
    SharedBytes bytes;
};

// A member row's rectangle as it was last drawn.
struct RowRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool operator==(const RowRect&) const = default;
};

// One channel of a community voice call's side panel.
struct SidebarChannel {
    std::string name;
    std::vector<std::string> present;  // the names in that voice channel
    std::uint64_t unread = 0;
    std::uint16_t id = 0;
    std::uint8_t kind = 0;  // 2 text, 1 voice of the second kind, else voice
};
// The community a voice call belongs to, as its side panel shows it;
// rebuilt by the application every frame.
struct CommunitySidebar {
    std::optional<gui::Texture> picture;  // none: the glyph tile
    std::optional<std::array<std::uint8_t, 32>> picture_id;  // what `picture` was made from
    std::uint8_t glyph = 0;
    std::uint32_t color = 0;  // packed RGBA, red lowest
    std::string name;
    std::vector<SidebarChannel> channels;
    std::uint16_t voice_channel = 0;
    bool verified = false;
};

// Relayed, direct or unknown.
enum class LinkKind : std::uint8_t { Relayed = 0, Direct = 1, Unknown = 2 };

// A microphone the call bar's device menu offers: the name the settings
// keep when it is chosen, and the label the menu shows.
struct InputDevice {
    std::string stored_name;
    std::string label;
    bool operator==(const InputDevice&) const = default;
};

struct RoomScreenState {
    RoomScreenState();
    ~RoomScreenState();
    RoomScreenState(const RoomScreenState&) = delete;
    RoomScreenState& operator=(const RoomScreenState&) = delete;

    // Link to the call and its workers
    asio::any_io_executor runtime;
    std::optional<CallLink> call;
    task::Receiver<RoomEvent> room_events;
    task::Receiver<RoomJobResult> job_results;
    JobResultSender job_results_tx;
    std::unique_ptr<RoomAudio> audio;
    std::shared_ptr<audio::AudioShared> audio_shared;
    std::shared_ptr<VoiceShared> voice_shared = std::make_shared<VoiceShared>();
    std::shared_ptr<VideoFrames> video_frames = std::make_shared<VideoFrames>();
    // This room's number for the members' share of new font characters.
    std::uint64_t text_room = gui::next_text_room();
    // "decodificador": let go with the state; it ends when the call's video
    // channel closes.
    task::NamedThread video_thread;
    // Its figures, read from any thread.
    std::shared_ptr<const video::ReceiverStats> video_stats = std::make_shared<video::ReceiverStats>();

    // What the state takes from outside: uploads, repaints, clocks, the
    // video layer's share and camera, and input injection.
    MakeTexture make_texture = upload_texture;
    std::shared_ptr<gui::RepaintSink> repaint;
    std::shared_ptr<const task::SteadyClock> steady_clock;
    std::shared_ptr<const task::WallClock> wall_clock;
    ShareServices share_services;
    CameraServices camera_services;
    std::shared_ptr<platform::InputInjector> injector;
    std::unique_ptr<ChatPictureDecoders> picture_decoders;  // started with the first picture

    // Members and the user's own state
    MemberMap members;
    std::uint16_t host_slot = 0;
    bool muted = false;
    bool deafened = false;
    bool muted_before_deafen = false;
    CueSettings cue_settings;
    std::map<std::uint8_t, SteadyTime> cue_played_at;
    SteadyTime joined_at{};
    // The own card, talking pictures and background: last applied and sent.
    OwnPictureCaches own_pictures;

    // Room identity
    std::optional<std::string> room_name;
    std::optional<std::string> joined_via;
    bool permanent_room = false;
    bool group_room = false;
    bool private_room = false;
    // The hosted room and what it was last told of the private flag.
    std::weak_ptr<const room::HostedRoom> private_told_room;
    std::optional<bool> private_told;
    std::optional<std::string> invite_text;
    std::optional<RoomCommunity> community;
    std::optional<CommunityChannel> community_channel;

    // Chat
    ChatHistory chat;
    std::uint64_t next_item_id = 0;
    std::uint64_t unread_chat = 0;
    bool chat_open = false;
    bool narrow_chat_open = false;
    std::optional<RoomLayout> drawn_layout;  // written by the interface pass; none until it drew
    std::vector<PendingPicture> pending_pictures;
    ChatPacer chat_pacer;
    room::TypingState typing;
    room::TypingSender typing_out;
    std::optional<PendingReport> pending_report;
    // The arrival time last formatted, for its wall-clock minute: the
    // local time changes only at whole minutes.
    std::optional<std::pair<std::int64_t, std::string>> arrival_minute;
    widgets::Toasts toasts;
    bool leave_prompt = false;
    bool leave_requested = false;
    bool close_for_everyone = false;
    // The window's focus as the last frame saw it; none when unknown.
    std::optional<bool> window_focused;
    // A new window title for the shell to apply and clear.
    std::optional<std::string> window_title;

    // Watching
    std::vector<std::uint16_t> watched_screens;
    std::map<std::uint16_t, gui::Texture> screen_textures;
    std::map<std::uint16_t, ScreenZoom> screen_zooms;
    StageFocus stage_focus;
    std::optional<SteadyTime> focus_activity_at;
    std::optional<std::uint16_t> compact_screen;

    // Camera
    std::map<std::uint16_t, CameraPicture> camera_textures;
    std::optional<OwnCamera> own_camera;
    std::shared_ptr<CameraEncoding> camera;  // the capture thread holds it too
    std::shared_future<void> camera_stopping;  // the last stop on "apagar-camara"
    std::shared_ptr<CameraPreviewSlot> camera_preview = std::make_shared<CameraPreviewSlot>();
    std::optional<CameraPicture> own_camera_frame;  // "camara-propia", when it came
    std::optional<SteadyTime> camera_checked_at;
    // Narrow people view: the side its camera switch chose.
    bool camera_front = true;

    // Screen share
    std::unique_ptr<ScreenShare> screen_share_stop;
    std::optional<PendingShare> pending_share;
    std::optional<CaptureTarget> share_target;
    ShareDialog share_dialog;
    std::string own_share_title;
    std::uint16_t share_viewers = 0;
    std::optional<MusicShare> music_share;

    // Remote control
    RemoteInputState remote_input;
    std::optional<std::uint16_t> controlled_by;
    std::optional<std::uint16_t> accepted_controller;
    std::optional<std::uint16_t> control_asked;
    std::optional<std::uint16_t> controlling;
    std::vector<std::uint16_t> control_requests;
    // Where this frame's "You are sharing" banner ends on the screen: the
    // consent card stays below it, off its "Stop sharing".
    std::optional<float> sharing_banner_bottom;
    std::vector<std::string> control_notices;
    SentModifiers sent_modifiers;

    // Controlling a shared screen: the pointer position last sent, and the
    // input events of the frame being drawn (set by the interface pass for
    // the frame's length, empty otherwise), which the views over a watched
    // screen read in order.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> last_pointer;
    MovePacer move_pacer;
    std::span<const gui::InputEvent> frame_input;

    // Host change
    bool reconnecting = false;
    std::optional<SteadyTime> host_changed_at;
    // The host before the last change, told as gone; the end of the place
    // the new host held for it adds no second line.
    std::optional<std::uint16_t> departed_host;

    // Friends
    std::optional<UserId> own_identity;
    std::map<UserId, settings_store::FriendState> friend_states;
    bool friend_requests_open = true;
    std::set<std::uint16_t> friend_requests_sent;
    std::set<std::uint16_t> befriended;
    std::vector<RoomFriendRequest> room_friend_requests;
    std::vector<FriendEvent> friend_events;
    std::map<std::uint16_t, FriendTagEntry> friend_tags;
    bool friend_tag_sent = false;
    std::map<std::uint16_t, UserId> recognized_friends;
    std::map<UserId, FriendGains> friend_volumes;
    std::vector<VolumeChange> volume_changes;
    // Rebuilt by the interface pass every frame: present mutual friends and
    // the friends knocking.
    std::vector<FriendEntry> invitable_friends;
    std::vector<FriendEntry> knocks;
    // Requests taken (and emptied) by the interface pass every frame.
    std::vector<KnockAnswer> knock_answers;
    std::vector<FriendEntry> invites_to_send;
    std::optional<NoticeAnchor> notice_anchor;  // cleared every frame

    // Verification
    std::vector<StoredSeal> seals;  // at most MAX_SEALS
    std::map<std::uint16_t, VerifiedMember> verified_members;
    std::map<std::uint16_t, documents::CheckedBadgeProof> member_badges;
    std::map<std::uint16_t, std::uint32_t> member_levels;
    bool member_proof_sent = false;
    // The key that signs status documents; none leaves badges unverified.
    std::optional<documents::MakerKey> badge_authority;

    // People: where each member row was drawn, and the side panel's and
    // the card's requests, which the application takes and clears.
    std::map<std::uint16_t, RowRect> row_rects;
    std::vector<std::array<std::uint8_t, 32>> community_removals;  // member keys
    // The community's removed list as last applied to this channel's room.
    std::optional<std::vector<roles::MemberMark>> applied_removed_marks;
    bool settings_request = false;
    std::optional<std::uint16_t> text_channel_request;
    std::optional<std::uint16_t> voice_channel_request;
    std::optional<CommunitySidebar> community_sidebar;

    // The own member record, kept by the shell every frame, and what of it
    // the host was told. A last-sent value that is none was never sent.
    std::shared_ptr<const settings_store::IdentityKey> identity;
    std::map<UserId, std::string> friend_notes;
    std::string own_handle;
    // Holds the chat signing key for the room key and slot it was made for.
    std::optional<seal::SealedEnvelope> seal_sent;
    std::optional<std::optional<wire::BadgeProof>> badge_proof_sent;
    std::optional<std::uint32_t> own_level;  // none: no level shown
    OwnNameBadge own_name_badge;
    std::optional<documents::Badge> own_badge;
    RestrictionFlags own_restriction_flags;
    wire::Decor own_decor;
    std::vector<std::string> own_reward_ids;
    SharedBytes own_banner_gif;
    std::optional<wire::Decor> decor_sent;
    std::optional<SharedBytes> banner_gif_sent;
    std::optional<SteadyTime> banner_gif_sent_at;

    // What the views leave for each other: the composer's text, reply and
    // focus, the picture viewer's target, the member card, the music scan.
    std::string composer_text;
    std::optional<ReplyTarget> reply_target;
    bool composer_focus_request = false;
    std::optional<std::uint64_t> viewer_picture;
    std::optional<MemberCardRequest> member_card;
    std::optional<MusicScan> music_scan;

    // Own link to the host
    std::uint32_t own_link_rtt_ms = 0;
    LinkKind own_link_kind = LinkKind::Unknown;
    std::optional<SteadyTime> link_checked_at;

    // Call bar and call screen panels
    std::vector<InputDevice> input_devices;  // listed when the device menu opens
    std::uint8_t camera_ok = 1;              // else the capsule's camera carries a warning

    // Chat composer: attachments and the file dialogs it has open
    std::uint64_t next_attachment_id = 0;
    std::unique_ptr<platform::ImagePicker> picture_dialog;  // "Choose a picture"
    std::unique_ptr<platform::ImagePicker> file_dialog;     // "Send a file"

    // Room dialogs
    std::uint64_t share_quality = 2;  // the quality preset, 0..3; the settings' `quality`
    bool share_sound = true;          // the settings' `share_audio`
    bool share_hardware_video = true;  // the settings' `gpu_video` as the call began
    std::optional<std::vector<audio::SoundProgram>> listen_dialog;  // open with its programs
    std::set<UserId> invited_friends;  // shown as "Invited" for the rest of the call
    std::optional<PictureSave> picture_save;
    std::unique_ptr<task::TaskSet> report_tasks;  // the report sends; dropped with the room

    SteadyTime now() const;
    task::WallTime wall_now() const;
    void ask_repaint(std::chrono::nanoseconds after = {}) const;
};

// What the call's start hands the room screen beside the link.
struct RoomStateStart {
    asio::any_io_executor runtime;
    task::Receiver<RoomEvent> room_events;
    std::unique_ptr<RoomAudio> audio;
    std::shared_ptr<audio::AudioShared> audio_shared;
    std::shared_ptr<VideoFrames> video_frames;  // a new map when not given
    task::NamedThread video_thread;
    std::shared_ptr<const video::ReceiverStats> video_stats;  // none kept when not given
    CueSettings cue_settings;
    std::shared_ptr<gui::RepaintSink> repaint;
    MakeTexture make_texture = upload_texture;
    std::shared_ptr<const task::SteadyClock> steady_clock;  // the system's when not given
    std::shared_ptr<const task::WallClock> wall_clock;
    ShareServices share_services;
    CameraServices camera_services;
    std::shared_ptr<platform::InputInjector> injector;
    std::optional<documents::MakerKey> badge_authority;
    std::optional<std::string> joined_via;
    bool permanent_room = false;
    bool group_room = false;
    bool private_room = false;
};

// The state of a call that just began: one member per peer of the join
// (the later of two with one slot), the host's slot, the link, and every
// other field at its first value.
std::unique_ptr<RoomScreenState> begin_room_state(CallLink link, RoomStateStart start);

}  // namespace tolvenar::room_screen
