// Two copies of the program become friends on the Friends screen, each a
// process of its own with its own folders and X server, on the loopback
// relay and directory as their public ones and the "@" directory's
// stand-in as their web service: A copies its friend link, B is handed it
// by a second start and adds A, A accepts B's request, and A's search for
// B's "@" finds B. A picture of A's Friends screen is kept for review.
#include <gtest/gtest.h>

#include "identity/id_text.h"
#include "invite/room_invite.h"
#include "shell/two_copies_support.h"
#include "web/testing/usuarios_stub.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// The friend the copy's settings file holds under that name.
std::optional<settings_store::Friend> saved_friend(const Copy& copy, std::string_view name) {
    const auto saved = copy.saved_settings();
    if (!saved) return std::nullopt;
    for (const settings_store::Friend& entry : saved->friends)
        if (entry.name == name) return entry;
    return std::nullopt;
}

bool shows_item(const std::vector<Mark>& marks, std::string_view name, std::string_view text) {
    return shows(marks, "item", name, text);
}

TEST(TwoCopies, FriendsAddEachOtherOnTheFriendsScreenByLinkAndFindEachOtherByTheirAt) {
    TOLVENAR_REQUIRE_PULSE();
    auto stub = web::testing::UsuariosStub::start(USUARIOS_STUB_PATH);
    ASSERT_TRUE(stub);
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true, stub->base_url()));
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();

    // A reaches its Friends screen through a friend link of somebody else.
    const std::vector<std::uint8_t> seed(32, 0x33);
    const std::string someone = identity::id_text(
        identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32)).user_id());
    auto a_process = a->start({"tolvenar://amigo/" + someone});
    ASSERT_TRUE(a_process);
    ASSERT_TRUE(a->click("copiar-enlace-amigo"));
    std::string copied;
    ASSERT_TRUE(until([&] { return !(copied = a->clipboard()).empty(); })) << "nothing on A's clipboard";
    // The web form under the page address; the page opens the app's own link.
    ASSERT_TRUE(copied.starts_with(stub->base_url() + "#amigo/")) << copied;
    ASSERT_TRUE(a->wait_for([&](const std::vector<Mark>& m) { return shows_item(m, "enlace-propio-amigo", copied); },
                            "the link it copied"));
    const std::string app_link = invite::web_link_to_app_link(copied);

    // B runs, then is handed A's link by a second start.
    auto b_process = b->start({});
    ASSERT_TRUE(b_process);
    ASSERT_TRUE(b->wait_for(home_screen, "the home screen"));
    auto handing = b->start({app_link});
    ASSERT_TRUE(handing);
    EXPECT_EQ(handing->wait(GUARD), 0);
    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& m) { return shows_item(m, "enlace-amigo", app_link); },
                            "the Friends screen with A's link in its field"));
    ASSERT_TRUE(b->click("anadir-amigo"));

    // B's request reaches A as a request on A's Friends screen; A accepts.
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& m) {
        return shows_item(m, "amigo-0", "Bruno, Wants to be your friend");
    }, "Bruno's request"));
    ASSERT_TRUE(a->click("aceptar-0"));
    EXPECT_TRUE(until([&] {
        const auto bruno = saved_friend(*a, "Bruno");
        const auto b_saved = b->saved_settings();
        return bruno && bruno->state == settings_store::FriendState::Mutual && b_saved &&
               b_saved->friends.size() == 1 && b_saved->friends[0].state == settings_store::FriendState::Mutual;
    })) << "A's marks:\n" << a->marks_text() << "B's marks:\n" << b->marks_text();

    // B's "@" in the directory: A's search finds B, already a friend.
    const auto bruno = saved_friend(*a, "Bruno");
    ASSERT_TRUE(bruno);
    stub->set_row({"bruno", 200, "{\"id\":\"" + settings_store::write_id_text(bruno->id) + "\"}"});
    // The select-all replaces whatever the field holds.
    const auto typed = [](const std::vector<Mark>& m) { return shows_item(m, "enlace-amigo", "@Bruno"); };
    ASSERT_TRUE(a->click_item("enlace-amigo"));
    ASSERT_TRUE(a->tap("ctrl+a"));
    ASSERT_TRUE(a->type("@Bruno"));
    ASSERT_TRUE(a->wait_for(typed, "the typed @"));
    ASSERT_TRUE(a->click("anadir-amigo"));
    EXPECT_EQ(stub->next_query(), std::optional<std::string>("/api/usuarios?usuario=bruno"));
    EXPECT_TRUE(a->wait_for(
        [](const std::vector<Mark>& m) { return shows_item(m, "estado-anadir-amigo", "They're already on your list"); },
        "the search's answer"));

    // The screen as it stands, kept for review.
    const std::filesystem::path shot = std::filesystem::temp_directory_path() / "tolvenar-shot-friends-screen.png";
    ASSERT_TRUE(a->on_display({"import", "-window", "root", shot.string()}));
    std::cout << "the Friends screen: " << shot.string() << "\n";
    if (std::getenv("TOLVENAR_WRITE_FRIENDS_PICTURE"))
        std::filesystem::copy_file(shot, std::filesystem::path(TOLVENAR_SOURCE_DIR) / "app/src/friends/friends_screen.png",
                                   std::filesystem::copy_options::overwrite_existing);

    b_process->send_signal(SIGTERM);
    EXPECT_TRUE(b_process->wait(GUARD).has_value());
    a_process->send_signal(SIGTERM);
    EXPECT_TRUE(a_process->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
