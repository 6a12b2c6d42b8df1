// The Home screen through the application object: the tiles by width and
// what they show of the friends inside, the own and group codes, the
// create and join buttons while a start is under way, Enter in the join
// field, the status and private-room changes saved in their frame, the
// header buttons and the community cards.
#include "shell/headless_test_support.h"

#include "codes/short_code.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "home/home_screen.h"
#include "home/home_sidebar.h"
#include "settings_store/json_value.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>

namespace tolvenar::shell {
namespace app_home_screens_tests {

using settings_store::Friend;
using settings_store::FriendState;
using settings_store::SavedRoom;
namespace fr = wire::friend_room;
namespace rr = social::room_request;

// The slot in ImGui's KeysDown that stands for Enter. SetUp maps ImGuiKey_Enter to it and enter()
// raises and lowers it, so both must use this constant, or ImGui would see no Enter at all.
constexpr int ENTER_KEY = 257;

// The array is uninitialised until fill() sets it, so there must be no read in between. One byte
// value gives one repeatable key or user id, which lets a test work out by itself what the screen
// should show.
std::array<std::uint8_t, 32> bytes_of(std::uint8_t value) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(value);
    return bytes;
}

// A room with keys made of the two fill bytes.
SavedRoom room_with_keys(std::string name, std::uint8_t identity, std::uint8_t key, bool group = false) {
    SavedRoom room;
    room.name = std::move(name);
    // The second fill byte is the one code_of() takes, so a room made with (1, 2) is expected to
    // show code_of(2, ...). Keep the argument order the same in both helpers, or the expected
    // codes stop matching.
    room.keys = social::saved_room_keys_text(bytes_of(identity), bytes_of(key));
    room.group = group;
    return room;
}

// Leaves the keys empty, so the invite is the only way into the room. Its tile is then expected to
// read "Saved", with no code in the subtitle.
SavedRoom room_by_invite(std::string name, std::string invite) {
    SavedRoom room;
    room.name = std::move(name);
    room.invite = settings_store::SecretText(invite);
    return room;
}

// Derives the expected code with the library's own function, in Room mode, from the key byte
// alone. The identity byte plays no part, and tests compare against this result rather than
// against fixed strings.
std::string code_of(std::uint8_t key, codes::CodeLength length) {
    const auto bytes = bytes_of(key);
    return codes::derive_short_code(bytes, length, codes::CodeMode::Room);
}

// Drives the Home screen as a user would: a helper writes mouse or key state into ImGui's IO, runs
// frames, and reads back what the screen recorded of its last drawing. Positions come from those
// recorded rectangles, so a frame has to be drawn before anything can be clicked.
class HomeScreen : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // The map belongs to the current ImGui context, so this comes after the base class's
        // SetUp.
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = ENTER_KEY;
        past_start();
    }
    const home::DrawnHome& drawn() { return home::last_drawn_home(); }
    // Files a friend's profile as received just now, with the room they say they are in, or none.
    // Writing it straight into the social state spares the tests a real exchange between friends.
    void online(const settings_store::UserId& id, std::optional<wire::FriendRoom> room) {
        pairing::FriendProfile profile;
        profile.name = "x";
        profile.room = std::move(room);
        app->social().friend_profiles[id] = {profile, std::chrono::steady_clock::now()};
    }
    static ImVec2 centre(const home::DrawnRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }
    // Takes two frames: the first only moves the mouse, so that the item is under it before the
    // button goes down in the second. The button stays down on return, and the caller must let it
    // go.
    void press(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
    }
    // The outcome of the frame in which the press is let go.
    home::HomeOutcome click(ImVec2 at) {
        press(at);
        ImGui::GetIO().MouseDown[0] = false;
        frame();
        // Returned by value, so that the caller can keep it while later frames draw over the
        // record.
        return drawn().outcome;
    }
    home::HomeOutcome enter() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[ENTER_KEY] = true;
        frame();
        // Copied before the next frame, which draws the screen again with the key up. That second
        // frame is needed so that a later enter() counts as a new press and not as a key still
        // held.
        const home::HomeOutcome outcome = drawn().outcome;
        io.KeysDown[ENTER_KEY] = false;
        frame();
        return outcome;
    }
    std::string file_text() {
        // Opened in binary so that two readings compare byte for byte, as the status test does. A
        // file that can't be opened gives an empty string.
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // "ajustes.json" as it is on disk now.
    std::optional<settings_store::Stored> on_disk() {
        // Kept in a local because the span handed to the parser points into it. A text that fails
        // to parse or doesn't read as settings gives nullopt, so callers check the result before
        // they look inside.
        const std::string text = file_text();
        auto parsed =
            settings_store::parse_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!parsed) return std::nullopt;
        auto stored = settings_store::read_stored_value(*parsed, data_folder());
        if (!stored) return std::nullopt;
        return stored.release_value();
    }
    // Puts the app in the middle of a room start by giving it the receiving end of a channel on
    // which nothing is sent. The ASSERT only leaves this helper, not the test that called it.
    void hold_a_start(bool by_link) {
        auto [tx, rx] = make_room_start_channel();
        held_start.emplace(std::move(tx));
        app->set_room_start_for_testing(std::move(rx), by_link);
        frame();
        ASSERT_TRUE(app->room_start_pending());
    }
    // Held by the fixture, not by hold_a_start(), so that the sending end outlives that call and
    // the start stays under way for the frames that follow.
    std::optional<RoomStartSender> held_start;
};

TEST(HomeTiles, ColumnsAndTheirCountFollowTheWidth) {
    // The number shown can't be told from the columns alone: with nine rooms, four columns show
    // one row of 4 at 880 but two rows of 8 at 900. With three rooms at 900 the columns stay at
    // four and 3 tiles show, so tiles don't stretch to fill an unfinished row.
    const struct Row {
        float width;
        std::size_t rooms, columns, shown;
    } rows[] = {
        {400, 9, 1, 4}, {600, 9, 2, 4}, {700, 9, 3, 3},  {880, 9, 4, 4},
        {900, 9, 4, 8}, {1100, 9, 5, 5}, {900, 3, 4, 3}, {100, 9, 1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        const home::RoomTiles tiles = home::room_tiles(row.width, row.rooms);
        EXPECT_EQ(tiles.columns, row.columns);
        EXPECT_EQ(tiles.shown, row.shown);
        // The tiles and the gaps of 12 between them must fill the width exactly. At 900 with four
        // columns, the three gaps take 36 and each tile gets (900 - 36) / 4 = 216.
        EXPECT_FLOAT_EQ(tiles.tile_width * row.columns + 12 * (row.columns - 1), row.width);
    }
}

TEST_F(HomeScreen, TheTilesAndTheSidebarFollowTheWindowWidth) {
    // Nine rooms are one more than the 8 tiles that the widest two-row case in the table above
    // shows, so a limit on the tiles is visible.
    for (int i = 0; i < 9; ++i) app->settings().rooms.push_back(room_with_keys("Sala " + std::to_string(i), 1, 2));
    for (const float window : {1180.f, 1500.f, 1000.f, 760.f}) {
        SCOPED_TRACE(window);
        ImGui::GetIO().DisplaySize = ImVec2(window, 760);
        frame();
        frame();
        // Worked out from the width the screen recorded, not from the window's, so the check holds
        // whatever the sidebar and margins take away.
        const home::RoomTiles expected = home::room_tiles(drawn().width, 9);
        EXPECT_EQ(drawn().columns, expected.columns);
        // Stops the test on a mismatch, since front() on an empty list below would be undefined.
        ASSERT_EQ(drawn().tiles.size(), expected.shown);
        const home::DrawnRect& first = drawn().tiles.front().rect;
        EXPECT_NEAR(first.max_x - first.min_x, expected.tile_width, 0.01);
        EXPECT_NEAR(first.max_y - first.min_y, 166, 0.01);
        // The sidebar shows beside the screen from 1120 on, else inside it.
        const bool beside = window >= 1120;
        // The two places exclude each other: 1180 and 1500 expect the right panel, 1000 and 760
        // expect the sidebar within the screen.
        EXPECT_EQ(drawn().side_panel, !beside);
        EXPECT_EQ(app->last_layout().right_panel, beside);
        EXPECT_NE(home::last_drawn_sidebar().add_friend_rect.max_x, 0) << "the sidebar was not drawn";
    }
}

TEST_F(HomeScreen, TilesShowWhoIsInsideTheirKindAndTheirCode) {
    // Each id has its first byte set and the rest zero, and that byte also makes the name, such as
    // "F11". There are six friends, more than the four faces a tile is expected to draw, so the
    // face limit and the full count in "6 inside" are checked apart.
    const settings_store::UserId friends[] = {{11}, {12}, {13}, {14}, {15}, {16}};
    for (const auto& id : friends) {
        app->settings().friends.push_back({id, "F" + std::to_string(id[0]), FriendState::Mutual});
        // The friends announce the six-character code of key byte 2, which is the key of "Casa"
        // below. That match alone makes the tile live; nothing else ties the friends to the room.
        online(id, fr::Open{code_of(2, codes::CodeLength::Six)});
    }
    app->settings().rooms = {room_with_keys("Casa", 1, 2), room_with_keys("Grupo", 3, 4, true),
                             room_by_invite("De Bo", "tolvenar://sala/abc"), SavedRoom{"Rota", {}, {}, false, false, {}}};
    app->settings().rooms[3].keys = settings_store::SecretText("abc");  // does not decode, and no invite
    frame();
    frame();
    ASSERT_EQ(drawn().tiles.size(), 4u);
    // One row per kind of tile, in the order of the rooms above: an own room with friends inside,
    // a group room, a room known by its invite, and one with no usable keys or invite, whose
    // button is disabled. The escaped bytes are the UTF-8 middle dot.
    const struct Row {
        std::string name, pill, subtitle;
        bool live;
        theme::Slot outline;
        std::size_t faces;
        std::string button;
        std::uint8_t kind;
        bool enabled;
    } rows[] = {
        {"Casa", "Live", "Yours \xc2\xb7 code " + code_of(2, codes::CodeLength::Six) + " \xc2\xb7 6 inside", true,
         theme::AccentLine, 4, "Join", 0, true},
        {"Grupo", "Group", "Group room \xc2\xb7 code " + code_of(4, codes::CodeLength::Eight), false, theme::Line, 0,
         "Open", 1, true},
        {"De Bo", "Saved", "Saved", false, theme::Line, 0, "Join", 1, true},
        {"Rota", "Saved", "Saved", false, theme::Line, 0, "Join", 1, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const home::DrawnTile& tile = drawn().tiles[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tile.name, row.name);
        EXPECT_EQ(tile.pill, row.pill);
        EXPECT_EQ(tile.subtitle, row.subtitle);
        EXPECT_EQ(tile.live, row.live);
        EXPECT_EQ(tile.outline, row.outline);
        EXPECT_EQ(tile.faces, row.faces);
        EXPECT_EQ(tile.button.label, row.button);
        EXPECT_EQ(tile.button.kind, row.kind);
        EXPECT_EQ(tile.button.enabled, row.enabled);
    }

    // The own room's code follows the setting; the group room's stays at eight.
    app->social().friend_profiles.clear();
    app->settings().code_length = settings_store::CodeLength::Eight;
    frame();
    EXPECT_EQ(drawn().tiles[0].subtitle, "Yours \xc2\xb7 code " + code_of(2, codes::CodeLength::Eight));
    // With the profiles cleared nobody is inside any more, so the button goes from "Join" back to
    // "Open" and the count leaves the subtitle.
    EXPECT_EQ(drawn().tiles[0].button.label, "Open");
    EXPECT_EQ(drawn().tiles[1].subtitle, "Group room \xc2\xb7 code " + code_of(4, codes::CodeLength::Eight));

    // A tile's button hands its room's request; a saved invite goes as it is.
    EXPECT_EQ(click(centre(drawn().tiles[2].button.rect)).request,
              social::RoomRequest(rr::OpenInvite{"tolvenar://sala/abc"}));
    EXPECT_EQ(app->invite_input(), "tolvenar://sala/abc") << "the request reached the call start";
}

TEST_F(HomeScreen, NothingActsWhileAStartIsUnderWay) {
    app->settings().rooms = {room_with_keys("Casa", 1, 2)};
    // An unset start_by_link means that no start is held. While one is, the button that began it
    // stays enabled but busy and the other is disabled, so a test of "enabled" alone would not
    // show that a click does nothing.
    const struct Row {
        const char* what;
        std::optional<bool> start_by_link;
        std::string join_text;
        std::string create_label;
        bool create_enabled, create_busy;
        std::string join_label;
        bool join_enabled, join_busy, tile_enabled;
    } rows[] = {
        {"idle, empty field", std::nullopt, "", "Create a room", true, false, "Join", false, false, true},
        {"idle, spaces only", std::nullopt, "   ", "Create a room", true, false, "Join", false, false, true},
        {"idle, a code", std::nullopt, "ABCDEF", "Create a room", true, false, "Join", true, false, true},
        {"creating", false, "ABCDEF", "Creating room", true, true, "Join", false, false, false},
        {"joining", true, "ABCDEF", "Create a room", false, false, "Joining", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new app, so that neither a pending start nor the text in the join field
        // carries over from the row before. The name is set so that a missing one can't be the
        // reason nothing starts.
        held_start.reset();
        make_app();
        app->settings().name = "Ana";
        app->settings().rooms = {room_with_keys("Casa", 1, 2)};
        frame();
        if (row.start_by_link) hold_a_start(*row.start_by_link);
        app->invite_input() = row.join_text;
        frame();
        EXPECT_EQ(drawn().create.label, row.create_label);
        EXPECT_EQ(drawn().create.enabled, row.create_enabled);
        EXPECT_EQ(drawn().create.busy, row.create_busy);
        EXPECT_EQ(drawn().join.label, row.join_label);
        EXPECT_EQ(drawn().join.enabled, row.join_enabled);
        EXPECT_EQ(drawn().join.busy, row.join_busy);
        ASSERT_EQ(drawn().tiles.size(), 1u);
        EXPECT_EQ(drawn().tiles[0].button.enabled, row.tile_enabled);
        if (!row.start_by_link) continue;
        // Neither a tile, nor the buttons, nor Enter in the field start anything.
        const home::HomeOutcome tile = click(centre(drawn().tiles[0].button.rect));
        EXPECT_FALSE(tile.request);
        EXPECT_FALSE(click(centre(drawn().create.rect)).create);
        EXPECT_FALSE(click(centre(drawn().join.rect)).join);
        // Gives the field the focus first, so that the Enter that follows is one the join field
        // would otherwise act on.
        click(centre(drawn().join_field));
        EXPECT_FALSE(enter().join);
        EXPECT_EQ(app->invite_input(), row.join_text);
        EXPECT_FALSE(app->error_line());
    }
}

TEST_F(HomeScreen, EnterInTheJoinFieldJoinsAsTheButtonDoes) {
    // The second row has a text that could be joined but leaves the field without focus, which
    // shows that Enter counts only while the field has it.
    const struct Row {
        const char* what;
        std::string text;
        bool focused;
        bool joins;
    } rows[] = {
        {"spaces only", "   ", true, false},
        {"not the field's Enter", "hola", false, false},
        {"a text, by Enter", "hola", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make_app();
        app->settings().name = "Ana";
        frame();
        app->invite_input() = row.text;
        frame();
        if (row.focused) click(centre(drawn().join_field));
        // A change that nothing has saved yet, used as a marker: it turns up in saved_settings()
        // only if this frame wrote the settings.
        app->settings().bio = "typed before the join";
        EXPECT_EQ(enter().join, row.joins);
        // Joining saves first, then reads the text: not an invite here.
        EXPECT_EQ(app->error_line().has_value(), row.joins);
        EXPECT_EQ(app->saved_settings().bio == "typed before the join", row.joins);
        EXPECT_FALSE(app->room_start_pending());
    }
}

TEST_F(HomeScreen, AStatusChangeIsWrittenInItsFrame) {
    // Set to a time so that the reset made by a change of status can be seen. Choosing the current
    // status must leave it alone.
    app->social().last_exchange_cycle = std::chrono::steady_clock::now();
    frame();
    // A copy, because the menu rows are placed from it over several later frames.
    const home::DrawnRect chip = drawn().status_chip;
    EXPECT_EQ(drawn().status, "Available");
    // The menu opens under the chip, its right edge on the chip's; the
    // rows are Available, Away and Do not disturb.
    const auto row_at = [&](int row) { return ImVec2(chip.max_x - 40, chip.max_y + 4 + 6 + 48.f * row + 23); };
    const std::string before = file_text();
    click(centre(chip));
    click(row_at(0));
    EXPECT_TRUE(app->social().last_exchange_cycle) << "the current status was chosen again";
    EXPECT_EQ(file_text(), before) << "choosing the current status saved";

    click(centre(chip));
    // The row offsets add up to 4 + 6 + 23 = 33 below the chip for the first row and 48 more, 81,
    // for this one.
    press(row_at(1));
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    const auto saved = on_disk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->availability, settings_store::Availability::Away);
    EXPECT_FALSE(app->social().last_exchange_cycle);
    // The choice is applied after the screen has drawn, so the chip shows the new status one frame
    // later than the file does.
    frame();
    EXPECT_EQ(drawn().status, "Away");
}

TEST_F(HomeScreen, TheSwitchAndItsLabelFlipThePrivateRoomsSettingAndSaveIt) {
    frame();
    ASSERT_FALSE(app->settings().private_rooms);
    click(centre(drawn().private_label));
    // Checked first because the next line reads through the optional.
    ASSERT_TRUE(on_disk());
    EXPECT_TRUE(on_disk()->private_rooms);
    frame();
    EXPECT_TRUE(drawn().private_on);
    // The switch sits 12 past the label's end.
    const home::DrawnRect label = drawn().private_label;
    // Aims 18 past the switch's left edge, at the label's middle height. The label turned the
    // setting on, so this click has to turn it off again.
    click(ImVec2(label.max_x + 12 + 18, (label.min_y + label.max_y) / 2));
    EXPECT_FALSE(on_disk()->private_rooms);
}

TEST_F(HomeScreen, TheHeaderButtonsOpenMyRooms) {
    frame();
    EXPECT_TRUE(drawn().no_rooms_text);
    EXPECT_FALSE(drawn().see_all);
    EXPECT_EQ(drawn().new_room.label, "New");
    // Leftovers from an earlier form, planted so that the checks below can tell that opening the
    // new-room form clears them.
    app->social().save_form = social::SaveForm{"x", "y"};
    app->social().save_error = "an old error";
    click(centre(drawn().new_room.rect));
    EXPECT_EQ(app->screen(), MainScreen::MyRooms);
    // An empty name is not the same as no name: the form is open with nothing typed. After "see
    // all" below, the optional is unset, as that button only changes the screen.
    EXPECT_EQ(app->social().new_room_name, "");
    EXPECT_FALSE(app->social().save_form);
    EXPECT_FALSE(app->social().save_error);

    make_app();
    app->settings().name = "Ana";
    app->settings().rooms = {room_by_invite("De Bo", "ABCDEF")};
    frame();
    EXPECT_FALSE(drawn().no_rooms_text);
    ASSERT_TRUE(drawn().see_all);
    click(centre(drawn().see_all->rect));
    EXPECT_EQ(app->screen(), MainScreen::MyRooms);
    EXPECT_FALSE(app->social().new_room_name);
}

// "Add a friend" in the sidebar opens the Friends screen; with no request
// waiting either way its Add panel opens fresh, else the requests show as
// they were.
TEST_F(HomeScreen, TheSidebarsAddAFriendOpensTheAddPanelUnlessARequestWaits) {
    const struct {
        const char* name;
        std::optional<FriendState> state;
        bool opens;
    } rows[] = {
        {"no friend", std::nullopt, true},
        {"a request received", FriendState::Received, false},
        {"a mutual friend", FriendState::Mutual, true},
        {"a request sent", FriendState::Sent, false},
    };
    // Wide enough, being over 1120, for the sidebar to sit beside the screen.
    ImGui::GetIO().DisplaySize = ImVec2(1300, 760);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app->settings().friends.clear();
        if (row.state) app->settings().friends.push_back({bytes_of(7), "Bruno", *row.state});
        // The rows share one app, so the panel and its message are put back before each. The old
        // message is the marker for "opens fresh": it must be gone when the panel opens and still
        // there when a request waits.
        app->social().add_panel_open = false;
        app->social().add_status = "an old result";
        frame();
        frame();
        ASSERT_TRUE(app->last_layout().right_panel);
        const room_screen::CardRect add = home::last_drawn_sidebar().add_friend_rect;
        click(ImVec2((add.min_x + add.max_x) / 2, (add.min_y + add.max_y) / 2));
        EXPECT_EQ(app->screen(), MainScreen::Friends);
        EXPECT_EQ(app->social().add_panel_open, row.opens);
        EXPECT_EQ(app->social().add_status.has_value(), !row.opens);
    }
}

class HomeCommunities : public HomeScreen {
protected:
    // Builds a community as the settings hold it: the keys are the id followed by the secret, in
    // lower-case hex, and the charter is sealed by the community itself. The name and the
    // dissolved flag are set before sealing, so the seal covers them.
    settings_store::SavedCommunity saved(const community::testing::Community& c, std::string name,
                                         bool dissolved = false) {
        community::Charter charter = community::testing::sample_charter();
        charter.name = std::move(name);
        charter.dissolved = dissolved;
        const community::CommunityId id = c.id();
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        const auto secret = c.secret.bytes();
        keys.insert(keys.end(), secret.begin(), secret.end());
        settings_store::SavedCommunity community;
        community.keys = settings_store::SecretText(communities::to_hex_lower(keys));
        community.charter = communities::to_hex_lower(community::encode_signed_charter(c.seal(std::move(charter))));
        return community;
    }
    // Marks channel 0 of the community as live with a number of people and no names, which is
    // enough for the card's "around" line.
    void around(const community::CommunityId& id, std::uint8_t count) {
        app->communities().channel_rooms[{id, 0}] = {communities::channel_room_state::LiveWithNames{{}, count},
                                                     task::SteadyTime{}};
    }
};

TEST_F(HomeCommunities, CardsInTwoRowsAtMostWithWhatIsGoingOn) {
    // Of the twelve, the first is dissolved and the second blocked, and neither may get a card.
    // Together with the unreadable entry that leaves ten, C2 to C11, in the order they were saved.
    std::vector<community::testing::Community> made(12);
    auto& saved_list = app->settings().communities;
    saved_list.push_back(saved(made[0], "Pasada", true));
    saved_list.push_back(saved(made[1], "Bloqueada"));
    app->communities().blocked_communities.insert(made[1].id());
    settings_store::SavedCommunity broken;
    broken.keys = settings_store::SecretText("no es una invitación");
    saved_list.push_back(broken);
    for (std::size_t i = 2; i < made.size(); ++i) saved_list.push_back(saved(made[i], "C" + std::to_string(i)));
    around(made[2].id(), 1);
    around(made[3].id(), 3);
    frame();
    // Two rows of the ten that pass.
    const std::size_t columns = home::home_columns(drawn().width);
    // With four columns two rows hold 8 of the ten cards, from C2 to C9, so the row limit is what
    // cuts the list. Five columns would fit all ten and the test would prove nothing.
    ASSERT_LE(columns, 4u) << "the fixture needs more than two rows";
    EXPECT_TRUE(drawn().communities_heading);
    ASSERT_EQ(drawn().communities.size(), 2 * columns);
    EXPECT_EQ(drawn().communities[0].name, "C2");
    EXPECT_EQ(drawn().communities.back().name, "C" + std::to_string(2 * columns + 1));
    EXPECT_EQ(drawn().communities[0].subtitle, "1 person around");
    EXPECT_EQ(drawn().communities[0].subtitle_colour, theme::Accent);
    EXPECT_EQ(drawn().communities[1].subtitle, "3 people around");
    // A community with nobody around falls back to its number of channels, read from the sample
    // charter so that a change there doesn't break the check.
    const std::size_t channels = community::testing::sample_charter().channels.size();
    EXPECT_EQ(drawn().communities[2].subtitle, std::to_string(channels) + " channels");
    EXPECT_EQ(drawn().communities[2].subtitle_colour, theme::Text3);
    EXPECT_FALSE(drawn().communities[2].verified);
    const home::DrawnRect first = drawn().communities[0].rect, below = drawn().communities[columns].rect;
    // One card's height of 74 plus the gap of 12.
    EXPECT_NEAR(below.min_y - first.min_y, 74 + 12, 0.01) << "the second row";
    EXPECT_NEAR(below.min_x, first.min_x, 0.01);

    // A card opens its community on the Communities screen.
    click(centre(drawn().communities[1].rect));
    EXPECT_EQ(app->screen(), MainScreen::Communities);
    // The second card is made[3], not made[1], because the dissolved and blocked communities were
    // passed over.
    EXPECT_EQ(app->communities().selected, made[3].id());

    // None passes: only the space is left, without the heading.
    make_app();
    app->settings().name = "Ana";
    app->settings().communities = {broken};
    frame();
    EXPECT_FALSE(drawn().communities_heading);
    EXPECT_TRUE(drawn().communities.empty());
}

}  // namespace app_home_screens_tests
}  // namespace tolvenar::shell
