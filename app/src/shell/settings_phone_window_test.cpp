// The Phone page of the real program on its own X server, in a room it
// hosts, with the loopback server as its public relay and directory: the
// code the page shows links a phone (link_probe), the phone is listed, and
// Unlink then closing leaves "linked" empty in "ajustes.json".
#include <gtest/gtest.h>

#include "netlab/child.h"
#include "shell/two_copies_support.h"

#include <chrono>
#include <string>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

bool settings_shown(const std::vector<Mark>& marks) {
    return find_mark(marks, "item", "ajustes-ancho") || find_mark(marks, "item", "ajustes-tarjeta-estrecha");
}

TEST(SettingsPhoneWindow, TheShownCodeLinksAPhoneAndUnlinkEmptiesTheList) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp setup;
    ASSERT_TRUE(setup.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    Copy& ana = *setup.a;
    auto process = ana.start({"--crear"});
    ASSERT_TRUE(process);
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shows(marks, "button", "copiar-enlace", "on"); },
                             "the room"));
    ASSERT_TRUE(ana.click("ajustes-llamada"));
    ASSERT_TRUE(ana.wait_for(settings_shown, "the settings screen"));
    ASSERT_TRUE(ana.click_item("seccion-movil"));
    ASSERT_TRUE(ana.click("mostrar-codigo-movil"));
    std::string code;
    ASSERT_TRUE(ana.wait_for(
        [&](const std::vector<Mark>& marks) {
            const Mark* shown = find_mark(marks, "item", "codigo-movil");
            if (!shown || shown->state.find('-') == std::string::npos) return false;
            code = shown->state;
            return true;
        },
        "the code"));
    // The picture is made for the code the frame the code arrives, so it may
    // show one frame after the code's text.
    EXPECT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "qr-movil"); },
                             "the QR code"));

    const call::harness::Servers& servers = *setup.servers;
    auto phone = netlab::Child::spawn({LINK_PROBE_PATH, "phone", code, "--name", "Pixel", "--relay",
                                       "http://127.0.0.1:" + std::to_string(servers.relay_port), "--directory",
                                       "http://127.0.0.1:" + std::to_string(servers.directory_port)});
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->read_line(std::chrono::seconds(60)).value_or("(nothing)"), "paired Ana");
    EXPECT_EQ(phone->wait(std::chrono::seconds(60)), 0);
    ASSERT_TRUE(ana.click("desvincular-0"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "sin-moviles"); },
                             "the list empty"));
    ASSERT_TRUE(until([&] {
        auto saved = ana.saved_settings();
        return saved && saved->linked.size() == 1;
    })) << "a linked phone is saved at once";
    ASSERT_TRUE(ana.tap("Escape"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return !settings_shown(marks); }, "the screen closed"));
    ASSERT_TRUE(until([&] {
        auto saved = ana.saved_settings();
        return saved && saved->linked.empty();
    }));
}

}  // namespace
}  // namespace tolvenar::shell
