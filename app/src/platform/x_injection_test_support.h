// A private X server with a window that records the events it receives,
// and the X injector aimed at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "netlab/x_server.h"
#include "platform/input_injector.h"
#include "testing/x_recording_window.h"

namespace tolvenar::platform::testing {

using tolvenar::testing::RecordingWindow;

struct XInjection : ::testing::Test {
    // The size of the server's one screen: the whole desktop, all monitors.
    virtual const char* screen_geometry() const { return "1280x720x24"; }
    void SetUp() override {
        auto started = netlab::XServer::start({"-screen", "0", screen_geometry()});
        ASSERT_TRUE(started) << started.error().text;
        server.emplace(started.release_value());
        window.emplace(server->display());
        ASSERT_TRUE(*window);
        auto opened = open_x11_injector(server->display());
        ASSERT_TRUE(opened) << opened.error().text;
        injector = std::shared_ptr<InputInjector>(opened.release_value());
    }
    std::optional<netlab::XServer> server;
    std::optional<RecordingWindow> window;
    std::shared_ptr<InputInjector> injector;
};

// Two 1280 × 720 monitors side by side, the right one 360 lower: a
// 2560 × 1080 desktop whose right monitor starts at (1280, 360).
struct XInjectionTwoMonitors : XInjection {
    const char* screen_geometry() const override { return "2560x1080x24"; }
};

}  // namespace tolvenar::platform::testing
