// A member's effect on their card as the App draws it in a room: a click on
// Luis's picture opens his card, whose effect layer shows the effect he
// wears only while his level unlocks it.
#include "shell/room_scene_test_support.h"

#include "platform/temp_home_for_tests.h"
#include "room_screen/shared_operations.h"
#include "testing/reference_image.h"

#include <imgui_internal.h>

namespace tolvenar::shell::testing {
namespace {

constexpr std::uint16_t LUIS = 3;
constexpr std::uint8_t BALLOONS = 20;  // the effect level 5 unlocks

class MemberCardEffectWindow : public tolvenar::testing::TempHome {};

// Luis's card, cut out of the window's picture, wearing `effect` at `level`.
std::optional<gui::Picture> luis_card(const netlab::XServer& server, const std::filesystem::path& data_dir,
                                      std::uint8_t effect, std::uint32_t level) {
    room_screen::testing::ScriptedRoom room;
    room.state->members.at(LUIS).decor.effect = effect;
    room.state->member_levels[LUIS] = level;
    std::optional<gui::Picture> shot;
    std::optional<ImRect> card;
    SceneOptions options{.width = 1180, .height = 760, .data_dir = data_dir};
    run_room_scene(server, room, options,
                   {park_pointer(), settle(6), until([&](SceneRun& run) { return run.state->row_rects.contains(LUIS); }),
                    helper([&](SceneRun& run) {
                        // The picture, at the row's left edge + 6 + its radius of 19.
                        const room_screen::RowRect& r = run.state->row_rects.at(LUIS);
                        return gui::testing::xdotool({gui::testing::held_click(
                            static_cast<int>(r.min_x + 25), static_cast<int>((r.min_y + r.max_y) / 2))});
                    }),
                    until([&](SceneRun& run) {
                        return run.state->member_card && run.state->member_card->slot == LUIS &&
                               ImGui::FindWindowByName("##tarjeta-miembro");
                    }),
                    // The card's height settles over its first frames: its box is
                    // read with the picture.
                    park_pointer(), settle(6), until([&](SceneRun& run) {
                        ImGuiWindow* window = ImGui::FindWindowByName("##tarjeta-miembro");
                        if (!window) return false;
                        card = window->Rect();
                        shot = run.picture();
                        return true;
                    })});
    if (!shot || !card) return std::nullopt;
    return tolvenar::testing::crop(*shot, static_cast<int>(card->Min.x), static_cast<int>(card->Min.y),
                                   static_cast<int>(card->Max.x), static_cast<int>(card->Max.y));
}

long differing(const gui::Picture& a, const gui::Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(a.rgba[i + c] - b.rgba[i + c]) > 8) {
                ++count;
                break;
            }
    return count;
}

TEST_F(MemberCardEffectWindow, TheCardShowsTheEffectOnlyWhileTheLevelUnlocksIt) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;

    // The card shows the level too: each is compared with the plain card at its level.
    const auto plain_at_5 = luis_card(*server, data_folder(), 0, 5);
    const auto worn_at_5 = luis_card(*server, data_folder(), BALLOONS, 5);
    const auto plain_at_4 = luis_card(*server, data_folder(), 0, 4);
    const auto worn_at_4 = luis_card(*server, data_folder(), BALLOONS, 4);
    ASSERT_TRUE(plain_at_5 && worn_at_5 && plain_at_4 && worn_at_4);
    EXPECT_GT(plain_at_5->width, 200);
    EXPECT_GT(differing(*plain_at_5, *worn_at_5), 300) << "the effect is missing from the card";
    // The card's clock is pinned: a locked effect leaves the same picture.
    EXPECT_EQ(differing(*plain_at_4, *worn_at_4), 0) << "a locked effect drew something";
}

}  // namespace
}  // namespace tolvenar::shell::testing
