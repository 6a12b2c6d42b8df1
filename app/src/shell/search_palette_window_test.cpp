// The search palette of the real program on its own X server, driven by
// keys: Ctrl+K opens it, typed letters find a friend and a saved room by part
// of their names, Escape closes it and it opens again empty, and Enter on
// the saved room opens that room.
#include <gtest/gtest.h>

#include "identity/user_id.h"
#include "settings_store/settings_file.h"
#include "shell/two_copies_support.h"

#include <fstream>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace search_palette_window_tests {

using namespace two_copies;

// The query field's mark stands for the whole palette, so its absence is what the test takes as
// closed.
bool palette_shown(const std::vector<Mark>& marks) { return find_mark(marks, "item", "buscador-consulta") != nullptr; }

// Every key press is followed by a wait for its effect, so the next key does not reach a program
// still handling the last one. An ASSERT ends the test at the first step that fails, because the
// later steps build on it.
TEST(SearchPaletteWindow, TypedLettersFindAFriendAndARoomEscapeClosesAndEnterOpensTheRoom) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    Copy& ana = *set_up.a;
    {
        // The friend and the room are written before the program starts. The existing settings are
        // read and only these two lists replaced, so everything else stays as prepared.
        auto saved = ana.saved_settings();
        ASSERT_TRUE(saved);
        // The span below has a fixed extent of 32, so the seed must be exactly that long.
        const std::vector<std::uint8_t> seed(32, 0x5A);
        const settings_store::UserId bruno =
            identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32)).user_id().bytes();
        saved->friends = {{bruno, "Bruno", settings_store::FriendState::Mutual}};
        settings_store::SavedRoom room;
        room.name = "Viernes";
        room.keys = settings_store::SecretText(std::string(128, '3'));
        saved->rooms = {room};
        auto text = settings_store::write_stored_text(*saved, ana.data_folder());
        ASSERT_TRUE(text);
        // The stream is a temporary, closed and flushed at the end of this statement, before the
        // program is started.
        std::ofstream(ana.data_folder() / settings_store::SETTINGS_FILE) << *text;
    }
    auto process = ana.start({});
    ASSERT_TRUE(process);
    ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));

    ASSERT_TRUE(ana.tap("ctrl+k"));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return shows(m, "item", "buscador-consulta", ""); }, "the palette"));
    // Capitals from the middle of the name: the match must ignore case and not need the beginning.
    ASSERT_TRUE(ana.type("RUN"));
    ASSERT_TRUE(ana.wait_for(
        [](const auto& m) {
            // All three conditions are read from the same set of marks, so the room's absence
            // counts only once Bruno is listed.
            return shows(m, "item", "buscador-consulta", "RUN") && shows(m, "item", "resultado-Bruno", "Offline") &&
                   !find_mark(m, "item", "resultado-Viernes");
        },
        "Bruno found by part of his name"));

    ASSERT_TRUE(ana.tap("Escape"));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return !palette_shown(m); }, "the palette closed by Escape"));
    ASSERT_TRUE(ana.tap("ctrl+k"));
    // The last query was RUN, so an empty field shows that it was not kept.
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return shows(m, "item", "buscador-consulta", ""); },
                             "the palette open again, empty"));

    // Found inside Viernes and not in Bruno, so the two results change places.
    ASSERT_TRUE(ana.type("iern"));
    ASSERT_TRUE(ana.wait_for(
        [](const auto& m) {
            return shows(m, "item", "resultado-Viernes", "Your room") && !find_mark(m, "item", "resultado-Bruno");
        },
        "the saved room found"));
    ASSERT_TRUE(ana.tap("Return"));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return find_mark(m, "button", "copiar-enlace") != nullptr; },
                             "the saved room open"));
    EXPECT_TRUE(ana.wait_for([](const auto& m) { return !palette_shown(m); }, "the palette closed by the choice"));
}

}  // namespace search_palette_window_tests
}  // namespace tolvenar::shell
