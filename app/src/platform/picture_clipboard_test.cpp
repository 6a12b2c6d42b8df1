// The clipboard's pictures read from a real owner (xclip) on the test's own
// X server, large enough to come in pieces.
#include "platform/picture_clipboard.h"

#include "netlab/child.h"
#include "netlab/x_server.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tolvenar::platform {
namespace {

using namespace std::chrono_literals;

TEST(ClipboardPicture, ALargePictureComesWholeInPiecesAgainAndAgain) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    const netlab::SpawnOptions on_display{.environment = {server->display_variable()}};
    tolvenar::testing::TempDir dir;
    // Three times xclip's piece size: the owner sends it incrementally.
    std::vector<std::uint8_t> bytes(3u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const auto file = dir.path() / "grande.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto owner = netlab::Child::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file.string()},
                                      netlab::SpawnOptions{.merge_stderr = true, .environment = {server->display_variable()}});
    ASSERT_TRUE(owner) << owner.error().text;
    bool ready = false;
    for (int attempt = 0; attempt < 600 && !ready; ++attempt) {
        auto out = netlab::run_command({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, on_display, {}, 5s);
        ready = out && out->find("image/png") != std::string::npos;
        // Polls the owner's state; nothing else would tell us it is ready.
        if (!ready) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ready);

    // Generous waits: the test is about what arrives, not how fast.
    const ClipboardRead read{.wait = 10s, .max_bytes = MAX_CLIPBOARD_PICTURE_BYTES, .display = server->display()};
    for (int paste = 0; paste < 3; ++paste) {
        SCOPED_TRACE(paste);
        auto got = read_clipboard_picture(read);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->format, ClipboardPictureFormat::Png);
        EXPECT_TRUE(got->bytes == bytes) << got->bytes.size() << " bytes";
    }
    // Less room than the picture: refused, never cut.
    EXPECT_FALSE(read_clipboard_picture({.wait = 10s, .max_bytes = 1u << 20, .display = server->display()}));
}

}  // namespace
}  // namespace tolvenar::platform
