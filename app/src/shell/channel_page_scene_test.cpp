// A community's text channel page drawn by the App in a real window on the
// test's own X server, in its three states, with the people panel and a
// member's card, compared with their reviewed references (rewritten with
// TOLVENAR_WRITE_CHANNEL_PAGE_REFERENCES=1). The wall clock is a manual one
// and the time zone UTC, so that the day labels and post times hold still.
#include "shell/room_scene_test_support.h"
#include "shell/update_test_support.h"

#include "channel_page/community_page.h"
#include "channel_page/member_list.h"
#include "communities/channel_room/driver_test_support.h"
#include "community/keys.h"
#include "community/messages.h"
#include "crypto/random.h"
#include "session/session.h"
#include "process/version.h"
#include "testing/reference_image.h"

#include <imgui_internal.h>

#include <cstdlib>
#include <ctime>

namespace tolvenar::shell::testing {
namespace {

namespace fs = std::filesystem;
using community::testing::CHAT;

const fs::path REFERENCES = fs::path(TOLVENAR_SOURCE_DIR) / "app/src/channel_page/references";
// Bea's slot is also the host's in the room that held_room builds.
constexpr std::uint16_t OWN_SLOT = 2, BEA_SLOT = 3, CAI_SLOT = 4;
// 2026-03-10 16:40:00 UTC.
constexpr std::int64_t NOW_S = 1'773'160'800;

// Edges are cut to whole pixels toward zero, so the same rectangle always gives a crop of the same
// size.
gui::Picture area(const gui::Picture& p, const Rect& r) {
    return tolvenar::testing::crop(p, static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1),
                                   static_cast<int>(r.y1));
}

// A variable of the process's environment set for the test, and put back
// after it: the other tests of this program read it too.
class ScopedVariable {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv gave. tzset makes the C library read TZ again; for other variables it changes
    // nothing. Only the name's pointer is kept, so the name must outlive the object, as a literal
    // does.
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_saved = old;
        ::setenv(name, value.c_str(), 1);
        ::tzset();
    }
    // A variable that was not set before is removed and not left empty, since programs can tell
    // the two apart.
    ~ScopedVariable() {
        if (m_saved) ::setenv(m_name, m_saved->c_str(), 1);
        else ::unsetenv(m_name);
        ::tzset();
    }

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

// The proof is written in as already checked, with the outcome the caller names; no signature is
// verified here.
communities::ChannelRoomMember member(std::string name, community::ProofCheck::Kind kind,
                                      const community::MemberKey& key) {
    communities::ChannelRoomMember m = communities::new_room_member(wire::Profile{std::move(name), {}});
    m.proof = community::ProofCheck{kind, key};
    return m;
}

// The room the page talks to, held here: nothing comes from it, and what
// the page sends stays unread.
struct HeldRoom {
    // The sending end of the host's messages. It is kept, though nothing is sent, so that the
    // room's channel still has its other end while the page is drawn.
    std::optional<task::Sender<wire::HostMessage>> events;
    // The receiving end of what the page sends, kept for the same reason.
    std::optional<task::Receiver<wire::GuestMessage>> commands;
};

// Crosses the two channels: the room gets the receiver of events and the sender of commands, and
// the holder gets their opposite ends. The holder must live as long as the room is in use.
communities::ChannelRoom held_room(HeldRoom& held) {
    auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
    auto [commands_tx, commands_rx] = task::make_unbounded_channel<wire::GuestMessage>();
    held.events = std::move(events_tx);
    held.commands = std::move(commands_rx);
    communities::ChannelRoom room;
    room.events = std::move(events_rx);
    room.commands = std::move(commands_tx);
    // The session is filled in by hand with what a join would have left: a room id, a connection
    // with a random secret, and the host's minor version.
    room.session = session::Session::for_guest();
    std::array<std::uint8_t, 32> room_id{};
    room_id.fill(4);
    room.session->set_room_id(room_id);
    room.session->set_guest_connection(session::GuestConnection{crypto::random_secret<32>(), std::nullopt, nullptr});
    room.session->set_host_minor(12);
    room.own_slot = OWN_SLOT;
    room.host_slot = BEA_SLOT;
    // Set directly, because no greeting will ever arrive over the held channel.
    room.greeted = true;
    return room;
}

// One window goes through all the states in turn: connecting, connected, connected with Bea's
// card, and removed. Each step waits until the page reports the state it needs, takes the picture,
// and only then changes the app's state for the next one. The comparisons come after the run, when
// the pictures are all there.
TEST(ChannelPageScene, TheThreeStatesThePeoplePanelAndACardMatchTheirPictures) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    // Both variables are set before the app starts, and are put back in reverse order when the
    // test ends, by whichever way it leaves.
    ScopedVariable display("DISPLAY", server->display());
    ScopedVariable zone("TZ", "UTC");
    community::testing::Community c;
    const auto bea = crypto::Ed25519KeyPair::generate();
    const auto cai = crypto::Ed25519KeyPair::generate();
    // Nothing moves this clock on, so the time stays at NOW_S however long the scene takes.
    auto clock = std::make_shared<task::ManualClock>(task::WallTime(std::chrono::seconds(NOW_S)));
    const std::uint64_t now_ms = static_cast<std::uint64_t>(NOW_S) * 1000;
    // Declared outside the steps so that the channels' ends outlive the run.
    HeldRoom held;

    // Optional, so that the check after the run can say which picture was not taken.
    std::optional<gui::Picture> connected, removed, connecting, card;
    Rect central, people;
    ImVec2 card_min, card_max;
    const auto state = [&](SceneRun& r) -> communities::CommunityUiState& { return r.app->communities(); };
    // Writes the rectangle only when the panel is in the last layout; a false makes the calling
    // step try again on the next frame.
    const auto panel = [&](SceneRun& r, PanelRole role, Rect& into) {
        const Panel* found = r.app->last_layout().find(role);
        if (!found) return false;
        into = found->rect;
        return true;
    };
    std::vector<SceneStep> steps = {
        until([&](SceneRun& r) {
            // Steps like this one are asked again each frame until they return true, so what
            // changes the state must come after the checks that can still fail.
            if (!std::holds_alternative<RoomSlotNone>(r.app->room())) return false;
            r.app->settings().name = "Ana";
            r.app->settings().seen_version = process::program_version();
            // The charter is sealed one day (86,400,000 ms) before the test's present, earlier
            // than today's posts.
            r.app->settings().communities.push_back(communities::driver_testing::saved_community(
                c, c.seal(community::testing::sample_charter(), now_ms - 86'400'000),
                communities::driver_testing::AsOwner::No));
            return true;
        }),
        settle(2),
        until([&](SceneRun& r) {
            r.app->accept_invite_if_named(*r.context, communities::ChannelCallAction{2, 0, c.id()});
            // The page is opened through the state and not by clicks: the selected community, the
            // open page and the channel chosen for that community must all agree.
            state(r).selected = c.id();
            state(r).open_channel_page = communities::ChannelRef{c.id(), CHAT};
            state(r).selected_channels[c.id()] = CHAT;
            return true;
        }),
        until([&](SceneRun& r) { return state(r).rooms.contains(c.id()); }),
        park_pointer(), settle(6), until([&](SceneRun& r) {
            // The page may have left the connecting state by itself. The room and any pending
            // opening are then dropped, and the step looks again on the next frame.
            if (channel_page::last_drawn_channel_page().state != channel_page::PageState::Connecting) {
                // A room the records found on their own: the test holds its own.
                state(r).rooms.at(c.id()).room.reset();
                state(r).rooms.at(c.id()).pending_open.reset();
                return false;
            }
            // This rectangle serves for the crops of all three page states, since the window keeps
            // its size.
            if (!panel(r, PanelRole::CentralArea, central)) return false;  // until the area is laid out
            // Taken before the room goes in further down, so that it still shows the connecting
            // page.
            connecting = r.picture();
            // The room joined, with yesterday's and today's posts.
            communities::CommunityRooms& record = state(r).rooms.at(c.id());
            communities::ChannelRoom room = held_room(held);
            // Ana's membership uses the store's own key, the same one that signs her post below,
            // so that the post and the member match.
            const community::MemberKey own = record.store.member_key->public_key();
            room.members.emplace(OWN_SLOT, member("Ana", community::ProofCheck::Kind::Member, own));
            room.members.emplace(BEA_SLOT, member("Bea", community::ProofCheck::Kind::Member, bea.public_key()));
            room.members.emplace(CAI_SLOT, member("Cai", community::ProofCheck::Kind::Member, cai.public_key()));
            room.members.at(BEA_SLOT).card = std::make_shared<const wire::Card>(wire::Card{"Board games on Fridays.", 2, std::nullopt});
            // A pending opening is cleared before the held room takes its place, so the record has
            // just the one room.
            record.pending_open.reset();
            record.room = std::move(room);
            community::PostStamp stamp;
            // The posts are signed with real keys and put straight into the community's store,
            // with no room traffic involved.
            const auto post = [&](const crypto::Ed25519KeyPair& key, std::string name, std::string text,
                                  std::uint64_t at) {
                auto signed_post = community::sign_community_post(key, c.id(), CHAT, name, text, at, stamp).value();
                const community::SignedCharter charter = *record.charter;
                (void)community::insert_channel_message(record.store, charter.charter, std::move(signed_post), true,
                                                        community::StoreNow{now_ms, std::chrono::steady_clock::now()});
            };
            // With the present at 16:40 on 10 March, Bea's posts fall on 9 March at 15:40 and
            // 15:41, and Cai's and Ana's on 10 March at 16:30 and 16:38. This gives the page two
            // day labels, and two posts by one author a minute apart.
            post(bea, "Bea", "Who is up for a game tonight?", now_ms - 86'400'000 - 3'600'000);
            post(bea, "Bea", "The board is at https://example.com/tablero", now_ms - 86'400'000 - 3'540'000);
            post(cai, "Cai", "Count me in.", now_ms - 600'000);
            post(*record.store.member_key, "Ana", "Me too, after dinner.", now_ms - 120'000);
            return true;
        }),
        settle(6), until([&](SceneRun& r) {
            if (channel_page::last_drawn_channel_page().state != channel_page::PageState::Connected)
                return false;  // until the room counts
            if (!panel(r, PanelRole::CommunityPresence, people)) return false;  // until the panel is laid out
            // Taken before the card is asked for, so that the card doesn't cover the page or the
            // people panel.
            connected = r.picture();
            // Bea's card, opened as a click on her row opens it.
            const auto& rows = channel_page::last_drawn_member_list().rows;
            // The target carries the row's rectangle as last drawn, the present frame number and
            // Bea's slot. If her row isn't drawn yet, no target is set and the step is repeated.
            for (const auto& row : rows)
                if (row.name == "Bea")
                    state(r).member_card_target = communities::MemberCardTarget{
                        c.id(), row.min.x, row.min.y, row.max.x, row.max.y,
                        static_cast<std::uint64_t>(ImGui::GetFrameCount()), BEA_SLOT};
            if (!state(r).member_card_target) return false;  // until Bea's row is drawn
            return true;
        }),
        settle(6), until([&](SceneRun& r) {
            const ImGuiWindow* window = nullptr;
            // ImGui keeps windows in this list after they stop being drawn, hence the check on
            // Active. The name is matched in part, as only a piece of it is known here.
            for (ImGuiWindow* each : ImGui::GetCurrentContext()->Windows)
                if (each->Active && std::string_view(each->Name).find("tarjeta-comunidad") != std::string_view::npos)
                    window = each;
            if (!window) return false;  // until the card is up
            card_min = window->Pos;
            card_max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
            card = r.picture();
            // The card is closed and the removal set only once the picture is taken, so the
            // removed page is drawn without the card.
            state(r).member_card_target.reset();
            state(r).rooms.at(c.id()).removed = true;
            return true;
        }),
        settle(6), until([&](SceneRun& r) {
            if (channel_page::last_drawn_channel_page().state != channel_page::PageState::Removed)
                return false;  // until the removal shows
            removed = r.picture();
            return true;
        })};
    // A fatal failure inside the scene only returns from the function it happens in; this wrapper
    // ends the test as well.
    ASSERT_NO_FATAL_FAILURE(
        run_app_scene(*server, {}, [&](AppOptions& options) { options.runtime.wall_clock = clock; }, std::move(steps)));
    // When a picture is missing, the message shows how far the steps came and which state the page
    // was last drawn in.
    ASSERT_TRUE(connecting && connected && card && removed)
        << "pictures taken: connecting " << connecting.has_value() << ", connected " << connected.has_value()
        << ", card " << card.has_value() << ", removed " << removed.has_value() << "; page state "
        << static_cast<int>(channel_page::last_drawn_channel_page().state);
    const char* write = "TOLVENAR_WRITE_CHANNEL_PAGE_REFERENCES";
    // The page without the area's footer, which names the program's version.
    central.y1 -= 56;
    tolvenar::testing::expect_matches_reference(area(*connecting, central), REFERENCES / "connecting.png", write);
    tolvenar::testing::expect_matches_reference(area(*connected, central), REFERENCES / "connected.png", write);
    tolvenar::testing::expect_matches_reference(area(*removed, central), REFERENCES / "removed.png", write);
    // The people panel is cut from the same picture as the connected page, so the two references
    // show one and the same frame.
    tolvenar::testing::expect_matches_reference(area(*connected, people), REFERENCES / "people.png", write);
    // The card's bounds were read in the frame of its picture, so the crop follows the card
    // wherever it was placed.
    tolvenar::testing::expect_matches_reference(
        tolvenar::testing::crop(*card, static_cast<int>(card_min.x), static_cast<int>(card_min.y),
                                static_cast<int>(card_max.x), static_cast<int>(card_max.y)),
        REFERENCES / "member_card.png", write);
}

}  // namespace
}  // namespace tolvenar::shell::testing
