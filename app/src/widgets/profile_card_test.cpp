// The profile card's body in the states a friend's or the own card shows:
// the parts it lays out, its buttons and which of them take a click, and
// what the lent status, volume and note report back.
#include "widgets/profile_card.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/headless_gui.h"
#include "widgets/menu_item_row.h"
#include "widgets/profile_card_body.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvenar::widgets {
namespace {

using namespace std::chrono_literals;
using settings_store::Availability;

// Elapsed time is cut down to whole minutes, not rounded: 59.999 s is still "just now", and 3661 s
// is 61 whole minutes, so "for 1 h 1 min". A negative time, as from a start that lies ahead of the
// clock, also reads "just now". The volume rounds instead: a gain of 0.555 shows as "56 %".
TEST(ProfileCardLabels, ElapsedTimeAndVolume) {
    // The rows sit on both sides of each change of wording: 59 s against 60 s, and 3599 s against
    // 3600 s.
    const struct {
        std::chrono::nanoseconds elapsed;
        const char* text;
    } times[] = {
        {0s, "just now"},          {59s, "just now"},         {60s, "for 1 min"},
        {3599s, "for 59 min"},     {3600s, "for 1 h 0 min"},  {3600s + 61s, "for 1 h 1 min"},
        {-5s, "just now"},         {59s + 999ms, "just now"},
    };
    for (const auto& row : times) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(activity_elapsed_text(row.elapsed), row.text);
    }
    const struct {
        float gain;
        const char* text;
    } volumes[] = {{2.0f, "200 %"}, {0.0f, "0 %"}, {1.0f, "100 %"}, {0.555f, "56 %"}};
    for (const auto& row : volumes) EXPECT_EQ(gain_percent_text(row.gain), row.text);
}

// Draws the card in a headless window and clicks it at screen points. A test draws once, reads the
// rects from last_card_body(), then aims its clicks at them, which works because each draw puts
// the card in the same place.
class ProfileCard : public testing::HeadlessGui {
protected:
    // The card at (20, 20) in the test's window; the outcome of that frame.
    CardOutcome draw(const ProfileCardView& view, CardExtras extras = {}) {
        CardOutcome outcome;
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            // With no border the child has no padding of its own, so the card starts at the
            // child's corner. EndChild must follow whatever BeginChild returns, so its result is
            // not tested.
            ImGui::BeginChild("##columna", ImVec2(342, 660), false, ImGuiWindowFlags_NoBackground);
            outcome = show_profile_card(view, extras, true, {});
            ImGui::EndChild();
        });
        return outcome;
    }
    // A click on the point over three frames; the outcome of each.
    std::vector<CardOutcome> click_at(ImVec2 at, const ProfileCardView& view, CardExtras extras = {}) {
        std::vector<CardOutcome> outcomes;
        // Each frame of the click is a full draw: it replaces last_card_body() and can write
        // through the pointers in extras, even though extras itself is copied.
        click(at, [&] { outcomes.push_back(draw(view, extras)); });
        return outcomes;
    }
    // Finds the first frame that reported a click and copies its action index to `which`; without
    // a click `which` stays as the caller left it.
    static bool any_click(const std::vector<CardOutcome>& outcomes, std::optional<std::size_t>* which = nullptr) {
        for (const CardOutcome& o : outcomes)
            if (o.clicked) {
                if (which) *which = o.clicked;
                return true;
            }
        return false;
    }
};

CardChip chip(const char* label, theme::Slot colour) {
    return {std::nullopt, label, icons::USER, theme::theme_color(colour)};
}
CardAction action(const char* label, bool primary, bool enabled) { return {label, icons::PHONE, primary, enabled}; }

// What the own card and a friend's card lend and show in each state.
struct CardState {
    // One row of the state table. `view` edits a base view that already has a name and colours,
    // the two flags choose which extras are lent, and `parts` must match the laid out bits
    // exactly, so an extra part fails as well as a missing one.
    const char* what;
    std::function<void(ProfileCardView&)> view;
    bool status = false, volume_and_note = false;
    unsigned parts;
    // Also fixes how many actions must be laid out: a disabled button still counts and has a rect.
    std::vector<bool> enabled;  // one per action
};

TEST_F(ProfileCard, EachStateLaysOutItsPartsAndOnlyEnabledButtonsTakeClicks) {
    const CardState states[] = {
        {"own card",
         [](ProfileCardView& v) {
             v.chips = {chip("You", theme::Text2)};
             // The placeholder alone is enough for PART_ABOUT_ME, as this state sets no bio.
             v.bio_placeholder = "Write something about yourself in Settings → Profile.";
             v.actions = {action("Edit profile", true, true)};
             // The handle is what brings PART_SUB_LINE here; the next state has none and expects
             // no sub line.
             v.handle = "ana";
         },
         true, false, PART_SUB_LINE | PART_CHIPS | PART_ABOUT_ME | PART_STATUS | PART_ACTIONS, {true}},
        {"own card under a restriction, with a bio",
         [](ProfileCardView& v) {
             v.chips = {chip("You", theme::Text2), chip("Restricted", theme::Danger)};
             v.card.bio = "Hola";
             v.actions = {action("Edit profile", true, true)};
         },
         true, false, PART_CHIPS | PART_ABOUT_ME | PART_STATUS | PART_ACTIONS, {true}},
        {"Mutual with a profile, in a room, playing",
         [](ProfileCardView& v) {
             v.chips = {chip("Friend", theme::Accent), chip("Online", theme::Online), chip("In a room", theme::Text2)};
             v.activity = "Chess";
             v.activity_elapsed = 125s;
             v.actions = {action("Join their room", true, true), action("Call", false, true)};
         },
         false, true, PART_CHIPS | PART_PLAYING | PART_VOLUME | PART_NOTE | PART_ACTIONS, {true, true}},
        {"Mutual without a profile",
         [](ProfileCardView& v) { v.chips = {chip("Friend", theme::Accent), chip("Offline", theme::Text3)}; },
         false, true, PART_CHIPS | PART_VOLUME | PART_NOTE, {}},
        {"Sent", [](ProfileCardView& v) { v.chips = {chip("Request sent", theme::Warning)}; }, false, false, PART_CHIPS,
         {}},
        {"Received, a bio of white space only",
         [](ProfileCardView& v) {
             v.chips = {chip("Wants to be your friend", theme::Accent)};
             // Spaces, tabs and line breaks count as no bio, so PART_ABOUT_ME must be absent. The
             // blank pronouns and empty handle below likewise must not open a sub line.
             v.card.bio = " \n\t ";
             v.decor.pronouns = "  ";
             v.handle = "";
         },
         false, false, PART_CHIPS, {}},
        {"already asked to join",
         [](ProfileCardView& v) {
             v.chips = {chip("Friend", theme::Accent), chip("Online", theme::Online)};
             v.actions = {action("Asking…", true, false), action("Call", false, true)};
         },
         false, true, PART_CHIPS | PART_VOLUME | PART_NOTE | PART_ACTIONS, {false, true}},
        {"a room start pending",
         [](ProfileCardView& v) {
             v.chips = {chip("Friend", theme::Accent), chip("Online", theme::Online)};
             // With every button disabled the row is still laid out, so PART_ACTIONS stays set.
             v.actions = {action("Join their room", true, false), action("Call", false, false)};
         },
         false, true, PART_CHIPS | PART_VOLUME | PART_NOTE | PART_ACTIONS, {false, false}},
        {"nothing but the header", [](ProfileCardView&) {}, false, false, 0, {}},
    };
    for (const CardState& state : states) {
        SCOPED_TRACE(state.what);
        ProfileCardView view;
        view.name = "Ana";
        view.colors = {theme::Rgba{88, 101, 140, 255}, theme::Rgba{38, 44, 66, 255}};
        state.view(view);
        // The lent values live outside extras, which holds just pointers to them, so they must
        // outlast every draw of this state.
        float volume = 1;
        std::string note;
        Availability availability = Availability::Available;
        CardExtras extras;
        // What is not lent stays null, and the matching part is then expected to be missing.
        if (state.status) extras.availability = &availability;
        if (state.volume_and_note) {
            extras.volume = &volume;
            extras.note = &note;
        }
        draw(view, extras);
        const CardBody& body = last_card_body();
        EXPECT_EQ(body.parts, state.parts);
        // Stops the test on a mismatch, because the loop below indexes `enabled` by the number of
        // rects.
        ASSERT_EQ(body.action_rects.size(), state.enabled.size());
        // A copy is needed: `body` refers to the last card drawn, and every click below draws the
        // card again and refills that list.
        const std::vector<Response> rects = body.action_rects;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            SCOPED_TRACE(i);
            std::optional<std::size_t> which;
            const bool clicked = any_click(click_at(rects[i].centre(), view, extras), &which);
            EXPECT_EQ(clicked, state.enabled[i]);
            if (clicked) {
                EXPECT_EQ(which, i);
            }
        }
        // Moves the pointer off the card, to the right of the child that ends at x = 362, so the
        // next state does not start out hovered.
        pointer(ImVec2(900, 690), false);
    }
}

TEST_F(ProfileCard, ChipsWrapAndALongNameStaysClearOfTheLevelPill) {
    ProfileCardView view;
    view.name = std::string(200, 'W');
    view.show_level = true;
    view.level = 1234;
    for (int i = 0; i < 8; ++i) view.chips.push_back(chip("Wants to be your friend", theme::Accent));
    const CardOutcome outcome = draw(view);
    // Copied by value, since the second draw replaces the stored body and the two name widths are
    // compared afterwards.
    const CardBody body = last_card_body();
    EXPECT_GE(body.chip_rows, 4);
    EXPECT_FLOAT_EQ(outcome.max.x - outcome.min.x, 340);
    // At least 5 units stay free between name and pill; the 0.01 allows for float rounding.
    EXPECT_LE(body.name_right + 5, body.pill_left + 0.01f);
    EXPECT_LE(body.pill_left, outcome.max.x - 16 - 16.8f) << "the pill stays inside the card";
    // Without a pill the name may take the whole line.
    view.show_level = false;
    draw(view);
    EXPECT_GT(last_card_body().name_right, body.name_right);
    // Even without the pill the long name is cut 16 short of the card's right edge.
    EXPECT_LE(last_card_body().name_right, outcome.max.x - 16 + 0.01f);
}

TEST_F(ProfileCard, TheStatusMenuStoresOnlyANewChoice) {
    ProfileCardView view;
    view.name = "Ana";
    Availability availability = Availability::Available;
    CardExtras extras;
    extras.availability = &availability;
    draw(view, extras);
    const Response selector = last_card_body().status;
    // A selector that was not laid out would have an empty rect, and the clicks below would then
    // prove nothing.
    ASSERT_GT(selector.height(), 0);
    auto open_menu = [&] {
        click_at(selector.centre(), view, extras);
        // One more frame after the click, so the open menu has been laid out before a row is
        // clicked.
        draw(view, extras);
    };
    // The menu's rows are 46 high and 2 apart, 6 in from its edge, 4 below the selector.
    auto row_centre = [&](int row) {
        // The 23 is half a row and 48 is a row plus its gap: row 0 is centred 33 below the
        // selector, row 1 at 81 and row 2 at 129.
        return ImVec2(selector.centre().x, selector.max.y + 4 + 6 + 23 + 48.f * static_cast<float>(row));
    };
    open_menu();
    bool changed = false;
    // The click spans several frames and any of them may carry the change, so the flags are
    // combined.
    for (const CardOutcome& o : click_at(row_centre(1), view, extras)) changed = changed || o.status_changed;
    EXPECT_TRUE(changed);
    EXPECT_EQ(availability, Availability::Away);

    open_menu();
    changed = false;
    for (const CardOutcome& o : click_at(row_centre(1), view, extras)) changed = changed || o.status_changed;
    EXPECT_FALSE(changed) << "the current value chosen again";
    EXPECT_EQ(availability, Availability::Away);

    open_menu();
    for (const CardOutcome& o : click_at(row_centre(2), view, extras)) changed = changed || o.status_changed;
    EXPECT_TRUE(changed);
    EXPECT_EQ(availability, Availability::DoNotDisturb);
    // Lets a frame pass after the choice before asking whether a popup is still open.
    draw(view, extras);
    EXPECT_FALSE(ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId)) << "a chosen row closes the menu";
}

TEST_F(ProfileCard, TheNoteKeepsAtMost120CharactersTypedOrPasted) {
    ProfileCardView view;
    view.name = "Ana";
    float volume = 2;
    std::string note;
    // Volume and note are lent and the availability is null, so this card has no status selector.
    CardExtras extras{&volume, &note, nullptr};
    draw(view, extras);
    const ImVec2 field = last_card_body().note.centre();
    click_at(field, view, extras);
    ASSERT_NE(ImGui::GetActiveID(), 0u) << "the field took the focus";

    bool changed = false;
    // Ten characters more than fit, one per frame. The 120 kept are 60 "a" and 60 "é", which is
    // 180 bytes, so a limit counted in bytes would fail here.
    for (int i = 0; i < 130; ++i) {
        ImGui::GetIO().AddInputCharacter(i % 2 ? 0x00E9 : 'a');  // "é" is two bytes
        changed = draw(view, extras).note_changed || changed;
    }
    EXPECT_TRUE(changed);
    std::size_t characters = 0;
    // Counts UTF-8 characters by skipping continuation bytes, whose top bits are 10: of the two
    // bytes of "é", C3 is counted and A9 is not.
    for (char c : note) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(characters, 120u);
    ImGui::GetIO().AddInputCharacter('z');
    // A character refused by a full field must not be reported as a change either.
    EXPECT_FALSE(draw(view, extras).note_changed);
    EXPECT_NE(note.back(), 'z');

    // A paste into an emptied field keeps the first 120.
    note.clear();
    // An active ImGui text field edits its own buffer, so clearing `note` from outside would not
    // reach it. Dropping the focus, drawing a frame and clicking again makes the field start from
    // the empty string.
    ImGui::ClearActiveID();
    draw(view, extras);
    click_at(field, view, extras);
    // Static because the clipboard callback is a plain function pointer and its lambda can capture
    // nothing; the returned pointer also has to stay valid after the call.
    static const std::string long_text(300, 'p');
    ImGuiIO& io = ImGui::GetIO();
    io.GetClipboardTextFn = [](void*) { return long_text.c_str(); };
    // Maps ImGui's V key to the slot in KeysDown that is pressed below, so that Ctrl+V is seen as
    // a paste.
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyCtrl = true;
    io.KeysDown['V'] = true;
    draw(view, extras);
    io.KeysDown['V'] = false;
    io.KeyCtrl = false;
    draw(view, extras);
    EXPECT_EQ(note, std::string(120, 'p'));
}

TEST_F(ProfileCard, AMovingDecorationRepaintsOnlyWhileInView) {
    ProfileCardView view;
    view.name = "Ana";
    view.decor.frame = 3;
    // Takes any request left from before, so the check below speaks for this draw alone.
    take_repaint_request();
    draw(view);
    EXPECT_TRUE(take_repaint_request());
    // Clears the moving frame as well, which would otherwise ask for a repaint beside the still
    // name style.
    view.decor = {};
    view.decor.name_style = 2;
    draw(view);
    EXPECT_FALSE(take_repaint_request()) << "a still style";
    view.decor.name_style = 200;
    // Scrolled far out of the window: no repaint for it.
    CardOutcome outcome;
    frame([&] {
        // Drawn straight into the test's window, without the child that draw() uses, at a height
        // far below what is visible.
        ImGui::SetCursorScreenPos(ImVec2(20, 2000));
        outcome = show_profile_card(view, {}, false, {});
    });
    EXPECT_FALSE(take_repaint_request());
}

}  // namespace
}  // namespace tolvenar::widgets
