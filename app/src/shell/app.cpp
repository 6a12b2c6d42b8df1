/*
 * Builds the application from its start options, runs its logic once per frame, keeps its look and
 * takes it down at exit. The constructor loads settings and identity, creates the runtime and
 * leaves m_room in the starting state, which take_startup_outcome ends when the update check has
 * answered. From then on frame_logic calls the drivers in a fixed order, and much of the code asks
 * m_room whether a call is on and where its errors and pictures go. m_store holds the record in
 * use and the one last saved; on_exit writes the difference. on_exit needs the runtime for its
 * goodbyes, so it belongs before the destructor, which releases the runtime last.
 */
#include "shell/app.h"

#include "text/text_rules.h"
#include "badges/badge_images.h"
#include "levels/level_emblem.h"
#include "updates/install_update.h"
#include "updates/start_up_view.h"
#include "updates/whats_new.h"
#include "util/page_links.h"

#include "channel_page/page_clock.h"
#include "communities/store/community_state.h"
#include "documents/maker_key.h"
#include "documents/status_document.h"
#include "gui/fonts.h"
#include "gui/frame_counter.h"
#include "gui/window_frame.h"
#include "desktop/hotkeys.h"
#include "desktop/tray.h"
#include "i18n/i18n.h"
#include "links/link_pump.h"
#include "platform/data_folder.h"
#include "platform/show_in_folder.h"
#include "room_screen/shared_operations.h"
#include "settings_store/identity_file.h"
#include "settings_store/store_notices.h"
#include "process/command_line.h"
#include "process/crash.h"
#include "shell/own_member.h"
#include "process/version.h"
#include "gui/window_icon.h"
#include "task/blocking.h"
#include "task/timer.h"
#include "theme/theme_style.h"
#include "theme/theme_template.h"
#include "util/formats.h"
#include "util/page_links.h"
#include "util/stamp.h"

#include <imgui.h>


#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace tolvenar::shell {


namespace {

// Both parameters are taken by value because the spawned coroutine can outlive the constructor's
// expression and run while m_store.current changes; it works on its own copy of the list.
asio::awaitable<void> derive_saved_community_states(std::vector<settings_store::SavedCommunity> communities,
                                                    std::shared_ptr<task::WallClock> clock) {
    // A named job: a lambda made inside the co_await is destroyed twice by this compiler.
    auto job = [communities = std::move(communities), clock = std::move(clock)] {
        communities::derive_community_states_ahead(communities, *clock);
    };
    co_await task::run_blocking(std::move(job));
}

// Waits for the session to close, but no longer than EXIT_CLOSE_LIMIT. The outcome is dropped on
// purpose: the program exits the same way whether the close finished or timed out.
asio::awaitable<void> bounded_goodbye(CallSummary summary) {
    [[maybe_unused]] auto outcome = co_await task::with_timeout(EXIT_CLOSE_LIMIT, close_room_session(std::move(summary)));
}

}  // namespace

// What the link pump and the friend events need of the application.
class AppLinkHost final : public links::LinkHost {
public:
    // The App owns this host through m_link_host, so the reference lasts as long as the host is
    // reached from there.
    explicit AppLinkHost(App& app) : m_app(app) {}

    settings_store::Stored& settings() override { return m_app.m_store.current; }
    // The link code gets no result back: a failed save comes out as a message for the user, and
    // the changed record stays in m_store.current.
    void save_settings() override {
        if (auto message = settings_store::save_settings(m_app.m_store, *m_app.m_identity))
            m_app.show_error_text(std::move(*message));
    }
    // This accessor and the ones for the runtime and the tasks dereference pointers that the
    // constructor fills before it makes the host. Keep that order when moving lines there.
    const settings_store::IdentityKey& identity() override { return *m_app.m_identity; }
    task::Runtime& runtime() override { return *m_app.m_runtime; }
    task::TaskSet& tasks() override { return *m_app.m_link_tasks; }
    gui::RepaintSink& repaint() override { return *m_app.m_context; }
    std::function<void()> wake() override {
        // The function holds a copy of the context handle and not the App, so calling it later
        // reads nothing of this object.
        return [context = m_app.m_context] { context->request_repaint(); };
    }
    links::RoomView room() override {
        links::RoomView view;
        // A start still pending counts as connecting, but a room already in the slot overwrites
        // this below, so InRoom wins when both are true.
        if (m_app.m_pending_room_start) view.slot = links::RoomView::Slot::Connecting;
        auto* in_room = std::get_if<RoomSlotInRoom>(&m_app.m_room);
        if (!in_room) return view;
        const RoomScreenState& state = *in_room->state;
        view.slot = links::RoomView::Slot::InRoom;
        links::RoomLinkFacts& facts = view.facts;
        // Null for a guest, and also while the call or its session does not exist yet. hosting is
        // then false and open_invite keeps its default, while joined depends on the call alone.
        const auto hosted = state.call && state.call->session ? state.call->session->hosted_room() : nullptr;
        facts.hosting = hosted != nullptr;
        facts.joined = state.call.has_value();
        facts.private_room = state.private_room;
        facts.community_channel = state.community_channel.has_value();
        if (hosted) facts.open_invite = session::room_invite_text_if_open(*hosted);
        facts.entered_with = state.joined_via;
        facts.people = state.members.size();
        return view;
    }
    void leave_room() override { m_app.leave_room(*m_app.m_context, {}); }
    // The toasts on screen: behind the home screens the room's are not drawn.
    widgets::Toasts& toasts() override { return m_app.current_toasts(); }
    widgets::NoticeList& notices() override { return m_app.m_notices; }
    void push_notice(const widgets::NoticeText& notice, bool balloon) override { m_app.push_notice(notice, balloon); }
    const documents::SanctionList& sanctions() override { return m_app.m_signed_lists.sanctions; }
    social::SocialState& social() override { return m_app.m_social; }
    std::optional<links::IncomingCall>& incoming_call() override { return m_app.m_incoming_call; }
    std::optional<links::DirectCall>& call_state() override { return m_app.m_call_state; }
    void answer_call(const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer) override {
        m_app.answer_call(peer, call, answer);
    }
    links::LinkDevices& link() override { return m_app.m_link; }
    std::string status_key() override { return m_app.m_options.maker_key_text; }
    links::ListenerStart listener_start() override {
        // A starter given in the options replaces the real listener, so the link layer can be run
        // without spawning one.
        if (m_app.m_options.link_listener_start) return m_app.m_options.link_listener_start;
        return links::spawn_listener(*m_app.m_runtime);
    }

private:
    App& m_app;
};


// Turns the parsed program start into options. The maker key and the idle timeout are copied when
// given; otherwise the defaults of AppOptions stay.
std::unique_ptr<gui::ShellApp> make_app(const gui::CreationContext& context, process::ProgramStart start) {
    AppOptions options;
    options.args = std::move(start.args);
    options.data_dir = std::move(start.data_dir);
    options.executable = std::move(start.executable);
    options.start_hidden = start.start_hidden;
    if (start.maker_key_text) options.maker_key_text = std::move(*start.maker_key_text);
    if (start.idle_timeout) options.idle_timeout = *start.idle_timeout;
    return std::make_unique<App>(context, std::move(options));
}

// m_updates is built from m_options because the parameter has been moved from. Members are
// initialised in the order the class declares them, so m_options has to be declared before
// m_updates.
App::App(const gui::CreationContext& context, AppOptions options)
    : m_context(context.context),
      m_options(std::move(options)),
      m_room(RoomSlotNone{}),
      m_updates(UpdatesStart{m_options.executable, m_options.args, m_options.release_key, m_options.maker_key_text,
                             m_options.check_download_page}) {
    // A loop of its own (a test's, without a window) counts its frames too.
    gui::count_frames_of(*ImGui::GetCurrentContext());
    // Fonts, styles, the palette, the repaint handle and the frame colours.
    ImGuiIO& io = ImGui::GetIO();
    gui::install_fonts(io);
    // The palette is published before the theme style is applied, and the base style goes in
    // between. update_look keeps the same order of publishing first and styling after.
    theme::publish_theme_colors(theme::DEFAULT_PALETTE);
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    theme::apply_base_style(style);
    theme::apply_theme_style(style);
    gui::set_gui_context(m_context);
    gui::set_main_window(context.window);
    gui::apply_window_frame_colors();

    if (m_options.data_dir) {
        std::error_code ec;
        // The folder's content is deleted at each start that has a data folder. The error code
        // form keeps a file system error from throwing, and a failure does not hold up the start.
        std::filesystem::remove_all(*m_options.data_dir / "para-guardar", ec);
    }
    std::error_code ec;
    // Asked before the read, since loading may move an unreadable file aside. Such a start is then
    // still not taken for a first one.
    const bool file_existed =
        m_options.data_dir && std::filesystem::is_regular_file(*m_options.data_dir / settings_store::SETTINGS_FILE, ec);
    settings_store::LoadedSettings loaded =
        m_options.data_dir ? settings_store::read_settings_file(*m_options.data_dir) : settings_store::LoadedSettings{};
    m_store.current = std::move(loaded.stored);
    m_store.picture = std::move(loaded.picture);
    // Taken before prepare_whats_new is handed seen_version, so the comparison below can tell
    // whether the record has changed since it was read.
    const Stored as_loaded = settings_store::clone_settings(m_store.current);

    // The notes of the versions not seen yet, shown once; none on a first start.
    m_updates.prepare_whats_new(
        m_store.current.seen_version, process::program_version(), !file_existed,
        util::PAGE_LANGUAGE_CODES[static_cast<std::size_t>(m_store.current.language) % util::PAGE_LANGUAGE_CODES.size()]);
    // saved begins as what the file gave and catches up with current only when the write succeeds.
    // After a failed write the two stay different, and on_exit sees that and tries again.
    m_store.saved = settings_store::clone_settings(as_loaded);
    if (m_options.data_dir && !settings_store::settings_eq(m_store.current, as_loaded) &&
        !settings_store::write_settings_file(m_store.current, m_store.picture).is_error())
        m_store.saved = settings_store::clone_settings(m_store.current);

    desktop::apply_hotkey_settings(m_store.current);
    apply_page_address();
    // Has to come before the texts made further down, such as the start-up line and the crash
    // message, which are translated at the moment they are built.
    i18n::set_current_language(m_store.current.language);

    settings_store::IdentityLoad loaded_identity = settings_store::load_or_create_identity();
    m_store.identity_key_stored = loaded_identity.stored;
    // Uses the key while loaded_identity still holds it; it is moved into m_identity further down.
    m_signed_lists = load_signed_lists(m_store.current, loaded_identity.key, m_options.maker_key_text,
                                       util::unix_seconds_now());
    if (m_options.data_dir) m_pictures = avatar::read_own_pictures(*m_options.data_dir, m_store.picture);

    task::RuntimeOptions runtime_options = m_options.runtime;
    if (runtime_options.worker_name.empty()) runtime_options.worker_name = "red";
    try {
        // The task sets, the presence task and the clocks used below all come from this runtime,
        // so a failure to create it is fatal and not a state to carry on in.
        m_runtime = std::make_unique<task::Runtime>(runtime_options);
    } catch (...) {
        fatal("sin runtime no hay red");
    }
    // From here the key is shared and constant: the presence task and the community state hold the
    // same object. loaded_identity.key has been moved from and must not be read again.
    m_identity = std::make_shared<const settings_store::IdentityKey>(std::move(loaded_identity.key));
    m_social.own_id = m_identity->user_id().bytes();
    m_link_tasks = std::make_unique<task::TaskSet>(m_runtime->executor());
    m_community_tasks = std::make_unique<task::TaskSet>(m_runtime->executor());
    m_community_jobs = std::make_unique<task::TaskSet>(m_runtime->executor());
    m_community_state.identity = m_identity;
    // Made after the runtime, the identity and the link tasks, because its accessors dereference
    // them without a check.
    m_link_host = std::make_unique<AppLinkHost>(*this);
    auto [call_results_out, call_results_in] = task::make_unbounded_channel<CallOutcome>();
    m_call_results = std::move(call_results_in);
    m_call_results_sender = std::move(call_results_out);
    m_presence = presence::start_presence_task(*m_runtime, m_identity, m_context,
                                               {process::program_version(), m_options.data_dir, presence::os_label()});
    // A community's state costs a signature check per stored decree: the
    // saved ones are derived now, on the blocking pool, for the frames.
    m_runtime->spawn(derive_saved_community_states(m_store.current.communities, m_runtime->clocks().wall));
    const Stored& s = m_store.current;
    m_applied_audio = AppliedAudio{s.input_device, s.output_device, s.gate_db, s.echo_cancellation,
                                   s.noise_suppression, s.auto_gain};
    // The same trim as the search's: a name of only Unicode spaces is none.
    m_name_missing = text::trim_white_space(s.name).empty();

    // Starting at login follows the setting, once the copy's kind is known.
    set_run_at_startup(m_store.current.start_with_windows);
    // Shared by the starting slot and the update check. The first text is written before the check
    // is started, while no other thread can know the object, so it needs no synchronising.
    auto status = std::make_shared<UpdateStatusText>();
    // The start-up view's line until the update thread writes its own.
    status->text = tr("Getting ready…");
    auto channel = std::make_shared<UpdateOutcomeChannel>();
    // A start function in the options stands in for the real update thread. Either one answers
    // through the channel, which take_startup_outcome polls.
    const bool started = m_options.start_update ? m_options.start_update(channel, status)
                                                : updates::start_install_update(
                                                      {m_options.executable, m_options.data_dir,
                                                       m_updates.release_key(), status, m_context, {}},
                                                      channel);
    if (!started) fatal("failed to spawn thread");
    // The starting slot keeps its own hold on the channel and the time it began, from which
    // take_startup_outcome works out when to look again.
    m_room = RoomSlotStarting{channel, std::nullopt, m_runtime->clocks().steady->steady_now(), status, std::nullopt};

    if (auto crash = process::take_crash_text(process::crash_file_path()))
        m_error_line = tr_format("Tolvenar closed because of an error: {error}", {{"error", *crash}});
    // Only worked out here. take_start_action deals with it from frame_logic, after the start-up
    // outcome has had its turn in the same pass.
    m_start_action = process::start_action_from(m_options.args);
    m_hidden_in_tray = m_options.start_hidden;
    m_level_authority_key = documents::parse_maker_key(m_options.maker_key_text);
    m_level_state = levels::make_levels_state(m_level_authority_key, m_store.saved.levels_off);
    m_theme = theme::default_theme_state();
}

// What runs on the runtime or refers to it is released by hand, and the runtime after it. Left to
// the members' own destructors, the order would hang on how the class happens to declare them.
App::~App() {
    // The channel pages read the clocks of the runtime that goes with us.
    channel_page::use_page_clocks(nullptr, nullptr);
    levels::release_level_emblems();
    badges::release_badge_textures();
    // The link layer's tasks go first, while the runtime still runs them.
    if (m_link_tasks) m_link_tasks->cancel_all();
    m_social_link.reset();
    m_friend_tasks.reset();
    m_link.handle.reset();
    m_link.listener_outcome.reset();
    m_link_tasks.reset();
    m_presence.task.reset();
    // A call still held (one never left through on_exit) goes while its
    // endpoints can still shut down on the runtime.
    m_pending_room_start.reset();
    // The shortcut thread stops polling for a call that goes with this object.
    if (std::holds_alternative<RoomSlotInRoom>(m_room)) desktop::hotkeys_attach_call(nullptr);
    m_room = RoomSlotNone{};
    // The channel rooms' endpoints, like the call's, go while the runtime runs.
    m_community_state.rooms.clear();
    m_community_tasks.reset();
    m_community_jobs.reset();
    // Its tasks hold ends of channels and records of this object.
    m_runtime.reset();
}

std::optional<std::uint64_t> App::presence_seconds() const {
    return presence::presence_usage_seconds(*m_presence.state);
}

void App::show_window(gui::GuiFrame& frame) {
    // Show goes first because a hidden window cannot take the focus; Restore brings back a
    // minimised one before Focus is asked for.
    frame.send(gui::ViewportCommand::Show);
    frame.send(gui::ViewportCommand::Restore);
    frame.send(gui::ViewportCommand::Focus);
    m_hidden_in_tray = false;
}

// Called on each frame and does nothing unless m_room is in the starting state. It leaves that
// state once an outcome is there and the start-up view, if it was shown, has had its minimum time.
void App::take_startup_outcome(gui::GuiFrame& frame) {
    auto* starting = std::get_if<RoomSlotStarting>(&m_room);
    if (!starting) return;
    const auto now = m_runtime->clocks().steady->steady_now();
    // A taken outcome is parked in the slot, because the view's minimum time may hold it back for
    // several frames and the channel is not asked again.
    if (!starting->outcome) starting->outcome = update::try_take_outcome(*starting->outcome_channel);
    if (!starting->outcome) {
        // The update thread asks for a frame when it answers; until then
        // the pass looks again once, 400 ms after the start.
        const auto since = now - starting->began;
        // With the 400 ms minimum, a pass 150 ms after the start asks for a frame in 250 ms. Past
        // the minimum no frame is asked for here, and the wake-up is left to the update thread.
        if (since < LOADING_MINIMUM) frame.context.request_repaint_after(LOADING_MINIMUM - since);
        return;
    }
    // A view once shown stays 0.7 s.
    if (starting->shown_at && now - *starting->shown_at < updates::START_UP_VIEW_MINIMUM) {
        // For example, a view shown at 1.0 s with an answer at 1.2 s has 0.5 s to go, so the next
        // look is asked for after that time.
        frame.context.request_repaint_after(updates::START_UP_VIEW_MINIMUM - (now - *starting->shown_at));
        return;
    }
    // Moved out before m_room is assigned: the assignment destroys the starting slot, and the
    // pointer to it dangles from then on.
    const UpdateOutcome outcome = std::move(*starting->outcome);
    m_room = RoomSlotNone{};
    if (outcome.kind == UpdateOutcome::Kind::Failed && !outcome.text.empty())
        m_error_line = tr_format("The update could not be installed: {error}", {{"error", outcome.text}});
    if (outcome.kind == UpdateOutcome::Kind::Installed) {
        // A relaunched copy hands its start action on to the new version.
        std::vector<AppRequest> asked;
        // The relaunch appends its requests to asked, and they are carried out before the error is
        // looked at. Without an error no message is set.
        const std::optional<std::string> error = m_updates.relaunch(environment(frame), asked);
        carry_out(frame, asked);
        if (error) {
            std::string version;
            util::fmt_version(outcome.version, version);
            m_error_line = tr_format("Version {version} was installed, but it could not be opened: {error}",
                                     {{"version", version}, {"error", *error}});
        }
    }
    frame.context.request_repaint();
}

// One pass of the application's logic. The order is part of the behaviour: the start-up outcome is
// taken before the start action and begin_call, so these see the slot it leaves behind.
void App::frame_logic(gui::GuiFrame& frame) {
    // True on the first focused frame after an unfocused one, not for as long as the focus lasts.
    // It must be read before m_window_focused is overwritten.
    const bool focus_gained = frame.focused && !m_window_focused;
    m_window_focused = frame.focused;
    // A driver's step appends what it asks; it is carried out before the next step.
    std::vector<AppRequest> asked;
    apply_page_address();
    take_picked_picture();
    clear_copied_owner_key();
    std::vector<std::string> folder_errors;
    {
        std::lock_guard lock(m_folder_errors->mutex);
        // The texts come from the threads of open_folder. Swapping them out keeps the lock short,
        // and they are shown after it is released.
        folder_errors.swap(m_folder_errors->texts);
    }
    for (std::string& text : folder_errors) show_error_text(i18n::capitalize_first(text));
    // A data file that could not be read and what took its place, told once.
    for (std::string& note : settings_store::take_store_notices())
        push_notice(widgets::NoticeText{std::move(note)}, false);
    publish_tray_menu();
    take_hotkey_presses();
    take_tray_inbox(frame);
    close_to_tray(frame);
    take_startup_outcome(frame);
    take_start_action(frame);
    begin_call(frame);
    send_pending_room_invite(frame.context);
    // The update driver does not act itself; it fills asked, and carry_out runs that list before
    // the link events are pumped.
    m_updates.logic(environment(frame), updates_inputs(focus_gained), asked);
    carry_out(frame, asked);
    links::pump_link_events(*m_link_host);
    detect_activity(frame);
    write_link_profile(frame);
    keep_presence_record();
    keep_signed_lists(frame);
    keep_levels(frame);
    keep_own_backdrop(frame);
    keep_own_handle(frame);
    open_handed_in_invite(frame);
    keep_saved_room_keys();
    drive_communities(frame);
    keep_channel_pages();
    drive_direct_calls(frame);
    drive_mic_test(frame);
    keep_own_member_record(frame);
    // The room driver returns what the user asked for, and it is answered only after the overlays
    // have been brought up to date for this pass.
    RoomRequests requests = drive_room(frame);
    keep_overlays(frame);
    answer_room_requests(frame, std::move(requests));
    keep_awake(frame);
}

// Writes what friends may see into the link state, or nothing while there is no link. Friends,
// handle and the friend request switch come from the current record; bio, card theme and decor
// come from the saved one.
void App::write_link_profile(const gui::GuiFrame&) {
    if (!m_link.handle) return;
    const std::shared_ptr<pairing::LinkState>& state = m_link.handle->state;
    const Stored& current = m_store.current;
    const Stored& saved = m_store.saved;
    links::write_link_friends(state, current.friends, current.share_room_with_friends, m_link_written);

    // Friends see what was saved: a change in the settings screen reaches
    // them once it is kept. A restriction in force may hide the own texts
    // or the own pictures.
    const auto wall_now = std::chrono::system_clock::now();
    const auto& status = m_signed_lists.own_status;
    const documents::Sanction* restriction = restriction_in_force(status, wall_now);
    links::OwnLinkInputs inputs;
    // A restriction on the about text blanks the bio but leaves the card theme as it is.
    inputs.card = wire::Card{restriction && restriction->about_me ? std::string() : saved.bio, saved.card_theme,
                             std::nullopt};
    inputs.handle = current.handle;
    inputs.friend_requests_open = current.friend_requests_open;
    inputs.pictures_off = restriction && restriction->profile;
    inputs.decor = own_visible_decor(saved, status, wall_now);
    std::vector<std::string> rewards;
    // Without an own status the list stays empty, so the decor is checked against no rewards at
    // all.
    if (status) rewards = documents::owned_reward_ids(*status, util::unix_seconds_now());
    // The signed status goes along only when the decor has to be proved; otherwise proof stays
    // unset.
    if (links::decor_needs_proof(inputs.decor, rewards)) inputs.proof = current.page_status;
    const bool in_room = std::holds_alternative<RoomSlotInRoom>(m_room);
    inputs.availability = own_availability(in_room);
    inputs.activity = m_activity.name;
    const links::OwnLinkPictures pictures{m_store.picture, m_pictures.banner_jpeg, m_pictures.banner_gif};
    // m_link_written is kept between passes, and refresh_own_profile sets its pictures_dirty when
    // a picture has changed. New code that changes a picture friends see should go through that
    // method.
    links::write_own_link_profile(state, inputs, pictures, m_link_written, m_social.last_exchange_cycle);
}

// The call's picture while a call goes on and is not being left, even
// with the call hidden behind the home screens.
bool App::call_picture_shown() const {
    const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    // The slot still holds the room after a leave has been requested, so the variant alone is not
    // enough to decide.
    return in_room && !in_room->state->leave_requested;
}

// Brings theme file, palette, window icon and background up to date for this frame. Each step
// compares with what m_theme last applied, so an unchanged look costs no restyling and asks for no
// extra frame.
void App::update_look(gui::GuiFrame& frame, bool accent_unlocked, bool use_theme_file) {
    const auto now = SteadyClock::now();
    bool repaint = theme::refresh_theme_file(m_theme, use_theme_file, theme::theme_css_path(m_options.data_dir), now);
    // The compound assignment runs the drain even when repaint is already true. Written with a
    // short-circuiting operator, a changed theme file would leave its pictures waiting.
    repaint |= theme::drain_theme_pictures(m_theme, [](const gui::Picture& picture, bool tile) {
        return gui::Texture::from_picture(picture, tile ? gui::TextureWrap::Repeat : gui::TextureWrap::Clamp);
    });
    theme::PaletteInputs inputs;
    inputs.accent_unlocked = accent_unlocked;
    // Taken from the current record and not the saved one, so an accent picked in the settings
    // screen shows before it is saved.
    inputs.user_accent = m_store.current.appearance.accent;
    inputs.use_theme_file = use_theme_file;
    // Points into the held sheet without copying, which is fine because build_palette uses it at
    // once and m_theme.held is not replaced in between.
    if (m_theme.held) inputs.sheet_colors = &m_theme.held->sheet.colors;
    const theme::Palette palette = theme::build_palette(inputs);
    if (palette != m_theme.applied_palette) {
        theme::publish_theme_colors(palette);
        theme::apply_theme_style(ImGui::GetStyle());
        gui::apply_window_frame_colors();
        m_theme.applied_palette = palette;
        repaint = true;
    }
    // Compared on its own, since the icon depends on the accent alone and other palette changes
    // need not rebuild it.
    if (palette[theme::Accent] != m_theme.icon_accent) {
        m_theme.icon_accent = palette[theme::Accent];
        const auto plain = theme::plain_color(m_theme.icon_accent);
        frame.set_icon(gui::window_icon(plain[0], plain[1], plain[2]));
    }
    // The background picture of the current screen, under every panel.
    const bool room_screen = call_picture_shown();
    const auto choice = theme::choose_background(m_theme, room_screen);
    // A null layer means there is no picture to paint; entry is read only when a layer was chosen.
    const bool shown = choice.layer != nullptr;
    if (shown) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        theme::paint_background_picture(
            ImGui::GetBackgroundDrawList(), viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
            viewport->Pos.y + viewport->Size.y,
            {choice.entry->texture.id(), choice.entry->texture.width(), choice.entry->texture.height()},
            *choice.layer, ImGui::GetIO().DisplayFramebufferScale.x);
    }
    // The style is applied again only when a background appears or goes away. The flag is set
    // first so that the style is computed with the new state.
    if (shown != m_theme.background_shown) {
        m_theme.background_shown = shown;
        theme::set_theme_background_shown(shown);
        theme::apply_theme_style(ImGui::GetStyle());
        repaint = true;
    }
    if (repaint) frame.context.request_repaint();
}

// With the room on screen the error becomes one of its toasts, next to those already there.
// Otherwise it goes to the single error line, where a later error replaces an earlier one.
void App::show_error_text(std::string text) {
    // Behind the home screens the room's toasts are not drawn.
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (in_room && !m_room_behind_home) {
        widgets::push_toast(in_room->state->toasts, widgets::ToastKind::Error, std::move(text));
        return;
    }
    m_error_line = std::move(text);
}

void App::choose_picture(PictureChoice choice) {
    // One dialog at a time: the open one stays.
    if (m_picker) return;
    m_picker.emplace(choice, std::string(tr("Choose your profile picture")), std::string(tr("Images")));
}

void App::take_picked_picture() {
    if (!m_picker) return;
    // The answer has two levels: no answer means the dialog is still open, and an answer without a
    // path means it was cancelled.
    auto answer = m_picker->picker.take();
    if (!answer) return;
    // Copied before the reset, which destroys the picker that holds it. Resetting also lets
    // choose_picture open the next dialog.
    const PictureChoice choice = m_picker->choice;
    m_picker.reset();
    // A cancelled dialog does nothing and shows nothing.
    if (*answer) apply_picked_picture(choice, **answer);
}

void App::show_picture_errors(const avatar::PictureOutcome& outcome) {
    for (const std::string& text : outcome.errors) show_error_text(i18n::capitalize_first(text));
}

void App::apply_picked_picture(PictureChoice choice, const std::filesystem::path& path) {
    const auto& folder = m_options.data_dir;
    switch (choice) {
    // This case reports its own errors and saves at once.
    case PictureChoice::Profile: set_own_avatar(path); return;
    case PictureChoice::Talking: {
        const avatar::PictureOutcome outcome = avatar::choose_talking_avatar(m_pictures, folder, path);
        show_picture_errors(outcome);
        if (outcome.changed) sync_talking_picture();
        return;
    }
    case PictureChoice::Banner: {
        const avatar::PictureOutcome outcome = avatar::choose_banner_picture(m_pictures, folder, path);
        show_picture_errors(outcome);
        if (outcome.changed) refresh_own_profile();
        return;
    }
    case PictureChoice::Background: {
        const avatar::PictureOutcome outcome = avatar::choose_call_background(m_pictures, folder, path);
        show_picture_errors(outcome);
        // Changes only the current record. backdrop is among the keys the settings screen edits,
        // so the choice is an unsaved change that a discard puts back, unless it is saved first or
        // kept by on_exit.
        if (outcome.changed) m_store.current.backdrop.kind = settings_store::BackdropKind::Image;
        return;
    }
    }
}

void App::set_own_avatar(const std::filesystem::path& path) {
    auto pixels = avatar::load_avatar_picture(path);
    if (!pixels) {
        show_error_text(i18n::capitalize_first(pixels.error()));
        return;
    }
    // The texture is made while pixels still owns the picture; the next line moves it out.
    m_pictures.avatar_texture = avatar::own_avatar_texture(*pixels);
    m_store.picture = pixels.release_value();
    // A failed save is reported, but the new picture is used and sent all the same for this run.
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    send_own_profile();
    refresh_own_profile();
}

void App::remove_banner() {
    show_picture_errors(avatar::remove_banner(m_pictures, m_options.data_dir));
    refresh_own_profile();
}

void App::remove_talking_avatar() {
    // Saving with neither form of the picture is how it is removed; the sync then passes the
    // result on to a call in progress.
    show_picture_errors(avatar::save_talking_avatar(m_pictures, m_options.data_dir, std::nullopt, std::nullopt));
    sync_talking_picture();
}

// The card shown in a room, built from the current bio and theme, while friends on the link get
// the saved ones from write_link_profile.
wire::Card App::own_room_card() const {
    // A restriction in force takes the banner or the bio off.
    avatar::CardRestrictions off;
    if (const auto* restriction = restriction_in_force(m_signed_lists.own_status, std::chrono::system_clock::now()))
        off = avatar::CardRestrictions{restriction->profile, restriction->about_me};
    return avatar::own_card(m_store.current.bio, m_store.current.card_theme, m_pictures.banner_jpeg, off);
}

void App::refresh_own_profile() {
    // Goes first, because own_room_card below reads the banner from m_pictures. The dirty flag
    // then reaches friends at the next write_link_profile, and a call in progress gets the new
    // card right away.
    avatar::refresh_own_pictures(m_pictures, m_store.picture);
    m_link_written.pictures_dirty = true;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        RoomScreenState& state = *in_room->state;
        room_screen::set_own_card(state.call, state.members, state.own_pictures, own_room_card());
    }
}

void App::sync_talking_picture() {
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    // Outside a room there is nobody to tell; the picture stays in m_pictures.
    if (!in_room) return;
    RoomScreenState& state = *in_room->state;
    room_screen::sync_own_talking_avatar(state.call, state.members, state.own_pictures, m_pictures.talking_rgba,
                                  m_pictures.talking_gif);
}

void App::open_folder(const std::filesystem::path& path) {
    // Runs on a detached thread so that a slow shell call does not stall the frames. It holds its
    // own copy of the path and of the error list's handle, not this, since nothing waits for it to
    // end.
    std::thread([path, errors = m_folder_errors] {
        auto shown = platform::show_in_folder(path);
        if (shown) return;
        {
            std::lock_guard lock(errors->mutex);
            errors->texts.push_back(shown.error().text);
        }
        // Asks for a frame after the lock is released, so that frame_logic picks the text up even
        // when the window is idle.
        gui::request_repaint();
    }).detach();
}

widgets::Toasts& App::current_toasts() {
    // Behind the home screens the room's toasts are not drawn.
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    return in_room && !m_room_behind_home ? in_room->state->toasts : m_toasts;
}

void App::push_notice(const widgets::NoticeText& notice, bool balloon) {
    if (balloon && balloon_wanted()) desktop::show_tray_balloon(notice.text);
    // The notice is recorded whether or not a balloon was shown, and recording it gives the kind
    // that the toast needs, so it comes before the push.
    const widgets::ToastKind kind = widgets::record_notice(m_notices, notice, widgets::NoticeClock::now());
    widgets::push_toast_str(current_toasts(), kind, notice.text);
}

void App::apply_page_address() {
    // Before the first call nothing has been applied, and an unset value equals no address, so the
    // first call always sets the base URL. After that only a change does.
    if (m_applied_page_address == m_store.current.links_page) return;
    m_applied_page_address = m_store.current.links_page;
    util::set_page_base_url(*m_applied_page_address);
}

void App::on_exit() {
    // One bound for the call's goodbye and the channel rooms' leaves.
    const task::SteadyTime deadline = m_runtime->clocks().steady->steady_now() + EXIT_CLOSE_LIMIT;
    // The slot is emptied before the blocking goodbye, so code that looks at m_room from here on
    // finds no call, and a late error goes to the error line instead of the toasts of a room being
    // closed.
    RoomSlot slot = std::exchange(m_room, RoomSlotNone{});
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&slot)) {
        // Blocks this thread until the goodbye ends or times out. The room's state is released
        // after it, while the runtime still runs.
        m_runtime->block_on(bounded_goodbye(leave_call_cleanup(*in_room->state)));
        in_room->state.reset();
    }
    // A start-up check still running is not waited for: dropping the slot
    // lets go of its channel.
    save_and_leave_communities(deadline);
    // Must come before the comparison below, so that the note counts as a difference and is
    // written with the rest.
    store_note_edit();  // a card left open keeps its note
    if (!settings_store::settings_eq(m_store.current, m_store.saved)) {
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
    desktop::remove_tray_icon();
}

links::LinkHost& App::link_host() { return *m_link_host; }

}  // namespace tolvenar::shell
