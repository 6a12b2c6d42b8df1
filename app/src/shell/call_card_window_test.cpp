// A copy of the program hosting a call with a harness member, on its own X
// server and sound devices: "hide the call" shows the home screens with the
// call card and the member on it, the copy's voice still reaches the member
// meanwhile, and "Back to the call" brings the room screen back. The card
// is compared with its reviewed reference picture
// (TOLVENAR_WRITE_CALL_CARD_REFERENCES=1 writes it).
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "testing/reference_image.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace call_card_window_tests {

using namespace two_copies;
namespace fs = std::filesystem;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/call_card_references";
// Text edges move by a pixel between font builds; a broken card moves
// whole rows.
constexpr long ALLOWED_PIXELS = 150;

bool room_screen_shown(const std::vector<Mark>& marks) {
    return find_mark(marks, "item", "ocultar") && !home_screen(marks);
}

// Three seconds of a tone: loud enough for the level gate.
std::vector<float> tone() {
    std::vector<float> out(48000 * 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    return out;
}

// The (slot, count) of a "voice <slot> <count>" line.
std::optional<std::pair<std::string, std::uint64_t>> voice_count(const std::string& line) {
    constexpr std::string_view PREFIX = "voice ";
    if (line.rfind(PREFIX, 0) != 0) return std::nullopt;
    const auto space = line.find(' ', PREFIX.size());
    if (space == std::string::npos) return std::nullopt;
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(line.data() + space + 1, line.data() + line.size(), count);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return std::pair{line.substr(PREFIX.size(), space - PREFIX.size()), count};
}

TEST(CallCardWindow, HidingTheCallShowsTheCardWhileTheVoiceGoesOn) {
    TOLVENAR_REQUIRE_PULSE();
    tolvenar::testing::TempDir root;
    tolvenar::testing::FakePrograms fakes{root.path()};
    fakes.add("xdg-open");
    fakes.add("zenity");
    auto servers = call::harness::servers_listening(
        call::harness::start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
    ASSERT_TRUE(servers);
    const std::string relay = "http://127.0.0.1:" + std::to_string(servers->relay_port);
    Copy ana(root.path(), "Ana", TOLVENAR_PATH);
    ASSERT_TRUE(ana.prepare(relay));

    std::optional<netlab::Child> process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(ana, process, invite));
    auto vera = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", relay});
    ASSERT_TRUE(vera);
    const auto vera_slot = call::harness::read_after(*vera, "you ");
    ASSERT_TRUE(vera_slot);

    // Hidden once Vera is in the room, so that the card shows her.
    ASSERT_TRUE(ana.wait_for(
        [&](const std::vector<Mark>& marks) { return find_mark(marks, "item", "ocultar") != nullptr; },
        "the stage's hide button"));
    ASSERT_TRUE(ana.click_item("ocultar"));
    ASSERT_TRUE(ana.wait_for(
        [&](const std::vector<Mark>& marks) {
            return home_screen(marks) && shows(marks, "item", "tarjeta-llamada", "Your room") &&
                   shows(marks, "item", "tarjeta-persona-" + *vera_slot, "Vera") &&
                   std::any_of(marks.begin(), marks.end(), [](const Mark& m) {
                       return m.kind == "item" && m.name.rfind("tarjeta-persona-", 0) == 0 && m.state == "You";
                   });
        },
        "the home screens with the call card and Vera on it"));

    // The card, before anybody talks: no ring moves on it.
    ASSERT_TRUE(ana.point_at(5, 5));
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& marks) { return find_mark(marks, "button", "tarjeta-salir"); },
                             "the card's controls"));
    const std::vector<Mark> marks = ana.marks();
    // The card alone: what lies behind it (the tip of the day, the other
    // screens' work) is not the card's to keep.
    const Mark* card = find_mark(marks, "item", "tarjeta-llamada");
    ASSERT_TRUE(card);
    const int x0 = card->x0, y0 = card->y0, x1 = card->x1, y1 = card->y1;
    // The tip of the day at the sidebar's foot stays above the card.
    const Mark* tip = find_mark(marks, "item", "consejo");
    ASSERT_TRUE(tip);
    EXPECT_LE(tip->y1, y0) << "the card covers the tip of the day";
    tolvenar::testing::TempDir shots;
    const fs::path shot = shots.path() / "card-over-home.png";
    ASSERT_TRUE(ana.on_display({"import", "-window", "root", "-crop",
                                std::to_string(x1 - x0) + "x" + std::to_string(y1 - y0) + "+" + std::to_string(x0) +
                                    "+" + std::to_string(y0),
                                "+repage", shot.string()}));
    // The call's duration counts on: its line is painted over before the
    // comparison, and the line's text says it reads as one.
    const Mark* line = find_mark(marks, "item", "tarjeta-linea");
    ASSERT_TRUE(line);
    EXPECT_NE(line->state.find("  ·  Microphone on"), std::string::npos) << line->state;
    ASSERT_TRUE(ana.on_display({"convert", shot.string(), "-fill", "black", "-draw",
                                "rectangle " + std::to_string(line->x0 - x0) + "," + std::to_string(line->y0 - y0) +
                                    " " + std::to_string(line->x1 - x0) + "," + std::to_string(line->y1 - y0),
                                shot.string()}));

    // The copy's microphone hears a tone while the card shows: Vera counts
    // the copy's voice packets rising, on lines printed after the hide.
    while (vera->read_line(std::chrono::milliseconds(300))) {
    }
    std::thread speaker([&] { ana.play_and_record(tone(), ana); });
    // Ana is the room's only other member: every voice Vera hears is hers.
    std::optional<std::pair<std::string, std::uint64_t>> first, later;
    const auto deadline = std::chrono::steady_clock::now() + call::harness::GUARD;
    while (!later && std::chrono::steady_clock::now() < deadline) {
        const auto line = vera->read_line(std::chrono::seconds(5));
        if (!line) continue;
        const auto heard = voice_count(*line);
        if (!heard) continue;
        if (!first) first = heard;
        else if (heard->first == first->first && heard->second > first->second) later = heard;
    }
    speaker.join();
    ASSERT_TRUE(first && later) << "Vera heard no voice from the hidden call";
    ASSERT_TRUE(ana.wait_for([](const std::vector<Mark>& m) { return home_screen(m); }, "the home screens still"));

    // Back to the call.
    ASSERT_TRUE(ana.click("volver-a-la-llamada"));
    ASSERT_TRUE(ana.wait_for(room_screen_shown, "the room screen again"));

    if (std::getenv("TOLVENAR_WRITE_CALL_CARD_REFERENCES")) {
        fs::create_directories(REFERENCES);
        fs::copy_file(shot, REFERENCES / shot.filename(), fs::copy_options::overwrite_existing);
        return;
    }
    ASSERT_TRUE(fs::exists(REFERENCES / shot.filename()))
        << "no reference; run with TOLVENAR_WRITE_CALL_CARD_REFERENCES=1 and review it";
    std::string output;
    const long differing = tolvenar::testing::differing_pixels(REFERENCES / shot.filename(), shot, output);
    ASSERT_GE(differing, 0) << output;
    if (differing > ALLOWED_PIXELS) {
        const fs::path kept = fs::temp_directory_path() / "tolvenar-shot-card-over-home.png";
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ from the reference; this run's picture: " << kept;
    }
}

}  // namespace call_card_window_tests
}  // namespace tolvenar::shell
