/*
 * Drives the community report window with simulated pointer and keyboard input, and checks both
 * what reaches the web service and what becomes of the window. A click on the send button spawns
 * the real task on a runtime, which posts to a local stub and puts its outcome on the fixture's
 * channel. The tests take that outcome and apply it to the report slot themselves, the part the
 * frame's event pump plays in the program. A repaint request marks the moment when the outcome can
 * be read.
 */
#include "room_screen/dialogs/community_report.h"

#include "encoding/hex.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/room_test_support.h"
#include "util/page_links.h"
#include "web/testing/report_stub.h"
#include "widgets/headless_gui.h"

#include <nlohmann/json.hpp>

namespace tolvenar::room_screen {
namespace {

using Json = nlohmann::json;

// An index into ImGui's KeysDown array. SetUp maps Escape to it, so a test presses the key by
// setting that entry and drawing a frame.
constexpr int REPORT_ESCAPE_KEY = 256;

// The community report window over a real task runtime, posting to a stub
// of the web service; outcomes come back on the window's own channel.
class CommunityReportWindow : public widgets::testing::HeadlessGui {
protected:
    // The base goes first because GetIO needs a current ImGui context. The identity must be set,
    // as start_sending returns at once without one.
    void SetUp() override {
        HeadlessGui::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = REPORT_ESCAPE_KEY;
        std::array<std::uint8_t, 32> seed{};
        seed.fill(4);
        auto [tx, rx] = task::make_unbounded_channel<communities::CommunityEvent>();
        outcomes = std::move(rx);
        services.tasks = &tasks;
        services.events = std::move(tx);
        services.repaint = repaint;
        services.identity =
            std::make_shared<const settings_store::IdentityKey>(settings_store::IdentityKey::from_seed(seed));
        // The spaces are deliberate: the posted name is expected as "Yo", which shows that it was
        // trimmed.
        services.own_name = "  Yo  ";
        // The page address is global to the process, so it is kept here and put back in TearDown,
        // or later tests would go on posting to this stub.
        kept_page_address = util::page_base_url();
        util::set_page_base_url(stub.base_url());
    }
    void TearDown() override {
        util::set_page_base_url(kept_page_address);
        HeadlessGui::TearDown();
    }
    std::string kept_page_address;
    void draw() {
        frame([&] { community_report_window(report, services, *context); });
    }
    // A failed ASSERT returns from this helper only and the calling test runs on, so callers still
    // check the state they need.
    void press(std::string_view mark) {
        // Auto-sized layers settle over a frame or two before their buttons stay put.
        for (int i = 0; i < 3; ++i) draw();
        const auto button = dialogs::drawn_button(mark);
        ASSERT_TRUE(button) << mark;
        ASSERT_TRUE(button->enabled) << mark;
        click(button->centre(), [&] { draw(); });
    }
    // Sends with a reason, waits for the one outcome and applies it.
    std::optional<std::string> send(std::uint8_t reason) {
        // The slot must hold a report already, since it is dereferenced here.
        report->reason = reason;
        // Takes the repaint requests left by earlier frames, so that the wait below is for the one
        // this send causes.
        repaint->take();
        press("denuncia-comunidad-enviar");
        EXPECT_TRUE(report && report->sending);
        EXPECT_TRUE(repaint->wait_for(1));
        // No wait is needed here: the task queues its outcome before it asks for the repaint.
        auto outcome = outcomes.try_recv();
        EXPECT_TRUE(outcome);
        if (!outcome) return std::nullopt;
        // A success gives the line to show and empties the slot. A failure gives nothing and
        // leaves its line in the report's error.
        return communities::apply_report_sent(report, std::get<communities::event::ReportSent>(*outcome));
    }
    // The shown text carries the author's name and the message text doesn't, so a test can tell
    // which of the two was posted.
    static PendingCommunityReport message_report() {
        PendingCommunityReport made;
        made.target_name = "Luis";
        made.shown_text = "Luis: compra aquí";
        made.is_message = true;
        made.message_text = "compra aquí";
        made.community_id.fill(0xab);
        return made;
    }

    // The runtime is declared before the task set that uses its executor, so it is also destroyed
    // after it.
    task::Runtime runtime{task::RuntimeOptions{}};
    task::TaskSet tasks{runtime.executor()};
    std::shared_ptr<testing::RecordingRepaint> repaint = std::make_shared<testing::RecordingRepaint>();
    communities::CommunityEventReceiver outcomes;
    CommunityReportContext services;
    std::optional<PendingCommunityReport> report;
    web::testing::ReportStub stub;
};

TEST_F(CommunityReportWindow, AMessageOrTheCommunityReachesTheServiceWithoutAPicture) {
    PendingCommunityReport whole;
    whole.target_name = "Los del barrio";
    whole.shown_text = "Una comunidad de vecinos";
    whole.community_id.fill(0x01);
    struct Row {
        const char* name;
        PendingCommunityReport report;
        const char* kind;
        const char* text;
    };
    std::vector<Row> rows;
    rows.push_back({"a message", message_report(), "mensaje-comunidad", "compra aquí"});
    rows.push_back({"the community", whole, "comunidad", "Una comunidad de vecinos"});
    std::size_t posted = 0;
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Worked out before the row's report is moved into the slot.
        const std::string community = encoding::hex_encode(row.report.community_id);
        report = std::move(row.report);
        report->details = " dos veces ";
        draw();
        // No reason chosen yet: nothing to send.
        for (int i = 0; i < 3; ++i) draw();
        // A fresh report's reason is not below REPORT_REASON_COUNT, which keeps the button
        // disabled.
        EXPECT_FALSE(dialogs::drawn_button("denuncia-comunidad-enviar")->enabled);
        EXPECT_EQ(send(6), std::optional<std::string>("Report sent. Thank you for telling us."));
        EXPECT_FALSE(report);
        // The count goes up by one per row, so a report posted twice would fail here.
        ASSERT_EQ(stub.bodies().size(), ++posted);
        // The body is JSON whose "datos" field is a string that holds JSON in turn, hence the two
        // parses.
        const Json datos = Json::parse(Json::parse(stub.bodies().back())["datos"].get<std::string>());
        EXPECT_EQ(datos["tipo"], row.kind);
        EXPECT_EQ(datos["texto"], row.text);
        EXPECT_EQ(datos["comunidad"], community);
        EXPECT_EQ(datos["motivo"], "estafa");
        EXPECT_EQ(datos["detalle"], "dos veces");
        EXPECT_EQ(datos["quien"], "Yo");
        // The object is const, so reading a key does not insert it: the picture and the room have
        // to be there as explicit nulls.
        EXPECT_TRUE(datos["imagen"].is_null());
        EXPECT_TRUE(datos["sala"].is_null());
    }
}

TEST_F(CommunityReportWindow, EachAnswerGivesItsLineAndClosingWaitsForTheOutcome) {
    struct Row {
        const char* name;
        int status;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {"rate limited", 429, "you have sent many reports. Try again later"},
        {"refused", 500, "the report could not be sent right now. Try again later"},
    };
    // One report serves both rows, so the second send also shows that a failed report can be sent
    // again and that its old error is replaced.
    report = message_report();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer(row.status);
        EXPECT_FALSE(send(0));
        ASSERT_TRUE(report);
        EXPECT_FALSE(report->sending);
        EXPECT_EQ(report->error, row.error);
    }
    // While sending, Escape and "Cancel" leave the window open.
    report->sending = true;
    draw();
    ImGui::GetIO().KeysDown[REPORT_ESCAPE_KEY] = true;
    draw();
    ImGui::GetIO().KeysDown[REPORT_ESCAPE_KEY] = false;
    draw();
    const auto cancel = dialogs::drawn_button("denuncia-comunidad-cancelar");
    ASSERT_TRUE(cancel);
    const ImVec2 at = cancel->centre();
    // Press and release go in separate frames, as ImGui needs to see both for a click.
    pointer(at, true);
    draw();
    pointer(at, false);
    draw();
    EXPECT_TRUE(report);
    // A late failure with the window gone is dropped; a late success is
    // still told.
    report.reset();
    // A ReportSent with text is a failure, and one without is a success.
    EXPECT_FALSE(communities::apply_report_sent(report, communities::event::ReportSent{"x"}));
    EXPECT_EQ(communities::apply_report_sent(report, communities::event::ReportSent{}),
              "Report sent. Thank you for telling us.");
}

TEST_F(CommunityReportWindow, ARefusedPageAddressSendsNothing) {
    // This address is refused before anything is posted. An outcome still arrives, with the same
    // line as a 500 answer.
    util::set_page_base_url("http://pages.example/");
    report = message_report();
    EXPECT_FALSE(send(8));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->error, "the report could not be sent right now. Try again later");
    EXPECT_TRUE(stub.bodies().empty());
}


// "Send report" and a close in one frame: the send is taken and the window
// stays while it runs, instead of the report vanishing unsent. Without a
// reason or without an identity, the close wins as usual.
TEST_F(CommunityReportWindow, ASendAndACloseInOneFrameSendsAndStaysOpen) {
    // 255 is no valid reason and a null identity stops start_sending, so in those two rows sending
    // stays false and the close goes through.
    struct Row {
        const char* name;
        std::uint8_t reason;
        bool identity;
        bool stays;
    } rows[] = {
        {"with a reason", 6, true, true},
        {"without a reason", 255, true, false},
        {"without an identity", 6, false, false},
    };
    // Kept apart because the row without an identity overwrites the one in services.
    const auto identity = services.identity;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services.identity = row.identity ? identity : nullptr;
        report = message_report();
        report->reason = row.reason;
        for (int i = 0; i < 3; ++i) draw();
        const auto send_button = dialogs::drawn_button("denuncia-comunidad-enviar");
        ASSERT_TRUE(send_button);
        const ImVec2 at = send_button->centre();
        repaint->take();
        // The pointer hovers for one frame and presses in the next, so that only the release is
        // left for the frame with Escape.
        pointer(at, false);
        draw();
        pointer(at, true);
        draw();
        // The release over "Send report" and Escape arrive together.
        pointer(at, false);
        ImGui::GetIO().KeysDown[REPORT_ESCAPE_KEY] = true;
        draw();
        ImGui::GetIO().KeysDown[REPORT_ESCAPE_KEY] = false;
        EXPECT_EQ(report.has_value(), row.stays);
        // The slot is empty once the window has closed, so there is no report left to look at.
        if (!row.stays) continue;
        EXPECT_TRUE(report->sending);
        ASSERT_TRUE(repaint->wait_for(1));
        auto outcome = outcomes.try_recv();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(communities::apply_report_sent(report, std::get<communities::event::ReportSent>(*outcome)));
        EXPECT_EQ(stub.bodies().size(), 1u);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
