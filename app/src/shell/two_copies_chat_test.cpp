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
#include <thread>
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
    ASSERT_TRUE(b->click_item("mensaje"));
    ASSERT_TRUE(b->type("hola"));
    ASSERT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", "hola"); },
                            "the typed line in its field"));

    // Enter sends it, and the field is empty afterwards while it keeps the
    // keyboard: what is typed next starts a new line.
    ASSERT_TRUE(b->tap("Return"));
    EXPECT_EQ(call::harness::read_after(*watcher, said_by_b), "hola");
    ASSERT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", ""); },
                            "an empty field after the send"));

    // Enter on the empty field sends nothing: the next line the room hears
    // from B is the one typed after it.
    ASSERT_TRUE(b->tap("Return"));
    ASSERT_TRUE(b->type("adios"));
    ASSERT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", "adios"); },
                            "the second line in the field"));
    ASSERT_TRUE(b->tap("Return"));
    EXPECT_EQ(call::harness::read_after(*watcher, said_by_b), "adios");
    EXPECT_TRUE(b->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "item", "mensaje", ""); },
                            "an empty field after the second send"));
}

// Twenty lines typed in a rush, past the host's allowance of ten at once:
// the composer says that some wait, and all twenty reach the room in order,
// each once, as the allowance refills.
TEST(TwoCopies, ARushOfLinesWaitsInTheComposerAndReachesTheRoomWhole) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    Copy* a = set_up.a.get();

    std::optional<netlab::Child> a_process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(*a, a_process, invite));
    auto watcher = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", set_up.relay});
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(call::harness::read_after(*watcher, "you "));

    ASSERT_TRUE(a->click("chat"));
    constexpr int LINES = 20;
    ASSERT_TRUE(a->click_item("mensaje"));
    // Short lines, each ended by Return, which sends it, at a fast typist's
    // pace of a key every 40 ms: faster than the allowance refills.
    std::vector<std::string> keys{"xdotool"};
    for (int i = 0; i < LINES; ++i) {
        gui::testing::append(keys, gui::testing::typed_keys(std::to_string(i), 40));
        gui::testing::append(keys, gui::testing::key_tap("Return", 40));
    }
    std::thread typist([&] { (void)a->on_display(keys); });
    EXPECT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "en-espera") != nullptr; },
                            "the lines waiting in the composer"));
    typist.join();

    // Every line, in order and once; what the room says next comes after.
    std::vector<std::string> heard;
    while (heard.size() < LINES) {
        auto line = call::harness::read_after(*watcher, "chat ");
        if (!line) break;
        heard.push_back(line->substr(line->find(' ') + 1));
    }
    std::vector<std::string> typed;
    for (int i = 0; i < LINES; ++i) typed.push_back(std::to_string(i));
    EXPECT_EQ(heard, typed);
    EXPECT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "item", "en-espera") == nullptr; },
                            "no line waiting any more"));
}

}  // namespace
}  // namespace tolvenar::shell
