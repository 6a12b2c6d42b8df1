/*
 * Checks picture naming, sizing and saving, and the life of a report from opening the dialog to
 * the service's answer. The first tests call plain functions or change a ScriptedRoom without
 * drawing anything. The ReportWindow tests draw the dialogs in a headless GUI, click buttons by
 * their marks and post to a stub through a real task runtime. A sent report's outcome reaches the
 * room state only when room_frame_update runs, so send() waits for a repaint and then updates
 * before a test reads the result. Deadlines are tested by moving the room's clock by hand.
 */
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/picture_viewer.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/dialogs/room_dialogs.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"
#include "util/page_links.h"
#include "web/testing/report_stub.h"
#include "widgets/headless_gui.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <future>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;
using Json = nlohmann::json;

// The name is built from local time, so the zone is fixed to UTC first, with tzset making the C
// library read the new value. 1,800,000,000 seconds after the epoch is 2027-01-15 08:00:00 UTC,
// hence 20270115-080000.
TEST(PictureViewer, ProposesTheLocalTimeAsTheFileName) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    task::ManualClock clock(task::WallTime(std::chrono::seconds(1'800'000'000)));
    EXPECT_EQ(saved_picture_name(clock.wall_now()), "Tolvenar-20270115-080000.jpg");
    // Within one second the name stays the same.
    clock.advance(std::chrono::milliseconds(900));
    // The name has no fraction of a second: 08:00:00.9 still gives 080000, so two pictures saved
    // within one second are offered the same name.
    EXPECT_EQ(saved_picture_name(clock.wall_now()), "Tolvenar-20270115-080000.jpg");
}

// The fit keeps the picture's proportions: 4000 × 3000 in a 1180 × 760 area is scaled by 0.2 on
// both axes to 800 × 600. A picture that already fits keeps its own size, and the window stops
// shrinking before a very narrow one does: a picture 100 wide sits in a window 260 wide.
TEST(PictureViewer, PicturesShrinkToTheWindowButAreNeverEnlarged) {
    struct Row {
        const char* name;
        float picture_w, picture_h;
        float width, height, window;
    };
    const Row rows[] = {
        {"a large picture", 4000, 3000, 800, 600, 800},
        {"a small picture at its own size", 300, 200, 300, 200, 300},
        {"a narrow picture in a wider window", 100, 50, 100, 50, 260},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message, since all rows share the same expectations.
        SCOPED_TRACE(row.name);
        const PictureFit fit = fit_viewer_picture(1180, 760, row.picture_w, row.picture_h);
        EXPECT_FLOAT_EQ(fit.width, row.width);
        EXPECT_FLOAT_EQ(fit.height, row.height);
        EXPECT_FLOAT_EQ(fit.window_width, row.window);
    }
}

// The bytes include zeros and 0xff, so a text-mode or C-string write would show up as a
// difference. write_picture_file returns an empty optional on success and the system's error text
// on failure, which is why success is asserted as false.
TEST(PictureViewer, WritesTheBytesUnchangedWithoutTheExecBit) {
    tolvenar::testing::TempDir dir;
    const Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 0xff, 0xd9};
    const auto path = dir.path() / "foto.jpg";
    ASSERT_FALSE(write_picture_file(path, jpeg));
    std::ifstream in(path, std::ios::binary);
    const Bytes read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, jpeg);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Octal 0111 covers the exec bits of owner, group and others together.
    EXPECT_EQ(info.st_mode & 0111, 0u);
    // Tests run as root: only a missing folder makes the write fail.
    const auto error = write_picture_file(dir.path() / "no-existe" / "foto.jpg", jpeg);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "No such file or directory");
}

// The boundary is inclusive: 400 characters come back untouched, while 401 lose the last one and
// gain an ellipsis.
TEST(Report, QuotesCutAt400Characters) {
    EXPECT_EQ(report_text_quote(std::string(400, 'a')), std::string(400, 'a'));
    EXPECT_EQ(report_text_quote(std::string(401, 'a')), std::string(400, 'a') + "…");
}

// Slot 2 is the user's own in the scripted room, so opening a report on it must leave
// pending_report empty. For a screen, the key frame request has to go out when the dialog opens,
// before any frame is drawn, because the capture depends on the next frame of that screen.
TEST(Report, OpeningOnOneselfDoesNothingAndAScreenAsksForAKeyFrameAtOnce) {
    ScriptedRoom room;
    open_report_dialog(*room.state, 2, "Yo", ReportProfile{});
    EXPECT_FALSE(room.state->pending_report);
    open_report_dialog(*room.state, 3, "Luis", ReportScreen{});
    ASSERT_TRUE(room.state->pending_report);
    const auto asked = room.sent_of<wire::guest::RequestKeyframe>();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].sharer, 3);
    EXPECT_TRUE(std::holds_alternative<CaptureWaiting>(room.state->pending_report->capture));
    // Another screen report at once asks again: no throttle.
    open_report_dialog(*room.state, 3, "Luis", ReportScreen{});
    // One and not two: sent_of counts only what was sent since the previous look, so this is the
    // second dialog's own request.
    EXPECT_EQ(room.sent_of<wire::guest::RequestKeyframe>().size(), 1u);
}

// A frame is taken only from the reported member's slot. One from slot 1 leaves the capture
// waiting, while a malformed one from slot 3 ends the wait as failed.
TEST(Report, AFrameOfTheWatchedScreenIsTheCapture) {
    ScriptedRoom room;
    open_report_dialog(*room.state, 3, "Luis", ReportScreen{});
    gui::Picture frame{4, 2, Bytes(4 * 2 * 4, 128)};
    offer_report_capture(*room.state, 1, frame);  // another member's screen
    EXPECT_TRUE(std::holds_alternative<CaptureWaiting>(room.state->pending_report->capture));
    // A 4 × 2 picture needs 4 × 2 × 4 = 32 bytes; this one claims that size with only 10.
    gui::Picture short_frame{4, 2, Bytes(10, 0)};
    offer_report_capture(*room.state, 3, short_frame);
    EXPECT_TRUE(std::holds_alternative<CaptureFailed>(room.state->pending_report->capture));
    // The short frame has ended the wait, so it is put back by hand to let the good frame be
    // taken.
    room.state->pending_report->capture = CaptureWaiting{room.state->now()};
    offer_report_capture(*room.state, 3, frame);
    const auto* captured = std::get_if<CaptureCaptured>(&room.state->pending_report->capture);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->texture.name(), "denuncia-captura");
    // Asserted before indexing, so that an empty result fails the test instead of reading out of
    // bounds. 0xff 0xd8 is the marker that opens a JPEG.
    ASSERT_GE(captured->jpeg.size(), 3u);
    EXPECT_EQ(captured->jpeg[0], 0xff);
    EXPECT_EQ(captured->jpeg[1], 0xd8);
}

// The report window over a scripted room, posting to a stub of the web
// service through a real task runtime.
class ReportWindow : public widgets::testing::HeadlessGui {
protected:
    // The base GUI is set up first. The executor and the identity must be in the state before any
    // send, because the window does nothing on a click without an identity. The fixed seed gives
    // each run the same key, and setting the page address here also undoes a change made by an
    // earlier test.
    void SetUp() override {
        HeadlessGui::SetUp();
        room.state->runtime = runtime.executor();
        std::array<std::uint8_t, 32> seed{};
        seed.fill(9);
        room.state->identity =
            std::make_shared<const settings_store::IdentityKey>(settings_store::IdentityKey::from_seed(seed));
        util::set_page_base_url(stub.base_url());
    }
    // Draws one frame of all the room's dialogs, not just the report, so the viewer's buttons can
    // be pressed in the same way.
    void draw() {
        frame([&] { room_dialogs_ui(*room.state, *context); });
    }
    // Finds the button by its test mark in what was last drawn and clicks its centre, drawing as
    // the click proceeds. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    void press(std::string_view mark) {
        // Auto-sized layers settle over a frame or two before their buttons stay put.
        for (int i = 0; i < 3; ++i) draw();
        const auto button = dialogs::drawn_button(mark);
        ASSERT_TRUE(button) << mark;
        ASSERT_TRUE(button->enabled) << mark;
        click(button->centre(), [&] { draw(); });
    }
    // Sends the open report with a reason and waits for its outcome to be applied.
    void send(std::uint8_t reason) {
        // The reason is set directly and not through the reason controls; the extra draw lets the
        // send button become enabled before it is pressed.
        room.state->pending_report->reason = reason;
        draw();
        press("denuncia-enviar");
        // The click's own frame must already have marked the report as sending, or the loop below
        // could take an untouched report for a finished one.
        ASSERT_TRUE(room.state->pending_report && room.state->pending_report->sending);
        ASSERT_TRUE(room.repaint->wait_for(1));
        // A repaint may come for something other than the outcome, so the loop updates, checks and
        // waits again until the report is gone or no longer sending. take() uses up the wake-up
        // just handled, so that the next wait needs a new one.
        for (;;) {
            room_frame_update(*room.state);
            if (!room.state->pending_report || !room.state->pending_report->sending) break;
            room.repaint->take();
            ASSERT_TRUE(room.repaint->wait_for(1));
        }
    }

    // Members are destroyed in reverse order, so the runtime outlives the room whose state holds
    // its executor and the tasks spawned on it. Keep it declared first.
    task::Runtime runtime{task::RuntimeOptions{}};
    ScriptedRoom room;
    web::testing::ReportStub stub;
};

// Sends one report for each kind of target and reads back what the stub received. The rows are not
// const because each target is moved into the dialog.
TEST_F(ReportWindow, EveryTargetReachesTheServiceWithItsKindReasonAndDetails) {
    ChatImage image;
    image.item_id = 41;
    image.bytes = std::make_shared<const Bytes>(Bytes{0xff, 0xd8, 0xff, 0xd9});
    image.author_slot = 3;
    image.proof.proof = wire::Proof{{}, 1700000000, Bytes(64, 5)};
    struct Row {
        const char* name;
        ReportTarget target;
        const char* kind;
    };
    std::vector<Row> rows;
    ProofCheck text_proof;
    text_proof.proof = wire::Proof{{}, 1700000001, Bytes(64, 6)};
    rows.push_back({"text", ReportText{"un insulto", std::move(text_proof)}, "texto"});
    rows.push_back({"image", image_report_target(image), "imagen"});
    rows.push_back({"file", ReportFile{"virus.exe", {}}, "archivo"});
    rows.push_back({"profile", ReportProfile{}, "perfil"});
    rows.push_back({"screen", ReportScreen{}, "pantalla"});
    // Luis's seal under the room's key goes with every report on him.
    wire::Seal seal;
    seal.chat_key.fill(0x21);
    seal.ephemeral.fill(0x22);
    seal.sealed = Bytes(112, 0x23);
    // Stored under the room's key and slot 3, the slot all the rows report, so the lookup finds it
    // each time. The chat key is 32 bytes of 0x21, which in hex is "21" repeated 32 times.
    room.state->seals.push_back(StoredSeal{SecretArray<32>(ScriptedRoom::room_key()), 3, seal});
    std::string chat_key_hex;
    for (int i = 0; i < 32; ++i) chat_key_hex += "21";
    std::size_t posted = 0;
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool screen = std::holds_alternative<ReportScreen>(row.target);
        open_report_dialog(*room.state, 3, "Luis", std::move(row.target));
        // A screen report cannot be sent until it has a capture, so a well-formed frame is offered
        // before send() looks for an enabled button.
        if (screen) offer_report_capture(*room.state, 3, gui::Picture{4, 2, Bytes(4 * 2 * 4, 128)});
        // The outer spaces are deliberate: the posted details must arrive trimmed.
        room.state->pending_report->details = "  lo dijo dos veces  ";
        send(5);
        // The count is raised before comparing, so each row must add exactly one post; only then
        // is back() known to be this row's body.
        ASSERT_EQ(stub.bodies().size(), ++posted);
        EXPECT_FALSE(room.state->pending_report);
        EXPECT_EQ(room.toast_texts().back(), "Report sent. Thank you for telling us.");
        // Parsed twice because "datos" is itself JSON text held in a string of the outer object.
        const Json datos = Json::parse(Json::parse(stub.bodies().back())["datos"].get<std::string>());
        EXPECT_EQ(datos["tipo"], row.kind);
        EXPECT_EQ(datos["motivo"], "spam");
        EXPECT_EQ(datos["detalle"], "lo dijo dos veces");
        EXPECT_EQ(datos["nombre"], "Luis");
        EXPECT_EQ(datos["quien"], "Yo");
        EXPECT_EQ(datos["peer"], 3);
        // The guest's session gives the room key the report is bound to.
        std::string room_hex;
        for (int i = 0; i < 32; ++i) room_hex += "07";
        EXPECT_EQ(datos["sala"], room_hex);
        // Only the text and image rows were given a proof. The file row has an empty one, and
        // profile and screen targets carry none, so "prueba" must not be an object for them.
        const bool signed_item = std::string_view(row.kind) == "texto" || std::string_view(row.kind) == "imagen";
        EXPECT_EQ(datos["prueba"].is_object(), signed_item);
        ASSERT_TRUE(datos["sobre"].is_object());
        EXPECT_EQ(datos["sobre"]["clave"], chat_key_hex);
    }
}

// One report goes through all three answers. After 429 and 500 it stays open with its error and
// can be sent again, so the accepted row has to come last: it is the one that removes the report.
TEST_F(ReportWindow, EachAnswerOfTheServiceGivesItsOutcomeAndClosingWaitsForIt) {
    struct Row {
        const char* name;
        int status;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {"rate limited", 429, "you have sent many reports. Try again later"},
        {"refused", 500, "the report could not be sent right now. Try again later"},
        {"accepted", 200, std::nullopt},
    };
    open_report_dialog(*room.state, 3, "Luis", ReportProfile{});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer(row.status);
        send(0);
        if (row.error) {
            ASSERT_TRUE(room.state->pending_report);
            EXPECT_EQ(room.state->pending_report->error_line, row.error);
        } else {
            EXPECT_FALSE(room.state->pending_report);
        }
    }
    // While sending, "Cancel" and Escape leave the window open.
    open_report_dialog(*room.state, 3, "Luis", ReportProfile{});
    room.state->pending_report->reason = 1;
    // Set by hand with no task behind it, so no outcome can arrive and close the window while the
    // click is tested.
    room.state->pending_report->sending = true;
    draw();
    const auto cancel = dialogs::drawn_button("denuncia-cancelar");
    ASSERT_TRUE(cancel);
    const ImVec2 at = cancel->centre();
    // The click is made with raw pointer events because press() insists on an enabled button,
    // which is not the point here. Press and release each need a frame to be noticed.
    pointer(at, true);
    draw();
    pointer(at, false);
    draw();
    EXPECT_TRUE(room.state->pending_report);
}

// A plain http address is turned down before anything is posted. The refusal still comes back as a
// normal outcome, so send() ends and the user reads the same line as for a 500.
TEST_F(ReportWindow, ARefusedPageAddressSendsNothing) {
    util::set_page_base_url("http://pages.example/");
    open_report_dialog(*room.state, 3, "Luis", ReportProfile{});
    send(8);
    ASSERT_TRUE(room.state->pending_report);
    EXPECT_EQ(room.state->pending_report->error_line, "the report could not be sent right now. Try again later");
    EXPECT_TRUE(stub.bodies().empty());
}

TEST_F(ReportWindow, AScreenCaptureFailsAfterSixSecondsWithoutAFrame) {
    open_report_dialog(*room.state, 3, "Luis", ReportScreen{});
    // With a reason chosen, the missing capture is the only thing left to keep the send button
    // disabled.
    room.state->pending_report->reason = 2;
    draw();
    EXPECT_FALSE(dialogs::drawn_button("denuncia-enviar")->enabled);
    // The limit is exclusive: at exactly 6000 ms the capture still waits, and the next millisecond
    // turns it into a failure at the next draw.
    room.clock->advance(std::chrono::seconds(6));
    draw();
    EXPECT_TRUE(std::holds_alternative<CaptureWaiting>(room.state->pending_report->capture));
    room.clock->advance(std::chrono::milliseconds(1));
    draw();
    EXPECT_TRUE(std::holds_alternative<CaptureFailed>(room.state->pending_report->capture));
    draw();
    EXPECT_FALSE(dialogs::drawn_button("denuncia-enviar")->enabled);
    // "Try again" asks for a key frame again and waits anew.
    room.sent();
    press("denuncia-reintentar");
    // The messages sent before the click were taken out just above, so this counts only the
    // retry's request.
    EXPECT_EQ(room.sent_of<wire::guest::RequestKeyframe>().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CaptureWaiting>(room.state->pending_report->capture));
}

// The viewer refers to its picture by item id, so 7 has to match the chat item pushed here. A
// single click must both clear viewer_picture and open the report, leaving no state in which both
// or neither are set.
TEST_F(ReportWindow, ReportFromThePictureViewerOpensTheReportInTheSameFrame) {
    ChatImage image;
    image.item_id = 7;
    image.bytes = std::make_shared<const Bytes>(Bytes{0xff, 0xd8, 0xff, 0xd9});
    image.picture = gui::Texture::named("imagen-chat-7", gui::Picture{40, 20, Bytes(40 * 20 * 4, 200)});
    image.author_name = "Luis";
    image.author_slot = 3;
    room.state->chat.push(std::move(image));
    room.state->viewer_picture = 7;
    draw();
    press("visor-denunciar");
    EXPECT_FALSE(room.state->viewer_picture);
    ASSERT_TRUE(room.state->pending_report);
    EXPECT_TRUE(std::holds_alternative<ReportImage>(room.state->pending_report->target));
}

// Saving runs a zenity program, replaced here by a fake that answers with the path in an
// environment variable. Both a good path and one in a missing folder go through the same steps.
TEST_F(ReportWindow, TheViewersSaveWritesWhereTheDialogAnswersOrToastsWhyNot) {
    tolvenar::testing::TempDir dir;
    tolvenar::testing::FakePrograms fakes(dir.path());
    fakes.add("zenity");
    const Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 0xff, 0xd9};
    ChatImage image;
    image.item_id = 7;
    image.bytes = std::make_shared<const Bytes>(jpeg);
    image.picture = gui::Texture::named("imagen-chat-7", gui::Picture{40, 20, Bytes(40 * 20 * 4, 200)});
    image.author_name = "Luis";
    image.author_slot = 3;
    room.state->chat.push(std::move(image));
    room.state->viewer_picture = 7;

    const auto save_to = [&](const std::filesystem::path& answer) {
        ::setenv("TOLVENAR_FAKE_ANSWER", answer.c_str(), 1);
        // The fake dialog's log is read beside it.
        auto argv = std::async(std::launch::async, [&] { return fakes.arguments("zenity"); });
        // The arguments are being read on another thread while the click starts the dialog; get()
        // below joins that read before they are checked.
        press("visor-guardar");
        EXPECT_TRUE(room.state->viewer_picture);  // saving keeps the viewer open
        const std::vector<std::string> given = argv.get();
        EXPECT_TRUE(std::find(given.begin(), given.end(), "--file-filter=JPEG | *.jpg *.jpeg") != given.end());
        EXPECT_TRUE(std::any_of(given.begin(), given.end(), [](const std::string& a) {
            return a.starts_with("--filename=Tolvenar-") && a.ends_with(".jpg");
        }));
        // The frames drawn by press() may already have finished the save. If not, the test waits
        // for the dialog to end and draws once more, since a frame is what picks up the answer and
        // clears picture_save.
        if (!room.state->picture_save) return;
        room.state->picture_save->dialog->wait();
        draw();
        EXPECT_FALSE(room.state->picture_save);
    };
    save_to(dir.path() / "foto.jpg");
    std::ifstream in(dir.path() / "foto.jpg", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), jpeg);
    EXPECT_TRUE(room.toast_texts().empty());

    // Tests run as root: only a missing folder makes the write fail.
    save_to(dir.path() / "no-existe" / "foto.jpg");
    // Comparing the whole list shows that the failure gives one toast and that the successful save
    // before it gave none.
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"The image could not be saved: No such file or directory"});
    ::unsetenv("TOLVENAR_FAKE_ANSWER");
}

}  // namespace
}  // namespace tolvenar::room_screen
