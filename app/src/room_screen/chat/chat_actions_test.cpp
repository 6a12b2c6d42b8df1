/*
 * Runs the chat list's requests inside a headless GUI frame and checks their order, their error
 * toasts and the downloads that must not start. The fixture swaps the process-wide chat services
 * for fakes and puts the saved ones back afterwards. Fake openers record the room's state at the
 * moment they are called, which is how the order becomes visible. The report builders are tested
 * apart, since they need neither a room nor a frame.
 */
#include "room_screen/chat/chat_actions.h"

#include "room_screen/chat/chat_services.h"
#include "room_screen/room_test_support.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen::chat {
namespace {

using room_screen::testing::ScriptedRoom;

// Records each call and answers as told.
class FakeDialogs final : public FileDialogs {
public:
    // Each call is logged as "title|proposed name". An unset `answer` acts as a cancelled dialog.
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view proposed) override {
        asked.emplace_back(std::string(title) + "|" + std::string(proposed));
        return answer;
    }
    std::vector<std::string> asked;
    std::optional<std::filesystem::path> answer;
};

class ChatActions : public widgets::testing::HeadlessGui {
protected:
    void SetUp() override {
        HeadlessGui::SetUp();
        // Taken before the first change, so that `TearDown` can undo whatever a test replaced.
        // Tests put lambdas into the services that refer to their own local variables, and these
        // must not stay there once the test has returned.
        saved = chat_services();
        chat_services().dialogs = dialogs;
    }
    void TearDown() override {
        chat_services() = saved;
        HeadlessGui::TearDown();
    }

    ChatServices saved;
    // Shared with the services, so a test can set the answer and read the log while the code under
    // test uses the same object.
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    ScriptedRoom room;
};

// The order is read from inside the openers: each notes which parts of the state are already set
// when it is called.
TEST_F(ChatActions, RunsOneRequestOfEachKindInOrder) {
    RoomScreenState& state = *room.state;
    std::vector<std::string> seen;
    chat_services().open_link = [&](std::string_view url) -> Result<void> {
        // The picture, the reply and the report ran before; the profile card after.
        seen.push_back("link " + std::string(url) + (state.viewer_picture ? " picture" : "") +
                       (state.reply_target ? " reply" : "") + (state.pending_report ? " report" : "") +
                       (state.member_card ? " card" : ""));
        return {};
    };
    chat_services().open_folder = [&](const std::filesystem::path& path) -> Result<void> {
        seen.push_back("folder " + path.string() + (state.member_card ? " card" : ""));
        return {};
    };
    ChatListActions actions;
    // A later request of a kind replaces the earlier one.
    actions.picture = 4;
    actions.picture = 9;
    actions.reply = ReplyTarget{"first", 1};
    actions.reply = ReplyTarget{"[image]", 3};
    actions.report = ReportRequest{"Ana", 1, ReportText{"primero", {}}};
    actions.report = ReportRequest{"Luis", 3, ReportText{"segundo", {}}};
    actions.link = "https://a.com";
    actions.link = "https://b.com";
    actions.profile_card = ProfileCardRequest{3, ImVec2(10, 20), ImVec2(48, 58)};
    actions.file_action = DownloadFile{5};
    actions.file_action = ShowFileInFolder{"/tmp/x.txt"};
    // A reply is already shown, so the quote checked below proves that the request overwrote it.
    state.reply_target = ReplyTarget{"shown before", 1};
    // The call needs a running frame, because the profile card request stores ImGui's frame
    // number.
    frame([&] { carry_out_chat_actions(state, actions); });

    // The link saw picture, reply and report but no card; the folder, which runs last, saw the
    // card.
    EXPECT_EQ(seen, (std::vector<std::string>{"link https://b.com picture reply report", "folder /tmp/x.txt card"}));
    ASSERT_TRUE(state.pending_report);
    ASSERT_TRUE(std::holds_alternative<ReportText>(state.pending_report->target));
    EXPECT_EQ(std::get<ReportText>(state.pending_report->target).text, "segundo");
    EXPECT_EQ(state.viewer_picture, 9u);
    ASSERT_TRUE(state.reply_target);
    EXPECT_EQ(state.reply_target->quote, "[image]");
    EXPECT_EQ(state.reply_target->slot, 3);
    EXPECT_TRUE(state.composer_focus_request);
    ASSERT_TRUE(state.member_card);
    EXPECT_EQ(state.member_card->slot, 3);
    // The right edge of the avatar passed in above, whose corners were (10, 20) and (48, 58).
    EXPECT_FLOAT_EQ(state.member_card->max_x, 48);
    EXPECT_TRUE(dialogs->asked.empty());  // the replaced download never ran
    EXPECT_FALSE(actions.link || actions.picture || actions.report || actions.file_action);  // emptied for the next frame
}

// Two failures in one frame give two toasts, in the order the requests ran: a refused link does
// not stop the folder request. `open_link` is not replaced here, so the text comes from the real
// opener.
TEST_F(ChatActions, RefusedLinksAndFoldersToastTheirError) {
    RoomScreenState& state = *room.state;
    chat_services().open_folder = [](const std::filesystem::path&) -> Result<void> { return fail(Error{"no manager"}); };
    ChatListActions actions;
    actions.link = "https://a.com/\x01";  // the real opener refuses control characters
    actions.file_action = ShowFileInFolder{"/tmp/x.txt"};
    frame([&] { carry_out_chat_actions(state, actions); });
    EXPECT_EQ(room.toast_texts(), (std::vector<std::string>{"The link could not be opened: that link cannot be opened",
                                                            "The folder could not be opened: no manager"}));
}

TEST_F(ChatActions, DownloadWithoutAnEndpointOrEntryAsksNothing) {
    RoomScreenState& state = *room.state;
    ChatFile offered;
    offered.item_id = 7;
    offered.file_name = "a.txt";
    // An address is set, even if a blank one, so a missing sender is not what stops the download.
    offered.sender_addr = invite::EndpointAddr{};
    state.chat.push(std::move(offered));
    // The dialog would accept, so if the download got that far, both the log and the entry's stage
    // would show it.
    dialogs->answer = "/tmp/a.txt";
    ChatListActions actions;
    actions.file_action = DownloadFile{7};
    frame([&] { carry_out_chat_actions(state, actions); });
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_EQ(std::get<ChatFile>(state.chat[0]).download.stage, DownloadStage::Offered);
}

TEST(ChatReports, CarryTheEntryWithItsProofAndRoomKey) {
    ChatText text;
    text.author_name = "Ana";
    text.author_slot = 1;
    text.text = "hola";
    text.proof.proof = wire::Proof{};
    text.proof.proof->signature.assign(64, 3);
    text.proof.content_hash.fill(5);
    // Only the key's presence is compared below, not its content.
    text.proof.room_key = SecretArray<32>();
    const ReportRequest report = text_report(text);
    EXPECT_EQ(report.author_name, "Ana");
    EXPECT_EQ(report.author_slot, 1);
    const auto& target = std::get<ReportText>(report.target);
    EXPECT_EQ(target.text, "hola");
    ASSERT_TRUE(target.proof.proof);
    EXPECT_EQ(target.proof.proof->signature.size(), 64u);
    EXPECT_EQ(target.proof.content_hash, text.proof.content_hash);
    EXPECT_TRUE(target.proof.room_key);

    // This entry has neither proof nor room key; building its report must work all the same.
    ChatFile file;
    file.file_name = "a.zip";
    file.author_slot = 3;
    EXPECT_EQ(std::get<ReportFile>(file_report(file).target).file_name, "a.zip");
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
