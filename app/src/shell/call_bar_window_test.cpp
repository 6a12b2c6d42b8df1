// The call bar and the narrow call screen in a real window on a private X
// server, driven by xdotool: every button's effect on the room state and
// on the messages the host would hear, the device menu against the real
// sound server, the browser-back key, and pictures of the bar in both forms
// and of the narrow panels with and without the chat sheet, compared with
// reviewed references (TOLVENAR_WRITE_CALL_BAR_REFERENCES=1 writes them).
#include "shell/app.h"
#include "shell/update_test_support.h"

#include "audio/test_support.h"
#include "gui/person_input.h"
#include "links/test_support.h"
#include "netlab/x_server.h"
#include "platform/temp_home_for_tests.h"
#include "room_screen/call_panels.h"
#include "room_screen/callbar/call_bar.h"
#include "room_screen/room_test_support.h"
#include "testing/own_x_server.h"
#include "testing/reference_image.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <filesystem>
#include <functional>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;

// Steps have no time limit of their own: each waits until its change shows, so this cap ends a run
// that is stuck. At the 10 ms between frames that the driver asks for, 6,000 frames are about a
// minute.
constexpr std::uint64_t FRAME_GUARD = 6'000;
const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/call_bar_references";
// Text edges move by a pixel between font builds; a broken layout moves
// whole buttons.
constexpr long ALLOWED_PIXELS = 150;

// The name is also the reference's file name without ".png", so it must be unique within a run.
struct Crop {
    std::string name;
    gui::Picture picture;
};

// An extra capture device of the shared sound server, by its description.
class NullSource {
public:
    // The unique name keeps two runs on one sound server apart. The inner quotes belong to the
    // module's argument, because the description has spaces and the module splits its arguments at
    // them. pactl prints the index of the loaded module, which is kept for the unloading; when the
    // load fails the index stays -1 and ok() tells.
    NullSource() : m_name(audio::test::unique_name("tsource")), m_description("Tolvenar test microphone " + m_name) {
        auto out = audio::test::run_program({"pactl", "load-module", "module-null-source", "source_name=" + m_name,
                                             "description=\"" + m_description + "\""});
        if (out) m_module = std::stoi(*out);
    }
    // The sound server outlives the test, so a module that was loaded has to be taken out again
    // here.
    ~NullSource() {
        if (m_module >= 0) audio::test::run_program({"pactl", "unload-module", std::to_string(m_module)});
    }
    bool ok() const { return m_module >= 0; }
    const std::string& name() const { return m_name; }
    const std::string& description() const { return m_description; }

private:
    std::string m_name, m_description;
    int m_module = -1;
};

// One action and the change it must bring about.
struct Step {
    // Shown in the failure text when the frames run out, so it should say which press or change
    // was awaited.
    std::string name;
    std::function<bool(GLFWwindow*)> act;  // false: the step failed
    // Asked once a frame after the act, until it gives true, and not again after that. It may
    // therefore tidy up, such as closing a dialog, just before it returns true.
    std::function<bool()> done;
};

// Runs the steps from inside the shell's frame callback, one state change a frame. A step goes
// through four stages: quiet frames, its act, the wait for the xdotool child to exit, and the
// polling of its done. Nothing here may block, since the window handles the pressed keys and
// clicks on the same loop that calls this. A false from after_frame ends the run, whether the
// steps are through or one has failed.
class Driver : public gui::ShellObserver {
public:
    // The call's close is replaced by a coroutine that returns at once, so that the last step can
    // leave the room with no real call behind it. The steps capture this object's address, so a
    // Driver must stay where it was built.
    Driver(const netlab::XServer& server, const NullSource& source, const audio::test::ScopedNullSink& sink)
        : m_server(server), m_source(source), m_sink(sink) {
        m_room.state->call->close = [](bool) -> asio::awaitable<void> { co_return; };
        m_room.state->joined_at = m_room.state->now();
        build_steps();
    }

    App* app = nullptr;
    std::vector<std::string> failures;
    std::vector<std::string> finished;
    std::vector<Crop> pictures;

    // The order of the checks matters: the frame cap comes first so that it also ends a wait on
    // the helper, and the room is put in before any step reads m_state.
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // RTLD_NOLOAD loads nothing: if the software GL driver is already in the process, this
        // marks it as never to be unloaded, and otherwise it does nothing. The library then stays
        // mapped after the window is torn down.
        if (frame == 1) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (frame >= FRAME_GUARD) return fail("ran out of frames at step " + current_name());
        // The steps move on only when a frame is drawn, so each frame asks for the next one even
        // if nothing on screen changes.
        m_context->request_repaint_after(std::chrono::milliseconds(10));
        if (!m_entered) {
            // Key presses go to the focused window, and the back key step needs them to arrive
            // here.
            glfwFocusWindow(window);
            // The raw pointer is taken before the move on the next line empties m_room.state. The
            // object itself stays where it is; only its owner changes, from the scripted room to
            // the app's slot.
            m_state = m_room.state.get();
            app->room_slot_for_testing() = RoomSlotInRoom{std::move(m_room.state)};
            m_entered = true;
            return true;
        }
        // A zero wait only asks whether xdotool has exited. Until it has, done is not polled and
        // no other step begins, so the events of two steps can't mix.
        if (m_helper && !m_helper->wait(std::chrono::milliseconds(0))) return true;
        m_helper.reset();
        if (m_step >= m_steps.size()) return false;
        Step& step = m_steps[m_step];
        // m_settled reads 1, 2 and 3 on the first three frames, which return early, and the act
        // runs on the fourth. The count starts again with each step.
        if (!m_acted) {
            // A few quiet frames first, so that hover and layout settle.
            if (++m_settled < 4) return true;
            // Kept for the done functions, which get no window of their own but may have to
            // measure the layout.
            m_window = window;
            // An act that returns false has already noted its reason through fail(), so the run
            // just ends.
            if (!step.act(window)) return false;
            m_acted = true;
            return true;
        }
        // This is reached on the frame after the act at the earliest, so the app has had a frame
        // in which to take the input.
        if (!step.done()) return true;
        finished.push_back(step.name);
        ++m_step;
        m_acted = false;
        m_settled = 0;
        return m_step < m_steps.size();
    }

    // Must be called before the first frame, as after_frame uses the context without a check. The
    // test does it while the app is being created.
    void set_context(std::shared_ptr<gui::GuiContext> context) { m_context = std::move(context); }

private:
    std::string current_name() const { return m_step < m_steps.size() ? m_steps[m_step].name : "end"; }
    bool fail(std::string why) {
        failures.push_back(std::move(why));
        return false;
    }
    // The last step asks this and not m_state, because the room's state belongs to the app's slot
    // and need not outlive the leaving.
    bool in_room() const { return std::holds_alternative<RoomSlotInRoom>(app->room()); }

    // Worked out afresh from the live state and the window's present size at every call, so that a
    // press still aims right after a resize or after the chat has opened.
    ScreenLayout layout(GLFWwindow* window) const {
        int w = 0, h = 0;
        glfwGetWindowSize(window, &w, &h);
        return room_layout(room_layout_input(*m_state, Rect{0, 0, float(w), float(h)}, CHAT_PANEL_DEFAULT));
    }
    // The bar is placed within the inner rectangle of the stage, with the same function and label
    // width for clicks and pictures alike.
    room_screen::CallBarPlaces bar(GLFWwindow* window) const {
        const ScreenLayout l = layout(window);
        const Panel* stage = l.find(PanelRole::Stage);
        const Rect a = stage ? stage->inner() : Rect{};
        return room_screen::call_bar_places(ImVec2(a.x0, a.y0), ImVec2(a.x1, a.y1), room_screen::leave_label_width());
    }
    // The index counts the capsule's buttons as the steps below use them: 0 microphone, 1 sound, 2
    // camera, 3 screen, 4 chat, 5 leave.
    ImVec2 capsule(GLFWwindow* window, int i) const {
        const ScreenLayout l = layout(window);
        const Panel* panel = l.find(PanelRole::Capsule);
        const Rect a = panel ? panel->inner() : Rect{};
        return room_screen::capsule_button_centre(ImVec2(a.x0, a.y0), a.width(), i);
    }
    static ImVec2 centre_of(ImVec2 top_left, float w, float h) { return ImVec2(top_left.x + w / 2, top_left.y + h / 2); }

    // The child is started and not waited for: the frames must go on while it runs, or the window
    // would not handle the events it sends. after_frame has cleared the previous helper before any
    // act can get here.
    bool xdotool(std::vector<std::string> argv) {
        argv.insert(argv.begin(), "xdotool");
        auto started = netlab::Child::spawn(argv, netlab::SpawnOptions{.environment = {m_server.display_variable()}});
        if (!started) return fail(started.error().text);
        m_helper.emplace(started.release_value());
        return true;
    }
    // xdotool works in screen coordinates, so the window's position is added: a button at (300,
    // 650) in a window at (10, 20) is pressed at (310, 670). The pointer then goes to the screen's
    // corner in the same run of xdotool, so that no hover is left on a button for the next
    // picture.
    bool click(GLFWwindow* window, ImVec2 at) {
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        std::vector<std::string> argv = gui::testing::held_click(x + static_cast<int>(at.x), y + static_cast<int>(at.y));
        gui::testing::append(argv, {"mousemove", "0", "0"});
        return xdotool(std::move(argv));
    }
    // The new size takes effect later, so the resizing steps wait for the layout to change and
    // don't trust this return value.
    bool resize(GLFWwindow* window, int w, int h) {
        glfwSetWindowSize(window, w, h);
        return true;
    }
    // The buffer is read within the frame callback, so the picture is of the frame just drawn.
    bool shoot(GLFWwindow* window, std::string name, int x0, int y0, int x1, int y1) {
        pictures.push_back({std::move(name), tolvenar::testing::crop(gui::read_back_buffer(window), x0, y0, x1, y1)});
        return true;
    }
    // The margins take in what is drawn around the bar: 30 pixels on each side, 4 above and 20
    // below. A bar whose corner is at (200, 600) is cropped from (170, 596).
    bool bar_shot(GLFWwindow* window, std::string name) {
        const room_screen::CallBarPlaces p = bar(window);
        return shoot(window, std::move(name), int(p.min.x) - 30, int(p.min.y) - 4, int(p.max.x) + 30,
                     int(p.max.y) + 20);
    }
    // Gives two pictures, or three when the chat sheet is open, each with its own suffix. The name
    // "narrow-sheet" thus yields "narrow-sheet-top", "narrow-sheet-sheet" and
    // "narrow-sheet-capsule".
    bool narrow_shot(GLFWwindow* window, std::string name) {
        const ScreenLayout l = layout(window);
        const Panel* top = l.find(PanelRole::TopBar);
        const Panel* bottom = l.find(PanelRole::Capsule);
        const Panel* sheet = l.find(PanelRole::ChatSheet);
        if (!top || !bottom) return fail("no narrow panels");
        pictures.push_back({name + "-top", tolvenar::testing::crop(gui::read_back_buffer(window), int(top->rect.x0), int(top->rect.y0),
                                                int(top->rect.x1), int(top->rect.y1))});
        // The sheet's handle and header; its chat is another view's.
        const int from = sheet ? int(sheet->rect.y0) : int(bottom->rect.y0);
        // The crop covers the first 8 + 10 + 36 + 4 = 58 rows of the sheet, counted from its top
        // edge.
        if (sheet)
            pictures.push_back({name + "-sheet", tolvenar::testing::crop(gui::read_back_buffer(window), int(sheet->rect.x0), from,
                                                      int(sheet->rect.x1), from + 8 + 10 + 36 + 4)});
        pictures.push_back({name + "-capsule", tolvenar::testing::crop(gui::read_back_buffer(window), int(bottom->rect.x0),
                                                    int(bottom->rect.y0), int(bottom->rect.x1), int(bottom->rect.y1))});
        return true;
    }

    // The voice the host heard last since the previous look.
    bool heard_voice(bool muted, bool deafened) {
        // When no new message has come, m_last_voice keeps the last one, so a step may see the
        // state change on one frame and still match the message on a later one.
        for (const auto& voice : m_room.sent_of<wire::guest::Voice>()) m_last_voice = voice.voice;
        return m_last_voice && m_last_voice->muted == muted && m_last_voice->deafened == deafened;
    }
    // Looks at all toasts still listed, old ones too, so a step that awaits a text seen before has
    // to clear the list first.
    bool toast_contains(std::string_view text) const {
        return std::any_of(m_state->toasts.items.begin(), m_state->toasts.items.end(),
                           [&](const widgets::Toast& t) { return t.text.find(text) != std::string::npos; });
    }

    // The steps form one story: each starts from what the one before left behind, such as the
    // mute, the window's width or the open sheet. Moving or dropping one changes what the later
    // ones must expect.
    void build_steps() {
        using room_screen::DockSlot;
        // The height used to find a button's middle; the width comes from the bar's geometry,
        // which differs between the wide and the compact form.
        const float s = 46;
        // The place is computed when the step acts and not here, because no window exists yet
        // while the steps are being built.
        auto dock = [this, s](DockSlot slot) {
            return [this, slot, s](GLFWwindow* w) {
                const room_screen::CallBarPlaces p = bar(w);
                return click(w, centre_of(p.docks[static_cast<std::size_t>(slot)], p.geometry.button, s));
            };
        };
        auto mic = [this, s](GLFWwindow* w) {
            const room_screen::CallBarPlaces p = bar(w);
            return click(w, centre_of(p.microphone, p.geometry.button, s));
        };
        // The reference is bound to the member and not to a local, so the lambdas that capture it
        // stay valid after this function returns, and they see the pointer that the first frame
        // sets.
        RoomScreenState*& st = m_state;
        // Deafening is heard by the host as muted and deafened together, even when the microphone
        // was open before. The state keeps the two apart: undeafening after a mute leaves the
        // mute, while a press on the microphone when deafened clears both.
        m_steps = {
            {"wide bar picture", [this](GLFWwindow* w) { return bar_shot(w, "bar-wide"); }, [] { return true; }},
            {"mute", mic, [&] { return st->muted && !st->deafened && heard_voice(true, false); }},
            {"deafen while muted", dock(DockSlot::Deafen), [&] { return st->deafened && heard_voice(true, true); }},
            {"undeafen keeps the mute", dock(DockSlot::Deafen),
             [&] { return !st->deafened && st->muted && heard_voice(true, false); }},
            {"unmute", mic, [&] { return !st->muted && heard_voice(false, false); }},
            {"deafen", dock(DockSlot::Deafen), [&] { return st->deafened && heard_voice(true, true); }},
            {"mic while deafened clears both", mic,
             [&] { return !st->muted && !st->deafened && heard_voice(false, false); }},
            {"camera without a camera", dock(DockSlot::Camera),
             [&] { return toast_contains("The camera could not be turned on"); }},
            // The dialogs are modal: each is closed again, as its own
            // close would, so that the next press reaches the bar.
            {"share opens the dialog", dock(DockSlot::Share),
             [&] {
                 if (!st->share_dialog.open) return false;
                 st->share_dialog = {};
                 return true;
             }},
            {"music starts the scan", dock(DockSlot::Music),
             [&] {
                 // Either one counts, since the scan may already have given way to the dialog when
                 // this looks. Both are dropped, so that neither stands in the way of the next
                 // press.
                 if (!st->music_scan && !st->listen_dialog) return false;
                 st->music_scan.reset();
                 st->listen_dialog.reset();
                 return true;
             }},
            {"the caret lists the microphones",
             [this, s](GLFWwindow* w) {
                 const room_screen::CallBarPlaces p = bar(w);
                 return click(w, centre_of(p.caret, 24, s));
             },
             [&] {
                 // The menu being open is not enough: the test's own device must be listed too, as
                 // the next step works out its row from this list.
                 const bool listed = std::any_of(st->input_devices.begin(), st->input_devices.end(), [&](const auto& d) {
                     return d.stored_name == "pulse:" + m_source.name() && d.label == m_source.description();
                 });
                 return listed && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
             }},
            {"a microphone is chosen",
             [this](GLFWwindow* w) {
                 // A monitor is no microphone.
                 for (const auto& d : m_state->input_devices)
                     if (d.stored_name == "pulse:" + m_sink.monitor()) return fail("a sink monitor is offered");
                 // The step before has made sure that the source is listed, so the search finds
                 // it. The menu has one more row than there are devices, and it comes first: the
                 // device at index 2 of 3 is on row 3 of 4.
                 std::size_t row = 0;
                 for (; row < m_state->input_devices.size(); ++row)
                     if (m_state->input_devices[row].stored_name == "pulse:" + m_source.name()) break;
                 const room_screen::CallBarPlaces p = bar(w);
                 return click(w,
                              room_screen::device_menu_row_centre(p.caret, m_state->input_devices.size() + 1, row + 1));
             },
             [&] { return app->settings().input_device == "pulse:" + m_source.name(); }},
            {"show the chat", dock(DockSlot::Chat), [&] { return st->chat_open && st->unread_chat == 0; }},
            {"hide the chat", dock(DockSlot::Chat), [&] { return !st->chat_open; }},
            {"compact width", [this](GLFWwindow* w) { return resize(w, 700, 700); },
             [this] { return m_window && bar(m_window).geometry.wide == false; }},
            {"compact bar picture", [this](GLFWwindow* w) { return bar_shot(w, "bar-compact"); }, [] { return true; }},
            {"narrow width", [this](GLFWwindow* w) { return resize(w, 600, 700); },
             [&] { return st->drawn_layout == room_screen::RoomLayout::Narrow; }},
            {"narrow picture", [this](GLFWwindow* w) { return narrow_shot(w, "narrow"); }, [] { return true; }},
            {"capsule mic", [this](GLFWwindow* w) { return click(w, capsule(w, 0)); },
             [&] { return st->muted && heard_voice(true, false); }},
            {"capsule sound", [this](GLFWwindow* w) { return click(w, capsule(w, 1)); },
             [&] { return st->deafened && heard_voice(true, true); }},
            {"capsule mic while deafened", [this](GLFWwindow* w) { return click(w, capsule(w, 0)); },
             [&] { return !st->muted && !st->deafened && heard_voice(false, false); }},
            {"capsule camera without a camera",
             [this](GLFWwindow* w) {
                 // The wide bar's camera step looked for this same text, and a toast left from it
                 // would end this step before the press had done anything.
                 m_state->toasts.items.clear();
                 return click(w, capsule(w, 2));
             },
             [&] { return toast_contains("The camera could not be turned on"); }},
            {"capsule screen opens the dialog",
             [this](GLFWwindow* w) {
                 // The dialog is made closed first, so that only this press can open it.
                 m_state->share_dialog.open = false;
                 return click(w, capsule(w, 3));
             },
             [&] {
                 if (!st->share_dialog.open) return false;
                 st->share_dialog = {};
                 return true;
             }},
            {"capsule chat opens the sheet",
             [this](GLFWwindow* w) {
                 // Clears the toast of the camera step before the sheet is opened and pictured.
                 m_state->toasts.items.clear();
                 return click(w, capsule(w, 4));
             },
             [&] { return st->narrow_chat_open; }},
            {"narrow picture with the sheet", [this](GLFWwindow* w) { return narrow_shot(w, "narrow-sheet"); },
             [] { return true; }},
            {"the back key closes the sheet", [this](GLFWwindow*) { return xdotool(gui::testing::key_tap("XF86Back")); },
             [&] { return !st->narrow_chat_open; }},
            {"capsule leave", [this](GLFWwindow* w) { return click(w, capsule(w, 5)); }, [this] { return !in_room(); }},
        };
    }

    // These three are borrowed: the test declares them before the driver, so they outlive it.
    const netlab::XServer& m_server;
    const NullSource& m_source;
    const audio::test::ScopedNullSink& m_sink;
    std::shared_ptr<gui::GuiContext> m_context;
    // Gives its state away on the first frame, but stays here as the record of the messages sent
    // to the host.
    room_screen::testing::ScriptedRoom m_room;
    // Not owned, and null until the room has been put into the app on the first frame.
    RoomScreenState* m_state = nullptr;
    GLFWwindow* m_window = nullptr;
    std::optional<wire::VoiceState> m_last_voice;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    bool m_entered = false, m_acted = false;
    int m_settled = 0;
    // The xdotool run still under way, if there is one; it holds back all the steps while it is
    // set.
    std::optional<netlab::Child> m_helper;
};

class CallBarWindow : public tolvenar::testing::TempHome {};

// The source and the sink are made before the window, so that both are on the sound server when
// the menu lists its devices. The sink is there for its monitor, which the menu must not offer.
TEST_F(CallBarWindow, EveryButtonUnderRealInput) {
    TOLVENAR_REQUIRE_PULSE();
    NullSource source;
    audio::test::ScopedNullSink sink;
    ASSERT_TRUE(source.ok() && sink.ok());
    TOLVENAR_OWN_X_SERVER(server);

    Driver driver(*server, source, sink);
    gui::WindowOptions window;
    // At 1000 the bar takes its wide form; the steps go down to 700 for the compact form and 600
    // for the narrow screen. The minimum sizes below leave room for that.
    window.width = 1000;
    window.height = 700;
    window.min_width = 400;
    window.min_height = 400;
    auto result = gui::run_gui_shell(
        window,
        [&](const gui::CreationContext& creation) {
            AppOptions options;
            options.start_update = testing::answer_nothing;
            options.data_dir = data_folder();
            options.link_listener_start = links::testing::held_back_listener();
            auto app = std::make_unique<App>(creation, std::move(options));
            // The shell owns the app, and the driver's plain pointer is good only while the shell
            // runs. What the test needs afterwards is held by the driver itself.
            driver.app = app.get();
            driver.set_context(creation.context);
            return app;
        },
        &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    for (const std::string& failure : driver.failures) ADD_FAILURE() << failure;
    // A run that was cut short stops here, so that its missing pictures are not taken for a pass.
    ASSERT_TRUE(driver.failures.empty());

    // The comparison waits until the window is gone, so a picture that differs doesn't stop the
    // steps after it.
    for (const Crop& shot : driver.pictures) {
        SCOPED_TRACE(shot.name);
        tolvenar::testing::expect_matches_reference(shot.picture, REFERENCES / (shot.name + ".png"),
                                                    "TOLVENAR_WRITE_CALL_BAR_REFERENCES", ALLOWED_PIXELS);
    }
}

}  // namespace
}  // namespace tolvenar::shell
