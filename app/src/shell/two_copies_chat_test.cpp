// A line typed into the room chat of a real copy of the program, by key
// presses on its own X server: Enter sends it once and empties the field,
// and Enter on the empty field sends nothing. A harness guest counts what
// reaches the room.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "audio/test_support.h"
#include "call/harness_test_support.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

TEST(TwoCopies, AnEnteredLineGoesOnceAndLeavesTheFieldEmpty) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    const std::string& relay = set_up.relay;
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();

    std::optional<netlab::Child> a_process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(*a, a_process, invite));

    auto watcher = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", relay});
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(call::harness::read_after(*watcher, "you "));
    auto b_process = b->start({"--unirse", invite});
    ASSERT_TRUE(b_process);
    auto joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    ASSERT_NE(joined->find(" Bruno"), std::string::npos) << *joined;
    const std::string said_by_b = "chat " + joined->substr(0, joined->find(' ')) + " ";

    // B opens the chat and writes in its field.
    ASSERT_TRUE(b->click("chat"));
    std::optional<Mark> field;
    ASSERT_TRUE(b->wait_for(
        [&](const std::vector<Mark>& marks) {
            const Mark* mark = find_mark(marks, "item", "mensaje");
            if (mark) field = *mark;
            return mark != nullptr;
        },
        "the chat's message field"));
    ASSERT_TRUE(b->on_display({"xdotool", "mousemove", std::to_string(field->cx()), std::to_string(field->cy()),
                               "click", "1", "sleep", "0.3", "type", "--delay", "40", "hola"}));
    ASSERT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", "hola"); },
                            "the typed line in its field"));

    // Enter sends it, and the field is empty afterwards while it keeps the
    // keyboard: what is typed next starts a new line.
    ASSERT_TRUE(b->on_display({"xdotool", "key", "Return"}));
    EXPECT_EQ(call::harness::read_after(*watcher, said_by_b), "hola");
    ASSERT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", ""); },
                            "an empty field after the send"));

    // Enter on the empty field sends nothing: the next line the room hears
    // from B is the one typed after it.
    ASSERT_TRUE(b->on_display({"xdotool", "key", "Return", "sleep", "0.3", "type", "--delay", "40", "adios"}));
    ASSERT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", "adios"); },
                            "the second line in the field"));
    ASSERT_TRUE(b->on_display({"xdotool", "key", "Return"}));
    EXPECT_EQ(call::harness::read_after(*watcher, said_by_b), "adios");
    EXPECT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", ""); },
                            "an empty field after the second send"));
}

}  // namespace
}  // namespace tolvenar::shell
