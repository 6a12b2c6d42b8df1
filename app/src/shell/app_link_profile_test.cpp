// The own profile the logic pass keeps in the link state for friends: each
// part written once per change and never in a frame where nothing changed,
// the decoration taken from the saved settings, and the status document
// sent along only when it proves something. The App runs with its real
// link listener on a local relay and directory.
#include "shell/headless_test_support.h"

#include "pairing/test_support.h"
#include "settings_store/settings_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace {

// The own-profile parts of a link state, marked so that a write shows, and
// counted after a frame: which parts the pass wrote.
struct PartWrites {
    bool card = false, pictures = false, decor = false, animated = false, presence = false;
    int count() const { return card + pictures + decor + animated + presence; }
};

void mark_parts(pairing::LinkState& state) {
    state.locked([](pairing::LinkStateData& data) {
        data.own_handle = "marca";
        data.own_avatar = wire::Bytes{1};
        data.own_decor.pronouns = "marca";
        data.own_animated_picture = wire::Bytes{1};
        data.own_activity = "marca";
    });
}

PartWrites written_parts(pairing::LinkState& state) {
    return state.locked([](const pairing::LinkStateData& data) {
        PartWrites writes;
        writes.card = data.own_handle != "marca";
        writes.pictures = data.own_avatar != wire::Bytes{1};
        writes.decor = data.own_decor.pronouns != "marca";
        writes.animated = data.own_animated_picture != wire::Bytes{1};
        writes.presence = data.own_activity != "marca";
        return writes;
    });
}

class LinkProfileApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        servers.emplace();
    }
    void TearDown() override {
        app.reset();
        Headless::TearDown();
        servers.reset();
    }
    // A new App over these saved settings, with its link running.
    bool start_with_saved(const settings_store::Stored& saved) {
        app.reset();
        if (settings_store::write_settings_file(saved, std::nullopt).is_error()) return false;
        make_app({}, true);
        return pairing::testing::eventually([&] {
            frame();
            return app->link().handle != nullptr;
        });
    }
    pairing::LinkState& link_state() { return *app->link().handle->state; }
    // One frame with every part marked, and the exchange timer set.
    PartWrites frame_writes() {
        mark_parts(link_state());
        app->social().last_exchange_cycle = cycle;
        frame();
        return written_parts(link_state());
    }
    // The cleared timer makes the social pump of the same frame start a
    // cycle at once, which sets it anew.
    bool timer_cleared() { return app->social().last_exchange_cycle != cycle; }
    documents::StatusDocument own_status(std::vector<std::string> rewards,
                                         std::optional<documents::Sanction> sanction = std::nullopt) {
        documents::Badge badge;
        badge.name = "Pionera";
        badge.label = "Pionera";
        badge.rewards = std::move(rewards);
        return documents::StatusDocument{app->identity().user_id(), 0, 0, std::nullopt, std::nullopt, {badge},
                                         std::move(sanction)};
    }
    wire::Decor link_decor() {
        return link_state().locked([](const pairing::LinkStateData& data) { return data.own_decor; });
    }
    std::optional<wire::Signed> link_document() {
        return link_state().locked([](const pairing::LinkStateData& data) { return data.own_document; });
    }

    std::optional<pairing::testing::LinkServers> servers;
    const std::chrono::steady_clock::time_point cycle = std::chrono::steady_clock::now();
};

TEST_F(LinkProfileApp, EachChangeWritesItsPartOnceAndAnUnchangedFrameNothing) {
    settings_store::Stored saved;
    saved.name = "Ana";
    saved.bio = "Guardado";
    saved.handle = "ana";
    saved.decor.plate = 1;
    saved.decor.pronouns = "ella";
    ASSERT_TRUE(start_with_saved(saved));
    link_state().locked([](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_card.bio, "Guardado");
        EXPECT_EQ(data.own_handle, "ana");
    });

    struct Step {
        const char* why;
        std::function<void()> change;
        int writes;
        bool card, pictures, decor;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 0, false, false, false},
        {"the handle", [&] { app->settings().handle = "ana.b"; }, 1, true, false, false},
        {"an unsaved bio is not told", [&] { app->settings().bio = "Sin guardar"; }, 0, false, false, false},
        {"an unsaved decoration is not told", [&] { app->settings().decor.pronouns = "ella"; }, 0, false, false,
         false},
        {"the own pictures changed", [&] { app->remove_banner(); }, 1, false, true, false},
        {"nothing again", [] {}, 0, false, false, false},
        {"a restriction hides the text, the pictures and the decoration",
         [&] {
             app->signed_lists_for_testing().own_status = own_status(
                 {}, documents::Sanction{documents::SanctionKind::Restriction, 0, false, false, false, false, true,
                                         true, ""});
         },
         3, true, true, true},
        {"still restricted", [] {}, 0, false, false, false},
        {"lifted", [&] { app->signed_lists_for_testing().own_status.reset(); }, 3, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        step.change();
        const PartWrites writes = frame_writes();
        EXPECT_EQ(writes.count(), step.writes);
        EXPECT_EQ(writes.card, step.card);
        EXPECT_EQ(writes.pictures, step.pictures);
        EXPECT_EQ(writes.decor, step.decor);
        // A change after the first writing tells friends at the next frame.
        EXPECT_EQ(timer_cleared(), step.writes > 0);
    }
    link_state().locked([](const pairing::LinkStateData& data) {
        EXPECT_EQ(data.own_card.bio, "Guardado");
        EXPECT_EQ(data.own_handle, "ana.b");
        EXPECT_FALSE(data.own_avatar.has_value());
        EXPECT_EQ(data.own_decor.plate, 1);
        EXPECT_EQ(data.own_decor.pronouns, "ella");
    });
}

TEST_F(LinkProfileApp, TheSavedDecorationGoesWithItsProofOnlyWhenItNeedsOne) {
    const wire::Signed page_status{"tolvenar-estado/1", wire::Bytes(64, 9)};
    // A reward frame saved; a level plate with its level only in the unsaved
    // settings.
    settings_store::Stored saved;
    saved.name = "Ana";
    saved.decor.frame = 200;
    saved.page_status = page_status;
    ASSERT_TRUE(start_with_saved(saved));
    app->settings().decor.plate = 14;
    app->settings().levels = documents::Progress{0, 10, {}};
    frame();
    EXPECT_EQ(link_decor().frame, 0);  // no badge grants it
    EXPECT_EQ(link_decor().plate, 0);
    EXPECT_FALSE(link_document());

    app->signed_lists_for_testing().own_status = own_status({"marco:pionero"});
    EXPECT_EQ(frame_writes().count(), 1);
    EXPECT_EQ(link_decor().frame, 200);
    EXPECT_EQ(link_document(), page_status);

    // A badge that grants something else proves nothing.
    app->signed_lists_for_testing().own_status = own_status({"efecto:aurora"});
    frame();
    EXPECT_EQ(link_decor().frame, 0);
    EXPECT_FALSE(link_document());

    // A level plate saved with its level: shown and proven.
    saved.decor = {};
    saved.decor.plate = 14;
    saved.levels = documents::Progress{0, 10, {}};
    ASSERT_TRUE(start_with_saved(saved));
    EXPECT_EQ(link_decor().plate, 14);
    EXPECT_EQ(link_document(), page_status);
    // A free one needs no proof.
    saved.decor.plate = 1;
    ASSERT_TRUE(start_with_saved(saved));
    EXPECT_EQ(link_decor().plate, 1);
    EXPECT_FALSE(link_document());
}

}  // namespace
}  // namespace tolvenar::shell
