// The Communities screen in the real program on its own X server, with the
// loopback relay and directory as its public ones: the empty state, an
// invite handed over at start joined from its card into "ajustes.json",
// and a saved community picked from the rail, in a narrow window and in
// one wide enough for the community view. With
// TOLVENAR_WRITE_COMMUNITY_SCREENSHOTS set, each is written to
// app/src/community_screen/screenshots/ for review.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "communities/official_community.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "invite/community_invite.h"
#include "settings_store/settings_codec.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

void screenshot(const Copy& copy, const std::string& name) {
    if (!std::getenv("TOLVENAR_WRITE_COMMUNITY_SCREENSHOTS")) return;
    // Let the last frame reach the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const fs::path folder = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/community_screen/screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(copy.on_display({"import", "-window", "root", (folder / (name + ".png")).string()}));
}

bool shown(const std::vector<Mark>& marks, std::string_view kind, std::string_view name) {
    return find_mark(marks, kind, name) != nullptr;
}

::testing::AssertionResult save_official(const Copy& copy, const communities::OfficialCommunity& official) {
    auto settings = copy.saved_settings();
    if (!settings) return ::testing::AssertionFailure() << copy.name() << "'s settings do not read";
    std::vector<std::uint8_t> keys(official.keys.id.begin(), official.keys.id.end());
    keys.insert(keys.end(), official.keys.secret.bytes().begin(), official.keys.secret.bytes().end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
    saved.charter = communities::to_hex_lower(community::encode_signed_charter(official.charter));
    settings->communities.push_back(std::move(saved));
    auto text = settings_store::write_stored_text(*settings, copy.data_folder());
    if (!text) return ::testing::AssertionFailure() << text.error().text;
    std::ofstream(copy.data_folder() / "ajustes.json") << *text;
    return ::testing::AssertionSuccess();
}

TEST(CommunitiesWindow, EmptyStateInviteCardAndTheWideView) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    Copy& ana = *set_up.a;
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);

    {
        auto process = ana.start({});
        ASSERT_TRUE(process);
        ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
        ASSERT_TRUE(ana.click_item("barra-comunidades"));
        ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shown(marks, "button", "vacio-crear"); },
                                 "the empty state"));
        screenshot(ana, "vacia");
        process->send_signal(SIGTERM);
        ASSERT_TRUE(process->wait(GUARD).has_value());
    }

    // Started with the invite of a community nobody has published: its card
    // says so, and its Join saves it.
    ASSERT_TRUE(save_official(ana, *official));
    const community::testing::Community invited;
    // The program link, as the desktop hands it over: the command line takes no web link.
    const std::string invite = invite::community_invite_text(invited.keys());
    auto process = ana.start({invite});
    ASSERT_TRUE(process);
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "tarjeta-invitacion", "A community"); },
                             "the invite card"));
    screenshot(ana, "invitacion");
    ASSERT_TRUE(ana.click("unirse-invitacion"));
    std::optional<settings_store::Stored> saved;
    ASSERT_TRUE(until([&] {
        saved = ana.saved_settings();
        return saved && saved->communities.size() == 2;
    })) << ana.marks_text();
    EXPECT_EQ(communities::community_invite_id(saved->communities[1].keys.view()), invited.id());
    EXPECT_FALSE(saved->communities[1].owner);
    EXPECT_FALSE(saved->communities[1].charter);

    // The saved official community from the rail: its panels (the screen is
    // too narrow for the community view).
    const std::string tile = "tesela-" + communities::to_hex_lower(std::span(official->keys.id).first(4));
    ASSERT_TRUE(ana.wait_for([&](const auto& marks) { return shown(marks, "item", tile); }, "the rail"));
    ASSERT_TRUE(ana.click_item(tile));
    ASSERT_TRUE(ana.wait_for([&](const auto& marks) { return shows(marks, "item", tile, "selected"); }, "the tile selected"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "linea-rol", "Member · 5 channels"); },
                             "the official community's panels"));
    EXPECT_TRUE(shows(ana.marks(), "button", "invitar-comunidad", "on"));
    screenshot(ana, "seleccionada");

    // A window as wide as the screen leaves the central area room for the
    // community view: the channel column with its Home row, and the home.
    ASSERT_TRUE(widen_window(ana));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "inicio-comunidad", "selected"); },
                             "the community view"));
    EXPECT_FALSE(shown(ana.marks(), "item", "linea-rol"));
    screenshot(ana, "seleccionada-ancha");
    process->send_signal(SIGTERM);
    EXPECT_TRUE(process->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
