// A room member who keeps renaming itself and writing into characters the
// atlas lacks: the hosting App builds only the member's share of them, a
// build or two in all, off the frame thread, while its frames go on; the
// shared characters show once their build lands.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "gui/fonts.h"
#include "relay/public_relays.h"
#include "records/directory_client.h"
#include "room_screen/screen_state.h"
#include "session/session.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace peer_fonts_test {
namespace {

using namespace call::harness;

// Hands out CJK characters no other text of the program draws.
class NewCharacters {
public:
    std::u32string take(std::size_t count) {
        std::u32string out;
        while (out.size() < count) out.push_back(m_next++);
        return out;
    }

private:
    char32_t m_next = 0x4E00;
};

// New characters too, for the rest of a name (which its length cuts) and
// for chat lines: CJK past the basic block.
std::u32string filler(std::size_t count, char32_t first = 0x20000) {
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char32_t>(first + i));
    return out;
}

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Builds wait at their start until released, even when a check fails.
struct HeldBuilds {
    HeldBuilds() { gui::hold_font_builds(true); }
    ~HeldBuilds() { release(); }
    void release() { gui::hold_font_builds(false); }
};

class PeerFonts : public testing::Headless {
protected:
    void TearDown() override {
        Headless::TearDown();
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
        }
    }
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            ++frames;
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    // Frames until no build is under way or wanted, the builds let through.
    bool settle() {
        return frames_until([] {
            if (gui::font_build_in_flight()) (void)gui::wait_for_built_fonts(std::chrono::minutes(2));
            return gui::fonts_settled();
        });
    }
    room_screen::RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    std::optional<std::string> member_name(const std::string& slot) {
        for (const auto& [at, member] : room_state()->members)
            if (std::to_string(at) == slot) return member.name();
        return std::nullopt;
    }

    // The harness prints what it hears, its own long lines too; read, its
    // output never fills up and stops it.
    static void drain(Member& member) {
        while (member.process.read_line(std::chrono::milliseconds(0))) {
        }
    }

    std::optional<Servers> servers;
    std::size_t frames = 0;
};

TEST_F(PeerFonts, ARenamingFloodBuildsOnlyTheMembersShareAndFramesGoOn) {
    servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
    ASSERT_TRUE(servers);
    p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
    records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
    app->settings().name = "Ana";
    app->start_room(*context, false);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    std::optional<std::string> invite;
    ASSERT_TRUE(frames_until([&] {
        if (!room_state()->call) return false;
        if (auto hosted = room_state()->call->session->hosted_room()) invite = session::room_invite_text_if_open(*hosted);
        return invite.has_value();
    }));
    auto args = servers->options();
    args.insert(args.begin(), {ROOM_HARNESS_PATH, "join", *invite, "--name", "Bea"});
    auto bea = joined(start(args));
    ASSERT_TRUE(bea);
    ASSERT_TRUE(frames_until([&] { return member_name(bea->slot) == "Bea"; }));
    ASSERT_TRUE(settle());

    // Three names and eight chat lines of 2,000 new characters each, what
    // the host lets through at once, every one waited for. A name
    // keeps its first 32 characters.
    constexpr std::size_t NAMES = 3, KEPT = 32, LINES = 8, LINE_CHARACTERS = 2000;
    NewCharacters fresh;
    std::vector<std::u32string> names;
    std::vector<std::u32string> lines;
    room_state()->chat_open = true;
    const std::size_t builds_before = gui::font_builds_started();
    const auto chat_has = [&](const std::string& text) {
        for (const room_screen::ChatItem& item : room_state()->chat)
            if (const auto* line = std::get_if<room_screen::ChatText>(&item); line && line->text == text) return true;
        return false;
    };
    {
        // A frame that waited for a build would never return.
        HeldBuilds held;
        for (std::size_t n = 0; n < NAMES; ++n) {
            const std::u32string name = fresh.take(KEPT) + filler(2000 - KEPT);
            ASSERT_TRUE(bea->process.write("/nombre " + utf8(name) + "\n"));
            const std::string kept = utf8(name.substr(0, KEPT));
            ASSERT_TRUE(frames_until([&] { return member_name(bea->slot) == kept; })) << n;
            drain(*bea);
            frame();
            names.push_back(name.substr(0, KEPT));
        }
        for (std::size_t n = 0; n < LINES; ++n) {
            lines.push_back(filler(LINE_CHARACTERS, static_cast<char32_t>(0x20800 + n * LINE_CHARACTERS)));
            const std::string text = utf8(lines.back());
            ASSERT_TRUE(bea->process.write(text + "\n"));
            ASSERT_TRUE(frames_until([&] { return chat_has(text); })) << n;
            drain(*bea);
            frame();
        }
        EXPECT_LE(gui::font_builds_started() - builds_before, 1u);  // the first, held at its start
    }
    // The member's share is its first two names; nothing past it is built.
    ASSERT_EQ(gui::PEER_CHARACTERS_MAX, 2 * KEPT);
    const auto has = [](char32_t c) {
        return gui::font_id(gui::Family::Proportional, 14).font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    };
    ASSERT_TRUE(frames_until([&] {
        for (std::size_t n = 0; n < 2; ++n)
            for (char32_t c : names[n])
                if (!has(c)) return false;
        return true;
    })) << "the member's share never got its glyphs";
    ASSERT_TRUE(settle());
    EXPECT_LE(gui::font_builds_started() - builds_before, 2u);
    for (char32_t c : names[2]) ASSERT_FALSE(has(c));
    for (const std::u32string& line : lines)
        for (char32_t c : line) ASSERT_FALSE(has(c));
    EXPECT_GT(frames, NAMES + LINES);

    bea->process.close_stdin();
    (void)bea->process.read_all(GUARD);
    EXPECT_EQ(bea->process.wait(GUARD), 0);
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

}  // namespace
}  // namespace peer_fonts_test
}  // namespace tolvenar::shell
