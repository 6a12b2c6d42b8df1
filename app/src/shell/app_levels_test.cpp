// Levels through the App against the maker service's stand-in: the claims'
// hold, the signed request, the toasts of the gains, the faults that change
// nothing, and turning levels off.
#include "shell/headless_test_support.h"
#include "testing/hanging_listener.h"

#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "identity/id_text.h"
#include "pictures/jpeg.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"
#include "settings_store/settings_file.h"
#include "task/clock.h"
#include "util/page_links.h"
#include "web/testing/maker_service_stub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvenar::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using web::testing::MakerServiceStub;

// Drives the App headless against a local stub of the levels service and checks what it asks, when
// it asks and what it keeps of the replies. In most tests a manual clock stands still until the
// test moves it, so each wait can be checked on both sides of its limit. A frame starts an
// exchange that is due, and settle() goes on drawing logic frames until it has ended. The stub's
// answer must therefore be set before the clock is moved and a frame run. The stub's log grows
// over a whole test, so the request counts are totals and not counts per step.
constexpr auto LEVELS_GUARD = std::chrono::seconds(60);
const std::string LEVELS_TARGET = "/api/niveles";

class LevelsApp : public testing::Headless {
protected:
    // The base SetUp already makes an App. The maker key has to be set before start() replaces
    // that App with one on the manual clock.
    void SetUp() override {
        Headless::SetUp();
        maker_key_text = encoding::zbase32_encode(documents::testing::test_maker_key());
        start();
    }
    void start() {
        make_app_on(clock);
        // Set before the first frame, because a frame takes the service's address from this
        // setting and the first ask goes out at once.
        app->settings().links_page = stub.base_url();
    }
    void TearDown() override {
        Headless::TearDown();
        // Frames change the page address for the whole process, so it is put back here or later
        // tests would inherit the stub's.
        util::set_page_base_url(previous_page_base);
    }
    // Frames until no exchange is under way.
    bool settle() {
        // The guard runs on real time: the manual clock does not move during the loop and could
        // never end it.
        const auto guard = std::chrono::steady_clock::now() + LEVELS_GUARD;
        for (;;) {
            logic_frame();
            // The frame comes before this check, so an ask that is due now has been started by the
            // time the flag is read. True also means that nothing was due, which is how the tests
            // show that no request went out.
            if (!app->level_state().sync_in_flight) return true;
            if (std::chrono::steady_clock::now() > guard) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    std::vector<MakerServiceStub::Logged> requests() const { return stub.log_of(LEVELS_TARGET); }
    std::vector<std::string> toast_texts() {
        std::vector<std::string> texts;
        for (const auto& toast : app->toasts().items) texts.push_back(toast.text);
        return texts;
    }
    void choose_own_picture() {
        gui::Picture p{120, 120, std::vector<std::uint8_t>(120 * 120 * 4, 200)};
        const auto jpeg = pictures::encode_jpeg(p, 90).value();
        const auto path = root() / "me.jpg";
        // The picture is encoded as a real JPEG and written to disk, because the App is given a
        // path and not pixels.
        write_bytes(path, std::string(jpeg.begin(), jpeg.end()));
        app->apply_picked_picture(App::PictureChoice::Profile, path);
    }
    // Writes the settings file first and then makes a new App, which starts from the saved state.
    // The clock is the same one, so time carries on from where it was.
    void store_before_start(const settings_store::Stored& stored) {
        ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
        start();
    }

    // Read while the fixture is constructed, before SetUp and thus before any frame can change the
    // address.
    const std::string previous_page_base = util::page_base_url();
    MakerServiceStub stub;
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
};

TEST_F(LevelsApp, ANameAndAPictureGoInOneSignedRequestAndTheGainsAreToldInOrder) {
    // The first ask of the run fails: nothing is held, nothing is shown.
    stub.answer_path(LEVELS_TARGET, 500, "{}");
    ASSERT_TRUE(settle());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_TRUE(app->level_state().retry_soon);
    EXPECT_TRUE(toast_texts().empty());

    // The reply is built from the request because its certificate has to name the key sent in that
    // very request.
    stub.answer_levels([](const nlohmann::json& request) {
        return std::pair{200, MakerServiceStub::levels_reply(request, 120, 2, {"nombre", "foto"})};
    });
    // Both met within a second, seen by one look at the challenges.
    clock->advance(seconds(1));
    app->settings().name = "Ana";
    choose_own_picture();
    clock->advance(milliseconds(900));
    ASSERT_TRUE(settle());
    // This brings the clock to 2.9 s. The hold then ends at 5.9 s: the look at 5.8 s still finds
    // one request, the one at 5.9 s finds two.
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->settings().level_claims, (std::vector<std::string>{"nombre", "foto"}));
    // Held for 3 s from the claim.
    clock->advance(milliseconds(2900));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests().size(), 1u);
    clock->advance(milliseconds(100));
    ASSERT_TRUE(settle());
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].signature_ok);
    const auto body = nlohmann::json::parse(sent[1].body);
    // The claims are joined with commas in the order in which they were claimed.
    EXPECT_EQ(body.at("retos"), "nombre,foto");
    EXPECT_EQ(body.at("id"), identity::id_text(app->identity().user_id()));
    EXPECT_EQ(body.at("apagar"), false);
    // The key the certificate is to be made out to; it is compared with the certificate's own key
    // below.
    EXPECT_EQ(body.at("clave").get<std::string>().size(), 52u);

    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"+120 XP", "Level up! You are now level 2"}));
    ASSERT_TRUE(app->level_state().level_up);
    EXPECT_EQ(app->level_state().level_up->level, 2u);
    ASSERT_TRUE(app->settings().levels);
    EXPECT_EQ(app->settings().levels->xp, 120u);
    EXPECT_TRUE(app->settings().level_claims.empty());
    // The certificate names this request's key and is kept; the record is saved.
    ASSERT_TRUE(app->level_state().level_certificate);
    EXPECT_EQ(identity::id_text(app->level_state().level_certificate->key.user_id()), body.at("clave"));
    const auto on_disk = settings_store::read_settings_file(data_folder());
    ASSERT_TRUE(on_disk.stored.levels);
    EXPECT_EQ(on_disk.stored.levels->level, 2u);

    // Nothing more until the 900 s are over.
    clock->advance(seconds(899));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests().size(), 2u);
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests().size(), 3u);
    // Done challenges are not claimed again.
    EXPECT_EQ(nlohmann::json::parse(requests()[2].body).at("retos"), "");
}

TEST_F(LevelsApp, AFaultyReplyChangesNothingAndIsAskedAgainAfterAMinute) {
    // The JSON text is 18 bytes long, so the padding brings the body to 65,537. Trailing spaces
    // leave it valid JSON, which makes its length the only fault.
    const std::string big = R"({"xp":0,"nivel":1})" + std::string(65'536 - 18 + 1, ' ');
    const struct {
        const char* name;
        int status;
        std::string body;
        bool stall;
    } rows[] = {
        {"status 500", 500, R"({"xp":120,"nivel":2})", false},
        {"missing nivel", 200, R"({"xp":120})", false},
        {"unreadable", 200, "<html>", false},
        {"64 KiB and one byte", 200, big, false},
        {"a stall past 30 s", 200, "", true},
    };
    // Counts the asks over all rows, as the stub's log is not emptied between them.
    std::size_t asked = 0;
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer_path(LEVELS_TARGET, row.status, row.body);
        stub.stall(LEVELS_TARGET, row.stall);
        // The minute since the last ask is over (the first asks at once).
        if (!std::exchange(first, false)) clock->advance(seconds(1));
        // A single frame and not settle(), which would run the exchange to its end and, in the
        // stalled row, wait in vain for a clock that nobody moves.
        logic_frame();
        ASSERT_TRUE(app->level_state().sync_in_flight);
        // The request must have reached the stub before the clock moves, so that the stalled row
        // passes its deadline while waiting for the answer.
        stub.wait_for_path(LEVELS_TARGET, ++asked);
        if (row.stall) {
            // At the deadline the exchange ends on the runtime's clock.
            logic_frame();
            EXPECT_TRUE(app->level_state().sync_in_flight);
            clock->advance(seconds(30));
        }
        ASSERT_TRUE(settle());
        // Lifted here as well as set per row, since the request after the last row needs an
        // answer.
        stub.stall(LEVELS_TARGET, false);
        EXPECT_TRUE(app->level_state().retry_soon);
        EXPECT_FALSE(app->settings().levels);
        EXPECT_TRUE(toast_texts().empty());
        // Not again before the minute is over.
        clock->advance(seconds(row.stall ? 29 : 59));
        ASSERT_TRUE(settle());
        EXPECT_EQ(requests().size(), asked);
    }
    // Exactly 64 KiB is read.
    stub.answer_path(LEVELS_TARGET, 200, R"({"xp":0,"nivel":1})" + std::string(65'536 - 18, ' '));
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(app->level_state().retry_soon);
    ASSERT_TRUE(app->settings().levels);
}

TEST_F(LevelsApp, AClaimThatWentOutWithAFailedAskWaitsForTheMinute) {
    stub.answer_path(LEVELS_TARGET, 500, "{}");
    ASSERT_TRUE(settle());
    ASSERT_EQ(requests().size(), 1u);
    // The name is claimed at the next look and goes out early, 3 s later.
    app->settings().name = "Ana";
    clock->advance(seconds(2));
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->settings().level_claims, (std::vector<std::string>{"nombre"}));
    clock->advance(seconds(3));
    ASSERT_TRUE(settle());
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(requests()[1].body).at("retos"), "nombre");
    EXPECT_TRUE(app->level_state().retry_soon);
    // It failed: the claim stays, and is asked again only after the minute.
    for (int i = 0; i < 59; ++i) {
        clock->advance(seconds(1));
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(app->settings().level_claims, (std::vector<std::string>{"nombre"}));
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(LevelsApp, TurningLevelsOffAsksTheServiceToForgetUntilItConfirms) {
    settings_store::Stored stored;
    stored.name = "Ana";
    stored.links_page = stub.base_url();
    stored.levels_off = true;
    // Progress and a waiting claim are both saved, so there is something to forget. The claim must
    // not go out with the request.
    stored.levels = documents::Progress{300, 3, {"nombre"}};
    stored.level_claims = {"foto"};
    store_before_start(stored);

    stub.answer_path(LEVELS_TARGET, 500, "{}");
    ASSERT_TRUE(settle());
    ASSERT_EQ(requests().size(), 1u);
    auto body = nlohmann::json::parse(requests()[0].body);
    EXPECT_TRUE(requests()[0].signature_ok);
    EXPECT_EQ(body.at("apagar"), true);
    EXPECT_EQ(body.at("clave"), "");
    EXPECT_EQ(body.at("retos"), "");
    // At most once a minute.
    clock->advance(seconds(59));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests().size(), 1u);
    // The body is no JSON on purpose: for turning off, the status 200 alone confirms.
    stub.answer_path(LEVELS_TARGET, 200, "anything");
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_FALSE(app->settings().levels);
    EXPECT_TRUE(app->settings().level_claims.empty());
    const auto on_disk = settings_store::read_settings_file(data_folder());
    EXPECT_FALSE(on_disk.stored.levels);
    EXPECT_TRUE(on_disk.stored.level_claims.empty());
    // Nothing left to forget: no more requests, and no claims while off.
    clock->advance(seconds(120));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_TRUE(app->settings().level_claims.empty());
}

TEST_F(LevelsApp, ACertificateOfAnotherKeyOrLevelIsNotKept) {
    // Each refused row spoils one thing in the certificate and leaves the XP and level of the
    // reply valid. The good row comes last, so the others start with no certificate held.
    const struct {
        const char* name;
        std::function<std::string(const nlohmann::json&)> reply;
        bool kept;
    } rows[] = {
        {"another level", [](const nlohmann::json& r) { return MakerServiceStub::levels_reply(r, 120, 2, {}, true, 3); },
         false},
        {"another key",
         [](const nlohmann::json& r) {
             // Only the key in a copy of the request is swapped, so the certificate is made out to
             // a stranger's key.
             nlohmann::json other = r;
             other["clave"] = identity::id_text(identity::IdentityKey::generate().user_id());
             return MakerServiceStub::levels_reply(other, 120, 2, {});
         },
         false},
        {"expired", [](const nlohmann::json& r) { return MakerServiceStub::levels_reply(r, 120, 2, {}, true, 0, 0); },
         false},
        {"good", [](const nlohmann::json& r) { return MakerServiceStub::levels_reply(r, 120, 2, {}); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer_levels([&](const nlohmann::json& request) { return std::pair{200, row.reply(request)}; });
        // A good reply is followed by a pause of 900 s, so each row needs this step to get its own
        // ask.
        clock->advance(seconds(900));
        ASSERT_TRUE(settle());
        EXPECT_EQ(app->level_state().level_certificate.has_value(), row.kept);
        ASSERT_TRUE(app->settings().levels);  // the reply itself is good
    }
}

TEST_F(LevelsApp, TheLevelUpPopupPlaysForItsTimeAndANewerLevelRestartsIt) {
    app->settings().name = "Ana";
    levels::LevelsState& state = app->level_state();
    state.level_up = levels::LevelUp{2, clock->steady_now()};
    frame();
    clock->advance(milliseconds(3100));
    frame();
    ASSERT_TRUE(state.level_up);
    // Put in 3.1 s after the first. At 6.2 s it is still shown, which it could not be on the first
    // one's time; it is gone 3.2 s after its own start.
    state.level_up = levels::LevelUp{3, clock->steady_now()};
    clock->advance(milliseconds(3100));
    frame();
    ASSERT_TRUE(state.level_up);
    EXPECT_EQ(state.level_up->level, 3u);
    clock->advance(milliseconds(100));
    frame();
    EXPECT_FALSE(state.level_up);
}

// With the service's address on a port where nothing listens, or on one that
// takes the connection and never answers, the exchange ends within the
// client's bound and the Levels page says so instead of counting for ever.
TEST_F(LevelsApp, ThePageSaysWhenTheServiceDoesNotAnswerInsteadOfCountingForEver) {
    const tolvenar::testing::HangingListener hanging;
    ASSERT_FALSE(hanging.url().empty());
    const std::string& hanging_page = hanging.url();
    // Switched on before the first frame, as the test reads the header's text from the controls
    // kept while drawing, and off again at the end.
    settings_screen::keep_drawn_controls(true);
    for (const auto& [what, page] : {std::pair{"nothing listens", std::string("http://127.0.0.1:9/")},
                                     std::pair{"it never answers", hanging_page}}) {
        SCOPED_TRACE(what);
        make_app();  // the program's own clocks: the bound is the client's
        app->settings().links_page = page;
        app->open_settings(settings_screen::SettingsSection::Levels);
        // Drawn once before settle(), to catch the page while the exchange is still under way.
        frame();
        ASSERT_TRUE(settings_screen::drawn_control("nivel-cabecera"));
        EXPECT_EQ(settings_screen::drawn_control("nivel-cabecera")->state, "Counting your XP…");
        ASSERT_TRUE(settle());
        EXPECT_TRUE(app->level_state().retry_soon);
        // The header keeps the text of the last drawing, so a further frame is needed to show the
        // failure.
        frame();
        EXPECT_EQ(settings_screen::drawn_control("nivel-cabecera")->state, "Tolvenar's page isn't answering");
    }
    settings_screen::keep_drawn_controls(false);
}

}  // namespace
}  // namespace tolvenar::shell
