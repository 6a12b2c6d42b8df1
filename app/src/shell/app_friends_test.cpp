// The Friends screen and the call start through the application object:
// a friend link handed in opens the screen, its buttons are pressed with
// the pointer, and what a screen asks of a room or a friend is carried out
// by start_call with one save.
#include "shell/headless_test_support.h"

#include "friends/friends_screen.h"
#include "identity/id_text.h"
#include "pairing/test_support.h"
#include "social/saved_rooms.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tolvenar::shell {
namespace app_friends_tests {

using settings_store::Friend;
using settings_store::FriendState;
namespace rr = social::room_request;
namespace se = social::social_event;

constexpr std::chrono::seconds FRIENDS_GUARD{60};

// A friend ID that is a real key, so that its short form can be told.
settings_store::UserId key_id(std::uint8_t seed_byte) {
    const std::vector<std::uint8_t> seed(32, seed_byte);
    return identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32)).user_id().bytes();
}

// Counts the settings file's writes: each lands by a rename into the folder.
// Equal events in a row are merged until read, so each write is taken alone.
class SettingsWrites {
public:
    explicit SettingsWrites(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        m_fd = ::inotify_init1(IN_NONBLOCK);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO), 0);
    }
    ~SettingsWrites() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SettingsWrites(const SettingsWrites&) = delete;
    SettingsWrites& operator=(const SettingsWrites&) = delete;
    // The writes since the last call.
    int take() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) return count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::strcmp(event->name, settings_store::SETTINGS_FILE) == 0) ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
};

class AppFriends : public testing::Headless {
protected:
    void start(std::vector<std::string> command_line = {}, bool real_link = false, task::RuntimeOptions runtime = {}) {
        args = std::move(command_line);
        make_app(std::move(runtime), real_link);
        app->settings().name = "Ana";
        // Every room start and every lookup fails at once, without a network;
        // the link layer, when it runs, takes the test's public relay.
        if (!real_link) app->settings().relay_url = "::no url::";
        app->settings().links_page = "http://127.0.0.1:1/";
        frame();
        ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    }
    template <class Done>
    bool frames_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + FRIENDS_GUARD;
        for (;;) {
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A press of the button the screen drew last under the mark; with
    // `settle`, the frame after it draws what the press changed.
    void press(const std::string& mark, bool settle = true) {
        const auto button = friends::drawn_friends_button(mark);
        ASSERT_TRUE(button) << mark << " was never drawn";
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = button->centre();
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        if (settle) frame();
    }
    std::vector<std::string> notice_texts() {
        std::vector<std::string> texts;
        for (const widgets::Notice& notice : app->notices().entries) texts.push_back(notice.text);
        return texts;
    }
    static settings_store::SavedRoom room_with_keys(std::string name, std::string keys) {
        settings_store::SavedRoom room;
        room.name = std::move(name);
        room.keys = settings_store::SecretText(std::move(keys));
        return room;
    }
};

TEST_F(AppFriends, AFriendLinkHandedInOpensTheFriendsScreenWithItsAddPanelFilled) {
    const std::string link = "tolvenar://amigo/" + settings_store::write_id_text(key_id(7));
    start({link});
    EXPECT_EQ(app->screen(), MainScreen::Friends);
    EXPECT_TRUE(app->social().add_panel_open);
    EXPECT_EQ(app->social().add_friend_text, link);
    EXPECT_TRUE(friends::drawn_friends_button("anadir-amigo"));

    // Add makes the friend a sent request, saved once; the panel closes.
    SettingsWrites writes(data_folder());
    press("anadir-amigo");
    const std::vector<Friend> expected{{key_id(7), identity::short_id_text(*identity::parse_id_or_link(link)),
                                        FriendState::Sent}};
    EXPECT_EQ(app->saved_settings().friends, expected);
    EXPECT_EQ(writes.take(), 1);
    EXPECT_FALSE(app->social().add_panel_open);
}

// While the page address is a placeholder (the built-in one, or any under
// a name that never resolves) the link handed out is the program's own,
// which opens Tolvenar; with a real page it is the page's link.
TEST_F(AppFriends, ThePlaceholderPageHandsOutTheProgramsOwnFriendLink) {
    start({"tolvenar://amigo/" + settings_store::write_id_text(key_id(7))});
    const std::string id = identity::id_text(app->identity().user_id());
    for (const auto& [page, expected] : std::vector<std::pair<std::string, std::string>>{
             {"", "tolvenar://amigo/" + id},
             {"https://tolvenar.example", "tolvenar://amigo/" + id},
             {"https://www.Pagina.TEST./tolvenar", "tolvenar://amigo/" + id},
             {"https://example.org/tolvenar", "https://example.org/tolvenar/#amigo/" + id},
         }) {
        SCOPED_TRACE(page);
        app->settings().links_page = page;
        frame();
        ImGui::SetClipboardText("");
        press("copiar-enlace-amigo");
        EXPECT_EQ(std::string(ImGui::GetClipboardText()), expected);
    }
}

TEST_F(AppFriends, CopyPutsTheWebFormOfTheOwnLinkOnTheClipboardAndSaysCopiedForTwoSeconds) {
    auto clock = std::make_shared<task::ManualClock>();
    task::RuntimeOptions runtime;
    runtime.steady_clock = clock;
    runtime.wall_clock = clock;
    start({"tolvenar://amigo/" + settings_store::write_id_text(key_id(7))}, false, std::move(runtime));
    const std::string own_link = "http://127.0.0.1:1/#amigo/" + identity::id_text(app->identity().user_id());
    ImGui::SetClipboardText("");
    ASSERT_EQ(friends::drawn_friends_button("copiar-enlace-amigo")->text, "Copy");
    press("copiar-enlace-amigo");
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), own_link);
    EXPECT_EQ(friends::drawn_friends_button("copiar-enlace-amigo")->text, "Copied");
    // The label turns back without input: a frame is asked for by then.
    context->take_due(gui::GuiContext::Clock::now() + std::chrono::hours(1));
    frame();
    const auto wake = context->next_deadline();
    ASSERT_TRUE(wake);
    EXPECT_LE(*wake, gui::GuiContext::Clock::now() + std::chrono::seconds(2) + std::chrono::milliseconds(20));
    clock->advance(std::chrono::milliseconds(1999));
    frame();
    EXPECT_EQ(friends::drawn_friends_button("copiar-enlace-amigo")->text, "Copied");
    clock->advance(std::chrono::milliseconds(1));
    frame();
    EXPECT_EQ(friends::drawn_friends_button("copiar-enlace-amigo")->text, "Copy");
}

TEST_F(AppFriends, TheAddPanelTellsWhatItCannotAdd) {
    start({"tolvenar://amigo/" + settings_store::write_id_text(key_id(7))});
    const std::string own_text = identity::id_text(app->identity().user_id());
    const struct {
        std::string typed;
        std::optional<std::string> status;
        std::optional<std::string> lookup;
    } rows[] = {
        {"tolvenar://amigo/" + own_text, "That's you", std::nullopt},
        {"", "That's not a @ or a Tolvenar friend link", std::nullopt},
        {"no, not this", "That's not a @ or a Tolvenar friend link", std::nullopt},
        {"@a", "a @ has 3 to 24 lowercase letters, numbers, dots or underscores", std::nullopt},
        // A handle with or without its "@" is looked up the same way.
        {"  @@Bruno.B ", std::nullopt, "bruno.b"},
        {"bruno_b", std::nullopt, "bruno_b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        app->social().add_friend_text = row.typed;
        app->social().pending_lookup.reset();
        // Checked before a frame's pump can apply a lookup's answer.
        press("anadir-amigo", false);
        EXPECT_EQ(app->social().add_status, row.status);
        EXPECT_EQ(app->social().pending_lookup, row.lookup);
        EXPECT_TRUE(app->settings().friends.empty());
        EXPECT_TRUE(app->social().add_panel_open);
    }
}

TEST_F(AppFriends, AcceptIgnoreAndATwoPressRemovalThatForgetsEverythingOfTheFriend) {
    const settings_store::UserId bo = key_id(2), cai = key_id(3), dea = key_id(4);
    start({"tolvenar://amigo/" + settings_store::write_id_text(key_id(9))});
    auto& friends = app->settings().friends;
    friends = {{bo, "Bo", FriendState::Mutual},
               {cai, "Cai", FriendState::Received},
               {dea, "Dea", FriendState::Received}};
    // What the friend layer keeps of Bo: his presence, an invitation and a
    // knock from him, a knock to him, his pictures, card and look, and
    // fetches wanted and running.
    social::SocialState& social = app->social();
    const auto now = std::chrono::steady_clock::now();
    social.friend_profiles[bo] = social::ReceivedProfile{pairing::FriendProfile{}, now};
    social.incoming_invites.push_back({"Bo", "tolvenar2:x", now, bo});
    social.incoming_knocks.push_back({"Bo", bo, now});
    social.asked_to_join[bo] = now;
    social::FriendPictures pictures;
    pictures.avatar = gui::Texture::from_picture(gui::Picture{96, 96, std::vector<std::uint8_t>(96 * 96 * 4, 9)});
    social.friend_pictures[bo] = std::move(pictures);
    social.friend_cards[bo] = wire::Card{};
    social.friend_decors[bo] = social::FriendDecor{};
    social.verified_handles[bo] = "bo";
    social.activity_since[bo] = social::ActivitySince{"Go", now};
    social.pictures_wanted.insert(bo);
    social.pictures_in_flight.insert(bo);
    social.animated_banner_wanted.insert(bo);
    social.handle_checks_wanted[bo] = "bo";
    social.handle_checks_in_flight.insert(bo);
    social.gifts_in_flight.insert(bo);
    frame();

    // Requests first, in their stored order, then Bo online.
    social.last_exchange_cycle = now;
    press("aceptar-0");
    EXPECT_EQ(friends[1].state, FriendState::Mutual);
    EXPECT_EQ(app->saved_settings().friends[1].state, FriendState::Mutual);
    EXPECT_FALSE(social.last_exchange_cycle);
    press("ignorar-0");  // Dea, the one request left
    EXPECT_EQ(app->saved_settings().friends[2].state, FriendState::Ignored);

    // Bo's row comes first now: online and mutual.
    press("quitar-0");
    EXPECT_EQ(social.removal_to_confirm, bo);
    EXPECT_EQ(friends.size(), 3u) << "one press only asks";
    press("quitar-0");
    EXPECT_EQ(app->saved_settings().friends,
              (std::vector<Friend>{{cai, "Cai", FriendState::Mutual}, {dea, "Dea", FriendState::Ignored}}));
    EXPECT_FALSE(social.removal_to_confirm);
    EXPECT_FALSE(social.friend_profiles.contains(bo));
    EXPECT_TRUE(social.incoming_invites.empty());
    EXPECT_TRUE(social.incoming_knocks.empty());
    EXPECT_FALSE(social.asked_to_join.contains(bo));
    EXPECT_FALSE(social.friend_pictures.contains(bo)) << "the texture is released with its entry";
    EXPECT_FALSE(social.friend_cards.contains(bo));
    EXPECT_FALSE(social.friend_decors.contains(bo));
    EXPECT_FALSE(social.verified_handles.contains(bo));
    EXPECT_FALSE(social.activity_since.contains(bo));
    EXPECT_FALSE(social.pictures_wanted.contains(bo) || social.pictures_in_flight.contains(bo) ||
                 social.animated_banner_wanted.contains(bo) || social.handle_checks_wanted.contains(bo) ||
                 social.handle_checks_in_flight.contains(bo) || social.gifts_in_flight.contains(bo));
}

TEST_F(AppFriends, ABlankNameStopsEveryRequestBeforeTheSave) {
    start();
    app->settings().name = " \t";
    app->settings().rooms = {room_with_keys("Sala", std::string(128, '7'))};
    SettingsWrites writes(data_folder());
    const social::RoomRequest requests[] = {rr::OpenSaved{0}, rr::OpenInvite{"ABCDEF"}, rr::CreatePermanent{"Nueva"},
                                            rr::AskToJoin{key_id(2)}, rr::GiveRoom{0, key_id(2)},
                                            rr::CallFriend{key_id(2)}};
    for (const social::RoomRequest& request : requests) {
        SCOPED_TRACE(request.index());
        app->start_call(*context, request);
        EXPECT_EQ(app->error_line(), std::optional<std::string>("Type your name to continue."));
        EXPECT_FALSE(app->room_start_pending());
        EXPECT_EQ(app->settings().rooms.size(), 1u);
        EXPECT_FALSE(app->pending_call());
    }
    EXPECT_EQ(writes.take(), 0);
}

TEST_F(AppFriends, EachRequestSavesOnceAndStartsItsRoomOrCall) {
    start();
    app->settings().private_rooms = true;
    app->settings().rooms = {room_with_keys("Sala", std::string(128, '7'))};
    SettingsWrites writes(data_folder());

    app->start_call(*context, rr::OpenSaved{0});
    EXPECT_TRUE(app->room_start_pending());
    EXPECT_FALSE(app->room_start_by_link());
    EXPECT_EQ(writes.take(), 1);

    app->start_call(*context, rr::OpenInvite{"ABCDEF"});
    EXPECT_TRUE(app->room_start_by_link());
    EXPECT_EQ(app->invite_input(), "ABCDEF");
    EXPECT_EQ(writes.take(), 1);

    app->start_call(*context, rr::CreatePermanent{"Nueva"});
    ASSERT_EQ(app->saved_settings().rooms.size(), 2u);
    const settings_store::SavedRoom made = app->saved_settings().rooms[1];
    EXPECT_EQ(made.name, "Nueva");
    EXPECT_TRUE(made.private_room);
    EXPECT_FALSE(made.group || made.invite || made.from);
    ASSERT_TRUE(made.keys);
    const std::string keys(made.keys->view());
    EXPECT_EQ(keys.size(), 128u);
    EXPECT_TRUE(std::all_of(keys.begin(), keys.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_TRUE(social::saved_room_keys(made));
    EXPECT_TRUE(app->room_start_pending());
    EXPECT_FALSE(app->room_start_by_link());
    EXPECT_EQ(writes.take(), 1) << "the new room is saved with the request's one save";
    app->start_call(*context, rr::CreatePermanent{"Otra"});
    EXPECT_NE(app->saved_settings().rooms[2].keys, made.keys) << "fresh keys for each room";
    writes.take();

    // A call waits for a start under way; once none is, it starts a
    // private room of its own and waits for its invite.
    app->settings().friends = {{key_id(2), "Bo", FriendState::Mutual}};
    app->start_call(*context, rr::CallFriend{key_id(2)});
    EXPECT_FALSE(app->pending_call());
    EXPECT_EQ(writes.take(), 1);
    ASSERT_TRUE(frames_until([&] { return !app->room_start_pending(); }));
    writes.take();
    app->start_call(*context, rr::CallFriend{key_id(2)});
    ASSERT_TRUE(app->pending_call());
    EXPECT_EQ(app->pending_call()->callee, key_id(2));
    EXPECT_EQ(app->pending_call()->callee_name, "Bo");
    EXPECT_TRUE(app->pending_call()->room_made_for_call);
    EXPECT_TRUE(app->room_start_pending());
    EXPECT_FALSE(app->room_start_by_link());
    EXPECT_EQ(writes.take(), 1);

    // Without the link layer a knock or a gift does nothing but the save.
    app->start_call(*context, rr::AskToJoin{key_id(2)});
    EXPECT_EQ(writes.take(), 1);
    app->start_call(*context, rr::GiveRoom{0, key_id(2)});
    EXPECT_EQ(writes.take(), 1);
    EXPECT_TRUE(app->social().asked_to_join.empty());
    EXPECT_TRUE(app->social().gifts_in_flight.empty());
}

TEST_F(AppFriends, AKnockAndAGiftGoOutOverTheLinkLayerUnderTheFriendsName) {
    pairing::testing::LinkServers servers;
    start({}, true);
    ASSERT_TRUE(frames_until([&] { return app->link().handle != nullptr; })) << app->link().link_error.value_or("");
    // Nobody answers for these IDs: each task reports that it did not get through.
    const settings_store::UserId bo = key_id(2), stranger = key_id(3);
    app->settings().friends = {{bo, "Bo", FriendState::Mutual}};
    app->settings().rooms = {room_with_keys("Sala", std::string(128, '7')), room_with_keys("Rota", "zz")};

    app->start_call(*context, rr::GiveRoom{1, bo});
    EXPECT_TRUE(app->social().gifts_in_flight.empty()) << "keys that do not decode give nothing";
    app->start_call(*context, rr::GiveRoom{5, bo});
    EXPECT_TRUE(app->social().gifts_in_flight.empty()) << "no such room";
    app->start_call(*context, rr::GiveRoom{0, bo});
    app->start_call(*context, rr::AskToJoin{stranger});
    EXPECT_TRUE(app->social().gifts_in_flight.contains(bo));
    ASSERT_TRUE(app->social().asked_to_join.contains(stranger));
    EXPECT_FALSE(app->social().asked_to_join.at(stranger)) << "untimed until it is delivered";

    const std::string short_stranger = identity::short_id_text(*identity::UserId::from_bytes(stranger));
    const std::string knock_notice =
        short_stranger + " could not get your request: they're not in a private room now";
    const std::string gift_notice =
        "Bo could not get the room: they're not connected, or their Tolvenar is older and has to update first";
    ASSERT_TRUE(frames_until([&] {
        const auto texts = notice_texts();
        return std::count(texts.begin(), texts.end(), knock_notice) == 1 &&
               std::count(texts.begin(), texts.end(), gift_notice) == 1;
    })) << ::testing::PrintToString(notice_texts());
    EXPECT_TRUE(app->social().gifts_in_flight.empty());
    EXPECT_TRUE(app->social().asked_to_join.empty());
}

}  // namespace app_friends_tests
}  // namespace tolvenar::shell
