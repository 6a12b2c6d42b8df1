// The settings screen's driver: opening it, the modal layer it draws in, the
// keys that save and close it, the settings that apply at once, and the one
// request of the frame the screen left, carried out after it has drawn.
#include "shell/app.h"
#include "shell/settings_driver.h"
#include "process/version.h"

#include "audio/cues.h"
#include "audio/devices.h"
#include "desktop/hotkeys.h"
#include <GLFW/glfw3.h>
#include "gui/input_events.h"
#include "i18n/i18n.h"
#include "identity/data_token.h"
#include "platform/autostart.h"
#include "platform/open_link.h"
#include "platform/remove_data_folder.h"
#include "presence/presence.h"
#include "updates/update_paths.h"
#include "util/stamp.h"
#include "util/page_links.h"
#include "room_screen/shared_operations.h"
#include "settings_screen/levels_page.h"
#include "settings_screen/settings_screen.h"
#include "theme/theme_pictures.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tolvenar::shell {

using settings_screen::SettingsAction;
using settings_screen::SettingsScreenState;
using settings_screen::SettingsSection;
namespace action = settings_screen::action;

// A capturing_row of 255 means that no hotkey is being recorded. A recording still running is
// stopped before the state goes, because the state is what remembers it. An empty optional is
// accepted and stays empty.
void close_settings(std::optional<SettingsScreenState>& state) {
    if (state && state->capturing_row != 255) desktop::hotkeys_stop_capture();
    state.reset();
}

namespace {

std::vector<settings_screen::DeviceEntry> device_entries(const std::vector<audio::AudioDeviceEntry>& devices) {
    std::vector<settings_screen::DeviceEntry> entries;
    entries.reserve(devices.size());
    for (const audio::AudioDeviceEntry& device : devices) entries.push_back({device.id, device.name});
    return entries;
}

// The finite check has to come first, because std::clamp hands a NaN back unchanged. So 1.7 gives
// 1, -0.2 gives 0, and NaN or an infinity gives 0.5.
float cue_volume(float volume) { return std::isfinite(volume) ? std::clamp(volume, 0.f, 1.f) : 0.5f; }

}  // namespace

// Builds a fresh state on the side and then moves it over whatever was open, so nothing of an
// earlier visit carries over. The device lists are read here, on opening, and settings_frame does
// not read them again; the call card is set here and renewed by settings_frame on every pass.
void App::open_settings(SettingsSection section) {
    SettingsScreenState state;
    state.input_devices = device_entries(audio::list_input_devices());
    state.output_devices = device_entries(audio::list_output_devices());
    if (const RoomScreenState* room = current_room())
        state.call_card = room->room_name.value_or(room_screen::room_title(*room));
    // The section is checked as a number: one equal to SECTION_COUNT or above names no page and
    // falls back to Profile. Whether the page belongs to the embedded set is checked later, in
    // settings_frame.
    state.current = static_cast<std::uint8_t>(section) < settings_screen::SECTION_COUNT ? section
                                                                                          : SettingsSection::Profile;
    m_settings_state = std::move(state);
    // Taken and cleared by the next settings_frame, so the panel asks for the focus once per
    // opening.
    m_settings_focus_pending = true;
}

// Saves the current settings when they differ from the saved ones, then tells others about what
// they can see: a new name sends the profile, and a new bio or card theme updates the card in the
// room. Both CLOSE and SAVE come through here, so closing the screen keeps pending changes; with
// no difference nothing is written or sent.
void App::apply_profile_change() {
    if (settings_store::settings_eq(m_store.current, m_store.saved)) return;
    // The differences are taken before save_settings is handed the store, so they do not depend on
    // what saving does to the saved copy.
    const bool name_changed = m_store.current.name != m_store.saved.name;
    const bool card_changed =
        m_store.current.bio != m_store.saved.bio || !(m_store.current.card_theme == m_store.saved.card_theme);
    // A failed save shows its message but does not return: the new name and card are still passed
    // on below.
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    if (name_changed) send_own_profile();
    if (card_changed)
        if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
            RoomScreenState& state = *in_room->state;
            room_screen::set_own_card(state.call, state.members, state.own_pictures, own_room_card());
        }
}

void App::set_run_at_startup(bool on) {
    // Only an installed copy starts itself: a portable one would be started
    // from wherever it happened to lie.
    if (!m_updates.installed_copy() || !m_options.executable || updates::is_packaged_app()) return;
    // Without a path for the entry the call ends quietly; the setting itself keeps the value the
    // user chose.
    const std::optional<std::filesystem::path> entry = platform::autostart_entry_path();
    if (!entry) return;
    (void)platform::set_autostart_entry(*entry, *m_options.executable, on);
}

// Removes the data folder, then puts the App back to default settings under a newly generated
// identity. The order matters: a failed removal returns before anything in memory has changed, and
// whatever needs the old identity is done before the new key replaces it. With no data folder in
// the options the removal is skipped and the rest still runs.
void App::delete_all_data() {
    // Nothing is reset unless the folder is gone.
    if (m_options.data_dir) {
        // An unset HOME and an empty one are treated alike: both pass on no home folder, not an
        // empty path.
        const char* home = std::getenv("HOME");
        const std::optional<std::filesystem::path> home_folder =
            home && *home ? std::optional<std::filesystem::path>(home) : std::nullopt;
        if (Result<void> removed = platform::remove_data_folder(*m_options.data_dir, home_folder); !removed) {
            show_error_text(tr_format("Your data could not be deleted: {error}", {{"error", removed.error().text}}));
            close_settings(m_settings_state);
            return;
        }
    }
    m_store.current = Stored{};
    i18n::set_current_language(m_store.current.language);
    // Current and saved must match again after the reset, or the defaults would count as unsaved
    // changes.
    m_store.saved = settings_store::clone_settings(m_store.current);
    m_store.picture.reset();
    m_pictures = avatar::OwnPictures{};
    refresh_own_profile();
    // The web service forgets this device, under the identity given up.
    m_runtime->spawn(presence::presence_delete_task(util::page_base_url(), m_identity));
    // From here on m_identity is the new key, so the delete task above has to be created first.
    // The members below that hold the identity or its id are then set again one by one; a new
    // member that keeps either needs the same here.
    m_identity = std::make_shared<const settings_store::IdentityKey>(settings_store::IdentityKey::generate());
    m_social.own_id = m_identity->user_id().bytes();
    m_community_state.identity = m_identity;
    // Dropped before the assignment below, since its right side runs first: without this the new
    // presence task would start while the old one was still held.
    m_presence.task.reset();
    m_presence = presence::start_presence_task(*m_runtime, m_identity, m_context,
                                               {process::program_version(), m_options.data_dir, presence::os_label()});
    // Loaded again because the lists are read against the identity, and that has just changed.
    m_signed_lists = load_signed_lists(m_store.current, *m_identity, m_options.maker_key_text,
                                       util::unix_seconds_now());
    // The flag spoke of the key given up; the one generated above has not been through a save.
    m_store.identity_key_stored = false;
    // The link layer of the old identity goes; the logic pass starts the
    // new one's.
    if (m_link_tasks) m_link_tasks->cancel_all();
    // These go after the cancel above, so the old tasks have been told to stop before the objects
    // of their link are dropped.
    m_social_link.reset();
    m_friend_tasks.reset();
    m_link.handle.reset();
    m_link.listener_outcome.reset();
    send_own_profile();
    close_settings(m_settings_state);
}

// Brings the microphone test in line with what is wanted now, and may be called again and again.
// m_mic_test is the running test, m_mic_test_applied the settings last given to it or tried, and
// m_mic_test_error the text settings_frame shows. Another input device means a new test; other
// changes are handed to the running one.
void App::drive_mic_test(gui::GuiFrame& frame) {
    const Stored& s = m_store.current;
    audio::AudioSettings wanted_settings{s.input_device, s.output_device, s.gate_db,
                                         s.echo_cancellation, s.noise_suppression, s.auto_gain};
    // A frame without a window, as in the headless tests, counts as not minimised.
    const bool minimised = frame.window && glfwGetWindowAttrib(frame.window, GLFW_ICONIFIED);
    // The room slot must be empty, so any other state of it ends the test, not just a call in
    // progress.
    const bool wanted = !m_hidden_in_tray && !minimised && std::holds_alternative<RoomSlotNone>(m_room) &&
                        m_settings_state && m_settings_state->current == SettingsSection::VoiceAndAudio;
    const bool same_input = m_mic_test_applied && m_mic_test_applied->input_device == wanted_settings.input_device;
    // Entered when the test is not wanted, or when the input device is no longer the one applied.
    // With "A" applied and "B" wanted, everything is dropped, the return below is passed over, and
    // a test on "B" starts in this same call. When it is not wanted, the return ends the call.
    if (!(wanted && (same_input || !m_mic_test_applied))) {
        const bool was = m_mic_test_applied.has_value();
        m_mic_test.reset();
        m_mic_test_applied.reset();
        m_mic_test_error.reset();
        if (!wanted || !was) return;
    }
    if (!m_mic_test && !m_mic_test_applied) {
        // A failed start waits until the test stops being wanted.
        if (m_mic_test_error) return;
        Result<audio::MicTest> started = audio::start_mic_test(wanted_settings);
        // Recorded before the result is looked at, so a failed start also counts as tried and the
        // next frames do not open the device again. Choosing another input device clears both this
        // and the error, and so tries once more.
        m_mic_test_applied = wanted_settings;
        if (!started) {
            m_mic_test_error = started.error().text;
            return;
        }
        m_mic_test.emplace(started.release_value());
    }
    if (!m_mic_test) return;
    // A slider being dragged is handed over once it is let go.
    if (!(*m_mic_test_applied == wanted_settings) && !(ImGui::GetCurrentContext() && ImGui::IsAnyMouseDown())) {
        // Only a change that keeps the input device gets here. A gate dragged from -40 to -30 is
        // held back while the button is down and arrives as one change after it is released.
        m_mic_test->apply_settings(wanted_settings);
        m_mic_test_applied = wanted_settings;
    }
    if (auto text = m_mic_test->take_status()) m_mic_test_error = std::move(text);
}

// Runs one pass of the open screen: refreshes what it reads, draws the backdrop and the panel,
// lets the screen edit m_store.current and leave a request, adds the keys and the backdrop click,
// applies the immediate settings, and carries out the request last. That order has to stay, since
// carrying out a request may destroy the state used by everything before it.
void App::settings_frame(gui::GuiFrame& frame) {
    if (!m_settings_state) return;
    SettingsScreenState& state = *m_settings_state;

    // What the screen reads of the App, every frame.
    state.unsaved = !settings_store::settings_keys_eq(m_store.current, m_store.saved);
    state.installed_copy = m_updates.installed_copy();
    static const bool packaged = updates::is_packaged_app();
    state.packaged_copy = packaged;
    if (const RoomScreenState* room = current_room())
        state.call_card = room->room_name.value_or(room_screen::room_title(*room));
    else state.call_card.reset();
    state.find_me_busy = m_handle_directory.busy;
    state.phone = phone_page_view();
    state.update_row = settings_update_row();
    state.mic_error = m_mic_test_error;
    std::optional<float> live_level;
    if (m_mic_test) {
        const audio::MicTestStatus& status = *m_mic_test->status();
        // Loaded once, so the value checked is the value used although the test may change it
        // meanwhile. A phase above 3 is shown as 0.
        const std::uint8_t phase = status.phase.load();
        state.mic_test = settings_screen::MicTestView{static_cast<std::uint8_t>(phase <= 3 ? phase : 0),
                                                      status.progress.load()};
        live_level = status.level_db.load();
    } else {
        state.mic_test.reset();
        // In a call the call's own engine measures the microphone.
        if (const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room); in_room && in_room->state->audio_shared)
            live_level = in_room->state->audio_shared->level_db.load(std::memory_order_relaxed);
    }
    const AppearanceUnlocks unlocks = appearance_unlocks();
    state.hours_in_calls = unlocks.hours;
    state.accent_unlocked = unlocks.accent;
    state.css_unlocked = unlocks.css;
    state.theme_report = theme_report(unlocks.css);
    refresh_profile_state(state.profile);

    const std::span<const SettingsSection> sections =
        state.embedded ? std::span<const SettingsSection>(settings_screen::EMBEDDED_SECTIONS)
                       : std::span<const SettingsSection>(settings_screen::ALL_SECTIONS);
    // The embedded screen has its own list of sections, so a section chosen elsewhere may be
    // absent from it; Profile takes its place before anything is drawn.
    if (std::find(sections.begin(), sections.end(), state.current) == sections.end())
        state.current = SettingsSection::Profile;

    // The modal layer: the backdrop, then the panel over it.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 min = viewport->WorkPos;
    const ImVec2 max(min.x + viewport->WorkSize.x, min.y + viewport->WorkSize.y);
    const bool narrow = settings_screen::narrow_layout(max.x - min.x, state.embedded);
    // Covers popups at any level. While one is open the two layers are not raised over it, and
    // neither Esc nor a click on the backdrop closes the settings.
    const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    constexpr ImGuiWindowFlags LAYER = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;

    ImGui::SetNextWindowPos(min);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // Both style variables stay pushed for the two windows and are popped together after the
    // second End; each window colour is popped on its own.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 150));
    ImGui::Begin("##fondo-ajustes", nullptr, LAYER | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The layer is raised by hand in each frame, as its flags keep focus from doing it. The
    // backdrop goes first and the panel after it, which leaves the panel on top.
    if (!popup_open && !m_placement_inner) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::End();
    ImGui::PopStyleColor();

    ImGui::SetNextWindowPos(min);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // The exchange clears the request as it reads it. Asking in every frame would keep pulling the
    // focus away from popups.
    if (std::exchange(m_settings_focus_pending, false)) ImGui::SetNextWindowFocus();
    // A fully transparent window background: the narrow card lets the backdrop show around it, and
    // the wide layout paints its own fill.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, 0);
    ImGui::Begin("##ajustes", nullptr, LAYER | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    if (!popup_open && !m_placement_inner) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const settings_screen::Area area = settings_screen::screen_area(min, max, narrow, state.embedded);
    if (narrow) {
        // The rounded card over its drop shadow, offset (0, 12), blurred over 36.
        if (!state.embedded)
            for (int i = 6; i >= 1; --i) {
                // Six rectangles stand in for the blur, the widest first: the spread runs 18, 15,
                // 12, 9, 6, 3. Each has an alpha of 18 (110 / 6 in whole numbers), and their
                // overlap makes the shadow darker towards the card.
                const float spread = 18.f * i / 6;
                draw->AddRectFilled(ImVec2(area.min.x - spread, area.min.y + 12 - spread),
                                    ImVec2(area.max.x + spread, area.max.y + 12 + spread), IM_COL32(0, 0, 0, 110 / 6),
                                    18 + spread);
            }
        draw->AddRectFilled(area.min, area.max, widgets::draw_color(theme::Surface), 18);
        draw->AddRect(area.min, area.max, widgets::draw_color(theme::Line), 18, 0, 1);
        widgets::mark_area("ajustes-tarjeta-estrecha", "", area.min, area.max);
    } else {
        draw->AddRectFilled(min, max, widgets::draw_color(theme::Background));
        // The theme's picture shows behind the two panes as behind the rest.
        const bool room_screen = call_picture_shown();
        if (const auto picture = theme::choose_background(m_theme, room_screen); picture.layer)
            theme::paint_background_picture(
                draw, area.min.x - 10, area.min.y - 10, area.max.x + 10, area.max.y + 10,
                {picture.entry->texture.id(), picture.entry->texture.width(), picture.entry->texture.height()},
                *picture.layer, ImGui::GetIO().DisplayFramebufferScale.x);
        widgets::mark_area("ajustes-ancho", "", area.min, area.max);
    }

    // Taken before the screen runs because it edits m_store.current directly; the comparison
    // further down is how a switched autostart is noticed. The recording flag is kept for the same
    // reason, to tell a recording that ended in this frame.
    const bool start_with_windows_before = m_store.current.start_with_windows;
    const bool capturing_before = state.capturing_row != 255;
    SettingsAction chosen;
    settings_screen::SettingsScreenInputs inputs{
        .state = state,
        .settings = m_store.current,
        .sections = sections,
        .min = min,
        .max = max,
        .narrow = narrow,
        .now = std::chrono::steady_clock::now(),
        .live_level = live_level,
        .back_pressed = gui::back_key_pressed(frame.events),
        .own_avatar = m_pictures.avatar_texture ? &*m_pictures.avatar_texture : nullptr,
        .action = chosen,
        .levels_unanswered = m_level_state.retry_soon,
    };
    // The screen answers through chosen, and a code still at NONE afterwards leaves room for the
    // keys and the backdrop click.
    settings_screen::settings_screen(inputs);
    // A click on the backdrop the narrow card leaves around it.
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    // The card's left and top edges belong to it and its right and bottom edges do not, so a
    // pointer exactly at area.max counts as outside.
    const bool outside = pointer.x < area.min.x || pointer.x >= area.max.x || pointer.y < area.min.y ||
                         pointer.y >= area.max.y;
    // Must be asked before End, since the hover test is about the window being built.
    const bool backdrop_clicked = !popup_open && outside && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                                  ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows);
    ImGui::End();
    ImGui::PopStyleVar(2);

    // The Esc that cancelled a recording is swallowed up to its release, in
    // the order the keys came: a slow frame may hold that Esc and the next
    // one together, and the next one closes.
    const bool capturing_now = state.capturing_row != 255;
    // Worked on as a local copy while the events are walked in order. With swallowing on, a
    // release followed by a press in one frame first ends the swallowing and then counts the
    // press, so the screen closes; a press that comes before the release is ignored. Key repeats
    // count as neither.
    bool swallowing = state.swallow_escape;
    bool escape_pressed = false;
    for (const gui::InputEvent& event : frame.events) {
        const auto* key = std::get_if<gui::KeyEvent>(&event);
        if (!key || key->key != GLFW_KEY_ESCAPE) continue;
        if (key->action == GLFW_PRESS && !swallowing && !capturing_now) escape_pressed = true;
        if (key->action == GLFW_RELEASE) {
            if (capturing_before) state.escape_released_while_capturing = true;
            if (!capturing_now) swallowing = false;
        }
    }
    // While a recording is still running the stored flag is left as the screen set it.
    if (!capturing_now) state.swallow_escape = swallowing;
    // The keys act only when no control chose anything in this frame.
    if (chosen.code == action::NONE) {
        // Saving comes before closing: with both keys in one frame the settings are saved and the
        // screen stays open. With nothing unsaved the save key does nothing, and the close
        // conditions are still tried. Unlike closing, saving also works with a popup open.
        if (state.unsaved && gui::command_letter_pressed(frame.events, 's')) chosen.write(action::SAVE);
        else if (backdrop_clicked || (!popup_open && escape_pressed)) chosen.write(action::CLOSE);
    }

    // What applies at once, whatever was chosen.
    desktop::apply_hotkey_settings(m_store.current);
    // Compared first so that the autostart entry is touched when the switch moves, not in every
    // frame.
    if (m_store.current.start_with_windows != start_with_windows_before)
        set_run_at_startup(m_store.current.start_with_windows);
    apply_page_address();
    i18n::set_current_language(m_store.current.language);
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room))
        in_room->state->cue_settings = room_screen::cue_settings_from(m_store.current);
    // A live level moves on its own.
    if (live_level) widgets::request_repaint_after(frame.context, std::chrono::milliseconds(50));
    apply_audio_settings();

    // Has to stay last: CLOSE and DELETE_DATA reset m_settings_state, after which the reference
    // state must not be used.
    carry_out_settings_action(frame, std::move(chosen));
}

// Carries out the one request of the frame. The profile page's requests are tried first and end
// the call when taken; the phone and update codes are passed on whole, for their own function to
// tell apart.
void App::carry_out_settings_action(gui::GuiFrame& frame, SettingsAction chosen) {
    if (carry_out_profile_action(chosen)) return;
    switch (settings_screen::effective_code(chosen.code)) {
    case action::NONE: break;
    case action::CLOSE:
        // The screen goes first, which also ends a running hotkey recording, and then the pending
        // changes are saved and sent.
        close_settings(m_settings_state);
        apply_profile_change();
        break;
    case action::PLAY_CUE: {
        // In a room with an engine the cue is played by that engine. Otherwise it goes to the
        // player given in the options, if there is one, or to a thread of its own, and the stored
        // volume is brought into range here first.
        if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room); in_room && in_room->state->audio) {
            in_room->state->audio->command(
                audio::PlayCue{chosen.byte, room_screen::cue_settings_from(m_store.current).volume});
        } else {
            const float volume = cue_volume(m_store.current.sounds_volume);
            if (m_options.call_media.play_cue)
                m_options.call_media.play_cue(chosen.byte, volume, m_store.current.output_device);
            else audio::start_cue_thread(chosen.byte, volume, m_store.current.output_device);
        }
        break;
    }
    case action::OPEN_LINK:
        // The review goal is claimed only when the link was that one and did open; a failure shows
        // its message instead.
        if (Result<void> opened = platform::open_link(chosen.text); !opened)
            show_error_text(i18n::capitalize_first(opened.error().text));
        else if (chosen.text == settings_screen::REVIEW_LINK) claim_goal(documents::ChallengeKind::Review);
        break;
    case action::OPEN_THEME_FILE:
        if (auto opened = open_theme_file(); !opened) show_error_text(i18n::capitalize_first(opened.error().text));
        break;
    case action::OPEN_THEME_FOLDER:
        if (auto opened = open_theme_folder(); !opened) show_error_text(i18n::capitalize_first(opened.error().text));
        break;
    case action::DELETE_DATA: delete_all_data(); break;
    case action::SHOW_PHONE_CODE:
    case action::STOP_PHONE_CODE:
    case action::UNLINK_PHONE:
    case action::CHECK_UPDATES: carry_out_phone_action(chosen); break;
    case action::SEE_MY_DATA: {
        const std::string token = identity::signed_data_token(*m_identity);
        // The address carries the signed token and the language as a number. No address means
        // there is no page to open, which gets its own message.
        const auto url = util::data_page_url(token, static_cast<std::size_t>(i18n::current_language()));
        if (!url) show_error_text(std::string(tr("There's no Tolvenar page to show your data.")));
        else if (Result<void> opened = platform::open_link(*url); !opened)
            show_error_text(i18n::capitalize_first(opened.error().text));
        break;
    }
    case action::HANDLE_VISIBLE:
        m_store.current.handle_visible = chosen.byte != 0;
        // The held name goes again under the new flag, whatever the @ field
        // last checked; one reservation at a time, as the @ field's.
        if (!m_store.current.handle.empty() && !m_handle_directory.busy) {
            // Set before the task is spawned, so a second toggle before the answer does not start
            // another reservation. The in-flight count goes up together with it.
            m_handle_directory.busy = true;
            ++m_handle_directory.in_flight;
            m_runtime->spawn(directory::handle_reserve_task(m_handle_directory.sender, m_context, m_identity,
                                                            m_store.current.handle, chosen.byte != 0));
        }
        break;
    case action::PLACE_COMPACT:
        // The sample starts from where the compact window stands now.
        m_placing_compact_window = true;
        m_placement_position.reset();
        break;
    case action::MIC_TAKE:
        // Without a running test the request does nothing.
        if (m_mic_test) m_mic_test->record();
        break;
    case action::SAVE:
        apply_profile_change();
        if (m_settings_state) m_settings_state->saved_at = std::chrono::steady_clock::now();
        break;
    case action::DISCARD:
        // The autostart switch took effect when it was toggled, so putting the setting back is not
        // enough: when the call returns true the entry is set again from the restored value.
        if (settings_store::discard_settings_keys(m_store.current, m_store.saved))
            set_run_at_startup(m_store.current.start_with_windows);
        break;
    default:
        // The pages' own requests were taken before the switch.
        break;
    }
    (void)frame;
}

}  // namespace tolvenar::shell
