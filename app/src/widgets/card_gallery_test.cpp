// The own card and a friend's card on a private X server: pictures kept
// beside this test for review and compared with them, and the status menu
// and the note driven with real pointer and key input.
#include "widgets/widget_gallery.h"

#include "gui/person_input.h"
#include "gui/x_input_driver.h"
#include "netlab/x_server.h"
#include "testing/reference_image.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvenar::widgets::testing {
namespace {

namespace fs = std::filesystem;
using gui::testing::XStep;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/widgets/card_references";

int whole(float v) { return static_cast<int>(std::lround(v)); }

// The gallery's note with one "!" typed into it, wherever the cursor was.
bool typed_once(std::string note) {
    const auto at = note.find('!');
    if (at == std::string::npos) return false;
    note.erase(at, 1);
    return note == "Plays on Fridays";
}

TEST(CardGallery, OwnAndFriendCardsMatchTheirPicturesAndTakeRealInput) {
    auto server = netlab::XServer::start();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    ::setenv("DISPLAY", server->display().c_str(), 1);

    CardGalleryValues values;
    std::optional<gui::Picture> still;
    gui::testing::XInputDriver driver(*server);
    const auto status_selector = [&] {
        // The own card's selector: the first control under its Playing block, 40 high.
        const CardOutcome& own = values.own;
        return ImVec2((own.min.x + own.max.x) / 2, own.max.y - 16 - 42 - 16 - 20);
    };
    driver.set_settle_frames(3);
    driver.set_steps({
        gui::testing::move_pointer(driver, 1200, 720),
        gui::testing::take_still(driver, still),
        XStep([&] {
                  const ImVec2 at = status_selector();
                  return gui::testing::xdotool({gui::testing::held_click(whole(at.x), whole(at.y))});
              },
              [] { return ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId); }, "open the status menu"),
        XStep([&] {
                  // The first row, Available, 4 below the selector's bottom and 6 into the menu.
                  const ImVec2 at = status_selector();
                  return gui::testing::xdotool({gui::testing::held_click(whole(at.x), whole(at.y + 20 + 4 + 6 + 23))});
              },
              [&] { return values.availability == settings_store::Availability::Available; }, "choose Available"),
        XStep([&] {
                  // The friend's note field sits over its three buttons.
                  const CardOutcome& card = values.friend_card;
                  const float y = card.max.y - 16 - 3 * 42 - 2 * 8 - 16 - 19;
                  return gui::testing::xdotool({gui::testing::held_click(whole(card.min.x + 80), whole(y))});
              },
              // Keys sent before the field takes the focus would be lost.
              [] { return ImGui::GetIO().WantTextInput; }, "focus the note"),
        // The text goes in where the click left the cursor.
        XStep(gui::testing::xdotool({gui::testing::typed("!")}), [&] { return typed_once(values.note); },
              "type into the note"),
    });
    gui::WindowOptions window;
    window.width = 800;
    window.height = 720;
    window.min_width = 800;
    window.min_height = 720;
    auto result = gui::run_gui_shell(
        window, [&](const gui::CreationContext& context) { return std::make_unique<CardGallery>(context, values); },
        &driver);
    ASSERT_FALSE(result.is_error()) << result.error().text;
    EXPECT_TRUE(driver.failures.empty()) << driver.failures.front();
    driver.report_unfinished();
    EXPECT_TRUE(typed_once(values.note)) << values.note;

    ASSERT_TRUE(still);
    const auto crop_card = [&](const CardOutcome& card) {
        return tolvenar::testing::crop(*still, static_cast<int>(card.min.x) - 2, static_cast<int>(card.min.y) - 2,
                                       static_cast<int>(card.max.x) + 2, static_cast<int>(card.max.y) + 2);
    };
    tolvenar::testing::expect_matches_reference(crop_card(values.own), REFERENCES / "own_card.png",
                                                "TOLVENAR_WRITE_CARD_REFERENCES");
    tolvenar::testing::expect_matches_reference(crop_card(values.friend_card), REFERENCES / "friend_card.png",
                                                "TOLVENAR_WRITE_CARD_REFERENCES");
}

}  // namespace
}  // namespace tolvenar::widgets::testing
