// A newer release passes from a room's member to an installed copy of the
// program in the room: the App's logic pass fetches it for the next start.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "update/release_signing.h"
#include "updates/update_paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using namespace call::harness;

// Wraps the content as a release of the given version, signed by the given key, and returns it as
// a string for write_bytes.
std::string signed_release(const std::string& content, util::Version version, const crypto::Ed25519KeyPair& signer) {
    const auto bytes = update::make_release_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        version, signer);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the headless App against a real server process that offers both relay and directory on this
// machine.
class UpdateRoomApp : public testing::Headless {
protected:
    // The base teardown comes first, so the servers are still running during it. They must then
    // answer SIGTERM with exit code 0.
    void TearDown() override {
        Headless::TearDown();
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
        }
    }
    // Port 0 lets the system pick free ports, which are read back from the started process. The
    // relay and directory addresses are set for the whole process, so the test calls this before
    // it makes the App.
    bool start_servers() {
        servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        if (!servers) return false;
        p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
        records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
        return true;
    }
    // Draws frames, about 10 ms apart, until the predicate holds or GUARD has passed.
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One last look, for a predicate that came true during the final sleep.
        return pred();
    }
    std::optional<Servers> servers;
};

TEST_F(UpdateRoomApp, AnInstalledCopyInARoomFetchesTheHostsNewerRelease) {
    ASSERT_TRUE(start_servers());
    const auto signer = crypto::Ed25519KeyPair::generate();
    const fs::path install = *updates::install_dir();
    // The installed copy is 0.6.8 and the host offers 0.6.9, both signed with the same key.
    write_bytes(install / "tolvenar", signed_release("old program", {0, 6, 8}, signer));
    std::string content(300'000, '\0');
    // Varied bytes instead of zeros: i = 20 gives 260, stored as 4. The pattern repeats every 256
    // bytes.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    const fs::path offered = root() / "servido" / "Tolvenar-0.6.9.exe";
    write_bytes(offered, signed_release(content, {0, 6, 9}, signer));
    // Both must be set before make_app: the App tries peer downloads only as an installed copy
    // that has a release key.
    executable = install / "tolvenar";
    release_key = signer.public_key();
    make_app();
    app->settings().name = "Ana";
    // The start-up check must be over before the invite is opened.
    ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));

    auto host_args = servers->options();
    // The harness path and its role go in front of the server options, as the program comes first
    // in the argument list.
    host_args.insert(host_args.begin(), {ROOM_HARNESS_PATH, "host", "--name", "Luis", "--release", offered.string()});
    auto host = start(host_args);
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->open_invite_text(*context, *invite);
    const fs::path landed = *updates::updates_dir() / "Tolvenar-0.6.9.exe";
    ASSERT_TRUE(frames_until([&] { return fs::exists(landed); }));
    ASSERT_TRUE(std::holds_alternative<RoomSlotInRoom>(app->room()));
    EXPECT_EQ(read_bytes(landed), read_bytes(offered));
    // The temporary file must be gone once the release has its final name.
    EXPECT_FALSE(fs::exists(*updates::updates_dir() / "descargando.tmp"));
    // No execute bit may be set for owner, group or others.
    EXPECT_EQ(mode_of(landed) & 0111, 0u);
    // Closing its input tells the host to finish.
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

}  // namespace
}  // namespace tolvenar::shell
