// A direct call between two copies of the program, each a process of its own
// with its own folders and X server, mutual friends on the loopback relay
// and directory as their public ones: Ana calls Bruno from his card, his
// window rings with "is calling you"; Accept brings him into the room made
// for the call, Decline tells Ana he can't talk and she leaves that room,
// and with Bruno gone the call cannot reach him.
#include <gtest/gtest.h>

#include "identity/id_text.h"
#include "settings_store/identity_file.h"
#include "settings_store/settings_file.h"
#include "shell/two_copies_support.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// The copy starts under the key of this seed, with the other as a friend.
::testing::AssertionResult befriend(const Copy& copy, const std::vector<std::uint8_t>& seed,
                                    const settings_store::UserId& other, const std::string& other_name) {
    std::ofstream(copy.data_folder() / settings_store::IDENTITY_FILE, std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    auto saved = copy.saved_settings();
    if (!saved) return ::testing::AssertionFailure() << "no settings for " << copy.name();
    saved->friends = {{other, other_name, settings_store::FriendState::Mutual}};
    auto text = settings_store::write_stored_text(*saved, copy.data_folder());
    if (!text) return ::testing::AssertionFailure() << text.error().text;
    std::ofstream(copy.data_folder() / settings_store::SETTINGS_FILE) << *text;
    return ::testing::AssertionSuccess();
}

settings_store::UserId id_of_seed(const std::vector<std::uint8_t>& seed) {
    return identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32)).user_id().bytes();
}

std::optional<Mark> item_with_text(const std::vector<Mark>& marks, std::string_view prefix, std::string_view text) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.starts_with(prefix) && mark.state == text) return mark;
    return std::nullopt;
}

bool shows_toast(const std::vector<Mark>& marks, std::string_view text) {
    return item_with_text(marks, "aviso-", text).has_value();
}

bool call_window(const std::vector<Mark>& marks, std::string_view text) {
    return shows(marks, "item", "llamada-directa", text);
}

bool in_room_with(const std::vector<Mark>& marks, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.starts_with("fila-") && mark.state.starts_with(name)) return true;
    return false;
}

// Opens the friend's card from the sidebar and presses its Call button,
// once the friend shows online with one.
::testing::AssertionResult call_from_card(const Copy& caller, std::string_view friend_name) {
    std::optional<Mark> call;
    for (int attempt = 0; attempt < 4 && !call; ++attempt) {
        if (auto clicked = caller.click_item("amigo-" + std::string(friend_name)); !clicked) return clicked;
        const auto deadline = std::chrono::steady_clock::now() + GUARD / 8;
        while (!call && std::chrono::steady_clock::now() < deadline) {
            call = item_with_text(caller.marks(), "tarjeta-accion-", "Call");
            if (!call) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Its profile may not have come yet: the card is closed and opened again.
        if (!call && !caller.tap("Escape"))
            return ::testing::AssertionFailure() << "xdotool failed";
    }
    if (!call) return ::testing::AssertionFailure() << "no Call on the card; marks:\n" << caller.marks_text();
    return caller.click_at(call->cx(), call->cy());
}

TEST(TwoCopies, ADirectCallRingsAndIsAcceptedOrDeclinedAndMissesAFriendWhoIsGone) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    Copy& ana = *set_up.a;
    Copy& bruno = *set_up.b;
    const std::vector<std::uint8_t> ana_seed(32, 0x3C), bruno_seed(32, 0x5A);
    ASSERT_TRUE(befriend(ana, ana_seed, id_of_seed(bruno_seed), "Bruno"));
    ASSERT_TRUE(befriend(bruno, bruno_seed, id_of_seed(ana_seed), "Ana"));
    auto ana_process = ana.start({});
    auto bruno_process = bruno.start({});
    ASSERT_TRUE(ana_process && bruno_process);
    ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(bruno.wait_for(home_screen, "the home screen"));

    // Accepted: Bruno joins the room made for the call, and Ana's call ends.
    ASSERT_TRUE(call_from_card(ana, "Bruno"));
    ASSERT_TRUE(bruno.wait_for([](const auto& m) { return call_window(m, "Ana is calling you"); },
                               "Ana's call ringing"));
    EXPECT_TRUE(ana.wait_for([](const auto& m) { return call_window(m, "Bruno Calling…"); }, "Ana's own call ringing"));
    ASSERT_TRUE(bruno.click("llamada-aceptar"));
    EXPECT_TRUE(bruno.wait_for([](const auto& m) { return in_room_with(m, "Ana"); }, "Bruno in Ana's room"));
    EXPECT_TRUE(ana.wait_for(
        [](const auto& m) { return in_room_with(m, "Bruno") && !find_mark(m, "item", "llamada-directa"); },
        "Bruno in the room and the call window gone"));
    // Bruno goes first, so that Ana leaves a room with nobody else in it.
    ASSERT_TRUE(bruno.click("salir"));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return !in_room_with(m, "Bruno"); }, "Bruno gone from the room"));
    ASSERT_TRUE(ana.click("salir"));
    ASSERT_TRUE(ana.wait_for(home_screen, "the home screen again"));
    ASSERT_TRUE(bruno.wait_for(home_screen, "the home screen again"));

    // Declined: Ana hears he can't talk and leaves the room made for it.
    ASSERT_TRUE(call_from_card(ana, "Bruno"));
    ASSERT_TRUE(bruno.click("llamada-rechazar"));
    EXPECT_TRUE(ana.wait_for([](const auto& m) { return shows_toast(m, "Bruno can't talk right now"); },
                             "the refusal"));
    EXPECT_TRUE(ana.wait_for(home_screen, "the home screen after the refusal"));
    EXPECT_TRUE(bruno.wait_for([](const auto& m) { return !find_mark(m, "item", "llamada-directa"); },
                               "Bruno's call window gone"));

    // Bruno's program ends: the call cannot reach him.
    bruno_process->send_signal(SIGTERM);
    EXPECT_TRUE(bruno_process->wait(GUARD).has_value());
    ASSERT_TRUE(call_from_card(ana, "Bruno"));
    EXPECT_TRUE(ana.wait_for(
        [](const auto& m) { return shows_toast(m, "Bruno could not be called: they're not connected"); },
        "the call that could not reach him"));
    EXPECT_TRUE(ana.wait_for(home_screen, "the home screen after the failed call"));

    ana_process->send_signal(SIGTERM);
    EXPECT_TRUE(ana_process->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
