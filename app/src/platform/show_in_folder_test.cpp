/*
 * Checks how file URIs are percent-encoded and that show_in_folder asks a file manager on the
 * session bus for exactly one item. The second test starts a private bus daemon, points
 * DBUS_SESSION_BUS_ADDRESS at it and connects a fake file manager, whose own thread runs the bus
 * loop. The fake's constructor blocks until that thread has claimed the bus name or failed, so the
 * call under test does not come too early. State and recorded URIs pass between the two threads
 * under one mutex.
 */
#include "platform/show_in_folder.h"

#include "netlab/child.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tolvenar::platform {
namespace {

TEST(FileUri, PercentEncodesAllButUnreservedBytesAndSlashes) {
    EXPECT_EQ(file_uri("/home/ana/tema.css"), "file:///home/ana/tema.css");
    EXPECT_EQ(file_uri("/tmp/my \"best\" file's #1%.txt"), "file:///tmp/my%20%22best%22%20file%27s%20%231%25.txt");
    // Each byte of a UTF-8 sequence is encoded by itself: é is C3 A9 and becomes %C3%A9.
    EXPECT_EQ(file_uri("/tmp/\xc3\xa9t\xc3\xa9"), "file:///tmp/%C3%A9t%C3%A9");
}

// The desktop's file manager on a private session bus: it records the
// items it was asked to show.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        m_thread = std::thread([this, address] { serve(address); });
        std::unique_lock lock(m_mutex);
        // Failed ends the wait as well, so a bus that cannot be reached does not hang the test;
        // serving() then tells the two outcomes apart.
        m_ready.wait(lock, [&] { return m_state != State::Starting; });
    }
    ~FakeFileManager() {
        // The loop looks at the flag between bus waits of at most 100 ms, so the join is short.
        m_stop = true;
        m_thread.join();
    }
    bool serving() {
        std::lock_guard lock(m_mutex);
        return m_state == State::Serving;
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    enum class State { Starting, Serving, Failed };

    static int show_items(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* fake = static_cast<FakeFileManager*>(self);
        char** uris = nullptr;
        const char* startup = nullptr;
        // The reads follow the signature "ass": the array of URIs first, then the startup string,
        // which is not used.
        if (sd_bus_message_read_strv(message, &uris) < 0 || sd_bus_message_read(message, "s", &startup) < 0) return -EINVAL;
        {
            // Recorded before the reply is sent, so a caller that has its answer finds the item in
            // shown().
            std::lock_guard lock(fake->m_mutex);
            for (char** u = uris; u && *u; ++u) fake->m_shown.emplace_back(*u);
        }
        for (char** u = uris; u && *u; ++u) free(*u);
        free(uris);
        return sd_bus_reply_method_return(message, "");
    }

    void serve(const std::string& address) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ShowItems", "ass", "", show_items, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        // The object is added before the name is requested, so whoever finds the name also finds
        // ShowItems behind it.
        bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
                  sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                  sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                           vtable, this) >= 0 &&
                  sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) >= 0;
        {
            std::lock_guard lock(m_mutex);
            m_state = ok ? State::Serving : State::Failed;
        }
        m_ready.notify_all();
        while (ok && !m_stop) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            // Zero means nothing was left to handle; after a positive result the loop processes
            // again without waiting.
            if (r == 0) sd_bus_wait(bus, 100'000);
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    State m_state = State::Starting;
    std::vector<std::string> m_shown;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ShowInFolder, AsksTheFileManagerOnTheSessionBusForTheItem) {
    tolvenar::testing::TempDir dir;
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    auto daemon = netlab::Child::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                        "--address=" + address});
    if (!daemon) GTEST_SKIP() << daemon.error().text;
    ASSERT_TRUE(daemon->read_line(std::chrono::seconds(60))) << "the bus did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    {
        // The inner scope ends the fake and its bus connection before the daemon is told to stop.
        FakeFileManager manager(address);
        ASSERT_TRUE(manager.serving());
        const std::filesystem::path file = dir.path() / "tema folder" / "tema.css";
        ASSERT_TRUE(show_in_folder(file).has_value());
        EXPECT_EQ(manager.shown(), std::vector<std::string>{file_uri(file)});
    }
    daemon->send_signal(SIGTERM);
    EXPECT_TRUE(daemon->wait(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tolvenar::platform
