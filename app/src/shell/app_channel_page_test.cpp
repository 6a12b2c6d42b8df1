// A community's text channel through the application object on a manual
// clock, with a channel room the test holds: the page in the central area
// and when it closes itself, the composer's keys, posts, typing notices and
// drafts, the hover actions by permission, the report window of the home
// screens, and the people of the right panel.
#include "avatar/card_colors.h"
#include "documents/levels.h"
#include "pictures/jpeg.h"
#include "gui/input_events.h"
#include "shell/headless_test_support.h"
#include "process/version.h"

#include "channel_page/community_page.h"
#include "channel_page/member_card.h"
#include "channel_page/member_list.h"
#include "channel_page/message_list.h"
#include "communities/channel_room/driver_test_support.h"
#include "communities/store/stored_keys.h"
#include "community/keys.h"
#include "community/messages.h"
#include "community/sync.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "settings_store/settings_file.h"
#include "testing/fake_programs.h"
#include "web/testing/report_stub.h"

#include <thread>
#include "text/text_rules.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tolvenar::shell {
namespace {

using communities::driver_testing::AsOwner;
using communities::driver_testing::saved_community;
using community::testing::ALWAYS;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::sample_charter;

// connect() seats this device's member at slot 2 and Bea at slot 3, which is also the room's host
// slot.
constexpr std::uint16_t OWN_SLOT = 2;
constexpr std::uint16_t OTHER_SLOT = 3;

// What one drain of the room's command queue held. `order` puts typing notices, messages and
// deletions in one sequence, so a test can check that the typing stop goes out before the post.
struct Sent {
    std::vector<std::pair<std::optional<std::uint16_t>, bool>> typing;  // in order
    std::vector<community::ChannelSync> syncs;
    std::vector<std::string> order;  // "typing-on", "typing-off", "message", "deletion"
};

// Runs the App headless around one community. A test calls start(), then connect() if it needs a
// room, then feeds input and draws frames. Results are read from the App's own state, from the
// `last_drawn_` records of the channel page, and from sent() for what would go to the room.
class ChannelPageApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // ImGui looks keys up through this map, so a key it should know needs its GLFW number
        // here; the composer test adds V and the left arrow for itself.
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    }
    // The settings are written before the App is made, so it starts with the community already
    // saved. An ASSERT that fails in here ends this helper only, not the test that called it.
    void start(AsOwner owner = AsOwner::No, community::Charter charter = sample_charter()) {
        Stored stored;
        stored.name = "Ana";
        stored.seen_version = process::program_version();  // no change notes over the page
        // Sealed one second before the clock's present, so a charter that a test seals later with
        // now_ms() carries a newer time than this one.
        stored.communities.push_back(saved_community(c, c.seal(std::move(charter), now_ms() - 1000), owner));
        ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
        make_app_on(clock);
        frame();
        app->accept_invite_if_named(*context, communities::ChannelCallAction{2, 0, c.id()});
        open(CHAT);
        // record() reads the rooms with `at`, so the entry must exist before a test goes on.
        ASSERT_TRUE(state().rooms.contains(c.id()));
    }
    void open(std::uint16_t channel) {
        state().selected = c.id();
        state().open_channel_page = communities::ChannelRef{c.id(), channel};
        state().selected_channels[c.id()] = channel;  // the wide view's open channel
        // Two frames, since ImGui knows some sizes and scroll limits only after a first layout.
        frame();
        frame();
    }
    // Follows the manual clock, so the time stays put until a test moves it, however many frames
    // are drawn.
    std::uint64_t now_ms() const { return community::unix_time_ms(*clock); }
    communities::CommunityUiState& state() { return app->communities(); }
    communities::CommunityRooms& record() { return state().rooms.at(c.id()); }
    // The key this device signs with here: the owner's own key, else its member key.
    community::MemberKey my_key() { return record().store.member_key->public_key(); }
    communities::ChannelRoomMember member(std::string name, community::ProofCheck::Kind kind,
                                          const community::MemberKey& key) {
        communities::ChannelRoomMember m = communities::new_room_member(wire::Profile{std::move(name), {}});
        // The outcome of the proof is put in directly, so a test can seat a founder, a member or
        // an unproven one without any exchange of proofs.
        m.proof = community::ProofCheck{kind, key};
        return m;
    }
    // The channel room, held by the test: its commands come out here.
    void connect(std::string own_name = "Ana") {
        // Two one-way queues with their ends crossed: the room reads events and writes commands,
        // while the fixture keeps the sending end of the first and the receiving end of the
        // second. Both are held as fields so the queues stay open for the whole test.
        auto [events_tx, events_rx] = task::make_unbounded_channel<wire::HostMessage>();
        auto [commands_tx, commands_rx] = task::make_unbounded_channel<wire::GuestMessage>();
        room_events = std::move(events_tx);
        commands = std::move(commands_rx);
        communities::ChannelRoom room;
        room.events = std::move(events_rx);
        room.commands = std::move(commands_tx);
        // No handshake runs here, so the room id, the secret and the host's minor version that one
        // would have settled are filled in by hand.
        room.session = session::Session::for_guest();
        std::array<std::uint8_t, 32> room_id{};
        room_id.fill(4);
        room.session->set_room_id(room_id);
        room.session->set_guest_connection(session::GuestConnection{crypto::random_secret<32>(), std::nullopt, nullptr});
        room.session->set_host_minor(12);
        room.own_slot = OWN_SLOT;
        room.host_slot = OTHER_SLOT;
        room.greeted = true;
        // The founder is the member whose key equals the community's id, which holds here when
        // start() was given AsOwner::Yes.
        const auto own_kind = my_key() == c.id() ? community::ProofCheck::Kind::Founder : community::ProofCheck::Kind::Member;
        room.members.emplace(OWN_SLOT, member(std::move(own_name), own_kind, my_key()));
        room.members.emplace(OTHER_SLOT, member("Bea", community::ProofCheck::Kind::Member, bea.public_key()));
        // Clears an opening still pending from start() before the room held by the test takes its
        // place.
        record().pending_open.reset();
        record().room = std::move(room);
        // Lets the App send whatever it has to say to a new room; the drain after these frames
        // throws that away, so a test's first sent() starts from an empty queue.
        frame();
        frame();
        (void)sent();
    }
    // Empties the queue without waiting, so each call returns only what was sent since the last
    // one. A payload that does not decode is skipped; one that is neither message nor deletion
    // lands in `syncs` but not in `order`.
    Sent sent() {
        Sent out;
        while (auto m = commands.try_recv()) {
            if (auto* typing = std::get_if<wire::guest::Typing>(&*m)) {
                out.typing.emplace_back(typing->channel, typing->active);
                out.order.push_back(typing->active ? "typing-on" : "typing-off");
            } else if (auto* sync = std::get_if<wire::guest::Community>(&*m)) {
                auto decoded = community::decode_channel_sync(sync->data);
                if (!decoded) continue;
                if (std::holds_alternative<community::payload::Message>(*decoded)) out.order.push_back("message");
                if (std::holds_alternative<community::payload::Deletion>(*decoded)) out.order.push_back("deletion");
                out.syncs.push_back(std::move(*decoded));
            }
        }
        return out;
    }
    // The record stays after the page has closed. Only when its `frame` equals ImGui's frame count
    // was the page drawn in the latest frame.
    const channel_page::DrawnChannelPage& page() { return channel_page::last_drawn_channel_page(); }
    // This overload hides the base class's one-point click, hence the qualified call with the
    // centre of the rectangle.
    void click(ImVec2 min, ImVec2 max) { Headless::click(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2)); }
    void focus_field() {
        // Clicks only when the field lacks the keyboard, because a click inside an active field
        // would move its caret.
        if (ImGui::GetActiveID() != page().field_id) click(page().field_min, page().field_max);
        ASSERT_EQ(ImGui::GetActiveID(), page().field_id);
    }
    // ImGui gives queued characters to the active field, so focus_field() has to come first.
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }
    // Enter as the field sees it: its line break, and the key event.
    void enter(bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharacter('\n');
        io.KeyShift = shift;
        events = {gui::KeyEvent{GLFW_KEY_ENTER, 0, GLFW_PRESS, shift ? GLFW_MOD_SHIFT : 0}};
        frame();
        // The events are handed to each frame until cleared; left in place, the next frame would
        // see a second Enter. The two frames after it give the post and its logic pass time to
        // finish.
        events.clear();
        io.KeyShift = false;
        frame();
        frame();
    }
    // Reading through `[]` creates an empty draft when there is none, so an absent draft and an
    // empty one look alike to the tests.
    std::string& draft(std::uint16_t channel = CHAT) { return state().channel_drafts[{c.id(), channel}]; }
    const std::vector<community::ChannelMessage>& messages(std::uint16_t channel = CHAT) {
        return record().store.messages[channel];
    }
    // A post of Bea's, as if it came from the room.
    community::MessageNumber bea_posts(std::string text) {
        // The post goes straight into the store, not through the held room, so it draws no command
        // and needs no connection. The stamp is fresh on each call, so one call does not constrain
        // the time of the next.
        community::PostStamp stamp;
        auto post = community::sign_community_post(bea, c.id(), CHAT, "Bea", text, now_ms(), stamp).value();
        // Taken before the post is moved into the store, after which it can no longer be read.
        const auto number = community::message_number(post);
        const community::SignedCharter charter = *record().charter;
        EXPECT_TRUE(community::insert_channel_message(record().store, charter.charter, std::move(post), true,
                                                      community::store_now(*clock, *clock)));
        return number;
    }
    // `index` counts the drawn rows, not the channel's messages; the two differ once a long
    // channel passes over rows out of view. The first frame brings the row positions up to date
    // before the pointer is placed on one.
    void hover_row(std::size_t index) {
        frame();
        const auto& rows = channel_page::last_drawn_message_list().rows;
        ASSERT_LT(index, rows.size());
        ImGui::GetIO().MousePos = ImVec2(rows[index].min.x + 60, (rows[index].min.y + rows[index].max.y) / 2);
        frame();
        frame();
    }
    std::vector<std::string_view> buttons_of(std::size_t index) {
        std::vector<std::string_view> out;
        const auto& rows = channel_page::last_drawn_message_list().rows;
        // A row that was not drawn gives an empty list, so the caller's comparison fails with a
        // readable difference instead of reading past the end.
        if (index >= rows.size()) return out;
        for (std::size_t i = 0; i < rows[index].button_count; ++i) out.push_back(rows[index].buttons[i].salt);
        return out;
    }
    void press_button(std::size_t index, std::string_view salt) {
        hover_row(index);
        const auto& row = channel_page::last_drawn_message_list().rows.at(index);
        for (std::size_t i = 0; i < row.button_count; ++i)
            if (row.buttons[i].salt == salt) {
                // Copied, because the click draws frames and each of them rewrites the record that
                // `row` refers to.
                const auto b = row.buttons[i];
                click(b.min, b.max);
                return;
            }
        // Reached only when no button of the row has this salt; it marks the test failed but lets
        // it run on.
        ADD_FAILURE() << "no button " << salt;
    }

    // The App and the test share this clock, so posts signed by the test and the App's own notion
    // of now agree.
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    Community c;
    crypto::Ed25519KeyPair bea = crypto::Ed25519KeyPair::generate();
    task::Sender<wire::HostMessage> room_events;
    task::Receiver<wire::GuestMessage> commands;
};

TEST_F(ChannelPageApp, ThePageShowsItsStatesAndClosesWhenItsCommunityOrChannelGoes) {
    start();
    // No room yet: connecting, the composer closed.
    EXPECT_EQ(page().frame, ImGui::GetFrameCount());
    EXPECT_EQ(page().state, channel_page::PageState::Connecting);
    EXPECT_EQ(page().hint, "Connecting to the community…");
    // The driver keeps the community open while the page is drawn.
    ASSERT_TRUE(state().shown_community);
    EXPECT_EQ(state().shown_community->first, c.id());
    connect();
    EXPECT_EQ(page().state, channel_page::PageState::Connected);
    EXPECT_EQ(page().hint, "Write in #chat");
    // The held room is still in place from connect(), so the mark alone is what takes the page
    // from Connected to Removed.
    record().removed = true;
    frame();
    EXPECT_EQ(page().state, channel_page::PageState::Removed);
    EXPECT_EQ(page().hint, "The owner has removed you from this community");
    record().removed = false;
    frame();

    // Each row is one way for the page to close. The first two feed input to a single frame; the
    // other two change the saved settings, which the page looks up again in each frame.
    struct Row {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"the mouse's back button", [&] { events = {gui::PointerButtonEvent{10, 10, 3, true, 0}}; }},
        {"the back key",
         [&] {
             // The event carries GLFW_KEY_UNKNOWN, so only its scancode, 166, can identify it as
             // the back key.
             gui::set_back_key_scancode(166);
             events = {gui::KeyEvent{GLFW_KEY_UNKNOWN, 166, GLFW_PRESS, 0}};
         }},
        {"the channel deleted from the charter",
         [&] {
             community::Charter charter = sample_charter();
             std::erase_if(charter.channels, [](const community::Channel& ch) { return ch.id == CHAT; });
             app->settings().communities[0].charter =
                 communities::driver_testing::charter_hex(c.seal(charter, now_ms()));
         }},
        {"the community removed from the settings", [&] { app->settings().communities.clear(); }},
    };
    // The last two rows spoil the settings, so each turn puts this copy back before it opens the
    // page again.
    const std::vector<settings_store::SavedCommunity> kept = app->settings().communities;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->settings().communities = kept;
        state().open_channel_page = communities::ChannelRef{c.id(), CHAT};
        frame();
        ASSERT_TRUE(state().open_channel_page);
        row.change();
        frame();
        events.clear();
        EXPECT_FALSE(state().open_channel_page);
        // After a back press the closing frame still draws the page, so it takes one more frame to
        // see that the record is no longer renewed.
        frame();
        EXPECT_NE(page().frame, ImGui::GetFrameCount());
    }
    // The scancode is set outside the fixture's own state, so it is put back for the tests that
    // follow.
    gui::set_back_key_scancode(0);
}

TEST_F(ChannelPageApp, TheComposerPostsByEnterOnlyWhatIsWrittenAndKeepsEachChannelsDraft) {
    start();
    connect();
    focus_field();

    // White space alone never posts: Enter only trims the line break.
    type("   ");
    EXPECT_FALSE(page().send_enabled);
    enter();
    // The three spaces go as well: the draft ends empty, not as it was before the line break.
    EXPECT_EQ(draft(), "");
    EXPECT_TRUE(messages().empty());
    (void)sent();

    // Shift+Enter breaks the line; Enter posts, the typing stop first.
    focus_field();
    type("a");
    Sent typed = sent();
    ASSERT_EQ(typed.order, std::vector<std::string>{"typing-on"});
    EXPECT_EQ(typed.typing[0].first, std::optional<std::uint16_t>(CHAT));
    enter(true);
    type("b");
    EXPECT_EQ(draft(), "a\nb");
    EXPECT_TRUE(messages().empty());
    enter();
    // This drain covers everything since the first letter, so the exact list also shows that
    // neither the line break nor the "b" sent a second typing notice.
    Sent posted = sent();
    EXPECT_EQ(posted.order, (std::vector<std::string>{"typing-off", "message"}));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].message.text, "a\nb");
    EXPECT_EQ(messages()[0].message.name, "Ana");
    EXPECT_EQ(messages()[0].message.author, my_key());
    EXPECT_EQ(draft(), "");
    EXPECT_EQ(ImGui::GetActiveID(), page().field_id) << "the keyboard stays in the composer";
    // The post was counted for the level goal in the next logic pass.
    EXPECT_FALSE(state().wrote_in_community);
    const auto& claims = app->settings().level_claims;
    EXPECT_NE(std::find(claims.begin(), claims.end(),
                        documents::challenge_key(static_cast<std::uint32_t>(documents::ChallengeKind::CommunityMessage), 0)),
              claims.end());

    // At most 1000 characters: the field itself refuses the rest, typed or
    // pasted, while it keeps the keyboard, and what goes is what it shows.
    static std::string clipboard;
    // Every row ends at exactly 1000 characters: 1003 typed keep 1000; 995 leave room for 5 of 600
    // pasted; "ab" leaves room for 998 between its letters; 998 leave room for 2 of 3 accented
    // ones, which count as one each although UTF-8 gives them two bytes.
    const struct {
        const char* name;
        std::string typed;
        std::string pasted;
        std::string posted;
    } limits[] = {
        {"typed past the limit", std::string(1001, 'x') + "yz", "", std::string(1000, 'x')},
        {"pasted past the limit", std::string(995, 'x'), std::string(600, 'y'), std::string(995, 'x') + "yyyyy"},
        {"pasted into the middle", "ab", std::string(1200, 'y'), "a" + std::string(998, 'y') + "b"},
        {"wide characters", std::string(998, 'x'), "\u00f1\u00e1\u00e9", std::string(998, 'x') + "\u00f1\u00e1"},
    };
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    const auto kept_clipboard = io.GetClipboardTextFn;
    // ImGui wants a plain function pointer here, so the lambda cannot capture and the text it
    // returns has to be static.
    io.GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
    for (const auto& row : limits) {
        SCOPED_TRACE(row.name);
        const std::size_t before = messages().size();
        focus_field();
        type(row.typed.c_str());
        if (row.name == std::string_view("pasted into the middle")) {
            // One press, held for a single frame, moves the caret from after the "b" to between
            // the two letters, so the paste lands in the middle.
            io.KeysDown[GLFW_KEY_LEFT] = true;
            frame();
            io.KeysDown[GLFW_KEY_LEFT] = false;
            frame();
        }
        if (!row.pasted.empty()) {
            clipboard = row.pasted;
            // Control and V are down together for one frame only, so the paste happens once.
            io.KeyCtrl = true;
            io.KeysDown[GLFW_KEY_V] = true;
            frame();
            io.KeysDown[GLFW_KEY_V] = false;
            io.KeyCtrl = false;
            frame();
        }
        ASSERT_EQ(ImGui::GetActiveID(), page().field_id);
        // Looks at ImGui's own editing buffer as well as the draft: its length in characters shows
        // that the field itself stopped at the limit, not merely the copy kept by the page.
        const ImGuiInputTextState* field = ImGui::GetInputTextState(page().field_id);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->CurLenW, static_cast<int>(channel_page::COMPOSER_LIMIT));
        EXPECT_EQ(draft(), row.posted);
        enter();
        ASSERT_EQ(messages().size(), before + 1);
        // Searches the whole channel rather than its last entry, so the check does not depend on
        // where the post was sorted.
        EXPECT_EQ(std::count_if(messages().begin(), messages().end(),
                                [&](const auto& held) { return held.message.text == row.posted; }),
                  1);
        EXPECT_EQ(draft(), "");
    }
    io.GetClipboardTextFn = kept_clipboard;
    // While a field is active ImGui edits its own copy of the text and writes it back, so the
    // keyboard is released before the draft is set from outside.
    ImGui::ClearActiveID();
    frame();

    // An emoji goes in only within the field's limit: at 999 characters it
    // fits, at 1000 it is refused rather than making a draft that cannot go.
    draft() = std::string(999, 'x');
    frame();
    // Opens the picker only when no popup is open, so it can be called again whether or not the
    // picker stayed open after the first choice.
    const auto pick_first_emoji = [&] {
        if (GImGui->OpenPopupStack.Size == 0) click(page().emoji_min, page().emoji_max);
        ASSERT_GT(GImGui->OpenPopupStack.Size, 0);
        const ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
        ASSERT_TRUE(popup);
        // 17 px inside the popup's padding on both axes, a point within the first emoji of the
        // grid.
        const ImVec2 first(popup->Pos.x + ImGui::GetStyle().WindowPadding.x + 17,
                           popup->Pos.y + ImGui::GetStyle().WindowPadding.y + 17);
        click(first, first);
    };
    pick_first_emoji();
    // 999 and one make 1000: the count is in characters, so the emoji's several bytes weigh as
    // one.
    EXPECT_EQ(text::count_chars(draft()), 1000u);
    EXPECT_NE(draft(), std::string(999, 'x'));
    const std::string full = draft();
    pick_first_emoji();
    EXPECT_EQ(draft(), full);
    frame();
    // The limit is inclusive: a draft of exactly 1000 characters can still be sent.
    EXPECT_TRUE(page().send_enabled);
    ImGui::ClearActiveID();
    draft().clear();
    frame();

    // Each channel has its own draft.
    focus_field();
    type("uno");
    open(ALWAYS);
    focus_field();
    type("dos");
    open(CHAT);
    EXPECT_EQ(draft(CHAT), "uno");
    EXPECT_EQ(draft(ALWAYS), "dos");
}

TEST_F(ChannelPageApp, AClockBehindTheLastPostShowsItsLineAndKeepsTheDraft) {
    start();
    connect();
    focus_field();
    type("primero");
    enter();
    ASSERT_EQ(messages().size(), 1u);
    // Puts the present half an hour before the time signed into the first post, so a second post
    // from this device would be dated earlier than its last.
    clock->set_wall_time(clock->wall_now() - std::chrono::minutes(30));
    focus_field();
    type("segundo");
    enter();
    // Still the first post alone: the refused one is neither stored nor lost, since its text stays
    // in the composer for another try.
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(draft(), "segundo");
    EXPECT_EQ(page().clock_line,
              std::optional<std::string>(
                  "Your clock is behind: the post was not sent. Check the date and time of this PC."));
    // Writing on takes the line away.
    type("!");
    EXPECT_FALSE(page().clock_line);
}

TEST_F(ChannelPageApp, TheHoverButtonsFollowOwnershipAndPermissionAndCarryOutTheirRequests) {
    // The own post offers deletion but no report in both rows; ownership only adds deletion to the
    // posts of others.
    struct Row {
        const char* name;
        AsOwner owner;
        std::vector<std::string_view> own_buttons, other_buttons;
    } rows[] = {
        {"a member", AsOwner::No, {"copiar", "borrar"}, {"copiar", "denunciar"}},
        {"the owner", AsOwner::Yes, {"copiar", "borrar"}, {"copiar", "borrar", "denunciar"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.owner);
        connect();
        bea_posts("hola de Bea");
        focus_field();
        type("hola de Ana");
        enter();
        ASSERT_EQ(messages().size(), 2u);
        // The row is found by its author, because the clock stands still between the two posts and
        // their order is not taken for granted. With two rows, 1 - bea_row is the own one.
        const std::size_t bea_row = messages()[0].message.author == bea.public_key() ? 0 : 1;
        hover_row(bea_row);
        EXPECT_EQ(buttons_of(bea_row), row.other_buttons);
        hover_row(1 - bea_row);
        EXPECT_EQ(buttons_of(1 - bea_row), row.own_buttons);
        EXPECT_EQ(channel_page::last_drawn_message_list().rows[1 - bea_row].shown_name, "You");
        (void)sent();

        // "Report" leaves the message's report for the home screens' window.
        press_button(bea_row, "denunciar");
        ASSERT_TRUE(state().community_report);
        EXPECT_EQ(state().community_report->target_name, "Bea");
        EXPECT_EQ(state().community_report->message_text, std::optional<std::string>("hola de Bea"));
        EXPECT_TRUE(state().community_report->is_message);
        frame();
        frame();
        EXPECT_TRUE(room_screen::dialogs::drawn_button("denuncia-comunidad-enviar")) << "the window is drawn";
        // Takes the report window away, so that the next click reaches the message list and not
        // the window over it.
        state().community_report.reset();
        frame();

        // "Delete for everyone" removes the own post here and tells the room.
        press_button(1 - bea_row, "borrar");
        // Two posts less one leaves Bea's alone, and the single command checked next is what tells
        // the others in the room.
        EXPECT_EQ(messages().size(), 1u);
        EXPECT_EQ(sent().order, std::vector<std::string>{"deletion"});
        // The next row calls start() again, which writes new settings and makes another App; this
        // one goes first.
        app.reset();
    }
}

TEST_F(ChannelPageApp, TheRightPanelListsTheRoomsPeopleFounderFirstWithTheirMenus) {
    start(AsOwner::Yes);
    // "Zoe" would come last by name, so finding her first shows that the founder is placed by
    // role.
    connect("Zoe");
    communities::ChannelRoom& room = *record().room;
    crypto::Ed25519KeyPair carol = crypto::Ed25519KeyPair::generate();
    room.members.emplace(5, member("carol", community::ProofCheck::Kind::Member, carol.public_key()));
    room.members.emplace(6, member("alice", community::ProofCheck::Kind::Member, crypto::Ed25519KeyPair::generate().public_key()));
    // Bob's proof is marked Invalid and his key is empty; below, his row reads "Checking…" and has
    // no menu.
    room.members.emplace(8, member("Bob", community::ProofCheck::Kind::Invalid, {}));
    frame();
    frame();
    const auto& drawn = channel_page::last_drawn_member_list();
    ASSERT_EQ(drawn.frame, ImGui::GetFrameCount()) << "the panel is drawn on the Communities screen";
    std::vector<std::string> names;
    for (const auto& r : drawn.rows) names.push_back(r.name);
    // The founder (the owner here) first, whatever the name.
    EXPECT_EQ(names, (std::vector<std::string>{"Zoe (you)", "alice", "Bea", "Bob", "carol"}));
    EXPECT_EQ(drawn.rows[0].second, "Founder");
    // Row 3 is Bob. The names before and after him also show an order that ignores case: plain
    // byte order would put "Bea" and "Bob" before "alice".
    EXPECT_EQ(drawn.rows[3].second, "Checking…");
    EXPECT_FALSE(drawn.rows[3].menu.shown);
    EXPECT_FALSE(drawn.rows[0].menu.shown) << "no menu on the own row";
    EXPECT_EQ(drawn.rows[2].second, "Member");
    EXPECT_TRUE(drawn.rows[2].menu.shown && drawn.rows[2].menu.roles);

    // A click opens the member's card; when the member leaves it closes.
    const auto bea_row = drawn.rows[2];
    // Three bytes are no whole JPEG, so decoding this banner fails. The counter below then shows
    // that a failure is remembered too, not tried again in each frame.
    record().room->members.at(OTHER_SLOT).card =
        std::make_shared<const wire::Card>(wire::Card{"hola", 2, wire::Bytes{0xff, 0xd8, 0xff}});
    const std::size_t decodes = channel_page::member_card_banner_decodes();
    click(bea_row.min, bea_row.max);
    ASSERT_TRUE(state().member_card_target);
    EXPECT_EQ(state().member_card_target->slot, OTHER_SLOT);
    frame();
    frame();
    EXPECT_EQ(channel_page::member_card_banner_decodes(), decodes + 1) << "its banner is tried once, not every frame";
    // The card is tied to the member's slot, so removing that slot from the room is enough to
    // close it in the next frame.
    record().room->members.erase(OTHER_SLOT);
    frame();
    EXPECT_FALSE(state().member_card_target);

    // The owner's removal goes to the pump's queue.
    const auto carol_row = channel_page::last_drawn_member_list().rows.back();
    ASSERT_EQ(carol_row.name, "carol");
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((carol_row.min.x + carol_row.max.x) / 2, (carol_row.min.y + carol_row.max.y) / 2);
    frame();
    // MouseDown[1] is the right button: down for one frame and up in the next makes the full click
    // that opens the row's menu.
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    // Checks only which entries the owner is offered; neither of them is chosen here.
    EXPECT_EQ(channel_page::last_drawn_member_list().menu_items,
              (std::vector<std::string>{"No role", "Remove from the community"}));
}


// Who types in this channel, from the room's notices: a member of the room
// in this channel only, gone after six quiet seconds; a removed member's
// notices show nobody.
// A member whose card takes its colours from its pictures (theme 0) gets
// them from the banner the card shows, else from the member's picture.
TEST_F(ChannelPageApp, AMemberCardOfThemeZeroTakesItsColoursFromTheBanner) {
    start(AsOwner::Yes);
    connect();
    // A single flat colour, as is the green picture below, so each source yields colours that
    // cannot be mistaken for the other's.
    const gui::Picture red{400, 160, [] {
                               std::vector<std::uint8_t> rgba;
                               for (int i = 0; i < 400 * 160; ++i) rgba.insert(rgba.end(), {210, 40, 40, 255});
                               return rgba;
                           }()};
    const auto banner = pictures::encode_jpeg(red, 90);
    ASSERT_TRUE(banner);
    // JPEG loses detail, so the expected colours are worked out from the decoded banner and not
    // from the red picture it was made of.
    const auto decoded = avatar::decode_banner_jpeg(*banner);
    ASSERT_TRUE(decoded);
    const auto green = std::make_shared<const std::vector<std::uint8_t>>([] {
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < 96 * 96; ++i) rgba.insert(rgba.end(), {30, 200, 60, 255});
        return rgba;
    }());
    const struct {
        const char* name;
        bool banner;
    } rows[] = {{"with a banner", true}, {"without one", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The avatar stays green in both turns and only the card's banner changes, so the first
        // turn shows the banner winning and the second shows the picture stepping in.
        communities::ChannelRoomMember& bea_member = record().room->members.at(OTHER_SLOT);
        bea_member.avatar = green;
        bea_member.card = std::make_shared<const wire::Card>(
            wire::Card{"hola", 0, row.banner ? std::optional<wire::Bytes>(*banner) : std::nullopt});
        // Closes the card left open by the turn before, so the click below opens it afresh with
        // the new card.
        state().member_card_target.reset();
        frame();
        frame();
        // A copy of the rows, since the click draws frames that rewrite the record while the
        // iterator found here is still in use.
        const auto rows_drawn = channel_page::last_drawn_member_list().rows;
        const auto bea_row = std::ranges::find(rows_drawn, std::string("Bea"), [](const auto& r) { return r.name; });
        ASSERT_NE(bea_row, rows_drawn.end());
        click(bea_row->min, bea_row->max);
        ASSERT_TRUE(state().member_card_target);
        frame();
        const avatar::CardColors colours =
            row.banner ? avatar::card_colors(0, std::span<const std::uint8_t>(decoded->rgba))
                       : avatar::card_colors(0, std::span<const std::uint8_t>(*green));
        const auto shown = channel_page::last_member_card_colors();
        EXPECT_EQ(shown.first.packed(), avatar::first_card_color(colours));
        EXPECT_EQ(shown.second.packed(), avatar::second_card_color(colours));
        // Without this check a card that fell back to the default colours could pass, if the
        // expected ones were the defaults as well.
        EXPECT_NE(colours, avatar::DEFAULT_CARD_COLORS);
    }
    const avatar::CardColors from_banner = avatar::card_colors(0, std::span<const std::uint8_t>(decoded->rgba));
    const avatar::CardColors from_picture = avatar::card_colors(0, std::span<const std::uint8_t>(*green));
    EXPECT_NE(from_banner, from_picture) << "the two sources tell apart";
}

TEST_F(ChannelPageApp, TheTypingLineNamesWhoTypesHereUntilTheyFallQuiet) {
    start();
    connect();
    // The notice goes straight into the record with the manual steady time, from which the quiet
    // seconds are counted.
    record().typing.update(OTHER_SLOT, CHAT, true, clock->steady_now());
    frame();
    EXPECT_EQ(page().typing_line, std::optional<std::string>("Bea is typing…"));
    // The same slot now types elsewhere: this notice replaces the one before it, so a member
    // counts as typing in one channel at a time.
    record().typing.update(OTHER_SLOT, ALWAYS, true, clock->steady_now());
    frame();
    EXPECT_FALSE(page().typing_line) << "typing in another channel";
    record().typing.update(OTHER_SLOT, CHAT, true, clock->steady_now());
    // Seven seconds pass at once on the manual clock, one more than a notice lasts.
    clock->advance(std::chrono::seconds(7));
    frame();
    EXPECT_FALSE(page().typing_line) << "quiet for more than six seconds";

    community::Charter charter = sample_charter();
    charter.removed.push_back(community::member_mark(bea.public_key()));
    // Bea is still seated in the room; only the charter now lists her as removed. The notice after
    // it is fresh, so the empty line cannot be put down to the quiet seconds.
    app->settings().communities[0].charter = communities::driver_testing::charter_hex(c.seal(charter, now_ms()));
    record().typing.update(OTHER_SLOT, CHAT, true, clock->steady_now());
    frame();
    EXPECT_FALSE(page().typing_line) << "a removed member";
}

// A message reported from the page goes out from the home screens' window:
// the report task posts it to the web service on loopback, and its success
// closes the window with a notice.
TEST_F(ChannelPageApp, AReportedMessageIsSentFromTheHomeScreensWindow) {
    web::testing::ReportStub stub;
    start();
    // Points the App at the local stub, and before the report is made, so the request goes there
    // and not to the public service.
    app->settings().links_page = stub.base_url();
    connect();
    bea_posts("compra aquí");
    press_button(0, "denunciar");
    ASSERT_TRUE(state().community_report);
    // Sets the reason directly instead of choosing it in the window; the frames after it let the
    // window catch up before its send button is read.
    state().community_report->reason = 6;
    for (int i = 0; i < 3; ++i) frame();
    const auto send = room_screen::dialogs::drawn_button("denuncia-comunidad-enviar");
    ASSERT_TRUE(send && send->enabled);
    click(send->min, send->max);
    // Measured in real time, because the request goes over a real socket while the manual clock
    // stands still. The loop ends as soon as the report is gone; the 60 seconds only bound a
    // failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state().community_report && std::chrono::steady_clock::now() < deadline) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(state().community_report) << "closed by the task's success";
    ASSERT_EQ(stub.bodies().size(), 1u);
    // The text is cut before its accented letter, so the match does not depend on how the body
    // encodes it.
    EXPECT_NE(stub.bodies()[0].find("compra aqu"), std::string::npos);
}

// A member's link goes to the desktop only through the program's link
// rules: one argument to xdg-open, no shell.
TEST_F(ChannelPageApp, ALinkInAPostOpensThroughTheSystemsLinkRules) {
    tolvenar::testing::FakePrograms programs(data_folder() / "falsos");
    // In place before the App starts, so the click runs this recording program instead of opening
    // a browser.
    programs.add("xdg-open");
    start();
    connect();
    const std::string link = "https://example.com/ruta?b=1";
    bea_posts(link);
    frame();
    const auto row = channel_page::last_drawn_message_list().rows.at(0);
    // A point inside the link: 68 px from the row's left edge and 11 px below the name, in the
    // first line of text.
    const ImVec2 at(row.min.x + 48 + 20, row.name_max.y + 1 + 10);
    click(at, at);
    // The whole link, query included, arrives as the one and only argument.
    EXPECT_EQ(programs.arguments("xdg-open"), std::vector<std::string>{link});
    EXPECT_FALSE(page().link_error);
}

}  // namespace
}  // namespace tolvenar::shell

namespace tolvenar::shell {
namespace {

// A long channel draws only the rows in view, from the heights it kept:
// kept at the newest post, the oldest drawn once scrolled to the top, and
// a post that enters between the others drawn in its place.
// The list keeps the layouts of the channels drawn lately only: a channel
// long unseen loses its layout and, seen again, is laid out anew with its
// rows where they were.
TEST_F(ChannelPageApp, LayoutsOfLongUnseenChannelsGoAndComeBackWhenSeenAgain) {
    community::Charter charter = sample_charter();
    // As many channels as a charter holds: three text channels and more.
    std::vector<std::uint16_t> channels = {CHAT, community::testing::LIVE, ALWAYS};
    // Fills the charter up to its limit to have as many channels to open as possible; `channels`
    // lists those the test posts in and opens.
    for (std::uint16_t id = 20; charter.channels.size() < community::MAX_CHANNELS; ++id) {
        charter.channels.push_back({id, "canal" + std::to_string(id), 2, 168});
        channels.push_back(id);
    }
    start(AsOwner::No, charter);
    connect();
    const community::SignedCharter signed_charter = *record().charter;
    community::PostStamp stamp;
    // Counts the seconds back from now, one per post, so times rise steadily across all channels:
    // with 20 channels the first post is 600 seconds old and the last is 1 second old.
    std::uint64_t back = channels.size() * 30;
    for (const std::uint16_t channel : channels)
        for (int i = 0; i < 30; ++i) {
            auto post = community::sign_community_post(bea, c.id(), channel, "Bea",
                                                       "en " + std::to_string(channel) + " n " + std::to_string(i),
                                                       now_ms() - 1000 * back--, stamp)
                            .value();
            ASSERT_TRUE(community::insert_channel_message(record().store, signed_charter.charter, std::move(post), true,
                                                          community::store_now(*clock, *clock)));
        }
    // Holds the vertical edges along with the number, so comparing two drawings also compares
    // where each row stood.
    struct Row {
        community::MessageNumber number;
        float top, bottom;
        bool operator==(const Row&) const = default;
    };
    const auto drawn = [] {
        std::vector<Row> out;
        for (const auto& row : channel_page::last_drawn_message_list().rows)
            out.push_back({row.number, row.min.y, row.max.y});
        return out;
    };
    open(CHAT);
    frame();
    const std::vector<Row> first = drawn();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().number, messages(CHAT).back().number);
    EXPECT_TRUE(channel_page::holds_channel_layout(c.id(), CHAT));

    for (std::size_t i = 1; i < channels.size(); ++i) {
        open(channels[i]);
        ASSERT_FALSE(drawn().empty());
        EXPECT_EQ(drawn().back().number, messages(channels[i]).back().number);
        EXPECT_TRUE(channel_page::holds_channel_layout(c.id(), channels[i]));
        EXPECT_LE(channel_page::held_channel_layouts(), channel_page::HELD_CHANNEL_LAYOUTS);
    }
    // The checks below need this: if the list could hold as many layouts as there are other
    // channels, CHAT would not have to be dropped.
    static_assert(community::MAX_CHANNELS - 1 > channel_page::HELD_CHANNEL_LAYOUTS);
    EXPECT_FALSE(channel_page::holds_channel_layout(c.id(), CHAT));
    // The second channel opened is gone too, so it is not just the first one that gives way.
    EXPECT_FALSE(channel_page::holds_channel_layout(c.id(), channels[1]));

    open(CHAT);
    frame();
    EXPECT_TRUE(channel_page::holds_channel_layout(c.id(), CHAT));
    // The layout was thrown away and worked out again, and still gives the same rows at exactly
    // the same heights.
    EXPECT_EQ(drawn(), first);
}

TEST_F(ChannelPageApp, ALongChannelDrawsOnlyTheRowsInViewInTheirOrder) {
    start();
    connect();
    const community::SignedCharter charter = *record().charter;
    community::PostStamp stamp;
    // Takes the time as an argument, unlike bea_posts. The loop below dates the posts from 80
    // seconds to 1 second back, and each i divisible by 3 gets a link and a second line, so row
    // heights differ.
    const auto post_at = [&](std::string text, std::uint64_t at) {
        auto post = community::sign_community_post(bea, c.id(), CHAT, "Bea", text, at, stamp).value();
        const auto number = community::message_number(post);
        EXPECT_TRUE(community::insert_channel_message(record().store, charter.charter, std::move(post), true,
                                                      community::store_now(*clock, *clock)));
        return number;
    };
    // A post a second, some of two lines, some with a link.
    for (int i = 0; i < 80; ++i)
        post_at(i % 3 ? "mensaje " + std::to_string(i) : "mira https://example.com/" + std::to_string(i) + "\nsegunda",
                now_ms() - static_cast<std::uint64_t>(80 - i) * 1000);
    for (int i = 0; i < 4; ++i) frame();
    const auto drawn_numbers = [] {
        std::vector<community::MessageNumber> out;
        for (const auto& row : channel_page::last_drawn_message_list().rows) out.push_back(row.number);
        return out;
    };
    // The drawn rows are a run of the channel, in its order.
    const auto is_run_of_channel = [&](const std::vector<community::MessageNumber>& drawn) {
        // Finds the first drawn post in the channel and then compares one by one. `drawn` must not
        // be empty, hence the ASSERT before each use; the length is checked first so the
        // comparison cannot run past the channel's end.
        const auto& all = messages();
        const auto first = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.number == drawn.front(); });
        if (first == all.end() || static_cast<std::size_t>(all.end() - first) < drawn.size()) return false;
        for (std::size_t i = 0; i < drawn.size(); ++i)
            if (first[static_cast<std::ptrdiff_t>(i)].number != drawn[i]) return false;
        return true;
    };
    std::vector<community::MessageNumber> drawn = drawn_numbers();
    ASSERT_FALSE(drawn.empty());
    EXPECT_LT(drawn.size(), 40u) << "rows out of view are passed over";
    EXPECT_EQ(drawn.back(), messages().back().number) << "kept at the newest post";
    EXPECT_TRUE(is_run_of_channel(drawn));

    // Scrolled to the top: the oldest rows, at the heights they were drawn with.
    ImGuiWindow* list = nullptr;
    // ImGui builds a child window's name from its parent's and its own, so the list is found by a
    // part of its name.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(window->Name).find("mensajes-canal") != std::string_view::npos) list = window;
    ASSERT_TRUE(list);
    ImGui::SetScrollY(list, 0);
    // A scroll set from outside is applied when the window next begins, so frames must pass before
    // the drawn rows are read.
    frame();
    frame();
    drawn = drawn_numbers();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), messages().front().number);
    EXPECT_TRUE(is_run_of_channel(drawn));
    EXPECT_LT(drawn.size(), 40u);

    // Halfway down: neither end is drawn, and what is drawn is still a run.
    ImGui::SetScrollY(list, list->ScrollMax.y / 2);
    frame();
    frame();
    drawn = drawn_numbers();
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn.front(), messages().front().number);
    EXPECT_NE(drawn.back(), messages().back().number);
    EXPECT_TRUE(is_run_of_channel(drawn));
    // Back at the top, the drawn rows start with the channel's first post, so a position among
    // them is also a position in the channel.
    ImGui::SetScrollY(list, 0);
    frame();
    frame();

    // An older post arrives: it is drawn between the two it falls between.
    community::PostStamp late_stamp;
    // Posts are 1000 ms apart, so this one falls 999 ms after the first and 1 ms before the
    // second, which makes it the channel's second. It has a stamp of its own because the shared
    // one has already signed later times.
    auto older = community::sign_community_post(bea, c.id(), CHAT, "Bea", "llega tarde",
                                                messages()[1].message.time - 1, late_stamp)
                     .value();
    const auto number = community::message_number(older);
    ASSERT_TRUE(community::insert_channel_message(record().store, charter.charter, std::move(older), true,
                                                  community::store_now(*clock, *clock)));
    frame();
    drawn = drawn_numbers();
    ASSERT_GE(drawn.size(), 3u);
    // One frame after it came in, the late post stands at index 1, between the two oldest,
    // although the heights kept for the list were made without it.
    EXPECT_EQ(drawn[1], number);
    EXPECT_TRUE(is_run_of_channel(drawn));
}

}  // namespace
}  // namespace tolvenar::shell
