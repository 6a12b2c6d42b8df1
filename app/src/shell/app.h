// The one application object. The GUI shell owns it and calls, on the main
// thread, the logic pass and then the interface pass every frame, and the
// exit hook once when the window closes.
#pragma once

#include "audio/engine.h"
#include "avatar/backdrop.h"
#include "avatar/own_pictures.h"
#include "communities/community_call.h"
#include "communities/community_ui_state.h"
#include "desktop/activity.h"
#include "desktop/idle.h"
#include "desktop/screen_overlay.h"
#include "desktop/sleep.h"
#include "directory/handle_directory.h"
#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "home/friend_card.h"
#include "home/home_screen.h"
#include "home/home_sidebar.h"
#include "home/search_palette.h"
#include "i18n/i18n.h"
#include "links/link_host.h"
#include "links/own_link_profile.h"
#include "platform/file_dialogs.h"
#include "presence/presence.h"
#include "room_screen/callbar/call_card.h"
#include "room_screen/profile_sync.h"
#include "room_screen/room_outcome.h"
#include "room_screen/screen_records.h"
#include "room_screen/screen_state.h"
#include "shell/app_env.h"
#include "shell/app_requests.h"
#include "shell/direct_calls.h"
#include "shell/own_member.h"
#include "audio/mic_check.h"
#include "settings_screen/settings_state.h"
#include "settings_store/settings_file.h"
#include "shell/room_start.h"
#include "shell/screen_layout.h"
#include "shell/signed_lists.h"
#include "shell/updates_driver.h"
#include "levels/levels_state.h"
#include "levels/proofs.h"
#include "process/command_line.h"
#include "process/entry.h"
#include "settings_store/stored.h"
#include "update/update_records.h"
#include "updates/update_status.h"
#include "social/friend_task_starter.h"
#include "social/saved_rooms.h"
#include "social/social_pump.h"
#include "social/social_state.h"
#include "task/runtime.h"
#include "theme/theme_state.h"
#include "updates/web_check.h"
#include "updates/whats_new.h"
#include "video/receiver.h"
#include "widgets/notices.h"
#include "widgets/toasts.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::video {
class CameraBackend;
}  // namespace tolvenar::video
namespace tolvenar::community_screen {
struct ScreenOutcome;
}  // namespace tolvenar::community_screen
namespace tolvenar::session {
class ChatOutbox;
}  // namespace tolvenar::session

namespace tolvenar::shell {

using settings_store::Stored;
using update::UpdateOutcome;
using update::UpdateOutcomeChannel;
using updates::UpdateStatusText;

using SteadyClock = std::chrono::steady_clock;

using room_screen::RoomScreenState;

struct RoomSlotStarting {
    std::shared_ptr<UpdateOutcomeChannel> outcome_channel;
    std::optional<UpdateOutcome> outcome;
    SteadyClock::time_point began;
    std::shared_ptr<UpdateStatusText> status;
    std::optional<SteadyClock::time_point> shown_at;  // the start-up view's first drawing
};
struct RoomSlotNone {};
struct RoomSlotInRoom {
    std::unique_ptr<RoomScreenState> state;
};
using RoomSlot = std::variant<RoomSlotStarting, RoomSlotNone, RoomSlotInRoom>;

inline constexpr auto LOADING_MINIMUM = std::chrono::milliseconds(400);
// The goodbye to a call at exit gets this long; a stalled network must not
// keep the window from closing.
inline constexpr auto EXIT_CLOSE_LIMIT = std::chrono::seconds(5);

// The audio settings last handed to the audio engine.
struct AppliedAudio {
    std::optional<std::string> input_device, output_device;
    float gate_db = 0;
    bool echo_cancellation = false, noise_suppression = false, auto_gain = false;
    bool operator==(const AppliedAudio&) const = default;
};

// What the room's widgets asked for in one frame, carried out after the
// layout. Absent input device: no choice; a present none: the default.
struct RoomActions {
    std::optional<std::optional<std::string>> input_device;
    bool leave = false;
    bool hide_call = false;  // the stage header's "hide the call"
    bool open_settings = false;  // the top bar's gear or the call bar's Settings
};

// What the screens keep between frames beside the toolkit's own memory.
struct ScreenMemory {
    float chat_width = CHAT_PANEL_DEFAULT;
    ScreenLayout last_layout;  // the division drawn last
    bool notices_open = false;  // the stage view's bell popup
    // Which friends are in which saved room, for the Home screen's tiles.
    social::SavedRoomMatcher room_matcher;
};

// Why a call is left: no reason; a text shown as a warning toast; or
// quietly, without the leave cue.
using LeaveReason = std::variant<std::monostate, room_screen::LeaveWithReason, room_screen::LeaveQuiet>;

// What leaving hands to the goodbye: the call's link (none without one) and
// whether a host ends the room for everyone instead of handing it on.
struct CallSummary {
    std::optional<room_screen::CallLink> link;
    bool close_for_everyone = false;
};
// Tears down the call's local side at once: the share stops on its own
// thread, offered files are no longer served, held input is released, and
// the link is taken out for the goodbye. The caller drops the state.
CallSummary leave_call_cleanup(RoomScreenState& state);
// The goodbye: a host closing for everyone ends the room (RoomClosed),
// another host hands it on (HostLeaving), a guest says "adios". Completes
// when the call has been left; at once without a link.
asio::awaitable<void> close_room_session(CallSummary summary);

// While this device hosts the saved room it opened (`open_keys`), the room's
// stored keys follow the room's current key, so that it reopens with the key
// its guests hold. True when they changed and are to be saved.
bool follow_saved_room_key(std::vector<settings_store::SavedRoom>& rooms,
                           std::optional<settings_store::SecretText>& open_keys, const RoomScreenState* room);

// What a call's start makes beside the network side; tests make its steps fail.
using StartVideoThread = std::function<Result<task::NamedThread>(
    std::shared_ptr<video::VideoFrameSink> sink, session::GuestMessageSender commands,
    task::Receiver<wire::PacketBytes> video)>;
// Plays a cue on an output stream of its own (the leave cue).
using PlayCue = std::function<void(std::uint8_t cue, float volume, std::optional<std::string> output_device)>;
struct CallMediaOptions {
    audio::EngineOptions audio;
    StartVideoThread start_video;  // "decodificador" on the received-video loop when empty
    PlayCue play_cue;              // audio::start_cue_thread when empty
    // Opens the camera device: V4L2 on /dev when empty; tests point it at
    // an empty folder or a scripted device.
    std::shared_ptr<video::CameraBackend> camera_devices;
};

// The main screens of the window outside a room.
enum class MainScreen : std::uint8_t { Home = 0, MyRooms = 1, Communities = 2, Friends = 3 };

using StartUpdate = std::function<bool(std::shared_ptr<UpdateOutcomeChannel>, std::shared_ptr<UpdateStatusText>)>;

struct AppOptions {
    std::vector<std::string> args;  // without the program path
    std::optional<std::filesystem::path> data_dir;
    StartUpdate start_update;  // empty: the real update thread; tests hold the outcome back
    // The running executable, read once at start by run_main; tests name a copy.
    std::optional<std::filesystem::path> executable;
    // Tests' own release key, made at run time; none: the built-in key.
    std::optional<documents::MakerKey> release_key;
    task::RuntimeOptions runtime;  // tests give it a manual clock
    // Starts the link listener; empty: the real one on the App's runtime.
    // Tests hold it back or point it at their own relay and directory.
    links::ListenerStart link_listener_start;
    CallMediaOptions call_media;
    // The text of the key that signs the status, badges and sanctions and
    // the releases; tests give their own.
    std::string maker_key_text = std::string(documents::maker_key_text());
    std::filesystem::path sysfs_root = "/sys";  // power supplies and standby mode
    std::filesystem::path proc_root = "/proc";  // the processes game detection reads
    // False: the download page is never asked for new versions (tests that
    // are not about updates, so that none reaches for the built-in page).
    bool check_download_page = true;
    // The window starts hidden behind the tray icon: run_main decides, from
    // "--bandeja", the setting and whether a tray answers.
    bool start_hidden = false;
    // Whether a terminal program started from here has a terminal to show
    // in; empty: this process's standard input and output are terminals.
    std::function<bool()> has_terminal;
    // The idle time-out of the call's and the channel rooms' endpoints;
    // tests lower it with every other member of their rooms.
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;
};

// The App the process runs, made from what its start settled.
std::unique_ptr<gui::ShellApp> make_app(const gui::CreationContext& context, process::ProgramStart start);

class AppLinkHost;
class App;
struct OwnBackdropResults;
class PlacementWindow;

// The body of the central area for the current screen: Home, My rooms,
// Friends and Communities.
// `wide`: the right side panel shows beside it. `width` is the centred
// column's.
void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width);

// The banner strip at the top of each main screen, the column `width` wide;
// it draws the error line, so the central area leaves it out. True when a
// row was drawn in the column (the invitations float above it).
bool update_banners(App& app, gui::GuiFrame& frame, float width);

// The push-to-talk shortcut and a stored shortcut as the user reads them
// (app_desktop.cpp).
std::optional<std::string> talk_hotkey_text();
std::optional<std::string> hotkey_text(const std::optional<settings_store::Hotkey>& hotkey);

class App final : public gui::ShellApp {
public:
    App(const gui::CreationContext& context, AppOptions options);
    ~App() override;

    void frame_logic(gui::GuiFrame& frame) override;
    void frame_ui(gui::GuiFrame& frame) override;
    void on_exit() override;

    // The microphone test of the settings, while it runs.
    const std::optional<audio::MicTest>& mic_test() const { return m_mic_test; }
    const std::optional<std::string>& mic_test_error() const { return m_mic_test_error; }
    // Read by tests and by the later screens.
    const RoomSlot& room() const { return m_room; }
    // The updates' reads, through their driver.
    const UpdateRecords& update_records() const { return m_updates.records(); }
    const std::optional<util::Version>& ready_update() const { return m_updates.ready_update(); }
    const std::optional<task::SteadyTime>& restart_deadline() const { return m_updates.restart_deadline(); }
    bool restart_postponed() const { return m_updates.restart_postponed(); }
    std::optional<int> relaunched_process() const { return m_updates.relaunched_process(); }
    const std::vector<updates::WhatsNewEntry>& whats_new() const { return m_updates.whats_new(); }
    const std::optional<std::string>& error_line() const { return m_error_line; }
    const std::optional<process::StartAction>& start_action() const { return m_start_action; }
    bool hidden_in_tray() const { return m_hidden_in_tray; }
    Stored& settings() { return m_store.current; }
    const Stored& saved_settings() const { return m_store.saved; }
    const settings_store::IdentityKey& identity() const { return *m_identity; }
    bool identity_saved() const { return m_store.identity_key_stored; }
    const SignedListsState& signed_lists() const { return m_signed_lists; }
    levels::LevelsState& level_state() { return m_level_state; }
    // The status document a test puts in force, as a verified one would be.
    SignedListsState& signed_lists_for_testing() { return m_signed_lists; }
    const avatar::OwnPictures& own_pictures() const { return m_pictures; }
    const std::optional<gui::Texture>& own_backdrop_preview() const { return m_own_backdrop_preview; }
    const std::optional<avatar::Bytes>& own_backdrop_jpeg() const { return m_own_backdrop_jpeg; }
    bool name_missing() const { return m_name_missing; }
    RoomSlot& room_slot_for_testing() { return m_room; }
    const desktop::ActivityState& activity() const { return m_activity; }
    // What the own profile card shows of the user.
    widgets::ProfileCardView own_card_view() const;
    widgets::Toasts& toasts() { return m_toasts; }
    const theme::ThemeState& theme_state() const { return m_theme; }
    // An error as a toast of the room while in a call, else the error line.
    void show_error_text(std::string text);
    // Records the notice and repeats it as a toast (the room's in a call).
    // With `balloon`, also a tray balloon while the window is hidden or not
    // focused.
    void push_notice(const widgets::NoticeText& notice, bool balloon);
    widgets::NoticeList& notices() { return m_notices; }
    // The own pictures, as the settings screen's actions change them. Each
    // shows what failed; `choose_picture` opens the file dialog, and the
    // choice is applied by the logic pass of the frame it arrives in.
    enum class PictureChoice : std::uint8_t { Profile, Talking, Banner, Background };
    void choose_picture(PictureChoice choice);
    void apply_picked_picture(PictureChoice choice, const std::filesystem::path& path);
    void set_own_avatar(const std::filesystem::path& path);
    void remove_banner();
    void remove_talking_avatar();
    // Shows the file in the file manager, off the interface thread; a
    // failure to start it shows on a later frame.
    void open_folder(const std::filesystem::path& path);
    // The open dialog, for tests that answer it.
    platform::ImagePicker* picker() { return m_picker ? &m_picker->picker : nullptr; }
    // Unlocks cosmetics for tests until levels and badges are built.
    void set_hours_in_calls_for_testing(std::uint64_t hours) { m_test_hours = hours; }
    // The link layer's side of the application, driven by the logic pass.
    social::SocialState& social() { return m_social; }
    const links::LinkDevices& link() const { return m_link; }
    // The friend's call offer waiting for an answer, and the call this user
    // placed, until they end.
    const std::optional<links::IncomingCall>& incoming_call() const { return m_incoming_call; }
    const std::optional<links::DirectCall>& call_state() const { return m_call_state; }
    // An offer put in place for a still picture of the call window.
    std::optional<links::IncomingCall>& incoming_call_for_testing() { return m_incoming_call; }

    // Calls. Each start first leaves a running call; its outcome is taken by
    // the logic pass of a later frame (begin_call).
    void start_room(gui::GuiContext& context, bool private_room);
    void open_saved_room(gui::GuiContext& context, std::size_t index);
    // A pasted or handed-over invite, link or code.
    void open_invite_text(gui::GuiContext& context, std::string text);
    // What a screen asked for with a room or a friend, after it has drawn:
    // nothing while the name is blank (the error line says so); else the
    // settings are saved once and the request is carried out. A knock or a
    // gift needs the link layer, a gift a room whose keys decode.
    void start_call(gui::GuiContext& context, social::RoomRequest request);
    // The call to a friend waiting for its room.
    const std::optional<PendingCall>& pending_call() const { return m_pending_call; }
    // Returns at once; the goodbye runs in the background.
    void leave_room(gui::GuiContext& context, LeaveReason reason);
    // The home screens show while the call goes on, with the call card
    // over them.
    bool room_behind_home() const { return m_room_behind_home; }
    // What the call card's buttons ask in the next frame it is drawn, beside
    // what is pressed; for tests that press two at once.
    void press_call_card_for_testing(room_screen::CallCardRequests requests) { m_card_presses = requests; }
    // A room start or join is under way; `by_link`: it joins somebody
    // else's room through a code or link.
    bool room_start_pending() const;
    bool room_start_by_link() const;
    // The line the home screen shows under the join box while a join waits
    // for a busy host to let it in; none otherwise.
    std::optional<std::string> join_state_line() const;
    // The join box of the home screen.
    std::string& invite_input() { return m_invite_input; }
    MainScreen screen() const { return m_screen; }
    // The code or link a guest joined through; none for the own rooms.
    const std::optional<std::string>& joined_via() const { return m_joined_via; }
    // The community bookkeeping the frames keep: records, marks, requests.
    communities::CommunityUiState& communities() { return m_community_state; }
    const task::WallClock& wall_clock() const { return *m_runtime->clocks().wall; }
    // The open cards: a friend's, and the own one. The screens that open
    // them set these; the card panel draws them every frame and clears them.
    std::optional<home::CardTarget>& card_target() { return m_card_target; }
    std::optional<home::CardAnchor>& own_card_anchor() { return m_own_card_anchor; }
    // The search palette: absent while closed. Opening starts it empty.
    const std::optional<home::SearchState>& search() const { return m_search; }
    void open_search();
    // The home sidebar, drawn at the layout's cursor, with its requests
    // carried out. In the right panel the room request goes to the call
    // start at once; drawn inline by the Home screen it is handed back, for
    // the Home screen's one request of the frame.
    std::optional<social::RoomRequest> home_sidebar_entry(
        gui::GuiFrame& frame, home::SidebarPlacement placement = home::SidebarPlacement::Panel);
    // A community row's or channel row's choice: without an own name it
    // only says so on the error line; kind 0 joins the channel's room,
    // kind 2 opens the community on the Communities screen.
    void accept_invite_if_named(gui::GuiContext& context, const communities::ChannelCallAction& choice);
    // Set by entering a community's voice channel, taken by the call's start.
    std::optional<communities::CommunityCall>& community_call_for_testing() { return m_community_call; }
    // The code of the saved or channel room being entered.
    const std::optional<std::string>& open_saved_room_code_for_testing() const { return m_open_saved_room_code; }
    // A pasted or handed-over community invite: a saved community's is
    // selected; any other opens its join preview and fetches its charter.
    // A refused text becomes a warning notice.
    void join_community_invite(gui::GuiContext& context, std::string_view invite);
    // Enters a saved community's voice or quiet channel as a call; refuses
    // silently (text channel, unknown, blocked, no charter yet, removed).
    void join_community_channel(gui::GuiContext& context, const communities::CommunityId& id, std::uint16_t channel);
    // A start whose answer the test provides.
    void set_room_start_for_testing(RoomStartReceiver receiver, bool by_link) {
        await_room_start(std::move(receiver), by_link);
    }
    // The division of the window drawn in the last frame.
    const ScreenLayout& last_layout() const { return m_screens.last_layout; }
    // Hands the room's audio engine the settings when they differ from the
    // ones it has; outside a room, and while a pointer button is held,
    // nothing happens.
    void apply_audio_settings();
    // Hands a changed page address to the web links.
    void apply_page_address();
    // The own "@", as the screens that edit it drive it: a typed text (its
    // check follows 450 ms after the last edit), a reservation of the typed
    // name and the removal of the held one; a reservation or removal while
    // one is under way starts nothing.
    void type_handle(std::string_view text);
    void reserve_handle(bool visible);
    void remove_handle();
    const directory::HandleDirectoryState& handle_directory() const { return m_handle_directory; }
    directory::HandleDirectoryState& handle_directory_for_testing() { return m_handle_directory; }
    // The presence task's record, for tests that watch what it is fed.
    presence::PresenceState& presence_for_testing() { return *m_presence.state; }
    // The presence task's answers brought new items: the status document is
    // due at once, and the signed lists' next refresh takes it.
    bool status_refresh_due() const { return m_status_refresh_due; }
    // The welcome screen's texts and its name field's focus request, kept
    // between frames; for tests that type into it.
    std::string& welcome_name() { return m_welcome_name; }
    std::string& welcome_handle() { return m_welcome_handle; }
    bool welcome_focus_name() const { return m_welcome_focus_name; }
    // The community dialogs of the home screens, with a change saved at once.
    void community_dialogs(gui::GuiFrame& frame);
    // An owner key put on the clipboard is taken off it a minute later,
    // unless something else was copied since.
    void copy_owner_key(std::string_view key_text);
    // The settings screen: absent while closed. Opening starts it afresh on
    // the section, with the device lists and the call's name.
    const std::optional<settings_screen::SettingsScreenState>& settings_state() const { return m_settings_state; }
    std::optional<settings_screen::SettingsScreenState>& settings_state_for_testing() { return m_settings_state; }
    void open_settings(settings_screen::SettingsSection section);
    // Saves changed settings; sends the name and the card when they changed.
    void apply_profile_change();
    // For the frame benchmark: the presence and "@" steps return at once.
    void set_presence_steps_off_for_testing(bool off) { m_presence_steps_off = off; }
    // For the frame benchmark: the desktop integration's steps return at once.
    void set_desktop_steps_off_for_testing(bool off) { m_desktop_steps_off = off; }
    // The compact window's sample is up until its "Done".
    bool placing_compact_window() const { return m_placing_compact_window; }
    // Requests as a driver's step would ask them, carried out as after it.
    void carry_out_for_testing(gui::GuiFrame& frame, std::vector<AppRequest> asked) { carry_out(frame, asked); }

private:
    // The settings screen's frame (app_settings.cpp): drawn over the rest,
    // then its keys, the settings that apply at once and its request.
    void settings_frame(gui::GuiFrame& frame);
    void carry_out_settings_action(gui::GuiFrame& frame, settings_screen::SettingsAction chosen);
    // The Phone page's and the update row's parts of the screen
    // (app_settings_links.cpp): what they show, and their requests.
    settings_screen::PhonePageView phone_page_view() const;
    updates::UpdateRowInputs settings_update_row() const;
    void carry_out_phone_action(const settings_screen::SettingsAction& chosen);
    links::LinkHost& link_host();
    // The Profile page's part of it (app_settings_profile.cpp): what the page
    // reads of the App, and its requests; false for a request not its own.
    void refresh_profile_state(settings_screen::ProfileState& page);
    bool carry_out_profile_action(const settings_screen::SettingsAction& chosen);
    void choose_profile_picture();
    // "Delete my data": the data folder goes, then everything starts afresh
    // in place under a new identity; a refused or failed removal resets nothing.
    void delete_all_data();
    // Starting at login follows the setting; only an installed copy keeps an entry.
    void set_run_at_startup(bool on);
    // The microphone test runs while the settings show Voice and audio and
    // no call or start-up check holds the slot.
    void drive_mic_test(gui::GuiFrame& frame);
    std::optional<audio::MicTest> m_mic_test;
    std::optional<audio::AudioSettings> m_mic_test_applied;
    std::optional<std::string> m_mic_test_error;
    std::optional<settings_screen::SettingsScreenState> m_settings_state;
    bool m_settings_focus_pending = false;
    // Placing the compact window by hand (app_placement.cpp): its sample,
    // in a window of its own, where the user drags it, until "Done".
    void placing_window(gui::GuiFrame& frame);
    bool m_placing_compact_window = false;
    bool m_placement_inner = false;  // drawn inside the main window, over the settings
    std::optional<std::pair<float, float>> m_placement_position;  // points
    std::shared_ptr<PlacementWindow> m_placement_window;
    friend class AppLinkHost;
    friend void notify_community_invite_waiting(App& app, gui::GuiContext& context, std::string invite);
    // A community invite taken: the Communities screen, where its preview
    // waits, and in a room a toast that says so.
    void show_waiting_community_invite();
    friend void central_screen_ui(App& app, gui::GuiFrame& frame, bool wide, float width);
    friend bool update_banners(App& app, gui::GuiFrame& frame, float width);
    // Logic-pass phases, in the order frame_logic runs them.
    // Desktop integration (app_desktop.cpp).
    void publish_tray_menu();
    void take_hotkey_presses();
    void take_tray_inbox(gui::GuiFrame& frame);
    void close_to_tray(gui::GuiFrame& frame);
    void keep_awake(gui::GuiFrame& frame);
    void detect_activity(gui::GuiFrame& frame);
    // The compact call and screen windows (app_compact.cpp).
    void keep_overlays(gui::GuiFrame& frame);
    // "Available" reads as away after ten idle minutes of the whole session.
    wire::Availability own_availability(bool in_room) const;
    // The availability friends are shown now, as the own screens show it.
    settings_store::Availability shown_availability() const;
    void take_start_action(gui::GuiFrame& frame);  // after the start-up outcome
    void take_handed_links(gui::GuiFrame& frame, std::vector<std::string> args);
    // A friend link handed in: the Friends screen with it in its Add panel.
    void show_add_friend(std::string_view link);
    // A phone-link code from a link opened on this PC: the Phone page of the
    // settings shows it in its code box.
    void show_handed_phone_code(std::string code);
    void begin_call(gui::GuiFrame& frame);
    // Direct calls (app_direct_calls.cpp): placing one, its invitation once
    // the room has its invite, the outcomes, the ring timers and the window.
    void call_friend(gui::GuiContext& context, const settings_store::UserId& callee);
    void send_pending_room_invite(gui::GuiContext& context);
    void send_call_invitation(gui::GuiContext& context, const settings_store::UserId& callee, std::string callee_name,
                              const std::string& invite, bool room_made_for_call);
    void drive_direct_calls(gui::GuiFrame& frame);
    void take_call_outcomes(gui::GuiContext& context);
    void play_call_cue(std::uint8_t cue);
    void answer_call(const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer);
    // Leaves a room made for a call while nobody else has come in.
    void leave_room_made_for_call(gui::GuiContext& context, bool room_made_for_call);
    void direct_call_window(gui::GuiFrame& frame);
    // The toasts shown now: the room's in a room, else the application's
    // (also while the call is behind the home screens).
    widgets::Toasts& current_toasts();
    void keep_own_backdrop(gui::GuiFrame& frame);
    void keep_own_member_record(gui::GuiFrame& frame);
    // The room's own frame update; what it asks of the App waits for
    // answer_room_requests, after the overlays.
    RoomRequests drive_room(gui::GuiFrame& frame);
    void report_lines_not_sent();
    void answer_room_requests(gui::GuiFrame& frame, RoomRequests requests);
    // A notification repeats as a balloon while the window is out of sight.
    bool balloon_wanted() const { return m_hidden_in_tray || !m_window_focused; }
    // The community channel rooms, their records and their saves.
    void drive_communities(gui::GuiFrame& frame);
    // Once a second, the own card, decor and badge to each open channel room.
    void tell_channel_rooms();
    // In a community channel's call: the room screen's removals, and the
    // kicks of removed members while hosting. True when the settings changed.
    bool carry_out_channel_removals();
    // The own membership proof into a community channel's call.
    void prove_channel_membership(gui::GuiContext& context);
    void keep_community_badge(RoomScreenState& state);
    // The call just begun takes over the channel being entered.
    void take_community_call(RoomScreenState& room, communities::CommunityCall call);
    // Writes every record's kept messages and leaves its room, waiting for
    // the leaves until `deadline`.
    void save_and_leave_communities(task::SteadyTime deadline);
    void pump_social(gui::GuiFrame& frame);
    void clear_copied_owner_key();
    void open_handed_in_invite(gui::GuiFrame& frame);
    // The friends the user and the room's members asked for in the room.
    void add_room_friends(const std::vector<room_screen::FriendEvent>& additions);
    void leave_as_the_room_asked(gui::GuiContext& context, room_screen::LeaveRequest leave);
    void keep_saved_room_keys();
    // Parts of the call's start and end.
    void await_room_start(RoomStartReceiver receiver, bool by_link);
    void leave_running_call(gui::GuiContext& context);
    void fail_room_start(std::string_view text);
    Result<std::unique_ptr<RoomScreenState>, std::string> start_call_parts(room_screen::LinkedCall& linked,
                                                                           bool quiet_channel);
    void enter_call(gui::GuiFrame& frame, std::unique_ptr<RoomScreenState> state, std::optional<std::string> code);
    wire::Profile call_profile() const;
    net::RelaySettings call_relay_settings(std::optional<codes::CodeLength> code_length) const;
    void show_window(gui::GuiFrame& frame);
    void take_picked_picture();
    void show_picture_errors(const avatar::PictureOutcome& outcome);
    void refresh_own_profile();
    // The own card for the room, without what a restriction in force hides.
    wire::Card own_room_card() const;
    avatar::BackdropInputs own_backdrop_inputs() const;
    // The own profile to the current call, after the name or picture changed.
    void send_own_profile();
    void sync_talking_picture();
    void write_link_profile(const gui::GuiFrame& frame);
    // The presence record and the crash-sharing flag follow the settings.
    void keep_presence_record();
    // The signed lists' results, schedule, badges toasts and ban.
    void keep_signed_lists(gui::GuiFrame& frame);
    // Levels (app_levels.cpp): claims, the exchange's schedule and results,
    // the gains' toasts, and the level-up popup over everything.
    void keep_levels(gui::GuiFrame& frame);
    void claim_level_goals(task::SteadyTime now);
    bool claim_goal(documents::ChallengeKind kind);
    void level_up_popup(gui::GuiFrame& frame);
    // The blocked screen while a ban is in force; true when it was drawn.
    bool blocked_screen_frame(gui::GuiFrame& frame);
    // The "@" the presence task reported, the directory's answers and the
    // debounced check of the typed name.
    void keep_own_handle(gui::GuiFrame& frame);
    void take_reported_handle();
    void take_directory_events();
    void take_startup_outcome(gui::GuiFrame& frame);
    void update_look(gui::GuiFrame& frame, bool accent_unlocked, bool use_theme_file);
    // Appearance (app_appearance.cpp): the hours in calls and the locks they
    // open, what the page says of the theme file, and opening the file or
    // its folder outside the program.
    struct AppearanceUnlocks {
        std::optional<std::uint64_t> hours;  // none: not counted
        bool accent = false;
        bool css = false;
    };
    AppearanceUnlocks appearance_unlocks() const;
    settings_screen::ThemeReport theme_report(bool css_unlocked) const;
    Result<std::filesystem::path> open_theme_file();
    Result<void> open_theme_folder();
    // The drivers' side (app_drivers.cpp): what a step reads of the App,
    // and the one place where what the steps ask is carried out, in the
    // order asked; the list is left empty.
    AppEnv environment(gui::GuiFrame& frame) const;
    void carry_out(gui::GuiFrame& frame, std::vector<AppRequest>& asked);
    struct RequestHandler;
    UpdatesLogicInputs updates_inputs(bool focus_gained) const;
    void home_screen(gui::GuiFrame& frame);
    // Without a name: the welcome screen, and Continue from it.
    void welcome_screen();
    void continue_from_welcome();
    void central_area_ui(gui::GuiFrame& frame, const Rect& area, bool wide);
    // The channel pages, the right panel's people and the community report
    // window (app_channel_page.cpp).
    void channel_page_area(gui::GuiFrame& frame);
    void right_side_panel_frame(gui::GuiFrame& frame);
    void right_side_panel_ui(gui::GuiFrame& frame);
    bool community_panel_shown() const;
    // The theme picture is the call's (app.cpp).
    bool call_picture_shown() const;
    void community_report_dialog(gui::GuiFrame& frame);
    void keep_channel_pages();
    // The Home and My rooms screens, with what they asked for carried out
    // once they have drawn.
    void home_page(gui::GuiFrame& frame, bool wide, float width);
    void carry_out_home(gui::GuiFrame& frame, home::HomeOutcome outcome,
                        std::optional<social::RoomRequest> sidebar_request);
    void my_rooms_page(gui::GuiFrame& frame, float width);
    // The floating own card and friend's card over the home screens.
    void friend_card_panel(gui::GuiFrame& frame);
    // The rail in the navigation panel, and the palette over the screens.
    void navigation_rail(gui::GuiFrame& frame, bool expanded);
    void search_palette(gui::GuiFrame& frame);
    // Stores the friend's note under edit, if any, and forgets it.
    void store_note_edit();
    void friends_page(gui::GuiFrame& frame, float width);
    // The Communities screen (app_community_screen.cpp): its body, the wide
    // view from a central area of 640, and what they asked for.
    void communities_page(gui::GuiFrame& frame, float width);
    bool community_view_wanted(const Rect& area) const;
    void community_view(gui::GuiFrame& frame, const Rect& area);
    void carry_out_community_screen(gui::GuiFrame& frame, const community_screen::ScreenOutcome& outcome);
    // The call's community on the Communities screen; `Reset` closes its page.
    enum class CommunityPage : std::uint8_t { Kept, Reset };
    void open_call_community(const communities::CommunityId& id, CommunityPage page);
    void room_screen(gui::GuiFrame& frame, RoomScreenState& state);
    // While the call is behind the home screens the room leaves the slot for
    // the home branch of the frame, and comes back with the call card.
    void lift_room_behind_home();
    void call_card_and_hand_back(gui::GuiFrame& frame);
    // The room in the slot, or the one lifted out of it for this frame.
    const RoomScreenState* current_room() const;
    void keep_room_records(gui::GuiFrame& frame, RoomScreenState& state);
    void take_dropped_files(gui::GuiFrame& frame, RoomScreenState& state);
    void room_panels(gui::GuiFrame& frame, RoomScreenState& state, const ScreenLayout& layout, RoomActions& actions);
    void room_notices(gui::GuiFrame& frame, RoomScreenState& state);
    void call_bar_strip(RoomScreenState& state, const Panel& stage, room_screen::RoomUiOutcome& outcome);
    // True when the settings changed.
    bool carry_out_room_requests(gui::GuiFrame& frame, RoomScreenState& state, const RoomActions& actions);
    std::optional<std::uint64_t> presence_seconds() const;
    // The running link layer for the friend layer; none while it is off.
    social::SocialLink* social_link();

    // Reset first in the destructor: its tasks use the records below.
    std::unique_ptr<task::Runtime> m_runtime;
    std::shared_ptr<gui::GuiContext> m_context;
    AppOptions m_options;
    settings_store::SettingsState m_store;
    AppliedAudio m_applied_audio;
    // The page address last handed to the web links; none before the first.
    std::optional<std::string> m_applied_page_address;
    avatar::OwnPictures m_pictures;
    // The own backdrop's JPEG for rooms and what it was built from; none
    // before the first build.
    std::optional<avatar::Bytes> m_own_backdrop_jpeg;
    std::optional<avatar::BackdropInputs> m_own_backdrop_key;
    // Its small preview, "fondo-propio", held only while the settings are
    // open; the key is none when nothing was built since they opened.
    std::optional<gui::Texture> m_own_backdrop_preview;
    std::optional<avatar::BackdropInputs> m_own_backdrop_preview_key;
    // Both are made on the blocking pool, one of each at a time; the frames
    // show the last finished ones meanwhile. The inputs of a build under way.
    std::shared_ptr<OwnBackdropResults> m_own_backdrop_results;
    std::optional<avatar::BackdropInputs> m_own_backdrop_building, m_own_backdrop_preview_building;
    struct PendingPicker {
        PendingPicker(PictureChoice c, std::string title, std::string filter)
            : choice(c), picker(std::move(title), std::move(filter)) {}
        PictureChoice choice;
        platform::ImagePicker picker;
    };
    std::optional<PendingPicker> m_picker;
    // What a folder-showing thread could not start; taken by the logic pass.
    struct FolderErrors {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<FolderErrors> m_folder_errors = std::make_shared<FolderErrors>();
    RoomSlot m_room;
    // The room behind the home screens, out of the slot between the lift
    // and the hand-back of one frame; empty at any other time.
    std::unique_ptr<RoomScreenState> m_room_lifted;
    // The chat of calls left, until their sessions let go of it: a line no
    // host took is reported once the call's task has ended.
    std::vector<std::shared_ptr<session::ChatOutbox>> m_left_chats;
    std::optional<room_screen::CallCardRequests> m_card_presses;
    std::optional<std::string> m_error_line;
    std::optional<process::StartAction> m_start_action;
    std::string m_invite_input;
    MainScreen m_screen = MainScreen::Home;
    communities::CommunityUiState m_community_state;
    // The owner key this program copied last: a digest of its text and
    // the clipboard's owner then, until it is cleared.
    struct CopiedOwnerKey {
        std::array<std::uint8_t, 32> digest{};
        std::uint64_t owner = 0;
        task::SteadyTime clear_at{};
    };
    std::optional<CopiedOwnerKey> m_copied_owner_key;
    // The channel rooms' openings and leaves.
    std::unique_ptr<task::TaskSet> m_community_tasks;
    // The community jobs (records, pictures, codes, lookups); nobody waits
    // for them at exit.
    std::unique_ptr<task::TaskSet> m_community_jobs;
    std::optional<home::CardTarget> m_card_target;
    std::optional<home::CardAnchor> m_own_card_anchor;
    std::optional<home::SearchState> m_search;
    // Who is in each saved room, for the rail and the palette every frame.
    social::SavedRoomMatcher m_room_matcher;
    // The call being started or joined, and what it was started with.
    std::optional<RoomStartReceiver> m_pending_room_start;
    bool m_pending_room_start_by_link = false;
    std::shared_ptr<JoinProgress> m_join_progress;  // of the pending join by link
    std::optional<settings_store::SecretText> m_open_saved_room_keys;
    std::optional<std::string> m_open_saved_room_code;
    bool m_open_saved_room_group = false;
    bool m_open_saved_room_private = false;
    std::optional<communities::CommunityCall> m_community_call;
    // The room's "Switch to this channel", for after the room branch.
    std::optional<communities::ChannelCallAction> m_channel_switch;
    std::optional<PendingCall> m_pending_call;
    std::optional<std::string> m_joined_via;
    bool m_room_behind_home = false;
    // A new window title for the next frame to apply.
    std::optional<std::string> m_window_title;
    ScreenMemory m_screens;
    widgets::Toasts m_toasts;
    widgets::NoticeList m_notices;
    std::shared_ptr<const settings_store::IdentityKey> m_identity;
    SignedListsState m_signed_lists;
    std::vector<documents::Badge> m_new_badges;  // earned since the last frame, waiting for their toast
    levels::BadgeProofs m_badge_proof_cache;
    std::optional<documents::MakerKey> m_level_authority_key;
    levels::LevelsState m_level_state;
    bool m_settings_save_soon = false;  // levels changed the settings
    UpdatesDriver m_updates;
    presence::PresenceTask m_presence;
    bool m_status_refresh_due = false;
    directory::HandleDirectoryState m_handle_directory;
    bool m_presence_steps_off = false;
    std::string m_welcome_name;
    std::string m_welcome_handle;
    bool m_welcome_focus_name = true;  // the first welcome frame puts the keyboard in the name field
    theme::ThemeState m_theme;
    bool m_hidden_in_tray = false;  // started hidden or closed into the tray; showing the window clears it
    desktop::ActivityState m_activity;
    desktop::SessionIdleReader m_idle_reader;
    std::unique_ptr<desktop::SleepKeeper> m_sleep_keeper;
    bool m_desktop_steps_off = false;
    desktop::ScreenFeed m_screen_feed;
    bool m_name_missing = false;
    bool m_quitting = false;
    bool m_window_focused = true;
    std::optional<std::uint64_t> m_test_hours;
    // The link layer: dropped before the runtime in the destructor.
    social::SocialState m_social;
    std::optional<links::IncomingCall> m_incoming_call;
    std::optional<links::DirectCall> m_call_state;
    // One outcome per placed call, and one call is placed at a time.
    task::Receiver<CallOutcome> m_call_results;
    task::Sender<CallOutcome> m_call_results_sender;
    links::LinkDevices m_link;
    std::unique_ptr<task::TaskSet> m_link_tasks;
    std::unique_ptr<AppLinkHost> m_link_host;
    // The friend tasks over the link handle, made once the handle is there.
    std::unique_ptr<social::LinkFriendTasks> m_friend_tasks;
    std::optional<social::SocialLink> m_social_link;
    links::WrittenLinkProfile m_link_written;
};

// The invite goes to the Communities screen, the join box is emptied and the
// error line cleared; in a room the notice toast says where it went.
void notify_community_invite_waiting(App& app, gui::GuiContext& context, std::string invite);

}  // namespace tolvenar::shell
