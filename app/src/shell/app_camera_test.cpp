// The own camera through the application object: a call the App hosts on
// loopback with the camera services it makes itself; a test hands in only
// the opening of the camera device.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "room_screen/camera_controls.h"
#include "video/camera_test_support.h"
#include "video/self_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using call::harness::GUARD;

// The threads of this process, by their kernel names.
bool thread_named(std::string_view name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) return true;
    }
    return false;
}

class CameraApp : public testing::Headless {
protected:
    void SetUp() override {
        call_media.play_cue = [](std::uint8_t, float, std::optional<std::string>) {};
        Headless::SetUp();
    }
    void TearDown() override {
        i18n::set_current_language(Language::En);
        Headless::TearDown();
    }
    // A fresh App whose camera devices open through `devices`, hosting a
    // room of its own on loopback.
    RoomScreenState* host_with(std::shared_ptr<video::CameraBackend> devices) {
        call_media.camera_devices = std::move(devices);
        make_app();
        app->settings().name = "Ana";
        net::RelaySettings settings;
        settings.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(settings), false, wire::Profile{"Ana", std::nullopt}, {}));
        EXPECT_TRUE(hosted) << (hosted ? "" : to_text(hosted.error()));
        if (!hosted) return nullptr;
        auto [tx, rx] = make_room_start_channel();
        EXPECT_TRUE(tx.try_send(call::OpenedCall(hosted.release_value())));
        app->set_room_start_for_testing(std::move(rx), false);
        if (!frames_until([&] { return state() != nullptr; })) return nullptr;
        return state();
    }
    RoomScreenState* state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return pred();
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::vector<std::string> error_toasts() {
        std::vector<std::string> texts;
        for (const auto& toast : state()->toasts.items)
            if (toast.kind == widgets::ToastKind::Error) texts.push_back(toast.text);
        return texts;
    }

    task::Runtime runtime{task::RuntimeOptions{}};
};

TEST_F(CameraApp, WithoutACameraDeviceTheToastSaysNoneWasFoundInTheUsersLanguage) {
    const std::filesystem::path empty = root() / "sin-camaras";
    std::filesystem::create_directories(empty);
    struct Row {
        Language language;
        const char* toast;
    };
    const Row rows[] = {{Language::En, "There is no camera connected to this PC"},
                        {Language::Es, "No hay ninguna cámara conectada a este PC"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.toast);
        RoomScreenState* room = host_with(video::v4l2_camera_backend(empty.string()));
        ASSERT_NE(room, nullptr);
        i18n::set_current_language(row.language);
        room_screen::toggle_camera(*room);
        EXPECT_EQ(error_toasts(), std::vector<std::string>{row.toast});
        // Nothing of the camera is left running; its threads end on a
        // thread of their own, a moment after the toast.
        EXPECT_FALSE(room->own_camera);
        EXPECT_FALSE(room->camera);
        const auto ended = [&](const char* name) {
            for (int i = 0; i < 3000 && thread_named(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return !thread_named(name);
        };
        EXPECT_TRUE(ended("camara"));
        EXPECT_TRUE(ended("camara-web"));
        app->leave_room(*context, room_screen::LeaveQuiet{});
    }
}

// Reads the member's lines until one of `slot`'s camera pictures: its size
// and its difference from the test pattern.
struct CameraPicture {
    std::uint32_t width = 0, height = 0;
    double difference = 0;
};
std::optional<CameraPicture> next_camera_picture(netlab::Child& member, std::uint16_t slot) {
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = member.read_line(std::chrono::milliseconds(200));
        if (!line) continue;
        std::istringstream in(*line);
        std::string word, kind, size;
        unsigned from = 0;
        CameraPicture picture;
        if (!(in >> word >> from >> kind >> size >> picture.difference) || word != "frame" || from != slot ||
            kind != "camera")
            continue;
        if (std::sscanf(size.c_str(), "%ux%u", &picture.width, &picture.height) == 2) return picture;
    }
    return std::nullopt;
}

TEST_F(CameraApp, AScriptedCameraIsDecodedByTheOtherMember) {
    auto script = std::make_shared<video::test::SyntheticCameraScript>();
    RoomScreenState* room = host_with(std::make_shared<video::test::SyntheticCameraBackend>(script));
    ASSERT_NE(room, nullptr);
    std::optional<std::string> invite;
    ASSERT_TRUE(frames_until([&] {
        if (auto hosted = room->call->session->hosted_room()) invite = session::room_invite_text_if_open(*hosted);
        return invite.has_value();
    }));
    auto member = netlab::Child::spawn({VIDEO_HARNESS_PATH, "join", *invite, "--name", "Bea"});
    ASSERT_TRUE(member) << member.error().text;
    ASSERT_TRUE(member->read_until("you ", GUARD));
    ASSERT_TRUE(frames_until([&] { return room->members.size() == 2; }));

    room_screen::toggle_camera(*room);
    ASSERT_TRUE(room->own_camera) << ::testing::PrintToString(error_toasts());
    EXPECT_TRUE(thread_named("camara"));
    EXPECT_TRUE(thread_named("camara-web"));
    // The App keeps drawing while the member decodes.
    std::optional<CameraPicture> picture;
    std::atomic<bool> read{false};
    std::thread reader([&, slot = room->call->own_slot] {
        picture = next_camera_picture(*member, slot);
        read = true;
    });
    while (!read) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 640u);
    EXPECT_EQ(picture->height, 480u);
    EXPECT_LT(picture->difference, video::SELF_TEST_TOLERANCE);
    // The own preview shows it too.
    EXPECT_TRUE(frames_until([&] { return room->own_camera_frame.has_value(); }));

    room_screen::toggle_camera(*room);
    EXPECT_FALSE(room->own_camera);
    EXPECT_FALSE(room->camera);
    member->write("/salir\n");
    member->close_stdin();
    EXPECT_EQ(member->wait(GUARD), 0);
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

TEST_F(CameraApp, TurningTheCameraOffNeverWaitsForItsThreads) {
    // The camera's read is stuck: turning the camera off returns at once and
    // the App keeps drawing; the threads end once the read comes back.
    auto script = std::make_shared<video::test::SyntheticCameraScript>();
    RoomScreenState* room = host_with(std::make_shared<video::test::SyntheticCameraBackend>(script));
    ASSERT_NE(room, nullptr);
    room_screen::toggle_camera(*room);
    ASSERT_TRUE(room->own_camera) << ::testing::PrintToString(error_toasts());
    ASSERT_TRUE(frames_until([&] { return room->own_camera_frame.has_value(); }));
    script->hold_reads = true;
    {
        std::unique_lock lock(script->gate->mutex);
        ASSERT_TRUE(script->gate->cv.wait_for(lock, GUARD, [&] { return script->read_held; }));
    }
    // A guard only: were the stop to wait here, the read would be freed late
    // and the test would say so.
    std::atomic<bool> stopped{false}, freed_by_guard{false};
    std::thread guard([&] {
        std::unique_lock lock(script->gate->mutex);
        if (!script->gate->cv.wait_for(lock, GUARD, [&] { return stopped.load() || script->released; })) {
            freed_by_guard = true;
            script->released = true;
            script->gate->cv.notify_all();
        }
    });
    room_screen::toggle_camera(*room);
    stopped = true;
    script->gate->notify();
    EXPECT_FALSE(freed_by_guard.load());
    EXPECT_FALSE(room->own_camera);
    EXPECT_FALSE(room->camera);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_TRUE(thread_named("camara-web"));  // still in its read
    script->release();
    guard.join();
    EXPECT_TRUE(frames_until([] { return !thread_named("camara-web") && !thread_named("camara") &&
                                         !thread_named("apagar-camara"); }));
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

}  // namespace
}  // namespace tolvenar::shell
