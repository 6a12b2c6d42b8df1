// Video through a real room on 127.0.0.1: a host and two guests, each a
// separate harness program; one guest shares a window of a test X server
// or its camera, the others decode it.
#include <gtest/gtest.h>

#include <sstream>

#include "netlab/child.h"
#include "video/self_check.h"
#include "video/x11_test_support.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

constexpr auto GUARD = std::chrono::seconds(90);

struct Frame {
    std::uint16_t slot = 0;
    bool camera = false;
    std::uint32_t width = 0, height = 0;
    double difference = 0;
};

std::optional<Frame> parse_frame(const std::string& line) {
    std::istringstream in(line);
    std::string word, kind, size;
    Frame f;
    if (!(in >> word >> f.slot >> kind >> size >> f.difference) || word != "frame") return std::nullopt;
    f.camera = kind == "camera";
    if (std::sscanf(size.c_str(), "%ux%u", &f.width, &f.height) != 2) return std::nullopt;
    return f;
}

class Member {
public:
    static std::optional<Member> start(std::vector<std::string> args, const std::string& display = {}) {
        args.insert(args.begin(), VIDEO_HARNESS_PATH);
        netlab::SpawnOptions options;
        if (!display.empty()) options.environment.push_back("DISPLAY=" + display);
        auto child = netlab::Child::spawn(args, options);
        if (!child) {
            ADD_FAILURE() << child.error().text;
            return std::nullopt;
        }
        return Member(child.release_value());
    }

    // The rest of the first line that starts with `prefix`; every line read
    // on the way is kept.
    std::optional<std::string> until(const std::string& prefix) {
        for (;;) {
            auto line = m_child.read_line(GUARD);
            if (!line) return std::nullopt;
            m_seen.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
            if (line->rfind("error ", 0) == 0) ADD_FAILURE() << *line;
        }
    }
    // The next picture of that member's stream.
    std::optional<Frame> next_frame(std::uint16_t slot, bool camera) {
        for (;;) {
            auto rest = until("frame ");
            if (!rest) return std::nullopt;
            auto frame = parse_frame("frame " + *rest);
            if (frame && frame->slot == slot && frame->camera == camera) return frame;
        }
    }
    void say(const std::string& line) { ASSERT_TRUE(m_child.write(line + "\n")); }
    // Every line printed since the last mark, up to a new one.
    std::vector<std::string> lines_until_mark(const std::string& mark) {
        say("/eco " + mark);
        EXPECT_TRUE(until("eco " + mark));
        return std::exchange(m_seen, {});
    }
    std::uint16_t slot() {
        auto you = until("you ");
        EXPECT_TRUE(you);
        return static_cast<std::uint16_t>(std::stoi(you.value_or("0")));
    }

private:
    explicit Member(netlab::Child child) : m_child(std::move(child)) {}
    netlab::Child m_child;
    std::vector<std::string> m_seen;
};

struct Room {
    std::optional<netlab::XServer> x;
    std::optional<Member> host, sharer, watcher;
    std::uint16_t host_slot = 0, sharer_slot = 0, watcher_slot = 0;

    void open() {
        x = test::start_test_server();
        ASSERT_TRUE(x);
        host = Member::start({"host"});
        ASSERT_TRUE(host);
        const auto invite = host->until("invite ");
        ASSERT_TRUE(invite);
        host_slot = host->slot();
        sharer = Member::start({"join", *invite, "--name", "Comparte"}, x->display());
        ASSERT_TRUE(sharer);
        sharer_slot = sharer->slot();
        watcher = Member::start({"join", *invite, "--name", "Mira"});
        ASSERT_TRUE(watcher);
        watcher_slot = watcher->slot();
        ASSERT_TRUE(sharer->until("joined " + std::to_string(watcher_slot)));
    }
};

TEST(RoomVideo, ASharedWindowDecodesForEveryoneAndALossAsksOnlyOnce) {
    Room room;
    room.open();
    if (HasFatalFailure()) return;
    test::TestClient client(room.x->display());
    ASSERT_TRUE(client.ok());
    const Window window = client.create_window({.width = 640, .height = 360, .title = "Compartida"});

    // The hardware setting on: without a hardware encoder OpenH264 encodes.
    room.sharer->say("/compartir " + std::to_string(window) + " gpu");
    ASSERT_EQ(room.sharer->until("sharing "), "640x360 30");
    for (Member* m : {&*room.host, &*room.watcher}) {
        ASSERT_TRUE(m->until("share " + std::to_string(room.sharer_slot)));
        m->say("/mirar " + std::to_string(room.sharer_slot));
    }
    ASSERT_TRUE(room.sharer->until("viewers 2"));
    for (Member* m : {&*room.host, &*room.watcher}) {
        auto frame = m->next_frame(room.sharer_slot, false);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 640u);
        EXPECT_EQ(frame->height, 360u);
        EXPECT_LT(frame->difference, SELF_TEST_TOLERANCE);
    }

    // One packet withheld from the watcher: it alone asks, the sharer gets
    // the request, and the watcher decodes again. The window changes twice,
    // each change waited for at the host, so that two pictures go out.
    room.host->lines_until_mark("antes");
    room.watcher->say("/perder");
    // Commands are taken in order: past the mark, the next packet is withheld.
    room.watcher->lines_until_mark("perder");
    for (const std::uint32_t colour : {0x202020u, 0xE0E0E0u}) {
        client.fill(window, 600, 320, 32, 32, colour);
        ASSERT_TRUE(room.host->next_frame(room.sharer_slot, false));
    }
    ASSERT_EQ(room.watcher->until("asked "), std::to_string(room.sharer_slot));
    ASSERT_TRUE(room.sharer->until("keyframe-needed"));
    ASSERT_TRUE(room.watcher->next_frame(room.sharer_slot, false));
    ASSERT_TRUE(room.host->next_frame(room.sharer_slot, false));
    for (const auto& line : room.host->lines_until_mark("despues")) EXPECT_NE(line.rfind("asked", 0), 0u) << line;
}

TEST(RoomVideo, TheCameraArrivesAsTheCameraStream) {
    Room room;
    room.open();
    if (HasFatalFailure()) return;
    room.sharer->say("/camara");
    ASSERT_TRUE(room.sharer->until("camera on"));
    for (Member* m : {&*room.host, &*room.watcher}) {
        auto frame = m->next_frame(room.sharer_slot, true);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 640u);
        EXPECT_EQ(frame->height, 480u);
        EXPECT_LT(frame->difference, SELF_TEST_TOLERANCE);
    }
}

}  // namespace
}  // namespace tolvenar::video
