// Two copies of the program become friends in a room they share, each a
// process of its own with its own folders and X server, on the loopback
// relay and directory as their public ones: A asks from B's member menu, B
// accepts on the request card, and both keep each other as mutual friends,
// exchange profiles and list each other in the invite dialog; once B is
// stopped and started again, A lists B again at its next exchange cycle.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// The other copy as this copy's settings file holds it.
std::optional<settings_store::FriendState> friend_state_in(const Copy& copy, std::string_view name) {
    const auto saved = copy.saved_settings();
    if (!saved) return std::nullopt;
    for (const settings_store::Friend& entry : saved->friends)
        if (entry.name == name) return entry.state;
    return std::nullopt;
}

// The member row whose text begins with the name.
std::optional<Mark> member_row(const std::vector<Mark>& marks, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.rfind("fila-", 0) == 0 && mark.state.rfind(name, 0) == 0) return mark;
    return std::nullopt;
}

bool lists_friend(const std::vector<Mark>& marks, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.rfind("invitar-amigo-", 0) == 0 && mark.state == name) return true;
    return false;
}

::testing::AssertionResult open_invite_dialog(const Copy& copy) {
    const auto shown = [](const std::vector<Mark>& marks) { return find_mark(marks, "button", "copiar-enlace"); };
    // A toast that comes up as the friendship does may take the first click.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (shown(copy.marks())) return ::testing::AssertionSuccess();
        if (auto clicked = copy.click("invitar"); !clicked) return clicked;
        const auto deadline = std::chrono::steady_clock::now() + GUARD / 8;
        while (std::chrono::steady_clock::now() < deadline) {
            if (shown(copy.marks())) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return copy.wait_for(shown, "the invite dialog");
}

TEST(TwoCopies, MembersOfARoomBecomeFriendsAndFindEachOtherAgain) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();

    std::optional<netlab::Child> a_process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(*a, a_process, invite));
    auto b_process = b->start({"--unirse", invite});
    ASSERT_TRUE(b_process);

    // A asks Bruno from the member menu of Bruno's row, its context menu.
    std::optional<Mark> row;
    ASSERT_TRUE(a->wait_for([&](const std::vector<Mark>& marks) { return (row = member_row(marks, "Bruno")).has_value(); },
                            "Bruno's member row"));
    ASSERT_TRUE(a->click_at(row->cx(), row->cy(), Press::Held, 3));
    ASSERT_TRUE(a->click_item("menu-amistad"));
    // B accepts on the request card.
    ASSERT_TRUE(b->click("peticion-aceptar-0"));

    // Each keeps the other as a mutual friend, saved.
    EXPECT_TRUE(until([&] {
        return friend_state_in(*a, "Bruno") == settings_store::FriendState::Mutual &&
               friend_state_in(*b, "Ana") == settings_store::FriendState::Mutual;
    })) << "Ana's Bruno: " << static_cast<int>(friend_state_in(*a, "Bruno").value_or(settings_store::FriendState{9}))
        << ", Bruno's Ana: " << static_cast<int>(friend_state_in(*b, "Ana").value_or(settings_store::FriendState{9}));

    // Their profiles went both ways: each lists the other online.
    ASSERT_TRUE(open_invite_dialog(*a));
    ASSERT_TRUE(open_invite_dialog(*b));
    EXPECT_TRUE(a->wait_for([](const std::vector<Mark>& m) { return lists_friend(m, "Bruno"); }, "Bruno online"));
    EXPECT_TRUE(b->wait_for([](const std::vector<Mark>& m) { return lists_friend(m, "Ana"); }, "Ana online"));

    // B stops: A's next exchange finds nobody, and B leaves the list.
    b_process->send_signal(SIGTERM);
    EXPECT_TRUE(b_process->wait(GUARD).has_value());
    EXPECT_TRUE(a->wait_for([](const std::vector<Mark>& m) { return !lists_friend(m, "Bruno"); }, "Bruno offline"));
    // B starts again, in no room: A's next cycle finds it.
    auto b_again = b->start({});
    ASSERT_TRUE(b_again);
    EXPECT_TRUE(a->wait_for([](const std::vector<Mark>& m) { return lists_friend(m, "Bruno"); }, "Bruno back"));

    b_again->send_signal(SIGTERM);
    EXPECT_TRUE(b_again->wait(GUARD).has_value());
    a_process->send_signal(SIGTERM);
    EXPECT_TRUE(a_process->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
