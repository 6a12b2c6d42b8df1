// The program on its own X server and two headless members of the same
// community (the founder and another member), all on the loopback relay
// and directory: posts go both ways in one order, "Delete for everyone"
// reaches both members, typing shows and clears across the processes, a
// report reaches the web service's stand-in, and the right panel lists
// all three with the founder first.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "communities/channel_room/driver_test_support.h"
#include "community/test_support.h"
#include "crypto/random.h"
#include "web/testing/report_stub.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

namespace tolvenar::shell {
namespace {

using namespace two_copies;
using communities::driver_testing::AsOwner;
using communities::driver_testing::saved_community;
using community::testing::CHAT;

auto item_is(std::string name, std::string state) {
    return [name, state](const std::vector<Mark>& marks) { return shows(marks, "item", name, state); };
}

const Mark* person(const std::vector<Mark>& marks, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.rfind("persona-", 0) == 0 && mark.state == name) return &mark;
    return nullptr;
}

// A headless member on the test's relay and directory.
std::optional<netlab::Child> start_member(const tolvenar::testing::TempDir& home,
                                          const settings_store::SavedCommunity& saved, std::string name,
                                          const std::vector<std::string>& servers) {
    netlab::SpawnOptions spawn;
    spawn.environment = {"XDG_CONFIG_HOME=" + home.path().string(), "HOME=" + home.path().string()};
    std::vector<std::string> argv = {COMMUNITY_HARNESS_PATH, "--keys", std::string(saved.keys.view()), "--charter",
                                     *saved.charter, "--identity",
                                     communities::to_hex_lower(crypto::random_secret<32>().bytes()), "--name",
                                     std::move(name), "--shown"};
    if (saved.owner) argv.insert(argv.end(), {"--owner", std::string(saved.owner->view())});
    argv.insert(argv.end(), servers.begin(), servers.begin() + 4);
    return call::harness::start(argv, spawn);
}

// Reads the member's lines until it prints its order of the channel.
std::optional<std::string> order_of(netlab::Child& member) {
    if (!member.write("/order " + std::to_string(CHAT) + "\n")) return std::nullopt;
    return call::harness::read_after(member, "order");
}

TEST(ThreeMembersChannel, AWindowAndTwoHeadlessMembersShareTheChannel) {
    TOLVENAR_REQUIRE_PULSE();
    web::testing::ReportStub stub;
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true, stub.base_url()));
    Copy& ana = *set_up.a;

    community::testing::Community c;
    const auto charter = c.seal(community::testing::sample_charter(), community::unix_time_ms(task::RealClock()) - 60'000);
    const settings_store::SavedCommunity as_member = saved_community(c, charter, AsOwner::No);
    auto settings = ana.saved_settings();
    ASSERT_TRUE(settings);
    settings->communities.push_back(as_member);
    auto text = settings_store::write_stored_text(*settings, ana.data_folder());
    ASSERT_TRUE(text);
    std::ofstream(ana.data_folder() / "ajustes.json") << *text;

    const auto servers = set_up.servers->options();
    tolvenar::testing::TempDir zoe_home, bruno_home;
    auto zoe = start_member(zoe_home, saved_community(c, charter, AsOwner::Yes), "Zoe", servers);
    auto bruno = start_member(bruno_home, as_member, "Bruno", servers);
    ASSERT_TRUE(zoe && bruno);
    ASSERT_TRUE(call::harness::read_after(*zoe, "room open "));
    ASSERT_TRUE(call::harness::read_after(*bruno, "room open "));

    auto window = ana.start({});
    ASSERT_TRUE(window);
    ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(ana.click_item("barra-comunidades"));
    // The channel's row, scrolled into view above the central area's footer
    // (its last 44 points) when the window ends below it.
    const std::string row = "chat-" + std::to_string(CHAT);
    std::optional<Mark> channel_row;
    ASSERT_TRUE(ana.wait_for([&](const std::vector<Mark>& marks) { return find_mark(marks, "item", row) != nullptr; },
                             "the channel's row"));
    for (int attempt = 0; attempt < 20 && !channel_row; ++attempt) {
        const std::vector<Mark> marks = ana.marks();
        const Mark* found = find_mark(marks, "item", row);
        const Mark* area = find_mark(marks, "item", "pantalla");
        if (found && area && found->y1 <= area->y1 - 44) {
            channel_row = *found;
        } else if (found) {
            ASSERT_TRUE(ana.point_at(found->cx(), SCREEN_HEIGHT - 80));
            ASSERT_TRUE(ana.on_display({"xdotool", "click", "5"}));
            until([&] {
                const std::vector<Mark> now = ana.marks();
                const Mark* moved = find_mark(now, "item", row);
                return !moved || moved->y0 != found->y0;
            });
        }
    }
    ASSERT_TRUE(channel_row) << ana.marks_text();
    ASSERT_TRUE(ana.click_item(row));
    ASSERT_TRUE(ana.wait_for(item_is("pista-canal", "Write in #chat"), "the channel connected")) << ana.marks_text();

    // The right panel: all three, the founder first once her proof is checked.
    ASSERT_TRUE(ana.wait_for(
        [](const std::vector<Mark>& marks) {
            const Mark *zoe = person(marks, "Zoe"), *bruno = person(marks, "Bruno"), *own = person(marks, "Ana (you)");
            return zoe && bruno && own && zoe->y0 < bruno->y0 && zoe->y0 < own->y0;
        },
        "all three in the right panel, the founder first"))
        << ana.marks_text();

    // A member's post reaches the window; the window's reaches both members.
    ASSERT_TRUE(bruno->write("/post " + std::to_string(CHAT) + " hola desde Bruno\n"));
    ASSERT_TRUE(ana.wait_for(item_is("ultimo-mensaje", "hola desde Bruno"), "Bruno's post in the window"));
    const std::string post = "hola desde Ana";
    ASSERT_TRUE(ana.click_item("borrador-canal"));
    ASSERT_TRUE(ana.type(post));
    ASSERT_TRUE(ana.wait_for(item_is("borrador-canal", post), "the draft typed"));
    // Typing in the window shows at the members as Ana's.
    ASSERT_TRUE(call::harness::read_after(*bruno, "typing " + std::to_string(CHAT) + " "));
    ASSERT_TRUE(ana.tap("Return"));
    ASSERT_TRUE(ana.wait_for(item_is("ultimo-mensaje", post), "the post in the window"));
    for (netlab::Child* member : {&*zoe, &*bruno})
        ASSERT_TRUE(call::harness::read_line_equal(*member, "message " + std::to_string(CHAT) + " " + post));
    // The same order in both members.
    const auto zoe_order = order_of(*zoe);
    const auto bruno_order = order_of(*bruno);
    ASSERT_TRUE(zoe_order && bruno_order);
    EXPECT_EQ(*zoe_order, " hola desde Bruno " + post);
    EXPECT_EQ(*zoe_order, *bruno_order);

    // A member typing shows in the window until it stops.
    ASSERT_TRUE(zoe->write("/typing " + std::to_string(CHAT) + " on\n"));
    ASSERT_TRUE(ana.wait_for(item_is("escribiendo-canal", "Zoe is typing…"), "Zoe typing in the window"));
    ASSERT_TRUE(zoe->write("/typing " + std::to_string(CHAT) + " off\n"));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return !find_mark(marks, "item", "escribiendo-canal"); },
                             "the typing line cleared"));

    // "Delete for everyone" on the own post takes it from both members.
    const auto own = [&] {
        const std::vector<Mark> marks = ana.marks();
        const Mark* found = find_mark(marks, "item", "ultimo-mensaje");
        return found ? std::optional<Mark>(*found) : std::nullopt;
    }();
    ASSERT_TRUE(own);
    ASSERT_TRUE(ana.point_at(own->cx(), own->cy()));
    ASSERT_TRUE(ana.click_item("borrar"));
    for (netlab::Child* member : {&*zoe, &*bruno})
        ASSERT_TRUE(call::harness::read_line_equal(*member, "deleted " + std::to_string(CHAT) + " " + post));
    ASSERT_TRUE(ana.wait_for(item_is("ultimo-mensaje", "hola desde Bruno"), "the own post gone from the window"));

    // Bruno's post reported from the window reaches the web service.
    const auto theirs = [&] {
        const std::vector<Mark> marks = ana.marks();
        const Mark* found = find_mark(marks, "item", "ultimo-mensaje");
        return found ? std::optional<Mark>(*found) : std::nullopt;
    }();
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(ana.point_at(theirs->cx(), theirs->cy()));
    ASSERT_TRUE(ana.click_item("denunciar"));
    ASSERT_TRUE(ana.click_item("motivo-5"));
    ASSERT_TRUE(ana.click("denuncia-comunidad-enviar"));
    ASSERT_TRUE(until([&] {
        const auto bodies = stub.bodies();
        return std::any_of(bodies.begin(), bodies.end(),
                           [](const std::string& body) { return body.find("hola desde Bruno") != std::string::npos; });
    })) << ana.marks_text();

    window->send_signal(SIGTERM);
    EXPECT_TRUE(window->wait(GUARD).has_value());
    for (netlab::Child* member : {&*zoe, &*bruno}) {
        member->write("/quit\n");
        EXPECT_TRUE(member->wait(call::harness::GUARD).has_value());
    }
}

}  // namespace
}  // namespace tolvenar::shell
