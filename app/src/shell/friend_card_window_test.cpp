// The friend card of the real program on its own X server: the link probe,
// a process of its own stored as a mutual friend on the loopback relay and
// directory, announces itself; its row in the home sidebar opens the card,
// Escape and a press outside close it, and a note typed into it reaches
// "ajustes.json" in one write once the card closes.
#include <gtest/gtest.h>

#include "encoding/hex.h"
#include "identity/id_text.h"
#include "settings_store/identity_file.h"
#include "settings_store/settings_file.h"
#include "shell/two_copies_support.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// Counts the times "ajustes.json" is written in a folder: each save puts a
// new file in place or writes it in place.
class SettingsWrites {
public:
    explicit SettingsWrites(const fs::path& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SettingsWrites() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // The writes seen since the last call.
    int take() {
        int writes = 0;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n <= 0) return writes;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && std::string(event->name) == settings_store::SETTINGS_FILE) ++writes;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

bool card_shown(const std::vector<Mark>& marks) { return find_mark(marks, "item", "tarjeta-amigo") != nullptr; }

std::optional<std::string> note_in(const Copy& copy, const settings_store::UserId& id) {
    const auto saved = copy.saved_settings();
    if (!saved) return std::nullopt;
    for (const settings_store::FriendNote& note : saved->friend_notes)
        if (note.id == id) return note.text;
    return std::nullopt;
}

TEST(FriendCardWindow, EscapeAndAPressOutsideCloseItAndItsNoteIsWrittenOnceAtTheClose) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    Copy& ana = *set_up.a;

    // Ana's identity is known beforehand, so that the probe takes her as a
    // friend before her first exchange; the probe is Bruno, hers.
    const std::vector<std::uint8_t> ana_seed(32, 0x3C), bruno_seed(32, 0x5A);
    const auto ana_key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(ana_seed.data(), 32));
    const auto bruno_key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(bruno_seed.data(), 32));
    const settings_store::UserId bruno = bruno_key.user_id().bytes();
    std::ofstream(ana.data_folder() / settings_store::IDENTITY_FILE, std::ios::binary)
        .write(reinterpret_cast<const char*>(ana_seed.data()), static_cast<std::streamsize>(ana_seed.size()));
    {
        auto saved = ana.saved_settings();
        ASSERT_TRUE(saved);
        saved->friends = {{bruno, "Bruno", settings_store::FriendState::Mutual}};
        auto text = settings_store::write_stored_text(*saved, ana.data_folder());
        ASSERT_TRUE(text);
        std::ofstream(ana.data_folder() / settings_store::SETTINGS_FILE) << *text;
    }
    const std::string relay = "http://127.0.0.1:" + std::to_string(set_up.servers->relay_port);
    const std::string directory = "http://127.0.0.1:" + std::to_string(set_up.servers->directory_port);
    auto probe = call::harness::start({LINK_PROBE_PATH, "serve", "--seed", encoding::hex_encode(bruno_seed), "--name",
                                       "Bruno", "--relay", relay, "--directory", directory});
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->read_until("ready", GUARD));
    ASSERT_TRUE(probe->write("friend " + identity::id_text(ana_key.user_id()) + " mutual\n"));
    ASSERT_TRUE(probe->read_until("ok", GUARD));

    auto ana_process = ana.start({});
    ASSERT_TRUE(ana_process);
    ASSERT_TRUE(ana.click_item("amigo-Bruno"));
    ASSERT_TRUE(ana.wait_for(card_shown, "Bruno's card after the click on his row"));

    // Escape closes it.
    ASSERT_TRUE(ana.tap("Escape"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return !card_shown(marks); }, "the card closed by Escape"));

    // A press outside it, on the central area, closes it too.
    ASSERT_TRUE(ana.click_item("amigo-Bruno"));
    ASSERT_TRUE(ana.wait_for(card_shown, "the card open again"));
    ASSERT_TRUE(ana.click_at(400, 300));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return !card_shown(marks); }, "the card closed by a press outside"));

    // A note typed into the card is written once, when the card closes.
    SettingsWrites writes(ana.data_folder());
    ASSERT_TRUE(writes.ok());
    ASSERT_TRUE(ana.click_item("amigo-Bruno"));
    ASSERT_TRUE(ana.click_item("nota-amigo"));
    ASSERT_TRUE(ana.type("Plays go"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "nota-amigo", "Plays go"); },
                             "the note typed"));
    EXPECT_EQ(writes.take(), 0) << "typing wrote the settings";
    ASSERT_TRUE(ana.click_at(400, 300));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return !card_shown(marks); }, "the card closed"));
    EXPECT_TRUE(until([&] { return note_in(ana, bruno) == "Plays go"; })) << note_in(ana, bruno).value_or("(none)");
    EXPECT_EQ(writes.take(), 1);

    probe->close_stdin();
    EXPECT_EQ(probe->wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::shell
