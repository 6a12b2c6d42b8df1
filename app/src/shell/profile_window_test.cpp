// The Profile page of the real program on its own X server: "Edit profile"
// on the own card opens the settings on Profile, and "Copy" leaves the
// device's 52-character ID on the display's clipboard.
#include <gtest/gtest.h>

#include "identity/id_text.h"
#include "settings_store/identity_file.h"
#include "shell/two_copies_support.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

TEST(ProfileWindow, EditProfileOnTheOwnCardOpensProfileAndCopyGivesTheId) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp setup;
    ASSERT_TRUE(setup.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    Copy& ana = *setup.a;
    const std::vector<std::uint8_t> seed(32, 0x4D);
    const auto key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    std::ofstream(ana.data_folder() / settings_store::IDENTITY_FILE, std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));

    auto process = ana.start({});
    ASSERT_TRUE(process);
    // The window fits the X screen, so that the card's foot is on it.
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "barra-perfil-avatar"); },
                             "the rail"));
    ASSERT_TRUE(ana.on_display({"xdotool", "search", "--name", "Tolvenar", "windowmove", "%@", "0", "0",
                                "windowsize", "%@", "1200", "700"}));
    ASSERT_TRUE(until([&] {
        const std::vector<Mark> marks = ana.marks();
        const Mark* ids = find_mark(marks, "item", "barra-perfil-avatar");
        return ids && ids->y1 < SCREEN_HEIGHT - 20;
    }));
    ASSERT_TRUE(ana.click_item("barra-perfil-avatar"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "tarjeta-propia"); },
                             "the own card"));
    // The card settles beside the box once its height is known.
    ASSERT_TRUE(ana.click_item("tarjeta-accion-0"));
    ASSERT_TRUE(ana.wait_for(
        [](const std::vector<Mark>& marks) { return find_mark(marks, "item", "tarjeta-perfil-ajustes"); },
        "the Profile page's card"));

    // The ID sits at the foot of the page: the wheel brings it into view.
    ASSERT_TRUE(ana.point_at(SCREEN_WIDTH / 2, SCREEN_HEIGHT / 2));
    for (int turn = 0; turn < 40; ++turn) {
        const std::vector<Mark> marks = ana.marks();
        const Mark* copy = find_mark(marks, "button", "copiar-id");
        if (copy && copy->y1 < SCREEN_HEIGHT - 4 && copy->y0 > 0) break;
        ASSERT_TRUE(ana.on_display({"xdotool", "click", "--repeat", "5", "--delay", "30", "5"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ana.click("copiar-id"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "copiar-id-texto", "Copied"); },
                             "the button reading Copied"));
    std::string copied;
    ASSERT_TRUE(until([&] { return (copied = ana.clipboard()) == identity::id_text(key.user_id()); })) << copied;
    EXPECT_EQ(copied.size(), 52u);
}

}  // namespace
}  // namespace tolvenar::shell
