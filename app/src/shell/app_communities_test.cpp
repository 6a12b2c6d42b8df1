// The communities through the application object: a voice call in a
// community's channel makes the community wanted, so the App's own frames
// open its channel room (hosted by a community harness process), take in
// the members' posts, and at exit write the kept ones and leave the room.
// A moderator's edit made in the editor window reaches the owner, in
// another process, as signed decrees once the channel room is open.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "communities/channel_room/driver_test_support.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "community/charter.h"
#include "community_screen/communities_screen.h"
#include "home/navigation_rail.h"
#include "records/directory_client.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "relay/public_relays.h"
#include "settings_store/settings_file.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace call::harness;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::sample_charter;

class CommunityApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        ASSERT_TRUE(servers);
        p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
        records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
    }
    void TearDown() override {
        if (host) {
            host->write("/quit\n");
            EXPECT_TRUE(host->wait(GUARD).has_value());
        }
        Headless::TearDown();
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
        }
    }
    // The community's owner as a harness process, hosting its channel room.
    void start_host() {
        std::vector<std::string> argv = {COMMUNITY_HARNESS_PATH, "--keys", communities::driver_testing::keys_hex(c),
                                         "--charter", communities::driver_testing::charter_hex(charter),
                                         "--identity", communities::to_hex_lower(crypto::random_secret<32>().bytes()),
                                         "--owner", communities::to_hex_lower(c.owner.seed()), "--name", "Luis"};
        const auto options = servers->options();
        argv.insert(argv.end(), options.begin(), options.begin() + 4);
        netlab::SpawnOptions spawn;
        const auto folder = host_home.path();
        spawn.environment = {"XDG_CONFIG_HOME=" + folder.string(), "HOME=" + folder.string()};
        host = start(argv, spawn);
        ASSERT_TRUE(host);
        ASSERT_TRUE(read_after(*host, "room published"));
    }
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    room_screen::RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // This device's own call room on loopback, as the voice channel's start.
    call::OpenedCall hosted_call() {
        net::RelaySettings settings;
        settings.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(settings), false, wire::Profile{"Ana", std::nullopt}, {}));
        EXPECT_TRUE(hosted) << (hosted ? "" : to_text(hosted.error()));
        return call::OpenedCall(hosted.release_value());
    }
    communities::CommunityRooms* record() {
        auto& rooms = app->communities().rooms;
        auto found = rooms.find(c.id());
        return found == rooms.end() ? nullptr : &found->second;
    }
    bool holds(std::string_view text) {
        const auto* live = record();
        if (!live) return false;
        auto list = live->store.messages.find(CHAT);
        if (list == live->store.messages.end()) return false;
        return std::any_of(list->second.begin(), list->second.end(),
                           [&](const auto& held) { return held.message.text == text; });
    }

    Community c;
    community::SignedCharter charter = c.seal(sample_charter(), community::unix_time_ms(task::RealClock{}) - 1000);
    task::Runtime runtime{task::RuntimeOptions{}};
    std::optional<Servers> servers;
    std::optional<netlab::Child> host;
    tolvenar::testing::TempDir host_home;
};

TEST_F(CommunityApp, ACommunityVoiceCallOpensItsChannelRoomAndQuittingSavesAndLeaves) {
    // The settings file holds the community, as a joined one would.
    Stored stored;
    stored.name = "Ana";
    stored.communities.push_back(communities::driver_testing::saved_community(c, charter));
    ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
    make_app();
    ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
    start_host();
    // Out of a call, nothing wants the community.
    frame();
    EXPECT_FALSE(record());

    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    app->community_call_for_testing() = channel;
    auto [start_tx, start_rx] = make_room_start_channel();
    ASSERT_TRUE(start_tx.try_send(hosted_call()));
    app->set_room_start_for_testing(std::move(start_rx), false);

    ASSERT_TRUE(frames_until([&] { return record() && record()->room; }));
    EXPECT_EQ(app->communities().call_channel, (communities::ChannelRef{c.id(), community::testing::GENERAL}));
    const auto joined = read_after(*host, "joined ");
    ASSERT_TRUE(joined);
    host->write("/post 1 desde el anfitrión\n");
    ASSERT_TRUE(frames_until([&] { return holds("desde el anfitrión"); }));

    app->on_exit();
    EXPECT_TRUE(read_line_equal(*host, "left " + *joined));
    // The post is in the archive the next start reads.
    community::ChannelStore store;
    store.community = c.keys();
    ASSERT_TRUE(communities::load_community_messages(store, charter.charter, community::StoreNow{
                                                                                 community::unix_time_ms(task::RealClock{}), {}}));
    ASSERT_TRUE(store.messages.contains(CHAT));
    EXPECT_EQ(store.messages.at(CHAT).back().message.text, "desde el anfitrión");
}


// The archive is written off the frame; a write that fails (a folder in
// the file's place) is told once and tried again until it goes through,
// with the post still in it.
TEST_F(CommunityApp, AFailedArchiveWriteIsToldOnceAndTriedAgainUntilItKeepsThePost) {
    app->settings().name = "Ana";
    app->settings().communities.push_back(communities::driver_testing::saved_community(c, charter));
    const auto archive = communities::community_archive_path(c.id());
    ASSERT_TRUE(archive);
    std::filesystem::create_directories(*archive / "en-medio");
    start_host();
    app->communities().open_channel_page = communities::ChannelRef{c.id(), CHAT};
    ASSERT_TRUE(frames_until([&] { return record() && record()->room; }));
    ASSERT_TRUE(read_after(*host, "joined "));
    host->write("/post 1 que no se pierda\n");
    ASSERT_TRUE(frames_until([&] { return holds("que no se pierda"); }));

    const std::string told = "The messages of Amigos could not be saved: ";
    const auto notices_told = [&] {
        return std::count_if(app->notices().entries.begin(), app->notices().entries.end(),
                             [&](const widgets::Notice& n) { return n.text.rfind(told, 0) == 0; });
    };
    // The first failure and a retry after it: one notice for both.
    ASSERT_TRUE(frames_until([&] { return app->communities().archive_writer.failures() >= 2; }));
    EXPECT_EQ(notices_told(), 1);
    EXPECT_FALSE(app->communities().archive_writer.settled(c.id()));

    std::filesystem::remove_all(*archive);
    ASSERT_TRUE(frames_until([&] { return app->communities().archive_writer.settled(c.id()); }));
    EXPECT_EQ(notices_told(), 1);
    community::ChannelStore store;
    store.community = c.keys();
    ASSERT_TRUE(communities::load_community_messages(
        store, charter.charter, community::StoreNow{community::unix_time_ms(task::RealClock{}), {}}));
    ASSERT_TRUE(store.messages.contains(CHAT));
    EXPECT_EQ(store.messages.at(CHAT).back().message.text, "que no se pierda");
}

// A host's history answer and the live posts behind it queue behind one
// bound: with the store's queue held to three items, every part of the
// answer and every live post still arrives, over the frames after it.
TEST_F(CommunityApp, AHistoryAnswerLargerThanTheQueueArrivesWholeOverTheNextFrames) {
    app->settings().name = "Ana";
    app->settings().communities.push_back(communities::driver_testing::saved_community(c, charter));
    start_host();
    // About 400 kB of posts: a dozen history payloads.
    for (const std::uint16_t channel : {CHAT, community::testing::ALWAYS}) {
        host->write("/fill " + std::to_string(channel) + " 200 900\n");
        ASSERT_TRUE(read_line_equal(*host, "filled " + std::to_string(channel) + " 200"));
    }

    app->communities().open_channel_page = communities::ChannelRef{c.id(), CHAT};
    ASSERT_TRUE(frames_until([&] { return record() != nullptr; }));
    ASSERT_FALSE(record()->room);
    record()->store_work_limit = 3;
    std::size_t most = 0;
    const auto count = [&](std::uint16_t channel) -> std::size_t {
        most = std::max(most, record()->store_work.size());
        auto list = record()->store.messages.find(channel);
        return list == record()->store.messages.end() ? 0 : list->second.size();
    };
    ASSERT_TRUE(frames_until([&] { return record()->room.has_value(); }));
    ASSERT_TRUE(read_after(*host, "joined "));
    std::string live;
    for (int i = 0; i < 20; ++i) live += "/post 1 en vivo " + std::to_string(i) + "\n";
    host->write(live);
    ASSERT_TRUE(frames_until([&] { return count(CHAT) == 220 && count(community::testing::ALWAYS) == 200; }))
        << count(CHAT) << " " << count(community::testing::ALWAYS) << " work " << record()->store_work.size();
    EXPECT_LE(most, 3u);
    EXPECT_GT(most, 0u);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(holds("en vivo " + std::to_string(i))) << i;
}

// A post in one of the community's text channels during a voice call of
// that community shows as a count on the text channel's row of the call's
// side panel.
TEST_F(CommunityApp, APostDuringTheCallCountsOnItsTextChannelInTheCall) {
    app->settings().name = "Ana";
    app->settings().communities.push_back(communities::driver_testing::saved_community(c, charter));
    start_host();
    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    app->community_call_for_testing() = channel;
    auto [start_tx, start_rx] = make_room_start_channel();
    ASSERT_TRUE(start_tx.try_send(hosted_call()));
    app->set_room_start_for_testing(std::move(start_rx), false);
    ASSERT_TRUE(frames_until([&] { return record() && record()->room && room_state() && room_state()->community_sidebar; }));
    const auto unread = [&]() -> std::optional<std::uint64_t> {
        const auto& channels = room_state()->community_sidebar->channels;
        const auto row = std::ranges::find(channels, CHAT, &room_screen::SidebarChannel::id);
        if (row == channels.end()) return std::nullopt;
        return row->unread;
    };
    EXPECT_EQ(unread(), 0u);
    ASSERT_TRUE(read_after(*host, "joined "));
    host->write("/post 1 primera\n");
    host->write("/post 1 segunda\n");
    ASSERT_TRUE(frames_until([&] { return holds("segunda"); }));
    frame();
    EXPECT_EQ(unread(), 2u);
    // The voice channels carry no count.
    for (const auto& row : room_state()->community_sidebar->channels)
        if (row.id != CHAT) {
            EXPECT_EQ(row.unread, 0u) << row.name;
        }
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

TEST_F(CommunityApp, AChannelCallShowsItsCommunitysBadgeWithOutOfRangeLooksReadAsTheFirst) {
    community::Charter looks = sample_charter();
    looks.colour = 9;
    looks.icon = 20;
    looks.channels.push_back({9, "Otra", 0, 0});
    const auto odd = c.seal(looks, community::unix_time_ms(task::RealClock{}) - 1000);
    Stored stored;
    stored.name = "Ana";
    stored.communities.push_back(communities::driver_testing::saved_community(c, odd));
    ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
    make_app();
    ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));

    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    channel.colour = 9;
    channel.icon = 20;
    app->community_call_for_testing() = channel;
    auto [start_tx, start_rx] = make_room_start_channel();
    ASSERT_TRUE(start_tx.try_send(hosted_call()));
    app->set_room_start_for_testing(std::move(start_rx), false);
    ASSERT_TRUE(frames_until([&] { return room_state() && room_state()->community_sidebar; }));

    const room_screen::RoomScreenState& room = *room_state();
    EXPECT_EQ(room.room_name, "Amigos · General");
    ASSERT_TRUE(room.community);
    EXPECT_EQ(room.community->id, c.id());
    EXPECT_EQ(room.community->glyph, 0);
    EXPECT_EQ(room.community->color, 0);
    EXPECT_FALSE(room.community->viewer_is_owner);
    const room_screen::CommunitySidebar& sidebar = *room.community_sidebar;
    EXPECT_EQ(sidebar.glyph, 0);
    EXPECT_EQ(sidebar.color, 0xFF8CD63Du);  // #3DD68C
    EXPECT_EQ(sidebar.name, "Amigos");
    EXPECT_EQ(sidebar.voice_channel, community::testing::GENERAL);
    EXPECT_FALSE(sidebar.verified);
    ASSERT_EQ(sidebar.channels.size(), odd.charter.channels.size());
    EXPECT_EQ(sidebar.channels[1].name, "General");

    // "Switch to this channel": a text channel is no call; another voice
    // channel is entered in its place.
    room_state()->voice_channel_request = community::testing::CHAT;
    frame();
    EXPECT_FALSE(app->community_call_for_testing());
    EXPECT_FALSE(app->room_start_pending());
    room_state()->voice_channel_request = 9;
    frame();
    ASSERT_TRUE(app->community_call_for_testing());
    EXPECT_EQ(app->community_call_for_testing()->channel_name, "Otra");
    EXPECT_TRUE(app->room_start_pending());
}

TEST_F(CommunityApp, AModeratorsEditInTheWindowReachesTheOwnerAsDecrees) {
    app->settings().name = "Ana";
    // This device holds a role that may change the channels.
    const crypto::Ed25519KeyPair me = community::community_identity_key(app->identity().seed(), c.id());
    community::Charter moderated = sample_charter();
    moderated.roles = {{1, "mod", 0, roles::MANAGE_CHANNELS, 0}};
    community::set_member_role_entry(moderated, me.public_key(), 1);
    charter = c.seal(moderated, community::unix_time_ms(task::RealClock{}) - 1000);
    app->settings().communities.push_back(communities::driver_testing::saved_community(c, charter));
    ASSERT_TRUE(frames_until([&] { return app->communities().own_permissions.contains(c.id()); }));
    start_host();

    const auto click = [&](ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    };
    const auto press = [&](std::string_view mark) {
        room_screen::dialogs::forget_drawn_buttons();
        for (int i = 0; i < 3; ++i) frame();
        const auto button = room_screen::dialogs::drawn_button(mark);
        if (!button || !button->enabled) return ::testing::AssertionFailure() << "no button " << mark;
        click(button->centre());
        return ::testing::AssertionSuccess();
    };
    // A tall window: the whole editor is on screen.
    ImGui::GetIO().DisplaySize = ImVec2(1180, 1600);
    frame();
    const auto& items = home::last_drawn_rail().items;
    ASSERT_GE(items.size(), 3u);
    click(ImVec2((items[2].min_x + items[2].max_x) / 2, (items[2].min_y + items[2].max_y) / 2));
    ASSERT_EQ(app->screen(), MainScreen::Communities);

    // "Edit community" in the menu behind the community's More button.
    for (int i = 0; i < 3; ++i) frame();
    const auto& drawn = community_screen::last_drawn_communities();
    ASSERT_TRUE(drawn.view.drawn || drawn.screen);
    const community_screen::DrawnRect more = drawn.view.drawn ? drawn.view.more : drawn.screen->more;
    click(ImVec2((more.min_x + more.max_x) / 2, (more.min_y + more.max_y) / 2));
    frame();
    const auto& rows = community_screen::last_drawn_communities().menu_rows;
    const auto edit = std::ranges::find(rows, std::string("comunidad-editar"), [](const auto& row) { return row.first; });
    ASSERT_NE(edit, rows.end());
    click(ImVec2((edit->second.min_x + edit->second.max_x) / 2, (edit->second.min_y + edit->second.max_y) / 2));
    auto* editor = std::get_if<communities::community_dialog::Editor>(&app->communities().dialog);
    ASSERT_TRUE(editor);
    ASSERT_FALSE(editor->draft.is_owner);
    const std::size_t channels = editor->draft.channels.size();
    ASSERT_TRUE(press("anadir-canal"));
    ASSERT_EQ(editor->draft.channels.size(), channels + 1);
    // A new channel needs its name before "Save" takes it.
    EXPECT_FALSE(room_screen::dialogs::drawn_button("editor-guardar")->enabled);
    editor->draft.channels.back().name = "deberes";
    ASSERT_TRUE(press("borrar-canal-" + std::to_string(community::testing::LIVE)));
    ASSERT_EQ(editor->draft.channels.size(), channels);
    ASSERT_TRUE(press("editor-guardar"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app->communities().dialog));
    ASSERT_EQ(app->saved_settings().communities.at(0).decrees.size(), 2u);
    // A moderator does not seal a charter.
    EXPECT_EQ(app->saved_settings().communities.at(0).charter, communities::driver_testing::charter_hex(charter));

    // In the community's voice call the channel room opens, and the owner
    // takes the decrees.
    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    app->community_call_for_testing() = channel;
    auto [start_tx, start_rx] = make_room_start_channel();
    ASSERT_TRUE(start_tx.try_send(hosted_call()));
    app->set_room_start_for_testing(std::move(start_rx), false);
    // The owner's lines are read beside the frames that keep the room going;
    // the read ends with the line or its own guard.
    std::optional<std::string> stored;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        stored = read_after(*host, "decrees stored ");
        read = true;
    });
    const bool opened = frames_until([&] { return record() && record()->room; });
    while (!read) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "2");
}

}  // namespace
}  // namespace tolvenar::shell
