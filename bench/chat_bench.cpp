// The room chat in a real window under software GL (needs DISPLAY): the
// chat panel's interface pass on 500 mixed entries next to an empty chat,
// as CPU time and as a share of a 16.7 ms frame, with the heap allocations
// of a steady frame (the target is none); and the worst frame stall of a
// Ctrl+V paste of a photo (needs xclip and xdotool too).
#include "alloc_counter.h"

#include "gui/fonts.h"
#include "gui/gui_shell.h"
#include "netlab/child.h"
#include "room_screen/chat/chat_panel.h"
#include "room_screen/chat/paste.h"
#include "room_screen/frame_driver.h"
#include "room_screen/screen_state.h"
#include "session/session.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "widgets/program_look.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

using namespace tolvenar;
using namespace std::chrono_literals;

// The time of one frame at 60 Hz, about 16.67 ms. A pass of 1.25 ms is therefore reported as a
// share of 0.075.
constexpr double FRAME_MS = 1000.0 / 60.0;

// The toolkit's own heap, counted beside the C++ one.
std::atomic<std::size_t> g_toolkit_allocations{0};
// Counts requests, not bytes, and does not subtract frees. Relaxed order is enough because the
// counter guards no other data.
void* toolkit_alloc(std::size_t size, void*) {
    g_toolkit_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
// Must stay the counterpart of the malloc in toolkit_alloc, since ImGui hands back here the blocks
// it got there.
void toolkit_free(void* p, void*) { std::free(p); }

// A running total of both counters. Only the difference between two readings means anything, as in
// ChatApp::frame_ui.
std::size_t allocations_now() { return bench::heap().allocations.load() + g_toolkit_allocations.load(); }

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Builds the state of a call with no network behind it: a guest session, four listed peers and
// channels whose far ends are held in this function. Both ChatApp and PasteApp start from it.
std::unique_ptr<room_screen::RoomScreenState> chat_room(std::shared_ptr<gui::RepaintSink> repaint) {
    room_screen::CallLink link;
    auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
    link.commands = std::move(tx);
    // The receiver would be destroyed on return and leave the commands without a far end. The
    // static vector holds one per call until the program exits.
    static std::vector<task::Receiver<wire::GuestMessage>> kept;
    kept.push_back(std::move(rx));
    link.session = session::Session::for_guest();
    link.session->set_host_minor(14);
    for (std::uint16_t slot = 1; slot <= 4; ++slot)
        link.peers_at_join.push_back(wire::PeerInfo{slot, wire::Profile{"Persona " + std::to_string(slot), std::nullopt}, {}, std::nullopt});
    // fill_chat writes as slots 1 to 3, so with slot 2 as the own one a third of the author groups
    // are the user's own.
    link.own_slot = 2;
    link.host_slot = 1;
    // There is no connection to end, so the coroutine finishes at once.
    link.close = [](bool) -> asio::awaitable<void> { co_return; };
    room_screen::RoomStateStart start;
    start.repaint = std::move(repaint);
    auto [events_tx, events_rx] = task::make_unbounded_channel<room_screen::RoomEvent>();
    // The same hold for the event channel, here on its sending end: no event is ever sent, but the
    // sender outlives this function.
    static std::vector<task::Sender<room_screen::RoomEvent>> kept_events;
    kept_events.push_back(std::move(events_tx));
    start.room_events = std::move(events_rx);
    return room_screen::begin_room_state(std::move(link), std::move(start));
}

// Builds an RGBA picture from colour gradients plus noise that depends only on the seed, so the
// same arguments give the same pixels. The noise compresses poorly, which keeps the PNG made from
// it large. width and height must be positive.
gui::Picture photo(int width, int height, unsigned seed) {
    gui::Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    unsigned noise = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps by definition, so the overflow here is part of the
            // generator.
            noise = noise * 1103515245u + 12345u;
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The top four bits add 0 to 15, and the cast keeps the low byte. At x = 319 of 320
            // the gradient gives 254, so a noise of 15 makes 269, stored as 13: the bright edge is
            // speckled with dark values.
            px[0] = static_cast<std::uint8_t>(x * 255 / width + (noise >> 28));
            // The shift binds before the mask, so this adds three bits of noise, 0 to 7.
            px[1] = static_cast<std::uint8_t>(y * 255 / height + (noise >> 27 & 7));
            px[2] = static_cast<std::uint8_t>((x + y) / 4 + seed * 40);
            px[3] = 255;
        }
    return p;
}

// Texts with links, replies, pictures and file cards by three authors,
// the own slot among them, so that groups start and continue.
void fill_chat(room_screen::ChatHistory& chat, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Each author writes three entries in a row: entries 0 to 2 are slot 1, 3 to 5 slot 2, 6
        // to 8 slot 3, and 9 is slot 1 again. The kind of entry repeats every six, so the pairing
        // of author and kind repeats every 18.
        const auto author = static_cast<std::uint16_t>(1 + (i / 3) % 3);
        const std::string name = "Persona " + std::to_string(author);
        // The minutes run from 10 to 59 and start over at entry 50, so they have two digits
        // without padding.
        const std::string time = "10:" + std::to_string(10 + i % 50);
        switch (i % 6) {
        case 0:
        case 4: {
            room_screen::ChatText text;
            text.author_slot = author;
            text.author_name = name;
            text.time = time;
            text.text = i % 2 ? "Una línea sin enlaces que ocupa algo más de una fila del panel de chat, número " +
                                    std::to_string(i)
                              : "Mira https://example.com/fotos/" + std::to_string(i) + " y www.example.org, luego dime.";
            chat.push(std::move(text));
            break;
        }
        case 1: {
            room_screen::ChatText reply;
            reply.author_slot = author;
            reply.author_name = name;
            reply.time = time;
            reply.text = "¡Claro!";
            reply.reply = room_screen::ChatReply{"Mira https://example.com/fotos y www.example.org, luego dime.", 3};
            chat.push(std::move(reply));
            break;
        }
        case 2: {
            room_screen::ChatImage image;
            image.author_slot = author;
            image.author_name = name;
            image.time = time;
            image.item_id = i;
            // Pictures fall on entries 2, 8, 14 and so on, where i % 4 alternates between 2 and 0:
            // entry 2 is 320 x 240, entry 8 is 180 x 240. The index in the name and as the seed
            // makes each one a texture of its own.
            image.picture = gui::Texture::named("imagen-chat-" + std::to_string(i), photo(i % 4 ? 320 : 180, 240, static_cast<unsigned>(i)));
            chat.push(std::move(image));
            break;
        }
        case 3: {
            room_screen::ChatFile file;
            file.author_slot = author;
            file.author_name = name;
            file.time = time;
            file.item_id = i;
            file.file_name = "documento-con-un-nombre-bastante-largo-" + std::to_string(i) + ".pdf";
            file.size = 1'500'000 + i * 1000;
            // A file from slot 2 is the user's own offer, the others can be downloaded, and only
            // those get a sender address. Entry 3 is by slot 2 and is an own offer; entry 9 is by
            // slot 1 and is offered.
            file.download = room_screen::FileDownloadState{
                author == 2 ? room_screen::DownloadStage::OwnOffer : room_screen::DownloadStage::Offered, {}};
            if (author != 2) file.sender_addr = invite::EndpointAddr{};
            chat.push(std::move(file));
            break;
        }
        default:
            // Reached when i % 6 is 5. A system line has no author slot; the name is only part of
            // its text.
            chat.push_system("Persona " + std::to_string(author) + " has joined");
        }
    }
}

// The chat panel at its default width, the whole window tall.
class ChatApp final : public gui::ShellApp {
public:
    // Only the empty room is made here. The entries are kept as a number until the first
    // frame_logic, which fills the chat.
    ChatApp(const gui::CreationContext& creation, std::size_t entries) : m_entries(entries) {
        widgets::testing::apply_program_look();
        gui::set_gui_context(creation.context);
        state = chat_room(creation.context);
    }
    void frame_logic(gui::GuiFrame&) override {
        // The pictures go to the GPU once the drawing context is current.
        if (!m_filled) fill_chat(state->chat, m_entries);
        // Later passes find the chat filled and leave it alone, so every measured frame draws the
        // same entries.
        m_filled = true;
    }
    // Measures from before the window is set up until after End(). Turning the draw lists into GL
    // calls and swapping buffers happen outside it. The two results stay in last_cpu_ms and
    // last_allocations until the next frame, and PassTimer reads them in after_frame.
    void frame_ui(gui::GuiFrame& frame) override {
        const std::size_t allocated = allocations_now();
        const double start = thread_cpu_ms();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        // ImGui reads the padding in Begin, so the push must come before it. The pop follows at
        // once, so that windows opened inside the panel keep the normal padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 10));
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        ImGui::SetCursorPosX(0);
        room_screen::chat_panel_ui(*state, frame);
        ImGui::End();
        last_cpu_ms = thread_cpu_ms() - start;
        last_allocations = allocations_now() - allocated;
    }
    // frame_logic and frame_ui both dereference state, so neither may run after this.
    void on_exit() override { state.reset(); }

    std::unique_ptr<room_screen::RoomScreenState> state;
    double last_cpu_ms = 0;
    std::size_t last_allocations = 0;

private:
    std::size_t m_entries;
    bool m_filled = false;
};

// Adds up what ChatApp measured for each frame and decides when the run ends. app and context are
// filled in by the function that creates the application, before the first frame.
class PassTimer : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    ChatApp* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    static constexpr int WARM = 60, MEASURED = 400;
    double cpu_ms = 0, worst_cpu_ms = 0;
    std::size_t allocations = 0, frames_with_allocations = 0;
    bool after_frame(std::uint64_t frame, GLFWwindow*) override {
        // Asks for the next frame at once; there is no input here that would bring one.
        context->request_repaint_after(std::chrono::nanoseconds(0));
        // Frames 1 to 60 are only drawn, while caches and buffers fill. Frames 61 to 460 are
        // summed, 400 in all, and the return below is false at 460.
        if (frame <= WARM) return true;
        cpu_ms += app->last_cpu_ms;
        worst_cpu_ms = std::max(worst_cpu_ms, app->last_cpu_ms);
        allocations += app->last_allocations;
        // The comparison adds 0 or 1, so this counts frames, while allocations counts the requests
        // within them.
        frames_with_allocations += app->last_allocations > 0;
        return frame < WARM + MEASURED;
    }
};

void BM_ChatInterfacePass(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    // Must come before the shell creates its ImGui context, so that the context's own blocks are
    // counted too. The functions are global to ImGui and stay set after this benchmark returns.
    ImGui::SetAllocatorFunctions(toolkit_alloc, toolkit_free);
    for (auto _ : state) {
        PassTimer timer;
        gui::WindowOptions window;
        window.width = window.min_width = 340;
        window.height = window.min_height = 700;
        auto result = gui::run_gui_shell(window, [&](const gui::CreationContext& creation) {
            auto app = std::make_unique<ChatApp>(creation, static_cast<std::size_t>(state.range(0)));
            // The shell owns the application, so this pointer is good only while run_gui_shell
            // runs. After that, only the timer's own totals are read.
            timer.app = app.get();
            timer.context = creation.context;
            return app;
        }, &timer);
        if (result.is_error()) {
            state.SkipWithError(result.error().text.c_str());
            return;
        }
        const double mean = timer.cpu_ms / PassTimer::MEASURED;
        // One iteration reports the mean pass, converted from milliseconds to the seconds that
        // SetIterationTime expects.
        state.SetIterationTime(mean / 1000);
        state.counters["cpu_ms"] = mean;
        state.counters["worst_cpu_ms"] = timer.worst_cpu_ms;
        state.counters["share_of_16_7ms"] = mean / FRAME_MS;
        state.counters["allocs_per_frame"] = static_cast<double>(timer.allocations) / PassTimer::MEASURED;
        state.counters["frames_allocating"] = static_cast<double>(timer.frames_with_allocations);
    }
}
// A single iteration is enough because it already averages 400 frames; each further one would open
// another window.
BENCHMARK(BM_ChatInterfacePass)->Arg(0)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 1920 x 1080 photo-like PNG served on the clipboard by xclip. xclip
// exits on an X error, as when a reader's window is gone right after the
// last piece of a long transfer: then it is started again.
class PhotoOwner {
public:
    PhotoOwner() : m_file(std::filesystem::temp_directory_path() / "tolvenar-bench-paste.png") {
        const gui::Picture picture = photo(1920, 1080, 3);
        // The last argument is the length of a row in bytes, 1920 * 4 = 7680. The size is read
        // from the file afterwards, so it is that of the compressed PNG.
        stbi_write_png(m_file.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4);
        png_bytes = std::filesystem::file_size(m_file);
    }
    ~PhotoOwner() { std::filesystem::remove(m_file); }
    // False when xclip cannot start or never answers.
    bool serve() {
        // A wait of zero only polls: while xclip is still running it goes on serving and nothing
        // is started. Callers can therefore call serve() before every read.
        if (m_xclip && !m_xclip->wait(std::chrono::milliseconds(0))) return true;
        // Counted before the spawn, so failed starts are included. A value above 1 in owner_starts
        // shows that xclip had to be started again.
        ++starts;
        // With -quiet xclip stays in the foreground instead of forking away, so the child held
        // here is the process that serves the clipboard.
        auto owner = netlab::Child::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", m_file.string()},
                                          netlab::SpawnOptions{.merge_stderr = true, .environment = {m_display}});
        if (!owner) return false;
        m_xclip.emplace(owner.release_value());
        // A started xclip may not own the selection yet, so the clipboard is asked for its formats
        // until image/png is among them. The pauses alone add up to 5 s over 500 attempts, and
        // each query may take up to 5 s more.
        for (int attempt = 0; attempt < 500; ++attempt) {
            auto out = netlab::run_command({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"},
                                           netlab::SpawnOptions{.environment = {m_display}}, {}, 5s);
            if (out && out->find("image/png") != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::size_t png_bytes = 0;
    int starts = 0;

private:
    std::filesystem::path m_file;
    // DISPLAY must be set before a PhotoOwner is made, since a string cannot be joined with a null
    // pointer. Both benchmarks that make one return early without it.
    std::string m_display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    std::optional<netlab::Child> m_xclip;
};

// Ctrl+V with a photo on the clipboard, served by xclip: the longest of
// the frames from the press to the picture's arrival in the composer, next
// to the frames around them. Frames follow one another without sleeping,
// so a frame's time is everything between two of them.
class PasteApp final : public gui::ShellApp {
public:
    explicit PasteApp(const gui::CreationContext& creation) {
        widgets::testing::apply_program_look();
        gui::set_gui_context(creation.context);
        state = chat_room(creation.context);
    }
    // The pasted picture arrives with the workers' results, as in the App.
    void frame_logic(gui::GuiFrame&) override {
        // An arrival is noticed as growth of the list during the update. pastes keeps its own
        // count because frame_ui empties the list once it holds four, so the list's size alone
        // would not tell how many have come.
        const std::size_t before = state->pending_pictures.size();
        (void)room_screen::room_frame_update(*state);
        if (state->pending_pictures.size() > before) pastes += static_cast<int>(state->pending_pictures.size() - before);
    }
    void frame_ui(gui::GuiFrame& frame) override {
        // Kept for PasteTimer, which sends no keys until the window has the focus.
        focused = frame.focused;
        // xclip answers the toolkit's text request with the PNG's bytes,
        // which would count as pasted text: only the keys go to the paste.
        keys.clear();
        for (const auto& event : frame.events)
            if (!std::holds_alternative<gui::PasteEvent>(event)) keys.push_back(event);
        room_screen::chat::paste_clipboard_picture(*state,
                                                   room_screen::chat::PasteInput{keys, frame.focused, false, false},
                                                   room_screen::chat::system_clipboard_pictures());
        // Room for the next one: the preparation is not what is measured.
        if (state->pending_pictures.size() >= 4) state->pending_pictures.clear();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("##vacía", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Pegar");
        ImGui::End();
    }
    void on_exit() override { state.reset(); }
    std::unique_ptr<room_screen::RoomScreenState> state;
    bool focused = false;
    int pastes = 0;

private:
    // The frame's events without the text pastes. As a member it keeps its buffer when cleared, so
    // a frame does not have to allocate it again.
    std::vector<gui::InputEvent> keys;
};

// Drives the pastes from outside the application: it makes sure the picture is on the clipboard,
// has xdotool press the keys, and watches PasteApp::pastes for the arrival. m_asked above m_seen
// means that a press is still waiting for its picture.
class PasteTimer : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    PasteApp* app = nullptr;
    std::shared_ptr<gui::GuiContext> context;
    std::string display;
    PhotoOwner* owner = nullptr;
    static constexpr int PASTES = 20;
    double worst_paste_ms = 0, plain_ms = 0;
    int plain_frames = 0;
    int missed = 0;
    bool failed = false;
    std::vector<std::string> toasts;  // what the room said, for a failed run

    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        // What this observer does is left out of the next frame's time.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_last).count();
        const bool go_on = step(frame, window, ms);
        m_last = std::chrono::steady_clock::now();
        // Copied now because the application belongs to the shell, while the benchmark builds its
        // message from this list after run_gui_shell has returned.
        if (!go_on && failed)
            for (const auto& toast : app->state->toasts.items) toasts.push_back(toast.text);
        return go_on;
    }

private:
    // Takes one step after each frame and returns false to end the run, either with all pastes
    // seen or with failed set. The order matters: the frame's time is booked first, then an
    // arrival is taken, then an unanswered press is given up, and last a new press is made.
    bool step(std::uint64_t frame, GLFWwindow* window, double ms) {
        context->request_repaint_after(std::chrono::nanoseconds(0));
        // The --sync option makes xdotool wait until the window really has the focus. If the
        // command fails, run() sets failed and the run ends here.
        if (frame == 2) return run({"xdotool", "windowfocus", "--sync", std::to_string(glfwGetX11Window(window))});
        // Without the focus the keys would go to another window, so nothing is pressed or timed.
        // The first nine frames are left out as start-up.
        if (!app->focused || frame < 10) return true;
        // Every frame from the press to the picture's arrival may hold the paste.
        if (m_asked > m_seen) worst_paste_ms = std::max(worst_paste_ms, ms);
        // The frame that brought the picture has already entered the maximum above. Returning here
        // keeps it out of the plain frames and leaves the next press to a later frame.
        if (app->pastes > m_seen) {
            m_seen = app->pastes;
            return m_seen < PASTES;
        }
        // Frames before the first press are left out. Those spent waiting for a picture count here
        // as well as in the maximum.
        if (m_asked > 0) {
            plain_ms += ms;
            ++plain_frames;
        }
        // A paste whose owner did not answer in time ends silently: after a
        // second with nothing, the press counts as missed and comes again.
        if (m_asked > m_seen && m_key && m_key->wait(std::chrono::milliseconds(0))) {
            if (!m_key_done) m_key_done = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - *m_key_done > 1s) {
                ++missed;
                // Takes the press back, so the block below presses again within this same step.
                m_asked = m_seen;
            }
        }
        // The keys come from a program of their own, as a user's would.
        if (m_asked == m_seen) {
            // The clipboard must be served before the keys are sent. The assignment in the return
            // sets failed and gives false in one go. Any waiting in serve() stays out of the frame
            // times, because after_frame reads the clock again after this step.
            if (!owner->serve()) return !(failed = true);
            ++m_asked;
            // Without the reset, the new press would be timed from the end of the previous xdotool
            // and could be given up at once.
            m_key_done.reset();
            auto key = netlab::Child::spawn({"xdotool", "key", "ctrl+v"}, netlab::SpawnOptions{.environment = {display}});
            if (!key) return !(failed = true);
            m_key.emplace(key.release_value());
        }
        // The hundredth missed press ends the run as failed, so an owner that never answers cannot
        // keep it going forever.
        return missed < 100 || !(failed = true);
    }
    bool run(std::vector<std::string> argv) {
        auto done = netlab::run_command(argv, netlab::SpawnOptions{.environment = {display}}, {}, 30s);
        failed = !done;
        return !failed;
    }
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    int m_seen = 0, m_asked = 0;
    std::optional<std::chrono::steady_clock::time_point> m_key_done;
    std::optional<netlab::Child> m_key;
};

// The clipboard read alone, with the paste's bounds and with a generous
// wait per answer: what a busy owner costs the frame.
void BM_ClipboardPhotoRead(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    PhotoOwner owner;
    platform::ClipboardRead read;
    // An argument of 0 leaves the default wait of ClipboardRead in place; 5000 replaces it with 5
    // s.
    if (state.range(0)) read.wait = std::chrono::milliseconds(state.range(0));
    int read_ok = 0, reads = 0;
    double worst = 0;
    for (auto _ : state) {
        // xclip may have exited after the previous transfer, so it is checked before each read,
        // outside the timed part.
        if (!owner.serve()) {
            state.SkipWithError("no xclip");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        auto bytes = platform::read_clipboard_picture(read);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A read that fails is timed like any other, since the caller waits for it just the same;
        // read_ok_share tells how many succeeded.
        state.SetIterationTime(ms / 1000);
        worst = std::max(worst, ms);
        ++reads;
        read_ok += bytes.has_value();
    }
    // For example, 18 pictures from 20 reads give 0.9. The lower bound of 1 avoids a division by
    // zero.
    state.counters["read_ok_share"] = static_cast<double>(read_ok) / std::max(reads, 1);
    state.counters["worst_ms"] = worst;
    state.counters["owner_starts"] = owner.starts;
}
BENCHMARK(BM_ClipboardPhotoRead)->Arg(0)->Arg(5000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CtrlVPasteStall(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        state.SkipWithError("needs an X server");
        return;
    }
    // Made once ahead of the loop, so drawing the photo and encoding it as PNG do not enter any
    // measurement.
    PhotoOwner owner;
    const std::string variable = std::string("DISPLAY=") + display;
    for (auto _ : state) {
        PasteTimer timer;
        timer.display = variable;
        timer.owner = &owner;
        gui::WindowOptions window;
        window.width = window.min_width = 400;
        window.height = window.min_height = 300;
        auto result = gui::run_gui_shell(window, [&](const gui::CreationContext& creation) {
            auto app = std::make_unique<PasteApp>(creation);
            timer.app = app.get();
            timer.context = creation.context;
            return app;
        }, &timer);
        // Two kinds of failure end here: the shell could not run, or the timer gave up. For the
        // second, the room's toasts are added to the message.
        if (result.is_error() || timer.failed) {
            std::string why = result.is_error() ? result.error().text : "the pastes did not arrive";
            for (const auto& toast : timer.toasts) why += " / " + toast;
            state.SkipWithError(why.c_str());
            return;
        }
        // The reported time is the single longest frame of the 20 pastes, not a mean, because one
        // long frame is what a user notices as a stall.
        state.SetIterationTime(timer.worst_paste_ms / 1000);
        state.counters["worst_paste_frame_ms"] = timer.worst_paste_ms;
        // Zero stands for no plain frame at all, which also avoids dividing by zero.
        state.counters["plain_frame_ms"] = timer.plain_frames ? timer.plain_ms / timer.plain_frames : 0;
        state.counters["missed_presses"] = timer.missed;
        state.counters["png_bytes"] = static_cast<double>(owner.png_bytes);
        state.counters["owner_starts"] = owner.starts;
    }
}
BENCHMARK(BM_CtrlVPasteStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
