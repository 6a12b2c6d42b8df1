// Two copies of the program in one call, each a process of its own with its
// own data folder, runtime folder, X server and sound devices, on the
// loopback relay: A's voice reaches B through the real sound server, and a
// link handed to a running copy waits in its join box until "Join". The
// test presses the copies' buttons where their widget marks (a test build's,
// widgets/test_marks.h) say they are, once they say they can be pressed.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "audio/devices.h"
#include "audio/test_support.h"
#include "call/harness_test_support.h"
#include "invite/room_invite.h"
#include "netlab/child.h"
#include "netlab/x_server.h"
#include "settings_store/settings_codec.h"
#include "settings_store/stored.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

using namespace two_copies;
constexpr std::size_t WINDOW = 960;  // 20 ms at 48 kHz

// One second of a tone between two seconds of silence.
std::vector<float> tone_burst() {
    std::vector<float> out(48000 * 3, 0.f);
    for (std::size_t i = 48000; i < 96000; ++i)
        out[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    return out;
}

std::vector<double> envelope(const std::vector<float>& samples) {
    std::vector<double> out;
    for (std::size_t at = 0; at + WINDOW <= samples.size(); at += WINDOW)
        out.push_back(audio::test::rms(samples.data() + at, WINDOW));
    return out;
}

// The best Pearson correlation of `said` against `heard` over every delay.
double best_correlation(const std::vector<double>& said, const std::vector<double>& heard) {
    double best = -1;
    for (std::size_t lag = 0; lag + said.size() <= heard.size(); ++lag) {
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < said.size(); ++i) ma += said[i], mb += heard[lag + i];
        ma /= static_cast<double>(said.size()), mb /= static_cast<double>(said.size());
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < said.size(); ++i) {
            const double a = said[i] - ma, b = heard[lag + i] - mb;
            ab += a * b, aa += a * a, bb += b * b;
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

TEST(TwoCopies, HoldACallWithVoiceAndAHandedLinkWaitsForJoin) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    const std::string& relay = set_up.relay;
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();

    // A hosts; its invite comes off its clipboard.
    std::optional<netlab::Child> a_process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(*a, a_process, invite));
    // The link is the web form of the room link, as every copied link is.
    ASSERT_NE(invite.find("#sala/"), std::string::npos) << invite;

    // A harness guest sees who comes and goes.
    auto watcher = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", relay});
    ASSERT_TRUE(watcher);
    const auto watcher_slot = call::harness::read_after(*watcher, "you ");
    ASSERT_TRUE(watcher_slot);

    auto b_process = b->start({"--unirse", invite});
    ASSERT_TRUE(b_process);
    auto joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    ASSERT_NE(joined->find(" Bruno"), std::string::npos) << *joined;
    const std::string b_slot = joined->substr(0, joined->find(' '));

    // A's voice, through both engines and the host's relay, follows the
    // tone's loudness on B's speaker.
    const auto said = tone_burst();
    const auto heard = a->play_and_record(said, *b);
    ASSERT_GT(heard.size(), said.size());
    EXPECT_GT(best_correlation(envelope(said), envelope(heard)), 0.8);

    // B leaves as a guest: the room sees it go, and B keeps running.
    ASSERT_TRUE(b->click("salir"));
    ASSERT_TRUE(b->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(read_line_equal(*watcher, "left " + b_slot));

    // A third start in B's environment hands the link to B and ends; B
    // waits with it in its join box and no start under way (a start would
    // turn "Join" busy and "Create a room" off), and joins once "Join" is
    // pressed.
    // The system hands the program its own link, not the web page's.
    const std::string app_link = invite::web_link_to_app_link(invite);
    auto third = b->start({app_link});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->wait(GUARD), 0);
    ASSERT_TRUE(b->wait_for(
        [&](const std::vector<Mark>& marks) {
            return shows(marks, "item", "unirse", app_link) && shows(marks, "button", "unirse", "on") &&
                   shows(marks, "button", "crear-sala", "on");
        },
        "the handed link in its join box"));
    ASSERT_TRUE(b->click("unirse"));
    joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->find(" Bruno"), std::string::npos) << *joined;

    // The host leaves while others stay: it hands the room on. HostLeaving
    // itself stays with the guests' network side; what they show is the
    // room going on under the first in line, the watcher, with B in it.
    // With company the host is asked first; the room dialogs' question
    // confirms it.
    ASSERT_TRUE(a->click("salir"));
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return shows(marks, "button", "salir-dejar", "on"); },
                            "the leave question"));
    ASSERT_TRUE(a->click("salir-dejar"));
    ASSERT_TRUE(a->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(read_line_equal(*watcher, "reconnecting"));
    ASSERT_TRUE(read_line_equal(*watcher, "host " + *watcher_slot));
    joined = call::harness::read_after(*watcher, "joined ");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->find(" Bruno"), std::string::npos) << *joined;
}

}  // namespace
}  // namespace tolvenar::shell
