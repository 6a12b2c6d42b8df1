// The community dialogs in the real program on its own X server: a
// community created from the rail's menu is in "ajustes.json" with its
// owner key, and the owner key dialog hides the key until "Show". With
// TOLVENAR_WRITE_COMMUNITY_SCREENSHOTS set, the Create window and the Join,
// Owner key and Leave dialogs are written to app/src/community_editor/screenshots/.
// A member in another process, a community harness, receives through the
// loopback directory the charter the program publishes, and the owner's
// edit made in the window.
#include <gtest/gtest.h>

#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "crypto/random.h"
#include "shell/two_copies_support.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// Keeps the screen for review when asked to.
void screenshot(const Copy& copy, const std::string& name) {
    if (!std::getenv("TOLVENAR_WRITE_COMMUNITY_SCREENSHOTS")) return;
    // Let the last frame reach the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const fs::path folder = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/community_editor/screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(copy.on_display({"import", "-window", "root", (folder / (name + ".png")).string()}));
}

bool shown(const std::vector<Mark>& marks, std::string_view kind, std::string_view name) {
    return find_mark(marks, kind, name) != nullptr;
}

TEST(CommunityEditorWindow, ACommunityCreatedFromTheRailIsSavedWithItsOwnerKey) {
    TOLVENAR_REQUIRE_PULSE();
    tolvenar::testing::TempDir root;
    Copy ana(root.path(), "Ana", TOLVENAR_PATH);
    ASSERT_TRUE(ana.prepare("http://127.0.0.1:9"));
    auto process = ana.start({});
    ASSERT_TRUE(process);

    ASSERT_TRUE(ana.click_item("barra-mas-comunidad"));
    ASSERT_TRUE(ana.click_item("menu-crear-comunidad"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shown(marks, "item", "nombre-comunidad"); },
                             "the editor's name field"));
    ASSERT_TRUE(ana.click_item("nombre-comunidad"));
    ASSERT_TRUE(ana.type("  Viernes  "));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "nombre-comunidad", "  Viernes  "); },
                             "the typed name"));
    screenshot(ana, "crear");
    ASSERT_TRUE(ana.click("editor-guardar"));

    std::optional<settings_store::Stored> saved;
    ASSERT_TRUE(until([&] {
        saved = ana.saved_settings();
        return saved && saved->communities.size() == 1;
    })) << ana.marks_text();
    const settings_store::SavedCommunity& community = saved->communities[0];
    ASSERT_TRUE(communities::saved_community_owner_key(community));
    task::RealClock clock;
    const auto charter = communities::community_state_cached(community, clock);
    ASSERT_TRUE(charter);
    EXPECT_EQ(charter->charter.name, "Viernes");

    // The community menu's owner key, hidden until "Show".
    ASSERT_TRUE(ana.click_item("barra-comunidades"));
    ASSERT_TRUE(ana.click_item("mas-comunidad"));
    ASSERT_TRUE(ana.click_item("comunidad-llave"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shown(marks, "item", "llave-texto"); }, "the owner key"));
    const std::vector<Mark> marks = ana.marks();
    const Mark* hidden = find_mark(marks, "item", "llave-texto");
    ASSERT_NE(hidden, nullptr);
    EXPECT_NE(hidden->state, "shown");
    screenshot(ana, "llave");
    ASSERT_TRUE(ana.click("llave-mostrar"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "llave-texto", "shown"); },
                             "the key shown"));
    // A quick tap: its press and release reach the program in one frame.
    ASSERT_TRUE(ana.tap("Escape"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return !shown(marks, "item", "llave-texto"); },
                             "the owner key dialog closed"));

    ASSERT_TRUE(ana.click_item("mas-comunidad"));
    ASSERT_TRUE(ana.click_item("comunidad-salir"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shown(marks, "button", "confirmar"); }, "the leave dialog"));
    screenshot(ana, "salir");
    ASSERT_TRUE(ana.click("confirmar-cancelar"));

    ASSERT_TRUE(ana.click_item("barra-mas-comunidad"));
    ASSERT_TRUE(ana.click_item("menu-unirse-comunidad"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shown(marks, "item", "invitacion-comunidad"); },
                             "the join dialog"));
    screenshot(ana, "unirse");
}

// Asks the member to fetch the community's charter from the directory until
// it reads `revision` or newer.
::testing::AssertionResult member_fetches(netlab::Child& member, std::uint64_t revision) {
    std::string last = "nothing";
    const bool fetched = until([&] {
        if (!member.write("/fetch\n")) return false;
        const auto line = call::harness::read_after(member, "fetched ");
        if (!line) return false;
        last = *line;
        std::uint64_t read = 0;
        const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), read);
        (void)end;
        return error == std::errc() && read >= revision;
    });
    if (fetched) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the member fetched " << last << ", not revision " << revision;
}

TEST(CommunityEditorWindow, TheCreatedCharterAndTheOwnersEditReachAMemberProcess) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp setup;
    ASSERT_TRUE(setup.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    Copy& ana = *setup.a;
    auto process = ana.start({});
    ASSERT_TRUE(process);

    ASSERT_TRUE(ana.click_item("barra-mas-comunidad"));
    ASSERT_TRUE(ana.click_item("menu-crear-comunidad"));
    ASSERT_TRUE(ana.click_item("nombre-comunidad"));
    ASSERT_TRUE(ana.type("Viernes"));
    ASSERT_TRUE(ana.wait_for([](const auto& marks) { return shows(marks, "item", "nombre-comunidad", "Viernes"); },
                             "the typed name"));
    ASSERT_TRUE(ana.click("editor-guardar"));
    std::optional<settings_store::Stored> saved;
    ASSERT_TRUE(until([&] {
        saved = ana.saved_settings();
        return saved && saved->communities.size() == 1;
    })) << ana.marks_text();
    const settings_store::SavedCommunity community = saved->communities[0];
    task::RealClock clock;
    const auto created = communities::community_state_cached(community, clock);
    ASSERT_TRUE(created);
    const std::uint64_t first_revision = created->charter.revision;

    // A member holding the community's keys, with no charter of its own
    // but the one it was invited with.
    tolvenar::testing::TempDir member_home;
    netlab::SpawnOptions spawn;
    spawn.environment = {"XDG_CONFIG_HOME=" + member_home.path().string(), "HOME=" + member_home.path().string()};
    std::vector<std::string> argv = {COMMUNITY_HARNESS_PATH, "--keys", std::string(community.keys.view()), "--charter",
                                     *community.charter, "--identity",
                                     communities::to_hex_lower(crypto::random_secret<32>().bytes()), "--name", "Bruno"};
    const auto options = setup.servers->options();
    argv.insert(argv.end(), options.begin(), options.begin() + 4);
    auto member = call::harness::start(argv, spawn);
    ASSERT_TRUE(member);
    ASSERT_TRUE(member_fetches(*member, first_revision));

    // The owner's edit in the window: a longer name.
    ASSERT_TRUE(ana.click_item("barra-comunidades"));
    ASSERT_TRUE(ana.click_item("mas-comunidad"));
    ASSERT_TRUE(ana.click_item("comunidad-editar"));
    ASSERT_TRUE(ana.click_item("nombre-comunidad"));
    ASSERT_TRUE(ana.tap("End"));
    ASSERT_TRUE(ana.type(" juntos"));
    ASSERT_TRUE(ana.wait_for(
        [](const auto& marks) { return shows(marks, "item", "nombre-comunidad", "Viernes juntos"); }, "the new name"));
    ASSERT_TRUE(ana.click("editor-guardar"));
    ASSERT_TRUE(until([&] {
        saved = ana.saved_settings();
        const auto edited = saved && saved->communities.size() == 1
                                ? communities::community_state_cached(saved->communities[0], clock)
                                : std::nullopt;
        return edited && edited->charter.revision > first_revision && edited->charter.name == "Viernes juntos";
    })) << ana.marks_text();
    ASSERT_TRUE(member_fetches(*member, first_revision + 1));

    member->write("/quit\n");
    EXPECT_TRUE(member->wait(call::harness::GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
