// Two copies of the program in one call on the loopback relay, each with
// its own X server: A shares its screen from the call bar's share dialog
// and B watches it; then A shares a window of its display instead, B asks
// to control it, A lets B, and B's click lands in that window. Everything
// between the buttons and the X servers is the program's own.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "call/harness_test_support.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/x_recording_window.h"

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// Left of the call bar and below the dialogs and the consent card of A's
// window, so that nothing of A's own lies over it.
const tolvenar::testing::WindowPlace PIZARRA{10, 520, 300, 180, "Pizarra"};

// The slot of the member whose share chip B shows with that name.
std::optional<std::string> sharer_slot(const std::vector<Mark>& marks, std::string_view name) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.rfind("compartiendo-", 0) == 0 && mark.state == name)
            return mark.name.substr(std::string("compartiendo-").size());
    return std::nullopt;
}

// The first source row of A's share dialog with this title; its index.
std::optional<std::string> source_row(const std::vector<Mark>& marks, std::string_view title) {
    for (const Mark& mark : marks)
        if (mark.kind == "item" && mark.name.rfind("fuente-", 0) == 0 && mark.name.find("-medida") == std::string::npos &&
            mark.state == title)
            return mark.name.substr(std::string("fuente-").size());
    return std::nullopt;
}

TEST(TwoCopies, AScreenAndThenAWindowAreSharedAndTheWatcherClicksInTheWindow) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();

    // A hosts and B joins by the link off A's clipboard.
    std::optional<netlab::Child> a_process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(*a, a_process, invite));
    auto b_process = b->start({"--unirse", invite});
    ASSERT_TRUE(b_process);

    // A's dialog lists its one screen with its size, chosen, and shares it.
    ASSERT_TRUE(a->click("compartir-pantalla"));
    ASSERT_TRUE(a->wait_for(
        [](const std::vector<Mark>& marks) {
            return shows(marks, "item", "origen", "Screens (1)") && shows(marks, "item", "fuente-0", "Screen 1") &&
                   shows(marks, "item", "fuente-0-medida", "1280 \u00d7 720");
        },
        "its screen in the share dialog"));
    ASSERT_TRUE(a->click("compartir-empezar"));
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "button", "dejar-de-compartir"); },
                            "its own share"));

    // B sees A share, watches, and shows decoded pictures of the whole screen.
    std::optional<std::string> slot;
    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& marks) { return (slot = sharer_slot(marks, "Ana")).has_value(); },
                            "Ana's share"));
    ASSERT_TRUE(b->click_item("compartiendo-" + *slot));
    const std::string picture = "imagen-pantalla-" + *slot;
    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& marks) { return shows(marks, "item", picture, "1280x720"); },
                            "Ana's screen"));

    // A stops, and shares a window of its display instead.
    tolvenar::testing::RecordingWindow pizarra(a->display(), PIZARRA);
    ASSERT_TRUE(pizarra);
    ASSERT_TRUE(a->click("compartir-pantalla"));
    ASSERT_TRUE(a->wait_for([](const std::vector<Mark>& marks) { return !find_mark(marks, "button", "dejar-de-compartir"); },
                            "its share stopped"));
    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& marks) { return !find_mark(marks, "item", picture); },
                            "Ana's screen gone"));
    ASSERT_TRUE(a->click("compartir-pantalla"));
    std::optional<Mark> tabs;
    ASSERT_TRUE(a->wait_for(
        [&](const std::vector<Mark>& marks) {
            const Mark* found = find_mark(marks, "item", "origen");
            if (found) tabs = *found;
            return found && found->state == "Screens (1)";
        },
        "the share dialog"));
    // The windows' tab is the right half of the selector.
    ASSERT_TRUE(a->click_at(tabs->x0 + (tabs->x1 - tabs->x0) * 3 / 4, tabs->cy()));
    std::optional<std::string> row;
    ASSERT_TRUE(a->wait_for(
        [&](const std::vector<Mark>& marks) {
            row = source_row(marks, "Pizarra");
            return row && shows(marks, "item", "fuente-" + *row + "-medida", "300 \u00d7 180");
        },
        "the window in the share dialog"));
    ASSERT_TRUE(a->click_item("fuente-" + *row));
    ASSERT_TRUE(a->click("compartir-empezar"));

    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& marks) { return sharer_slot(marks, "Ana").has_value(); },
                            "Ana's new share"));
    ASSERT_TRUE(b->click_item("compartiendo-" + *slot));
    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& marks) { return shows(marks, "item", picture, "300x180"); },
                            "Ana's window"));

    // B asks from the watched screen's toolbar, which shows under the pointer.
    const std::string cell_name = "pantalla-" + *slot;
    std::optional<Mark> cell;
    ASSERT_TRUE(b->wait_for(
        [&](const std::vector<Mark>& marks) {
            const Mark* found = find_mark(marks, "item", cell_name);
            if (found) cell = *found;
            return found != nullptr;
        },
        "Ana's screen cell"));
    ASSERT_TRUE(b->point_at(cell->cx(), cell->cy()));
    ASSERT_TRUE(b->click_item("controlar-" + *slot));
    ASSERT_TRUE(a->click("control-permitir"));
    ASSERT_TRUE(b->wait_for([&](const std::vector<Mark>& marks) { return shows(marks, "item", cell_name, "controlled"); },
                            "control of Ana's screen"));

    // The picture is fitted into its cell and centred: the middle of the
    // cell is the middle of the window on A's display.
    const int x = cell->cx(), y = cell->cy();
    ASSERT_TRUE(b->point_at(x, y));
    const int want_x = PIZARRA.x + PIZARRA.width / 2, want_y = PIZARRA.y + PIZARRA.height / 2;
    ASSERT_TRUE(until([&] {
        const auto [px, py] = pizarra.pointer();
        return std::abs(px - want_x) <= 3 && std::abs(py - want_y) <= 3;
    })) << "A's pointer is at " << pizarra.pointer().first << "," << pizarra.pointer().second;
    ASSERT_TRUE(b->click_at(x, y));
    const std::vector<std::string> seen = pizarra.until("button 1 up");
    EXPECT_EQ(seen, (std::vector<std::string>{"button 1 down", "button 1 up"}));

    // Both leave; B as a guest at once, A asked first as the host with company.
    ASSERT_TRUE(b->click("salir"));
    ASSERT_TRUE(b->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(a->click("salir"));
    ASSERT_TRUE(a->wait_for(home_screen, "the home screen"));
}

}  // namespace
}  // namespace tolvenar::shell
