// Two copies of the program through two changes of host, each a process of
// its own on the loopback relay. A hosts and B joins; A leaves and B hosts:
// B's window lists B alone from the first frame it hosts, and the empty
// room's "Copy link" gives B's new invite. A comes back with it: both list
// the two of them. A harness guest joins, B's process is killed, and A,
// first in line, hosts: A's window lists A and the guest, not B. A made the
// room private at the start: each new host keeps it private.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "call/harness_test_support.h"
#include "invite/room_invite.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// The room as one frame of a copy's window shows it: each member row's
// text (the name with "(you)", then its status) by slot, the people count
// and the stage's member tiles.
struct ShownRoom {
    std::map<std::string, std::string> rows;
    std::string people;
    std::size_t tiles = 0;

    std::vector<std::string> row_texts() const {
        std::vector<std::string> texts;
        for (const auto& [slot, text] : rows) texts.push_back(text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    // The slot of the row with this text; empty when none has it.
    std::string slot_of(const std::string& text) const {
        for (const auto& [slot, shown] : rows)
            if (shown == text) return slot;
        return {};
    }
};

ShownRoom shown_room(const std::vector<Mark>& marks) {
    ShownRoom room;
    for (const Mark& mark : marks) {
        if (mark.kind != "item") continue;
        if (mark.name.rfind("fila-", 0) == 0) room.rows[mark.name.substr(5)] = mark.state;
        else if (mark.name.rfind("tarjeta-", 0) == 0) ++room.tiles;
        else if (mark.name == "personas") room.people = mark.state;
    }
    return room;
}

// Waits for the first frame whose rows include `text` and answers that frame.
std::optional<ShownRoom> first_frame_with_row(const Copy& copy, const std::string& text) {
    std::optional<ShownRoom> seen;
    auto has_row = [&](const std::vector<Mark>& marks) {
        ShownRoom room = shown_room(marks);
        if (room.slot_of(text).empty()) return false;
        seen = std::move(room);
        return true;
    };
    const ::testing::AssertionResult shown = copy.wait_for(has_row, "the row \"" + text + "\"");
    if (!shown) {
        ADD_FAILURE() << shown.message();
        return std::nullopt;
    }
    return seen;
}

using Texts = std::vector<std::string>;

bool shows_private(const std::vector<Mark>& marks) { return shows(marks, "item", "privacidad-sala", "private"); }

TEST(TwoCopiesHostChange, TheNewHostListsItselfNotTheHostThatWentAndKeepsTheRoomPrivateWhetherItLeftOrWasKilled) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    const std::string& relay = set_up.relay;
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();
    // The room waits out B's silence at the end: every member on the
    // lowered idle time-out.
    for (Copy* copy : {a, b})
        copy->add_variable("TOLVENAR_TEST_IDLE_TIMEOUT_MS=" + std::to_string(call::harness::LOWERED_IDLE_TIMEOUT.count()));

    // A hosts and hands out its link; B joins with it.
    std::optional<netlab::Child> a_process;
    std::string first_invite;
    ASSERT_TRUE(host_and_copy_link(*a, a_process, first_invite));
    ASSERT_TRUE(a->click_item("privacidad-sala"));
    ASSERT_TRUE(a->wait_for(shows_private, "Ana's room private"));
    auto b_process = b->start({"--unirse", first_invite});
    ASSERT_TRUE(b_process);
    auto b_joined = first_frame_with_row(*b, "Bruno (you)");
    ASSERT_TRUE(b_joined);
    EXPECT_EQ(b_joined->row_texts(), (Texts{"Ana, Host", "Bruno (you)"}));
    const std::string b_slot = b_joined->slot_of("Bruno (you)");

    // A leaves and hands the room to B, its only guest.
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return shown_room(marks).rows.size() == 2; },
                            "Bruno in Ana's room"));
    ASSERT_TRUE(a->click("salir"));
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "button", "salir-dejar", "on"); },
                            "the leave question"));
    ASSERT_TRUE(a->click("salir-dejar"));
    ASSERT_TRUE(a->wait_for(home_screen, "the home screen"));

    // From the frame B hosts: B alone in the list, the count and the stage,
    // which shows the empty room's card instead of tiles.
    auto b_hosts = first_frame_with_row(*b, "Bruno (you), Host");
    ASSERT_TRUE(b_hosts);
    EXPECT_EQ(b_hosts->row_texts(), Texts{"Bruno (you), Host"});
    EXPECT_EQ(b_hosts->people, "1 person");
    EXPECT_EQ(b_hosts->tiles, 0u);
    EXPECT_TRUE(b->wait_for(shows_private, "Bruno's room private"));
    ASSERT_TRUE(b->click("copiar-enlace"));
    std::string invite;
    ASSERT_TRUE(until([&] { return !(invite = b->clipboard()).empty(); })) << "nothing on Bruno's clipboard";
    EXPECT_NE(invite.find("#sala/"), std::string::npos) << invite;
    EXPECT_NE(invite, first_invite) << "the earlier invite no longer works";

    // A comes back with B's link: each window lists the two of them.
    const std::string app_link = invite::web_link_to_app_link(invite);
    auto handing = a->start({app_link});
    ASSERT_TRUE(handing);
    EXPECT_EQ(handing->wait(GUARD), 0);
    ASSERT_TRUE(a->wait_for([&](const std::vector<Mark>& marks) { return shows(marks, "item", "unirse", app_link); },
                            "B's link in the join box"));
    ASSERT_TRUE(a->click("unirse"));
    auto a_back = first_frame_with_row(*a, "Ana (you)");
    ASSERT_TRUE(a_back);
    EXPECT_EQ(a_back->row_texts(), (Texts{"Ana (you)", "Bruno, Host"}));
    EXPECT_EQ(a_back->people, "2 people");
    EXPECT_EQ(a_back->tiles, 2u);
    const std::string a_slot = a_back->slot_of("Ana (you)");
    auto b_with_a = first_frame_with_row(*b, "Ana");
    ASSERT_TRUE(b_with_a);
    EXPECT_EQ(b_with_a->row_texts(), (Texts{"Ana", "Bruno (you), Host"}));
    EXPECT_EQ(b_with_a->people, "2 people");
    EXPECT_EQ(b_with_a->tiles, 2u);
    EXPECT_EQ(b_with_a->slot_of("Ana"), a_slot);
    EXPECT_NE(a_slot, b_slot);

    // A third member comes after A, so A is first in line.
    auto vera = call::harness::start(
        call::harness::with_lowered_idle_timeout({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", relay}));
    ASSERT_TRUE(vera);
    const auto vera_slot = call::harness::read_after(*vera, "you ");
    ASSERT_TRUE(vera_slot);
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return shown_room(marks).rows.size() == 3; },
                            "Vera in the room"));

    // B vanishes without a word; A takes the room over once its connection
    // to B is given up, and Vera follows A.
    b_process->send_signal(SIGKILL);
    EXPECT_EQ(b_process->wait(GUARD), 128 + SIGKILL);
    ASSERT_TRUE(call::harness::read_line_equal(*vera, "reconnecting"));
    ASSERT_TRUE(call::harness::read_line_equal(*vera, "host " + a_slot));
    auto a_hosts = first_frame_with_row(*a, "Ana (you), Host");
    ASSERT_TRUE(a_hosts);
    EXPECT_EQ(a_hosts->row_texts(), (Texts{"Ana (you), Host", "Vera"}));
    EXPECT_EQ(a_hosts->slot_of("Vera"), *vera_slot);
    EXPECT_EQ(a_hosts->people, "2 people");
    EXPECT_EQ(a_hosts->tiles, 2u);
    EXPECT_TRUE(a->wait_for(shows_private, "Ana's room private again"));
}

// A logout ends the program with SIGTERM or takes its display away: the
// host still says goodbye, so its guest takes the room over holding no
// place for it, as it would hold one for a host that was lost.
TEST(TwoCopiesHostChange, AHostEndedByTheDesktopSaysGoodbyeToItsGuest) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    const Copy& ana = *set_up.a;
    struct Ending {
        const char* how;
        std::function<void(netlab::Child&)> end;
    };
    const std::vector<Ending> endings{
        {"SIGTERM", [](netlab::Child& p) { p.send_signal(SIGTERM); }},
        {"its X connection closed",
         [&](netlab::Child& p) { ASSERT_TRUE(close_x_connection(ana, p.pid())); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.how);
        std::optional<netlab::Child> process;
        std::string invite;
        ASSERT_TRUE(host_and_copy_link(ana, process, invite));
        auto vera = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", set_up.relay});
        ASSERT_TRUE(vera);
        const auto vera_slot = call::harness::read_after(*vera, "you ");
        ASSERT_TRUE(vera_slot);
        ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return shown_room(marks).rows.size() == 2; },
                                 "Vera in Ana's room"));
        ending.end(*process);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(call::harness::read_line_equal(*vera, "host " + *vera_slot));
        EXPECT_TRUE(call::harness::read_line_equal(*vera, "room " + *vera_slot));
        const std::optional<int> status = process->wait(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "still running";
        EXPECT_LE(*status, 1);
    }
}

}  // namespace
}  // namespace tolvenar::shell
