// The own decoration as the App draws it in a room: the saved frame on the
// own member row while the level unlocks it, as decortool draws it, none
// when levels are off, and the row's decoration moving only while the
// pointer is over it.
#include "shell/room_scene_test_support.h"

#include "avatar/card_colors.h"
#include "pictures/picture_file.h"
#include "platform/temp_home_for_tests.h"
#include "settings_store/settings_file.h"
#include "testing/reference_image.h"
#include "testing/temp_dir.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tolvenar::shell::testing {
namespace {

class DecorWindow : public tolvenar::testing::TempHome {
protected:
    void save_decoration(bool levels_off) {
        settings_store::Stored stored;
        stored.decor = wire::Decor{25, 0, 14, 3, 0, std::nullopt, ""};
        stored.levels = documents::Progress{.xp = 120, .level = 5, .done = {}};
        stored.levels_off = levels_off;
        ASSERT_FALSE(settings_store::write_settings_file(stored, std::nullopt).is_error());
    }
};

// The own member row as the last frame laid it out, in window coordinates.
std::optional<SceneRun::Mark> own_row(const SceneRun& run) {
    const auto found = run.state->row_rects.find(room_screen::own_slot(run.state->call));
    if (found == run.state->row_rects.end()) return std::nullopt;
    const room_screen::RowRect& r = found->second;
    return SceneRun::Mark{ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), {}};
}

// The avatar's centre in the own row: the row's left edge + 6 + 19, its middle.
ImVec2 avatar_centre(const SceneRun::Mark& row) { return ImVec2(row.min.x + 25, (row.min.y + row.max.y) / 2); }

// Pixels of the laurel's gold in the ring just outside the avatar disc.
int gold_pixels(const gui::Picture& picture, ImVec2 centre) {
    int count = 0;
    for (int y = static_cast<int>(centre.y) - 30; y <= static_cast<int>(centre.y) + 30; ++y)
        for (int x = static_cast<int>(centre.x) - 30; x <= static_cast<int>(centre.x) + 30; ++x) {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
            const float d = std::hypot(static_cast<float>(x) - centre.x, static_cast<float>(y) - centre.y);
            if (d < 19.5f || d > 28) continue;
            const std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
            if (px[0] > 200 && px[1] > 150 && px[1] < 245 && px[2] < 150) ++count;
        }
    return count;
}

// Whether the avatar's square differs between two pictures.
bool avatar_differs(const gui::Picture& a, const gui::Picture& b, ImVec2 centre) {
    for (int y = static_cast<int>(centre.y) - 30; y <= static_cast<int>(centre.y) + 30; ++y)
        for (int x = static_cast<int>(centre.x) - 30; x <= static_cast<int>(centre.x) + 30; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            for (int c = 0; c < 3; ++c)
                if (a.rgba[at + c] != b.rgba[at + c]) return true;
        }
    return false;
}

// The frame as decortool draws it at the row's still pose, in a square of
// TOOL_HALF pixels each side of the avatar's centre pixel; `origin` is the
// square's top-left in the screenshot.
constexpr int TOOL_HALF = 36;

struct ToolFrame {
    gui::Picture picture;
    int origin_x = 0, origin_y = 0;
};

// The own card has no picture, banner or theme and the saved decoration no
// colours of its own: the row wears the default card colours.
std::vector<int> own_colors() {
    const std::uint32_t first = avatar::first_card_color(avatar::DEFAULT_CARD_COLORS),
                        second = avatar::second_card_color(avatar::DEFAULT_CARD_COLORS);
    std::vector<int> out;
    for (const std::uint32_t c : {first, second})
        for (const int shift : {0, 8, 16}) out.push_back(static_cast<int>(c >> shift & 0xFF));
    return out;
}

std::optional<ToolFrame> tool_frame(ImVec2 centre, int kind, float radius, const std::vector<int>& colors) {
    ToolFrame frame;
    frame.origin_x = static_cast<int>(std::floor(centre.x)) - TOOL_HALF;
    frame.origin_y = static_cast<int>(std::floor(centre.y)) - TOOL_HALF;
    tolvenar::testing::TempDir dir;
    const std::filesystem::path png = dir.path() / "marco.png";
    const nlohmann::json request = {
        {"painter", "frame"},
        {"kind", kind},
        {"t", 2.6},
        {"centre", {centre.x - static_cast<float>(frame.origin_x), centre.y - static_cast<float>(frame.origin_y)}},
        {"radius", radius},
        {"colors", colors},
        {"png", png.string()},
        {"size", {2 * TOOL_HALF, 2 * TOOL_HALF}}};
    auto child = netlab::Child::spawn({DECORTOOL_PATH, request.dump()}, netlab::SpawnOptions{.merge_stderr = true});
    if (!child) {
        ADD_FAILURE() << child.error().text;
        return std::nullopt;
    }
    const std::string output = child->read_all(std::chrono::seconds(60));
    const std::optional<int> status = child->wait(std::chrono::seconds(60));
    if (status != 0) {
        ADD_FAILURE() << "decortool: " << output;
        return std::nullopt;
    }
    auto picture = pictures::load_picture_file(png, 1 << 20);
    if (!picture) {
        ADD_FAILURE() << "decortool's picture does not load";
        return std::nullopt;
    }
    frame.picture = picture.release_value();
    return frame;
}

// Pixels the tool's picture covers fully, and how many of them the
// screenshot shows within `tolerance` in every channel.
struct Agreement {
    int covered = 0;
    int matching = 0;
};

Agreement agreement(const gui::Picture& shot, const ToolFrame& frame, int tolerance) {
    Agreement out;
    const gui::Picture& tool = frame.picture;
    for (int y = 0; y < tool.height; ++y)
        for (int x = 0; x < tool.width; ++x) {
            const std::uint8_t* t = &tool.rgba[(static_cast<std::size_t>(y) * tool.width + x) * 4];
            const int sx = frame.origin_x + x, sy = frame.origin_y + y;
            if (t[3] != 255 || sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) continue;
            const std::uint8_t* s = &shot.rgba[(static_cast<std::size_t>(sy) * shot.width + sx) * 4];
            ++out.covered;
            if (std::abs(t[0] - s[0]) <= tolerance && std::abs(t[1] - s[1]) <= tolerance &&
                std::abs(t[2] - s[2]) <= tolerance)
                ++out.matching;
        }
    return out;
}

struct Seen {
    std::optional<gui::Picture> shot;
    std::optional<SceneRun::Mark> row;
};

Seen draw_own_row(const netlab::XServer& server, const std::filesystem::path& data_dir) {
    room_screen::testing::ScriptedRoom room;
    Seen seen;
    SceneOptions options{.width = 1180, .height = 760, .data_dir = data_dir};
    run_room_scene(server, room, options,
                   {park_pointer(), settle(6), until([&](SceneRun& run) {
                        seen.row = own_row(run);
                        return seen.row.has_value();
                    }),
                    take_picture(seen.shot)});
    return seen;
}

TEST_F(DecorWindow, OwnRowWearsTheFrameItsLevelUnlocks) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;

    save_decoration(false);
    const Seen worn = draw_own_row(*server, data_folder());
    ASSERT_TRUE(worn.shot && worn.row);
    const int gold = gold_pixels(*worn.shot, avatar_centre(*worn.row));
    EXPECT_GT(gold, 40) << "the laurel around the own picture";
    // The avatar as decortool draws the same laurel, radius and colours,
    // where the tool's picture is opaque (llvmpipe and the tool's
    // rasteriser differ only in the last bits).
    if (const auto tool = tool_frame(avatar_centre(*worn.row), 25, 19, own_colors())) {
        const Agreement seen = agreement(*worn.shot, *tool, 12);
        EXPECT_GT(seen.covered, 100) << "the laurel's opaque pixels";
        EXPECT_GE(seen.matching, seen.covered * 95 / 100) << seen.matching << " of " << seen.covered << " match";
    }
    // The row as reviewed (TOLVENAR_WRITE_DECOR_REFERENCES=1 writes it).
    const SceneRun::Mark& r = *worn.row;
    tolvenar::testing::expect_matches_reference(
        tolvenar::testing::crop(*worn.shot, static_cast<int>(r.min.x), static_cast<int>(r.min.y),
                                static_cast<int>(r.max.x), static_cast<int>(r.max.y)),
        std::filesystem::path(TOLVENAR_SOURCE_DIR) / "app/src/shell/decor_references/own_row_laurel.png",
        "TOLVENAR_WRITE_DECOR_REFERENCES");

    save_decoration(true);
    const Seen off = draw_own_row(*server, data_folder());
    ASSERT_TRUE(off.shot && off.row);
    EXPECT_LT(gold_pixels(*off.shot, avatar_centre(*off.row)), 5) << "levels off: no level-gated frame";
}

TEST_F(DecorWindow, RowDecorationMovesOnlyWhileHovered) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    save_decoration(false);

    room_screen::testing::ScriptedRoom room;
    std::optional<SceneRun::Mark> row;
    std::optional<gui::Picture> parked_first, parked_later, hovered_first;
    bool moved = false;
    auto frames_left = std::make_shared<int>(0);
    SceneOptions options{.width = 1180, .height = 760, .still = false, .data_dir = data_folder()};
    run_room_scene(
        *server, room, options,
        {park_pointer(), settle(6), until([&](SceneRun& run) {
             row = own_row(run);
             return row.has_value();
         }),
         take_picture(parked_first), settle(20), take_picture(parked_later),
         helper([&](SceneRun&) {
             const ImVec2 at(row->min.x + 120, (row->min.y + row->max.y) / 2);
             return std::vector<std::string>{"xdotool", "mousemove", std::to_string(static_cast<int>(at.x)),
                                             std::to_string(static_cast<int>(at.y))};
         }),
         settle(2), take_picture(hovered_first), until([&](SceneRun& run) {
             // The laurel's shimmer runs while the pointer stays on the row.
             moved = avatar_differs(*hovered_first, run.picture(), avatar_centre(*row));
             return moved || ++*frames_left > 600;
         })},
        4'000);
    ASSERT_TRUE(parked_first && parked_later && hovered_first);
    EXPECT_FALSE(avatar_differs(*parked_first, *parked_later, avatar_centre(*row))) << "a still picture while parked";
    EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace tolvenar::shell::testing
