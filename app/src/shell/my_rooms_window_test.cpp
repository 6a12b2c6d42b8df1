// The My rooms screen of the real program on its own X server: reached from
// the Home screen's "See all", its "Copy code" puts the room's code, in
// halves, on the display's clipboard, where another program reads it.
#include <gtest/gtest.h>

#include "codes/short_code.h"
#include "settings_store/settings_file.h"
#include "shell/two_copies_support.h"
#include "social/saved_rooms.h"
#include "util/formats.h"

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

TEST(MyRoomsWindow, CopyCodePutsTheRoomsCodeOnTheClipboard) {
    TOLVENAR_REQUIRE_PULSE();
    tolvenar::testing::TempDir root;
    Copy ana(root.path(), "Ana", TOLVENAR_PATH);
    // No relay answers there: nothing of this test needs one.
    ASSERT_TRUE(ana.prepare("http://127.0.0.1:9"));
    std::array<std::uint8_t, 32> identity, key;
    identity.fill(0x21);
    key.fill(0x43);
    {
        auto saved = ana.saved_settings();
        ASSERT_TRUE(saved);
        settings_store::SavedRoom room;
        room.name = "Casa";
        room.keys = social::saved_room_keys_text(identity, key);
        saved->rooms = {room};
        auto text = settings_store::write_stored_text(*saved, ana.data_folder());
        ASSERT_TRUE(text);
        std::ofstream(ana.data_folder() / settings_store::SETTINGS_FILE) << *text;
    }
    std::string code;
    util::fmt_short_code(codes::derive_short_code(key, codes::CodeLength::Six, codes::CodeMode::Room), code);

    auto process = ana.start({});
    ASSERT_TRUE(process);
    const auto row_shown = [&](const std::vector<Mark>& marks) { return shows(marks, "item", "copiar-codigo-0", code); };
    ASSERT_TRUE(ana.click("ver-todas"));
    ASSERT_TRUE(ana.wait_for(row_shown, "the room's row with its code"));
    ASSERT_TRUE(ana.click_item("copiar-codigo-0"));
    EXPECT_TRUE(until([&] { return ana.clipboard() == code; })) << ana.clipboard();
}

}  // namespace
}  // namespace tolvenar::shell
