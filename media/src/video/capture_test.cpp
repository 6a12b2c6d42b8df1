/*
 * Checks the X11 backend against a real X server started for each test. A test calls start first,
 * which fills in the server, a client and the backend; it then lays out monitors and windows
 * through the client and compares what the backend lists, locates or captures. Pictures come
 * through capture_one, which runs a whole capture for a single frame. They are compared with a
 * pattern that depends on position, so a shifted grab shows up as differing pixels.
 */
#include "video/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "video/x11_test_support.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

class CaptureOnX : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}) {
        server = test::start_test_server(std::move(extra));
        ASSERT_TRUE(server);
        client = std::make_unique<test::TestClient>(server->display());
        ASSERT_TRUE(client->ok());
        backend = x11_capture_backend(server->display());
    }

    // Starts a capture of the source, takes its first picture and stops it.
    Result<CapturedFrame> capture_one(std::uint64_t kind, std::uint64_t id, bool fallback) {
        auto shared = std::make_shared<VideoShared>();
        shared->watched.store(true);
        auto channels = make_source_channels(shared, real_thread_clock());
        const PrimarySettings settings{true, true};
        auto started = start_and_wait(
            [&](ReportSender report) {
                return fallback ? backend->start_fallback(kind, id, channels.capture, std::move(report))
                                : backend->start_primary(kind, id, settings, channels.capture, std::move(report));
            },
            real_thread_clock(), 30s, "no report");
        // A failed start needs no clean-up here, since start_and_wait has already stopped the
        // thread if there was one.
        if (!started) return fail(started.release_error());
        std::optional<CapturedFrame> frame;
        const Received got = channels.frames.recv_until(real_thread_clock()->now() + 30s, frame);
        // Stopped before the outcome is looked at, so the thread is also ended when no picture
        // came.
        started->stop(*real_thread_clock(), CAPTURE_STOP_LIMIT);
        if (got != Received::Item) return fail(Error{"no picture"});
        return std::move(*frame);
    }

    // Declared first and so destroyed last: the backend and the client go while their server is
    // still there.
    std::optional<netlab::XServer> server;
    std::unique_ptr<test::TestClient> client;
    std::shared_ptr<CaptureBackend> backend;
};

TEST_F(CaptureOnX, TheListHoldsScreensThenShareableWindowsFrontToBack) {
    start();
    client->set_monitors({{0, 0, 1280, 1440}, {1280, 0, 1280, 1440}});
    using Spec = test::TestClient::WindowSpec;
    const std::uint32_t other_pid = 4242, own_pid = static_cast<std::uint32_t>(getpid());
    // Windows are created bottom to top, so the expected list runs in reverse order of creation.
    // Those missing from it each break one rule: a blank title, a utility type, override-redirect,
    // this process's own pid, being unmapped, or a title that is not UTF-8.
    const Window editor = client->create_window(Spec{.title = "Editor", .pid = other_pid});
    client->create_window(Spec{.title = "   "});
    const Window padded = client->create_window(Spec{.title = "  Notas  "});
    client->create_window(Spec{.title = "Paleta", .type = "_NET_WM_WINDOW_TYPE_UTILITY"});
    client->create_window(Spec{.title = "Menu", .override_redirect = true});
    client->create_window(Spec{.title = "Propia", .pid = own_pid});
    const Window dialog = client->create_window(Spec{.title = "Dialogo", .type = "_NET_WM_WINDOW_TYPE_DIALOG"});
    client->create_window(Spec{.title = "Oculta", .map = false});
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one.
    client->create_window(Spec{.title = std::string("Mal \xC3\x28 texto")});
    // Unmapped like "Oculta"; the iconic state set next is what gets it listed.
    const Window iconic = client->create_window(Spec{.title = "Minimizada", .map = false});
    client->set_wm_state(iconic, IconicState);

    auto names = [](const std::vector<CaptureSource>& sources) {
        std::vector<std::string> out;
        for (const auto& s : sources) out.push_back(s.name);
        return out;
    };
    // No window manager: the root's children, top first.
    const auto listed = backend->list_sources();
    // The spaces around "  Notas  " stay: a title is tested for blankness but not trimmed.
    EXPECT_EQ(names(listed), (std::vector<std::string>{"\tPantalla 1", "\tPantalla 2", "Minimizada", "Dialogo",
                                                        "  Notas  ", "Editor"}));
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_GE(listed.size(), 6u);
    EXPECT_EQ(listed[1], (CaptureSource{SOURCE_SCREEN, 2, "\tPantalla 2", 1280, 1440}));
    EXPECT_EQ(listed[2].id, iconic);
    EXPECT_EQ(listed[3].id, dialog);
    EXPECT_EQ(listed[4].id, padded);
    EXPECT_EQ(listed[5], (CaptureSource{SOURCE_WINDOW, editor, "Editor", 200, 100}));

    // A window manager's stacking list, bottom first, decides instead.
    client->set_stacking({editor, dialog});
    // The stacking list names only two windows, so "Minimizada" and "  Notas  " drop out although
    // they still exist; the order is turned round to front first.
    EXPECT_EQ(names(backend->list_sources()),
              (std::vector<std::string>{"\tPantalla 1", "\tPantalla 2", "Dialogo", "Editor"}));
    EXPECT_EQ(backend->window_process(editor), other_pid);
    EXPECT_TRUE(backend->window_minimised(iconic));
    EXPECT_FALSE(backend->window_minimised(editor));
}

TEST_F(CaptureOnX, WhereSourcesLie) {
    start();
    client->set_monitors({{0, 0, 1280, 1440}, {1280, 0, 1280, 1440}});
    const Window w = client->create_window({.x = 100, .y = 50, .width = 300, .height = 200});
    struct Row {
        const char* name;
        std::uint64_t kind, id;
        std::optional<SourceRect> want;
    } rows[] = {{"window", SOURCE_WINDOW, w, SourceRect{100, 50, 400, 250}},
                {"screen 2", SOURCE_SCREEN, 2, SourceRect{1280, 0, 2560, 1440}},
                {"screen 0", SOURCE_SCREEN, 0, std::nullopt},
                {"screen 3", SOURCE_SCREEN, 3, std::nullopt},
                {"a kind whose low byte is 1", 0x101, w, SourceRect{100, 50, 400, 250}}};
    for (const auto& row : rows) EXPECT_EQ(backend->source_rect(row.kind, row.id), row.want) << row.name;
    client->destroy(w);
    EXPECT_EQ(backend->source_rect(SOURCE_WINDOW, w), std::nullopt);
}

TEST_F(CaptureOnX, AScreenArrivesInPlaceWithThePointerOnIt) {
    start();
    client->set_monitors({{0, 0, 1280, 1440}, {1280, 0, 1280, 1440}});
    client->set_pattern_background(client->root(), test::SCREEN_WIDTH, test::SCREEN_HEIGHT, 0, 0);
    // The background covers the whole root, so screen 2 must show the part of the pattern that
    // starts at x = 1280.
    const auto want = test::offset_pattern(1280, 1440, 1280, 0);

    client->move_pointer(20, 20);  // on the other screen
    auto plain = capture_one(SOURCE_SCREEN, 2, false);
    ASSERT_TRUE(plain) << plain.error().text;
    EXPECT_EQ(plain->width, 1280u);
    EXPECT_EQ(plain->height, 1440u);
    EXPECT_EQ(plain->format, PixelFormat::Bgra);
    EXPECT_EQ(test::differing_pixels(plain->pixels, want), 0u);

    client->move_pointer(1280 + 600, 700);
    auto pointed = capture_one(SOURCE_SCREEN, 2, false);
    ASSERT_TRUE(pointed) << pointed.error().text;
    // The pointer's exact shape is left open: some pixels must differ, but fewer than 2000 of the
    // 1,843,200 on this screen.
    const std::size_t differ = test::differing_pixels(pointed->pixels, want);
    EXPECT_GT(differ, 0u);    // the pointer is drawn in
    EXPECT_LT(differ, 2000u);  // and nothing else changed
}

TEST_F(CaptureOnX, ACoveredWindowYieldsItsOwnPixelsWithoutThePointer) {
    start();
    const Window shared = client->create_window({.x = 200, .y = 200, .width = 320, .height = 240, .title = "Compartida"});
    // Covers x 300 to 500 and y 300 to 440 of the shared window, 200 by 140 pixels that a grab of
    // the visible screen would return grey. The pointer at 250, 250 lies on the uncovered part, so
    // zero differences rule out both.
    client->create_window({.x = 300, .y = 300, .width = 200, .height = 200, .title = "Encima", .background = 0x808080});
    client->move_pointer(250, 250);
    auto frame = capture_one(SOURCE_WINDOW, shared, false);
    ASSERT_TRUE(frame) << frame.error().text;
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_EQ(test::differing_pixels(frame->pixels, test::offset_pattern(320, 240, 0, 0)), 0u);
}

TEST_F(CaptureOnX, WithoutSharedMemoryTheFallbackCaptures) {
    start({"-extension", "MIT-SHM"});
    // The primary capture has to fail with a readable reason rather than hang or deliver, since
    // the fallback is for this case.
    auto primary = capture_one(SOURCE_SCREEN, 1, false);
    ASSERT_FALSE(primary);
    EXPECT_EQ(primary.error().text, "MIT-SHM no disponible");

    client->set_pattern_background(client->root(), test::SCREEN_WIDTH, test::SCREEN_HEIGHT, 0, 0);
    client->move_pointer(2000, 1000);
    auto screen = capture_one(SOURCE_SCREEN, 1, true);
    ASSERT_TRUE(screen) << screen.error().text;
    // No monitors were set here, so screen 1 is expected to span the whole root.
    EXPECT_EQ(screen->width, test::SCREEN_WIDTH);
    const std::size_t differ =
        test::differing_pixels(screen->pixels, test::offset_pattern(test::SCREEN_WIDTH, test::SCREEN_HEIGHT, 0, 0));
    EXPECT_GT(differ, 0u);  // the pointer
    EXPECT_LT(differ, 2000u);

    // Odd sizes are evened out; the pointer over a window is not drawn.
    const Window odd = client->create_window({.x = 100, .y = 100, .width = 101, .height = 51});
    client->move_pointer(120, 120);
    auto window = capture_one(SOURCE_WINDOW, odd, true);
    ASSERT_TRUE(window) << window.error().text;
    EXPECT_EQ(window->width, 100u);
    EXPECT_EQ(window->height, 50u);
    // The pattern still starts at 0, 0, so evening 101 by 51 down to 100 by 50 takes the last
    // column and row, not the first.
    EXPECT_EQ(test::differing_pixels(window->pixels, test::offset_pattern(100, 50, 0, 0)), 0u);

    // A width of 1 evens down to 0, which leaves nothing to grab however tall the window is.
    const Window thin = client->create_window({.x = 10, .y = 10, .width = 1, .height = 600});
    auto refused = capture_one(SOURCE_WINDOW, thin, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "empty area");
}

}  // namespace
}  // namespace tolvenar::video
