// The tray's menu and texts, and its inbox.
#include "desktop/tray.h"

#include <gtest/gtest.h>

namespace tolvenar::desktop {
namespace {

// Flattens a menu into one string, so a single comparison covers the order, ids, labels, check
// marks and default item. A checked item 2 labelled "Mute me" reads "2:Mute me[x]".
std::string describe(const std::vector<TrayMenuItem>& items) {
    std::string out;
    for (const TrayMenuItem& item : items) {
        if (!out.empty()) out += "|";
        // A separator prints as a bare dash and skips the rest, so a label or check mark set on it
        // would not show up in the comparison.
        if (item.id == 0) {
            out += "-";
            continue;
        }
        out += std::to_string(item.id) + ":" + item.label;
        if (item.checkable) out += item.checked ? "[x]" : "[ ]";
        if (item.is_default) out += "*";
    }
    return out;
}

// The braces in each row fill TrayMenuState in declaration order: close_to_tray, in_room, muted,
// deafened. Reordering those fields would silently change what the rows mean.
TEST(TrayMenu, ItemsAndChecksFollowTheCall) {
    struct Row {
        const char* name;
        TrayMenuState state;
        const char* items;
    };
    // The last row pins a rule that is easy to miss: with both flags set, only "Deafen me" is
    // checked, and "Mute me" shows unchecked although `muted` is true.
    for (const Row& row : {
             Row{"no call", {true, false, false, false}, "1:Open Tolvenar*|-|5:Quit Tolvenar"},
             Row{"in a call", {true, true, false, false},
                 "1:Open Tolvenar*|-|2:Mute me[ ]|3:Deafen me[ ]|4:Leave the room|-|5:Quit Tolvenar"},
             Row{"muted", {true, true, true, false},
                 "1:Open Tolvenar*|-|2:Mute me[x]|3:Deafen me[ ]|4:Leave the room|-|5:Quit Tolvenar"},
             Row{"muted and deafened", {true, true, true, true},
                 "1:Open Tolvenar*|-|2:Mute me[ ]|3:Deafen me[x]|4:Leave the room|-|5:Quit Tolvenar"},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(tray_menu_items(row.state)), row.items);
    }
    EXPECT_EQ(tray_tip({true, false, false, false}), "Tolvenar");
    EXPECT_EQ(tray_tip({true, true, false, false}), "Tolvenar · in a call");
}

// UTF-16 units of a UTF-8 text.
std::size_t wide_units(std::string_view text) {
    // Counts lead bytes only. The emoji F0 9F 98 80 adds 2 for F0 and nothing for its three
    // continuation bytes.
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        // A lead byte from F0 up starts a four-byte character, which lies above U+FFFF and needs a
        // surrogate pair in UTF-16.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

TEST(TrayTexts, CutAtTheLastWholeCharacterThatFits) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two units
    // 126 letters put the emoji's two units at 126 and 127: it cannot stay
    // in a 128-unit field, whose last unit is the zero.
    std::string tip = std::string(126, 'a') + emoji + std::string(73, 'b');
    std::string cut = fit_wide_field(tip, TIP_UNITS);
    EXPECT_EQ(cut, std::string(126, 'a'));
    EXPECT_EQ(wide_units(cut), 126u);

    // One letter earlier it fits whole.
    tip = std::string(125, 'a') + emoji + std::string(73, 'b');
    // 125 letters and the emoji's two units make 127, which leaves the last of the 128 units for
    // the zero.
    cut = fit_wide_field(tip, TIP_UNITS);
    EXPECT_EQ(cut, std::string(125, 'a') + emoji);
    EXPECT_EQ(wide_units(cut), 127u);

    EXPECT_EQ(wide_units(fit_wide_field(std::string(300, 'x'), BALLOON_TEXT_UNITS)), 255u);
    EXPECT_EQ(wide_units(fit_wide_field(std::string(100, 'x'), BALLOON_TITLE_UNITS)), 63u);
    EXPECT_EQ(fit_wide_field("", TIP_UNITS), "");
    EXPECT_EQ(fit_wide_field("Tolvenar", TIP_UNITS), "Tolvenar");
}

TEST(TrayInbox, TakesWholeInArrivalOrderAndPublishesOnlyChanges) {
    // The inbox outlives a single test, so whatever is left in it is dropped before the order is
    // checked.
    take_tray_actions();
    push_tray_action({TrayAction::Kind::MuteMe, {}});
    push_tray_action({TrayAction::Kind::Args, {"tolvenar://sala/x"}});
    EXPECT_EQ(take_tray_actions(), (std::vector<TrayAction>{{TrayAction::Kind::MuteMe, {}},
                                                           {TrayAction::Kind::Args, {"tolvenar://sala/x"}}}));
    EXPECT_TRUE(take_tray_actions().empty());

    // Sets a known starting state so that the next call is sure to differ. Its own result is
    // ignored, since it depends on what was stored before.
    publish_tray_menu_state({});
    EXPECT_TRUE(publish_tray_menu_state({true, true, false, false}));
    EXPECT_FALSE(publish_tray_menu_state({true, true, false, false}));
    EXPECT_EQ(tray_menu_state(), (TrayMenuState{true, true, false, false}));
    // Puts the default state back, because the stored state is shared by the whole process.
    publish_tray_menu_state({});
}

}  // namespace
}  // namespace tolvenar::desktop
