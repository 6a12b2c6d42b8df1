// The presence heartbeat and the own "@" through the App: its runtime on a
// manual clock, its logic pass, and the web service's stand-in on loopback,
// which rebuilds every signed statement and checks its signature.
#include "shell/app.h"

#include "identity/id_text.h"
#include "presence/presence.h"
#include "settings_screen/settings_parts.h"
#include "process/crash.h"
#include "shell/headless_test_support.h"
#include "settings_screen/settings_parts.h"
#include "process/version.h"
#include "task/clock.h"
#include "util/formats.h"
#include "util/strict_json.h"
#include "web/testing/usuarios_stub.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using web::testing::UsuariosStub;
using Request = UsuariosStub::Request;
using Kind = directory::HandleAvailability::Kind;

// Measured on the real clock: a limit that lets a test fail when an expected event never comes,
// instead of looping for good.
constexpr auto EVENT_GUARD = std::chrono::seconds(60);

// Time moves only when a test advances the manual clock, while requests travel over loopback on
// other threads. A test therefore waits for a request to arrive or for the task to set its next
// timer before it looks at results.
class PresenceApp : public testing::Headless {
protected:
    // The stub has to be running before remake, which reads its base address.
    void SetUp() override {
        Headless::SetUp();
        stub = UsuariosStub::start(USUARIOS_STUB_PATH);
        ASSERT_TRUE(stub);
        remake();
    }
    // A new App on a new manual clock, pointed at the stand-in.
    void remake() {
        // A fresh clock holds no timer of the App before it, so expect_wait_until cannot be met by
        // an old one.
        clock = std::make_shared<task::ManualClock>();
        make_app_on(clock);
        app->settings().links_page = stub->base_url();
        // Without the authority key the signed lists stay still, so that
        // only the presence task sets timers on the clock.
        app->signed_lists_for_testing().authority_key.reset();
    }
    // The settings as the settings screen keeps them: the sharing choices
    // count once saved.
    void keep(const std::string& name, bool usage, bool device, bool crashes) {
        Stored& s = app->settings();
        s.name = name;
        s.share_usage = usage;
        s.share_device = device;
        s.share_crashes = crashes;
        // Used here for its saving: keep_presence_record reads the sharing choices from the saved
        // settings, so setting the current ones would not be enough. The App goes on being used
        // afterwards.
        app->on_exit();
    }
    // keep_presence_record only asks which alternative the slot holds, so an empty room state is
    // enough to count as being in a room.
    void enter_room() { app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()}; }
    // The next request, which must be a presence report.
    Request next_presence() {
        auto request = stub->next_request();
        if (!request) {
            // Records the failure and returns an empty request, so the caller's own checks still
            // run instead of reading an empty optional.
            ADD_FAILURE() << "no request";
            return {};
        }
        EXPECT_EQ(request->target, "/api/presencia");
        return *request;
    }
    // Waits until the task waits for exactly `deadline`: it has chosen its
    // interval (and finished the attempt before it).
    void expect_wait_until(task::SteadyTime deadline) { clock->wait_for_timer_due_at(deadline); }
    // For results that come back from another thread. Each round runs a logic pass, which is what
    // takes events from the directory channel; the manual clock stays where it is, so no debounce
    // or pace runs out meanwhile.
    template <class Done>
    bool frames_until(Done done) {
        const auto guard = std::chrono::steady_clock::now() + EVENT_GUARD;
        for (;;) {
            logic_frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > guard) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    std::vector<std::string> toast_texts() {
        std::vector<std::string> texts;
        for (const auto& toast : app->toasts().items) texts.push_back(toast.text);
        return texts;
    }

    std::optional<UsuariosStub> stub;
    std::shared_ptr<task::ManualClock> clock;
};

// Gives the top-level keys in the order they stand in the body, which a lookup by key would not
// show. A body that does not parse gives an empty list, and the comparison with the expected keys
// then fails.
std::vector<std::string> member_keys(const std::string& body) {
    std::vector<std::string> keys;
    auto tree = util::parse_json_tree(body);
    if (!tree) return keys;
    for (const auto& member : tree->members) keys.push_back(member.key);
    return keys;
}

// All rows run in one App, and each differs from the one before in at least one input, so each
// brings a new report.
TEST_F(PresenceApp, ReportsCarryOnlyWhatTheUserSharesSignedAndInKeyOrder) {
    struct Row {
        const char* name;
        bool usage, device, crashes, in_room;
        const char* datos;
        // True only when usage is shared and the user is in a room: "device only, in a room"
        // expects false.
        bool sala;
    };
    const std::vector<Row> rows{
        {"nothing shared, in a room", false, false, false, true, "", false},
        {"usage, in a room", true, false, false, true, "uso", true},
        {"usage, out of a room", true, false, false, false, "uso", false},
        {"device only, in a room", false, true, false, true, "equipo", false},
        {"crashes only", false, false, true, false, "fallos", false},
        {"device and crashes", false, true, true, false, "equipo,fallos", false},
        {"usage and crashes", true, false, true, true, "uso,fallos", true},
        {"everything", true, true, true, true, "uso,equipo,fallos", true},
    };
    std::string version;
    // Built from the program's own version in the same text form the report uses, so the test does
    // not change with each release.
    util::fmt_version(*util::parse_version(process::program_version()), version);
    std::string system = presence::os_label();
    // The report carries at most 48 bytes of the system label, so the expected text is cut the
    // same way.
    if (system.size() > 48) system.resize(48);
    // The same nine keys in alphabetical order for each row. What is not shared is sent as an
    // empty value, not left out.
    const std::vector<std::string> keys{"datos", "firma",   "hora", "id",     "nombre",
                                        "sala",  "sistema", "v",    "version"};
    std::uint64_t last_stamp = 0;
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keep("Ana Ruiz", row.usage, row.device, row.crashes);
        if (row.in_room) enter_room();
        logic_frame();
        // The first report has no attempt before it and goes out without a wait; each later row is
        // a change that follows a failed attempt.
        if (!first) {
            // The stand-in's "{}" is no answer: a change waits 10 s.
            expect_wait_until(clock->steady_now() + seconds(10));
            clock->advance(seconds(10));
        }
        first = false;
        const Request request = next_presence();
        // The stub's own verdict after it has rebuilt the statement and checked the signature.
        EXPECT_EQ(request.check, "firmada");
        EXPECT_EQ(request.content_type, "application/json");
        EXPECT_EQ(member_keys(request.body), keys);
        auto body = util::parse_json_strict(request.body);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["datos"], row.datos);
        EXPECT_EQ((*body)["sala"], row.sala);
        EXPECT_EQ((*body)["v"], 2);
        EXPECT_EQ((*body)["id"], identity::id_text(app->identity().user_id()));
        EXPECT_EQ((*body)["version"], row.device ? version : "");
        EXPECT_EQ((*body)["sistema"], row.device ? system : "");
        // The name is sent as soon as one of the three choices is on; with all of them off it is
        // empty although the settings hold one.
        const bool shares = row.usage || row.device || row.crashes;
        EXPECT_EQ((*body)["nombre"], shares ? "Ana Ruiz" : "");
        const std::uint64_t stamp = (*body)["hora"];
        // The stamp must rise strictly from one report to the next; an equal one fails too.
        EXPECT_GT(stamp, last_stamp);
        last_stamp = stamp;
        // No logic pass runs here, so the record never sees the room being left. The next row's
        // pass sees only the difference between the two rows.
        app->room_slot_for_testing() = RoomSlotNone{};
    }
}

// Each row runs in a new App with two reports: the first gets the row's answer, and the second
// must come exactly the row's interval later.
TEST_F(PresenceApp, APaceCountsFromTheEndOfTheLastAttempt) {
    struct Row {
        const char* name;
        int status;
        std::string answer;
        bool in_room;
        seconds interval;
        std::optional<seconds> room_entered_after;  // a change after the answer
    };
    const std::string plain = R"({"sala":0,"nuevas":0})";
    // Adds the service's wish for the wait, in seconds, to an otherwise plain answer.
    const auto paced = [](int pace) { return R"({"sala":0,"nuevas":0,"espera":)" + std::to_string(pace) + "}"; };
    // A pace is held between 10 and 60 s: 5 becomes 10, 30 stays and 90 becomes 60, while 0 counts
    // as no pace. Without one the wait is 600 s, or 300 s in a room. After a failure or an
    // unreadable answer it is 60 s, in a room or out of it.
    const std::vector<Row> rows{
        {"no pace, out of a room", 200, plain, false, seconds(600), std::nullopt},
        {"no pace, in a room", 200, plain, true, seconds(300), std::nullopt},
        {"a pace of 0 is none", 200, paced(0), false, seconds(600), std::nullopt},
        {"a pace below its bounds", 200, paced(5), false, seconds(10), std::nullopt},
        {"a pace inside them", 200, paced(30), true, seconds(30), std::nullopt},
        {"a pace above them", 200, paced(90), false, seconds(60), std::nullopt},
        {"a failure", 500, plain, false, seconds(60), std::nullopt},
        {"an unreadable answer", 200, R"({"sala":0})", true, seconds(60), std::nullopt},
        {"entering a room 3 s after", 200, plain, false, seconds(10), seconds(3)},
        {"entering a room 30 s after", 200, plain, false, seconds(30), seconds(30)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake();
        stub->answer("/api/presencia", row.status, row.answer);
        keep("Ana", false, false, false);
        if (row.in_room) enter_room();
        logic_frame();
        // The manual clock stands still during the whole exchange, so the time read before the
        // request is also the time the attempt ends.
        const task::SteadyTime answered = clock->steady_now();
        next_presence();
        if (row.room_entered_after) {
            // Waiting out its long interval, then told of the change.
            expect_wait_until(answered + seconds(600));
            // The change cuts the long wait short but still keeps 10 s from the last attempt.
            // Entered after 3 s, the report is due 7 s later; entered after 30 s, it is overdue
            // and goes at once.
            clock->advance(*row.room_entered_after);
            enter_room();
            logic_frame();
        }
        // Skipped by the row that enters after 30 s, since 30 is not more than 30: its report must
        // come without the clock moving again.
        if (row.interval > clock->steady_now() - answered) {
            expect_wait_until(answered + row.interval);
            // Stops one second short of the deadline. For the room entered after 3 s that is 10 -
            // 1 - 3 = 6 s, then nothing may have been sent, and the last second brings the report.
            clock->advance(answered + row.interval - seconds(1) - clock->steady_now());
            EXPECT_TRUE(stub->requests_so_far().empty());
            clock->advance(seconds(1));
        }
        next_presence();
    }
}

// A name of spaces only counts as none. Since no attempt was made for it, the first real name does
// not have to wait the 10 s that follow an attempt.
TEST_F(PresenceApp, ABlankNameSendsNothingAndTheFirstNameGoesOutAtOnce) {
    keep("   ", true, false, false);
    logic_frame();
    keep("Ana", true, false, false);
    logic_frame();
    const Request request = next_presence();
    auto body = util::parse_json_strict(request.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["nombre"], "Ana");
}

// One App, one answer per row, each taken in by the logic pass; an answer
// that does not read stores nothing.
TEST_F(PresenceApp, AnswersAreReadStrictlyAndTheHeldHandleFlowsIntoTheSettings) {
    struct Row {
        const char* name;
        int status;
        std::string answer;
        seconds interval;
        // The usage time expected after the row. An answer that does not read keeps the value of
        // the row before.
        std::optional<std::uint64_t> usage;
        bool refresh;
        std::string handle;
        bool visible;
        std::optional<std::string> toast;
    };
    const std::string pad_to = R"({"sala":9,"nuevas":0,"x":")";
    // Fills up to exactly the given size: the fixed start, the letters, and 2 bytes for the
    // closing quote and brace.
    const auto padded = [&](std::size_t size) { return pad_to + std::string(size - pad_to.size() - 2, 'a') + "\"}"; };
    // The rows build on each other, so their order matters: a refused answer must leave the
    // handle, flag and usage of the row before. The size limit lies between 4,096 bytes, which is
    // read, and 4,097, which is not. In the last row the answer says not visible, yet the flag
    // stays true, because take_reported_handle sets it only together with a name.
    const std::vector<Row> rows{
        {"the two required", 200, R"({"sala":7200,"nuevas":0})", seconds(600), 7200, false, "", true, std::nullopt},
        {"a held handle and new items", 200,
         R"({"sala":7300,"nuevas":2,"espera":30,"arroba":{"usuario":"ana_b","visible":false}})", seconds(30), 7300,
         true, "ana_b", false, "Your @ is now @ana_b"},
        {"arroba null keeps it", 200, R"({"sala":1,"nuevas":0,"arroba":null})", seconds(600), 1, false, "ana_b",
         false, std::nullopt},
        {"a name too short keeps it", 200, R"({"sala":2,"nuevas":0,"arroba":{"usuario":"a","visible":true}})",
         seconds(600), 2, false, "ana_b", false, std::nullopt},
        {"the same name, now visible", 200, R"({"sala":3,"nuevas":0,"arroba":{"usuario":"ana_b","visible":true}})",
         seconds(600), 3, false, "ana_b", true, std::nullopt},
        {"no nuevas", 200, R"({"sala":9})", seconds(60), 3, false, "ana_b", true, std::nullopt},
        {"sala of the wrong type", 200, R"({"sala":"9","nuevas":0})", seconds(60), 3, false, "ana_b", true,
         std::nullopt},
        {"a key given twice", 200, R"({"sala":9,"sala":9,"nuevas":0})", seconds(60), 3, false, "ana_b", true,
         std::nullopt},
        {"4,097 bytes", 200, padded(4097), seconds(60), 3, false, "ana_b", true, std::nullopt},
        {"4,096 bytes", 200, padded(4096), seconds(600), 9, false, "ana_b", true, std::nullopt},
        {"a status other than 200", 201, R"({"sala":10,"nuevas":0})", seconds(60), 9, false, "ana_b", true,
         std::nullopt},
        {"the array form", 200, R"([11,0])", seconds(600), 11, false, "ana_b", true, std::nullopt},
        {"no name held any more", 200, R"({"sala":12,"nuevas":0,"arroba":{"usuario":null,"visible":false}})",
         seconds(600), 12, false, "", true, "You no longer have @ana_b"},
    };
    keep("Ana", true, false, false);
    // The wait planned by the row before; empty for the first row, which needs no advance.
    std::optional<seconds> wait;
    bool refresh_due = false;  // stays until the signed lists' refresh takes it
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub->answer("/api/presencia", row.status, row.answer);
        if (wait) clock->advance(*wait);
        else logic_frame();  // the first report goes out at once
        next_presence();
        // Once the next wait is set, the attempt is over and its answer is in the record, ready
        // for the logic pass below.
        expect_wait_until(clock->steady_now() + row.interval);
        wait = row.interval;
        // Cleared before the pass that takes the answer in, so the texts compared are this row's
        // alone.
        app->toasts().items.clear();
        logic_frame();
        refresh_due |= row.refresh;
        EXPECT_EQ(app->status_refresh_due(), refresh_due);
        EXPECT_EQ(app->settings().handle, row.handle);
        EXPECT_EQ(app->settings().handle_visible, row.visible);
        EXPECT_EQ(app->saved_settings().handle, row.handle);  // saved at once
        EXPECT_EQ(toast_texts(), row.toast ? std::vector<std::string>{*row.toast} : std::vector<std::string>{});
        EXPECT_EQ(presence::presence_usage_seconds(app->presence_for_testing()), row.usage);
    }
    // Usage not shared: the counted time is not used.
    keep("Ana", false, false, false);
    // The task is not asked here: the App hands over the new choice in this pass, and the value is
    // gone although the count was there before.
    logic_frame();
    EXPECT_EQ(presence::presence_usage_seconds(app->presence_for_testing()), std::nullopt);
}

// With the Profile page open, a different "@" from the service replaces what
// was typed in its field; the same "@" leaves the field alone.
TEST_F(PresenceApp, AnotherReportedHandleReplacesTheTextInTheOpenProfileField) {
    struct Row {
        const char* name;
        std::string answer;
        std::string typed;
        // What the field must show afterwards: the service's name when that changed, otherwise the
        // text the user typed.
        std::string shown;
    };
    const std::vector<Row> rows{
        {"a new name", R"({"sala":1,"nuevas":0,"arroba":{"usuario":"ana_b","visible":true}})", "ana_x", "ana_b"},
        {"the same name, now hidden", R"({"sala":2,"nuevas":0,"arroba":{"usuario":"ana_b","visible":false}})",
         "ana_y", "ana_y"},
        {"no name any more", R"({"sala":3,"nuevas":0,"arroba":{"usuario":null,"visible":false}})", "ana_z", ""},
    };
    // Lets the test look up a control by name after a frame and read what it shows. The test never
    // scrolls, so the display is made very tall.
    settings_screen::keep_drawn_controls(true);
    ImGui::GetIO().DisplaySize = ImVec2(1180, 6000);
    keep("Ana", true, false, false);
    // Opens the page before the first report, since take_reported_handle resets the field only
    // while a settings state exists.
    app->open_settings(settings_screen::SettingsSection::Profile);
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Typed before the report goes out.
        app->settings_state_for_testing()->profile.handle_input = row.typed;
        stub->answer("/api/presencia", 200, row.answer);
        if (first) frame();  // the first report goes out at once
        else clock->advance(seconds(600));
        first = false;
        next_presence();
        expect_wait_until(clock->steady_now() + seconds(600));
        frame();
        // A second frame, so that the field has been drawn at least once after the report was
        // taken in.
        frame();
        EXPECT_EQ(settings_screen::drawn_control("campo-usuario-ajustes")->state, row.shown);
    }
    EXPECT_EQ(app->settings().handle, "");
    // This switch lives outside the App, so it is put back for the tests that run afterwards.
    settings_screen::keep_drawn_controls(false);
    settings_screen::forget_drawn_controls();
}

// Each row writes a marker file and starts a new App. The marker is uploaded only after a presence
// report has been answered well, and what the upload's status says decides whether the file stays.
TEST_F(PresenceApp, ACrashReportGoesOutAfterAnAnswerAndGoesOnceTaken) {
    const auto marker = data_folder() / process::CRASH_MARKER_NAME;
    // One item to a line: the time, the version, the place, and then the message, which may hold
    // line breaks of its own.
    const std::string good = "1700000000\n0.4.1\napp.cpp:12\nuno\r\ndos";
    struct Row {
        const char* name;
        std::string marker;
        int presence_status;
        std::optional<int> crash_status;  // none: no upload
        bool kept;
    };
    // Statuses 200, 400 and 403 end the matter and the file goes; after 429 or 500 it stays. It
    // also stays when no upload is made, be it for a failed presence report or a first line that
    // is no number.
    const std::vector<Row> rows{
        {"taken", good, 200, 200, false},
        {"refused as bad", good, 200, 400, false},
        {"refused for good", good, 200, 403, false},
        {"a server error", good, 200, 500, true},
        {"too many", good, 200, 429, true},
        {"the presence report failed", good, 503, std::nullopt, true},
        {"a first line that is no number", "ayer\n0.4.1\napp.cpp:12\nboom", 200, std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake();
        keep("Ana", false, false, true);
        { std::ofstream(marker, std::ios::binary | std::ios::trunc) << row.marker; }
        // The answers are set before the logic pass, because that pass lets the task send its
        // first report at once.
        stub->answer("/api/presencia", row.presence_status, R"({"sala":0,"nuevas":0})");
        if (row.crash_status) stub->answer("/api/fallos", *row.crash_status, "{}");
        logic_frame();
        next_presence();
        if (row.crash_status) {
            auto upload = stub->next_request();
            ASSERT_TRUE(upload);
            EXPECT_EQ(upload->target, "/api/fallos");
            EXPECT_EQ(upload->check, "firmada");
            EXPECT_EQ(upload->content_type, "application/json");
            auto body = util::parse_json_strict(upload->body);
            ASSERT_TRUE(body);
            EXPECT_EQ((*body)["cuando"], 1700000000);
            EXPECT_EQ((*body)["version"], "0.4.1");
            EXPECT_EQ((*body)["lugar"], "app.cpp:12");
            // The carriage return and the line feed are each replaced by " · ", which puts two
            // spaces between the two dots.
            EXPECT_EQ((*body)["mensaje"], "uno ·  · dos");
            EXPECT_EQ((*body)["plataforma"], "linux");
        }
        // The attempt is over once the next one is planned.
        expect_wait_until(clock->steady_now() + (row.presence_status == 200 ? seconds(600) : seconds(60)));
        // Nothing more may have been sent in this attempt: no second upload, and none at all in
        // the rows that expect none.
        EXPECT_TRUE(stub->requests_so_far().empty());
        EXPECT_EQ(std::filesystem::exists(marker), row.kept);
    }
    // Switching crash sharing off deletes the marker at once.
    ASSERT_TRUE(std::filesystem::exists(marker));
    // The last row kept its marker, so there is one to delete. The next logic pass sees that the
    // saved choice differs from the process flag and discards the file, with no request involved.
    keep("Ana", false, false, false);
    logic_frame();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PresenceApp, TheCheckWaitsForTheLastEditAndReservationsGoOneAtATime) {
    // No name: no presence report joins the directory's requests.
    stub->set_row({"ana_bo", 200, R"({"libre":true})"});
    // The text is brought into the form of a handle before it is used: "@Ana_Bo" below is asked
    // for as "ana_bo", without the sign and in lower case.
    app->type_handle("@Ana_B");
    logic_frame();
    // Shown from the first edit on, although no request has gone out yet.
    EXPECT_EQ(app->handle_directory().availability.kind, Kind::Checking);
    // The second edit at 200 ms starts the 450 ms delay again. At 649 ms nothing has been sent, at
    // 650 ms the request goes out, and the first text is never asked for.
    clock->advance(milliseconds(200));
    app->type_handle("@Ana_Bo");
    logic_frame();
    clock->advance(milliseconds(449));
    logic_frame();
    EXPECT_TRUE(stub->requests_so_far().empty());
    clock->advance(milliseconds(1));
    logic_frame();
    auto check = stub->next_request();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->target, "/api/usuarios?libre=ana_bo");
    ASSERT_TRUE(frames_until([&] { return app->handle_directory().availability.kind != Kind::Checking; }));
    EXPECT_EQ(app->handle_directory().availability.kind, Kind::Free);
    EXPECT_TRUE(stub->requests_so_far().empty());  // one request for the settled text

    // The held name is the user's own: no request.
    app->settings().handle = "ana_b";
    app->type_handle("ana_b");
    // Settled inside type_handle, by comparing with the handle in the settings; no logic pass is
    // needed.
    EXPECT_EQ(app->handle_directory().availability.kind, Kind::Yours);
    clock->advance(seconds(1));
    logic_frame();
    EXPECT_TRUE(stub->requests_so_far().empty());

    // Reserving: a second press while the first is under way sends nothing.
    app->type_handle("ana_bo");
    stub->answer("/api/usuarios", 200, "{}");
    app->reserve_handle(false);
    // Dropped because the first press has set busy; its differing flag shows below which of the
    // two was sent.
    app->reserve_handle(true);
    ASSERT_TRUE(frames_until([&] { return !app->handle_directory().busy; }));
    // Reservations are POST requests, so a check of the typed name would not be counted.
    std::vector<Request> posts;
    for (auto& request : stub->requests_so_far())
        if (request.method == "POST") posts.push_back(request);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].check, "firmada");
    auto body = util::parse_json_strict(posts[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["accion"], "reservar");
    EXPECT_EQ((*body)["usuario"], "ana_bo");
    // False is the first press's flag, so the second one neither went out nor changed the first.
    EXPECT_EQ((*body)["visible"], false);
    EXPECT_EQ(app->settings().handle, "ana_bo");
    EXPECT_FALSE(app->settings().handle_visible);
    EXPECT_EQ(app->saved_settings().handle, "ana_bo");
    EXPECT_EQ(app->handle_directory().availability.kind, Kind::Yours);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Your @ is now @ana_bo"});

    // A refusal: taken.
    app->toasts().items.clear();
    app->type_handle("otra");
    stub->answer("/api/usuarios", 409, R"({"error":"ocupado"})");
    app->reserve_handle(true);
    ASSERT_TRUE(frames_until([&] { return !app->handle_directory().busy; }));
    // The 409 answer arrives as the text of the "taken" error, which take_reserved recognizes; the
    // toast shows the same text translated and capitalized.
    EXPECT_EQ(app->handle_directory().availability.kind, Kind::Taken);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"That @ is already taken"});
    // A refused reservation leaves the held name alone.
    EXPECT_EQ(app->settings().handle, "ana_bo");

    // A report sent before the last result does not undo it; a later one does.
    const task::SteadyTime result_at = *app->handle_directory().result_at;
    // The test fills the record by hand, under the same mutex the App uses. With no name in the
    // settings no real report gets in its way.
    auto& record = app->presence_for_testing();
    {
        std::lock_guard lock(record.handle_mutex);
        // Sent at exactly the time of the last result: the edge case, which still counts as too
        // old.
        record.held = presence::ReportedHandle{{"vieja", true}, result_at};
    }
    // Raised after the slot is filled. The App looks into the slot only when it sees this flag,
    // and clears it in the same step.
    record.held_waiting = true;
    logic_frame();
    EXPECT_EQ(app->settings().handle, "ana_bo");
    {
        std::lock_guard lock(record.handle_mutex);
        // One millisecond after the result is enough for the report to count.
        record.held = presence::ReportedHandle{{"nueva", true}, result_at + milliseconds(1)};
    }
    record.held_waiting = true;
    logic_frame();
    EXPECT_EQ(app->settings().handle, "nueva");

    // Giving it up.
    app->toasts().items.clear();
    stub->answer("/api/usuarios", 200, "{}");
    (void)stub->requests_so_far();
    app->remove_handle();
    ASSERT_TRUE(frames_until([&] { return !app->handle_directory().busy; }));
    auto removal = stub->requests_so_far();
    // Exactly one request: requests_so_far hands over what has come in and starts afresh, so the
    // call before the removal cleared away the earlier ones.
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_EQ(removal[0].check, "firmada");
    EXPECT_NE(removal[0].body.find(R"("accion":"quitar")"), std::string::npos);
    // The name is cleared only by the answer, in the same pass that drops busy.
    EXPECT_EQ(app->settings().handle, "");
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"You no longer have a @: anyone can take it"});
}

// "Let people find me by my @" on the settings screen reserves the held @
// again under the new flag, not whatever the @ field checked last.
TEST_F(PresenceApp, TheFindMeSwitchReservesTheHeldHandleWithTheNewFlag) {
    settings_screen::keep_drawn_controls(true);
    ImGui::GetIO().DisplaySize = ImVec2(1180, 3200);
    // No name: no presence report joins the directory's requests.
    app->settings().handle = "ana_b";
    app->settings().handle_visible = true;
    // Plays a full click with one frame to each step: draw to learn where the control is, move to
    // its centre, press, release. ImGui counts a click only when press and release are both seen
    // over the same control.
    const auto press = [&](std::string_view name) {
        frame();
        const auto drawn = settings_screen::drawn_control(name);
        ASSERT_TRUE(drawn) << name;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        // Moves the pointer off the display, so later frames have nothing under it.
        io.MousePos = ImVec2(-100, -100);
    };
    // The second row starts from what the first left: the flag goes from true to false, then back
    // to true. The name typed in the second row is free, but it must not be the one reserved.
    const struct {
        const char* name;
        std::optional<std::string> checked_first;  // typed in the @ field before the switch
        bool visible_after;
    } rows[] = {
        {"nothing typed since the start", std::nullopt, false},
        {"another free @ checked first", "otro_nombre", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.checked_first) {
            stub->set_row({*row.checked_first, 200, R"({"libre":true})"});
            app->type_handle(*row.checked_first);
            // The whole check delay in one step, so the next logic pass sends the check.
            clock->advance(milliseconds(450));
            ASSERT_TRUE(frames_until([&] { return app->handle_directory().availability.kind == Kind::Free; }));
        }
        (void)stub->requests_so_far();
        stub->answer("/api/usuarios", 200, "{}");
        app->open_settings(settings_screen::SettingsSection::FriendsAndPrivacy);
        press("ajuste-encontrarme");
        ASSERT_TRUE(frames_until([&] { return !app->handle_directory().busy; }));
        // Narrowed to reservations, so that only what the switch itself sent is counted.
        std::vector<Request> posts;
        for (auto& request : stub->requests_so_far())
            if (request.method == "POST" && request.target == "/api/usuarios") posts.push_back(request);
        ASSERT_EQ(posts.size(), 1u);
        auto body = util::parse_json_strict(posts[0].body);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["accion"], "reservar");
        // The held name, also in the row where the field's last checked text was another one.
        EXPECT_EQ((*body)["usuario"], "ana_b");
        EXPECT_EQ((*body)["visible"], row.visible_after);
        EXPECT_EQ(app->settings().handle, "ana_b");
        EXPECT_EQ(app->settings().handle_visible, row.visible_after);
        // The name did not change, so take_directory_events saves the new flag without a toast.
        // The text of the first toast is read only when the check fails, so an empty list is not
        // accessed.
        EXPECT_TRUE(app->toasts().items.empty()) << app->toasts().items.front().text;
        app->toasts().items.clear();
    }
    settings_screen::keep_drawn_controls(false);
}

// Runs the task alone, without an App. block_on returns when the task has ended, so the list of
// requests is final, and a single entry after a 500 answer shows that it is not sent again.
TEST(PresenceForgetMe, OneSignedRequestAndNoRetry) {
    auto stub = UsuariosStub::start(USUARIOS_STUB_PATH);
    ASSERT_TRUE(stub);
    stub->answer("/api/presencia", 500, "{}");
    task::Runtime runtime;
    auto identity = std::make_shared<const settings_store::IdentityKey>(settings_store::IdentityKey::generate());
    runtime.block_on(presence::presence_delete_task(stub->base_url(), identity));
    auto requests = stub->requests_so_far();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/presencia");
    EXPECT_EQ(requests[0].check, "firmada");
    // Only these four keys, in alphabetical order; neither the name nor any of the shared data
    // goes along.
    EXPECT_EQ(member_keys(requests[0].body), (std::vector<std::string>{"borrar", "firma", "hora", "id"}));
    EXPECT_NE(requests[0].body.find(identity::id_text(identity->user_id())), std::string::npos);
    // An unusable address sends nothing.
    runtime.block_on(presence::presence_delete_task("ftp://nada", identity));
    // The earlier request was already handed over above, so anything found here would come from
    // the address that is not http.
    EXPECT_TRUE(stub->requests_so_far().empty());
}

}  // namespace
}  // namespace tolvenar::shell
