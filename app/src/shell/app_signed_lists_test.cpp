// The signed lists through the App: their schedule on a manual clock, what
// each document changes, and a ban, against the maker service's stand-in.
#include "shell/headless_test_support.h"

#include "documents/document_text.h"
#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "identity/id_text.h"
#include "task/clock.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "web/blocked_screen.h"
#include "web/testing/maker_service_stub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvenar::shell {
namespace {

using std::chrono::seconds;
using web::testing::MakerServiceStub;

constexpr auto GUARD = std::chrono::seconds(60);

class SignedListsApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        maker_key_text = encoding::zbase32_encode(documents::testing::test_maker_key());
        clock = std::make_shared<task::ManualClock>();
        make_app_on(clock);
        app->settings().links_page = stub.base_url();
    }
    // The App sets the process's page address; later tests expect theirs.
    void TearDown() override {
        Headless::TearDown();
        util::set_page_base_url(previous_page_base);
    }
    std::string own_id() const { return identity::id_text(app->identity().user_id()); }
    // A status document of this device issued `age` seconds ago.
    wire::Signed status(std::uint64_t age, const std::vector<std::string>& badges, std::string extra = {}) const {
        const std::uint64_t now = util::unix_seconds_now();
        std::string text(documents::STATUS_LABEL);
        text += "\nid " + own_id() + "\nhora " + std::to_string(now - age) + "\ncaduca " + std::to_string(now + 3600);
        for (const std::string& badge : badges) text += "\ninsignia " + badge + "\toro\tcorona\t" + badge;
        text += extra;
        return documents::testing::maker_signed(std::move(text));
    }
    std::size_t requests(const std::string& path) const { return stub.log_of(path).size(); }
    // Frames until nothing is pending any more.
    bool settle() {
        const auto guard = std::chrono::steady_clock::now() + GUARD;
        for (;;) {
            logic_frame();
            const SignedListsState& lists = app->signed_lists();
            if (lists.status_slot.pending == 0 && lists.lists_slot.pending == 0) return true;
            if (std::chrono::steady_clock::now() > guard) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void news() { app->presence_for_testing().new_items += 1; }
    std::vector<std::string> toast_texts() {
        std::vector<std::string> texts;
        for (const auto& toast : app->toasts().items) texts.push_back(toast.text);
        return texts;
    }

    const std::string previous_page_base = util::page_base_url();
    MakerServiceStub stub;
    std::shared_ptr<task::ManualClock> clock;
};

TEST_F(SignedListsApp, TheSlotsKeepTheirPeriodsAndNewsAsksAtOnce) {
    ASSERT_TRUE(settle());  // the first frame asks for all three
    EXPECT_EQ(requests("/api/estado"), 1u);
    EXPECT_EQ(requests("/api/insignias"), 1u);
    EXPECT_EQ(requests("/api/sanciones"), 1u);
    EXPECT_EQ(stub.log_of("/api/estado")[0].target, "/api/estado?id=" + own_id());
    // 404 answers are failures: the next try waits 300 s, not 20 s.
    clock->advance(seconds(299));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 1u);
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 2u);
    EXPECT_EQ(requests("/api/insignias"), 2u);

    // Answered: every 20 s while present, the lists every 120 s.
    stub.serve_document("/api/estado", status(10, {}));
    stub.answer_path("/api/insignias", 200, "{}");  // not a reply: a failure of the lists only
    news();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 3u);  // the news asks at once
    ASSERT_TRUE(app->signed_lists().own_status);
    clock->advance(seconds(19));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 3u);
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 4u);

    // A kind in flight is not started again.
    stub.stall("/api/estado", true);
    clock->advance(seconds(20));
    logic_frame();
    stub.wait_for_path("/api/estado", 5);
    EXPECT_EQ(app->signed_lists().status_slot.pending, 1u);
    news();
    logic_frame();
    EXPECT_EQ(requests("/api/estado"), 5u);
    stub.stall("/api/estado", false);
    ASSERT_TRUE(settle());
}

TEST_F(SignedListsApp, AStalledFetchEndsAtItsDeadlineAndFreesItsSlot) {
    ASSERT_TRUE(settle());
    stub.serve_document("/api/estado", status(10, {}));
    news();
    ASSERT_TRUE(settle());
    ASSERT_EQ(requests("/api/estado"), 2u);

    stub.stall("/api/estado", true);
    clock->advance(seconds(20));
    logic_frame();
    stub.wait_for_path("/api/estado", 3);
    EXPECT_EQ(app->signed_lists().status_slot.pending, 1u);
    // Short of the deadline the slot stays taken.
    clock->advance(seconds(29));
    logic_frame();
    EXPECT_EQ(app->signed_lists().status_slot.pending, 1u);
    // At 30 s the transfer ends on the runtime's clock, the stub still
    // stalling: the slot is free, and the next try waits for 300 s from
    // the stalled request's start.
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 3u);
    stub.stall("/api/estado", false);
    clock->advance(seconds(269));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 3u);
    clock->advance(seconds(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/api/estado"), 4u);
    EXPECT_TRUE(app->signed_lists().own_status);
}

TEST_F(SignedListsApp, EachStatusDocumentIsTakenOrDroppedAsItDeserves) {
    struct Row {
        const char* name;
        wire::Signed document;
        std::vector<std::string> toasts;
        bool stored;  // page_status is this document afterwards
    };
    const wire::Signed first = status(300, {"fundador"});
    const wire::Signed second = status(200, {"fundador", "nuevo"});
    const wire::Signed worn_gone = status(100, {"fundador"});
    const Row rows[] = {
        {"the first after a fresh install earns no toast", first, {}, true},
        {"a later one adding a badge", second, {"You have a new badge: nuevo"}, true},
        {"an older one is dropped", status(250, {"fundador", "nuevo", "viejo"}), {}, false},
        {"a bad signature changes nothing",
         documents::testing::sign_with(crypto::Ed25519KeyPair::generate(), status(150, {"falso"}).text), {}, false},
        {"removing the worn badge", worn_gone, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "removing the worn badge") {
            app->settings().badge_worn = "nuevo";
            app->on_exit();  // kept as the settings screen keeps it
        }
        const std::optional<settings_store::Signed> before = app->saved_settings().page_status;
        stub.serve_document("/api/estado", row.document);
        app->toasts().items.clear();
        news();
        ASSERT_TRUE(settle());
        EXPECT_EQ(toast_texts(), row.toasts);
        if (row.stored) {
            ASSERT_TRUE(app->saved_settings().page_status);  // saved in that frame
            EXPECT_EQ(app->saved_settings().page_status->text, row.document.text);
        } else {
            EXPECT_EQ(app->saved_settings().page_status, before);
        }
    }
    EXPECT_EQ(app->saved_settings().badge_worn, std::nullopt);
}

TEST_F(SignedListsApp, ABanLeavesTheRoomAndBlocksUntilItIsLifted) {
    ASSERT_TRUE(settle());
    frame();
    app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<room_screen::RoomScreenState>()};
    // A restriction does not leave the room.
    stub.serve_document("/api/estado", status(300, {}, "\nsancion restriccion\t0\timagenes\tSpam"));
    news();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(std::holds_alternative<RoomSlotInRoom>(app->room()));
    frame();
    EXPECT_NE(web_screens::last_drawn_blocked().frame, ImGui::GetFrameCount());

    stub.serve_document("/api/estado", status(200, {}, "\nsancion baneo\t0"));
    news();
    const auto banned = [this] {
        const auto& own = app->signed_lists().own_status;
        return own && own->sanction && own->sanction->kind == documents::SanctionKind::Ban;
    };
    const auto guard = std::chrono::steady_clock::now() + GUARD;
    for (;;) {
        logic_frame();
        if (banned()) break;  // the room is left in the frame that took the ban in
        ASSERT_LT(std::chrono::steady_clock::now(), guard);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(std::holds_alternative<RoomSlotInRoom>(app->room()));
    frame();
    const web_screens::DrawnBlocked& blocked = web_screens::last_drawn_blocked();
    EXPECT_EQ(blocked.frame, ImGui::GetFrameCount());
    EXPECT_EQ(blocked.title, "This device is blocked");
    EXPECT_EQ(blocked.line, "You can't use Tolvenar on this device anymore.");
    EXPECT_FALSE(blocked.reason_shown);

    // A newer document without the ban: the next frame is the usual one.
    stub.serve_document("/api/estado", status(100, {}));
    news();
    ASSERT_TRUE(settle());
    frame();
    EXPECT_NE(web_screens::last_drawn_blocked().frame, ImGui::GetFrameCount());
}

TEST(Sanctions, InForceAndTheirDates) {
    documents::Sanction sanction;
    const auto at = [](std::int64_t s) { return task::WallTime(std::chrono::seconds(s)); };
    sanction.until = 0;
    EXPECT_TRUE(web_screens::sanction_in_force(sanction, at(2'000'000'000)));
    sanction.until = 1000;
    EXPECT_TRUE(web_screens::sanction_in_force(sanction, at(999)));
    EXPECT_FALSE(web_screens::sanction_in_force(sanction, at(1000)));
    EXPECT_TRUE(web_screens::sanction_in_force(sanction, at(-5)));  // a clock before 1970
    EXPECT_EQ(web_screens::restriction_date_text(-1), "");
    EXPECT_EQ(web_screens::restriction_date_text(INT64_MAX), "");
    const std::string epoch = web_screens::restriction_date_text(0);
    EXPECT_TRUE(epoch == "01/01/1970" || epoch == "31/12/1969") << epoch;
    EXPECT_EQ(web_screens::restriction_date_text(1'700'000'000 + 43'200).size(), 10u);
}

}  // namespace
}  // namespace tolvenar::shell
