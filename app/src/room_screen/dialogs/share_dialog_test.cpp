/*
 * Tests the share dialog's rules and the start of a share without capturing a screen. The first
 * tests call the helpers for quality, tabs and source titles with plain values. The start test
 * gives a scripted room a fake start function, which notes its request, thread name and stack size
 * in a SeenStart. That function runs on another thread, so the test waits on the record's
 * condition variable before it compares anything.
 */
#include "room_screen/dialogs/share_choice.h"

#include "i18n/i18n.h"
#include "room_screen/room_test_support.h"

#include <condition_variable>
#include <mutex>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// What the fake start saw, once it ran on its thread.
struct SeenStart {
    // The start's thread writes the fields below under this mutex, and the test holds it while it
    // reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // Empty until the fake start has run, so the waiting test uses it as its condition.
    std::optional<ShareRequest> request;
    std::string thread_name;
    std::size_t stack_bytes = 0;
};

// The lambda holds its own shared_ptr to the record, so a start still running when the test's loop
// iteration ends writes to live memory.
ShareServices recording_services(std::shared_ptr<SeenStart> seen) {
    ShareServices services;
    services.start = [seen](ShareRequest request) -> ShareStartOutcome {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attr;
        std::size_t stack = 0;
        // Reads the attributes of the running thread itself, which must be destroyed after use. If
        // the call fails, the size stays 0 and the check on the stack fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        {
            // All three fields are set under one lock, so a waiter that finds the request also
            // finds the name and the stack size.
            std::lock_guard lock(seen->mutex);
            seen->stack_bytes = stack;
            seen->request = std::move(request);
            seen->thread_name = name;
        }
        // Notified after the lock is released, so the woken test can take the mutex at once.
        seen->changed.notify_all();
        return std::string("no screen here");
    };
    return services;
}

TEST(ShareDialog, AStoredQualityOutsideThePresetsSharesAt1080pWithoutANote) {
    struct Row {
        std::uint64_t stored, shared;
        bool note;
    };
    // 3 is the last stored value that is kept and 4 the first that becomes 2. UINT64_MAX covers
    // the far end, where a conversion to a signed type would give -1 and could pass a check of the
    // upper bound alone.
    const Row rows[] = {{0, 0, true}, {3, 3, true}, {4, 2, false}, {UINT64_MAX, 2, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(share_quality_or_default(row.stored), row.shared);
        EXPECT_EQ(!share_quality_note(row.stored).empty(), row.note);
    }
}

TEST(ShareDialog, SwitchingTabsChoosesTheFirstSourceOfTheTab) {
    ShareDialog dialog;
    dialog.sources = {{"Pantalla 1", ScreenTarget{1}}, {"Pantalla 2", ScreenTarget{2}}};
    choose_share_tab(dialog, 1);
    EXPECT_FALSE(chosen_share_source(dialog));  // no windows: nothing chosen
    dialog.sources.push_back({"Editor", WindowTarget{7}});
    dialog.sources.push_back({"Navegador", WindowTarget{8}});
    choose_share_tab(dialog, 1);
    // The choice is an index into the whole list, not into the tab: the screens hold 0 and 1, so
    // the first window is 2.
    EXPECT_EQ(chosen_share_source(dialog), std::optional<std::size_t>(2));
    // Picks the second window, then leaves the tab and comes back. The choice is 2 again, so a tab
    // does not remember an earlier pick.
    dialog.selected = 3;
    choose_share_tab(dialog, 0);
    choose_share_tab(dialog, 1);
    EXPECT_EQ(chosen_share_source(dialog), std::optional<std::size_t>(2));
}

TEST(ShareDialog, AStartRunsOnItsThreadOnlyWhenNothingForbidsIt) {
    struct Row {
        const char* name;
        Role role;
        bool restricted, sharing, starting;
        bool starts;
        bool warned;
    };
    // Each refused row has a single reason, so a failure points at the condition that broke. Of
    // the refusals, the restriction alone shows the toast.
    const Row rows[] = {
        {"free to share", Role::Guest, false, false, false, true, false},
        {"restricted", Role::Guest, true, false, false, false, true},
        {"already sharing", Role::Guest, false, true, false, false, false},
        {"a start under way", Role::Guest, false, false, true, false, false},
        {"not joined", Role::NoCall, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(row.role);
        auto seen = std::make_shared<SeenStart>();
        room.state->share_services = recording_services(seen);
        room.state->own_restriction_flags.screen_sharing = row.restricted;
        if (row.sharing) room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
        // Keeps the sending end alive during the call, so the pending share looks like one whose
        // answer has not come yet.
        std::optional<task::OneShotSender<ShareStartOutcome>> held;
        if (row.starting) {
            auto [tx, rx] = task::make_oneshot<ShareStartOutcome>();
            held = std::move(tx);
            room.state->pending_share = PendingShare{ScreenTarget{1}, std::move(rx), "Pantalla 1"};
        }
        const bool started =
            start_share_request(*room.state, ShareRequest{WindowTarget{7}, "Editor", true, false, 3});
        EXPECT_EQ(started, row.starts);
        EXPECT_EQ(room.toast_texts() == std::vector<std::string>{"You can't share your screen right now."},
                  row.warned);
        // A refused row has no start to wait for, and waiting would last the full 60 seconds.
        if (!row.starts) continue;
        ASSERT_TRUE(room.state->pending_share);
        EXPECT_EQ(room.state->pending_share->title, "Editor");
        std::unique_lock lock(seen->mutex);
        // The predicate also covers a start that finished before the wait began. The time limit
        // turns a start that never runs into a failure instead of a hang, and the lock is held
        // again for the reads below.
        ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen->request.has_value(); }));
        EXPECT_EQ(seen->request->quality, 3u);
        EXPECT_TRUE(seen->request->sound);
        // Linux keeps 15 bytes of a thread's name.
        EXPECT_EQ(seen->thread_name, "empezar-a-compa");
        EXPECT_EQ(seen->stack_bytes, 2u * 1024 * 1024);
    }
}

// The capture layer's name of a screen reads in the interface's language;
// anything else, a window's title even when it looks alike, stays as it is.
TEST(ShareSourceTitle, AScreenReadsInTheLanguageAndAWindowKeepsItsTitle) {
    struct Case {
        i18n::Language language;
        const char* title;
        const char* shown;
    };
    // The leading tab marks a name from the capture layer: with it "Pantalla 1" is translated,
    // without it the same text is a window's title. A number must follow and end the text, so an
    // empty number or "1b" leaves everything as it was, tab included.
    const Case cases[] = {
        {i18n::Language::En, "\tPantalla 1", "Screen 1"},
        {i18n::Language::En, "\tPantalla 12", "Screen 12"},
        {i18n::Language::Es, "\tPantalla 2", "Pantalla 2"},
        {i18n::Language::Fr, "\tPantalla 3", "\u00c9cran 3"},
        {i18n::Language::En, "Pantalla 1", "Pantalla 1"},
        {i18n::Language::En, "\tPantalla ", "\tPantalla "},
        {i18n::Language::En, "\tPantalla 1b", "\tPantalla 1b"},
        {i18n::Language::En, "Editor", "Editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        i18n::set_current_language(c.language);
        EXPECT_EQ(shown_source_title(c.title), c.shown);
    }
    // The language is shared by the whole process, so it goes back to English for tests that run
    // later and compare English texts.
    i18n::set_current_language(i18n::Language::En);
}

}  // namespace
}  // namespace tolvenar::room_screen
