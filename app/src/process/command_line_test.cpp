/*
 * Tests the command line from raw arguments to start action. The list cases go through collect,
 * which supplies the program path that collect_args skips, while the link and action tests call
 * their functions directly.
 */
#include "process/command_line.h"

#include <gtest/gtest.h>

namespace tolvenar::process {
namespace {

std::vector<std::string> collect(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "tolvenar");
    return collect_args(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, ArgumentList) {
    struct Case {
        const char* name;
        std::vector<const char*> argv;
        std::vector<std::string> expected;
    };
    // In the control character case, C2 85 is U+0085 in UTF-8. The literal is split before "d"
    // because a hex escape takes in every hex digit that follows, and d is one.
    const Case cases[] = {
        {"no arguments", {}, {}},
        {"plain switches stay", {"--bandeja", "--crear"}, {"--bandeja", "--crear"}},
        {"a link drops stray arguments", {"tolvenar://sala/abc", "--extra", "x"}, {"tolvenar://sala/abc"}},
        {"scheme in capitals", {"TOLVENAR://sala/abc"}, {"TOLVENAR://sala/abc"}},
        {"control characters removed", {"tolvenar://sala/a\nb\tc\x7f\xc2\x85" "d"}, {"tolvenar://sala/abcd"}},
        {"a link not first is an argument", {"--unirse", "tolvenar://x"}, {"--unirse", "tolvenar://x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collect(c.argv), c.expected);
    }
}

TEST(CommandLine, ProductLinkNeedsTheColonAtByteEight) {
    EXPECT_TRUE(is_product_link("tolvenar:x"));
    EXPECT_TRUE(is_product_link("ToLvEnAr://x"));
    // The first colon is at byte 9 here, at byte 7 in the next line and at byte 1 in the one
    // after, where the later colon does not count.
    EXPECT_FALSE(is_product_link("tolvenarx:y"));
    EXPECT_FALSE(is_product_link("tolvena:y"));
    EXPECT_FALSE(is_product_link("x:tolvenar:y"));
    // Non-ASCII letters never match: only ASCII case is folded.
    EXPECT_FALSE(is_product_link("tolvenár:"));
}

TEST(CommandLine, StartActionTakesOnlyTheFirstArgument) {
    EXPECT_FALSE(start_action_from({}));
    EXPECT_TRUE(std::holds_alternative<StartActionCreate>(*start_action_from({"--crear"})));
    EXPECT_FALSE(start_action_from({"--unirse"}));
    EXPECT_EQ(std::get<StartActionJoin>(*start_action_from({"--unirse", "abc"})).link, "abc");
    EXPECT_EQ(std::get<StartActionLink>(*start_action_from({"TOLVENAR:abc"})).link, "TOLVENAR:abc");
    // A known switch in second place is not looked at.
    EXPECT_FALSE(start_action_from({"--bandeja", "--crear"}));
    EXPECT_FALSE(start_action_from({"xtolvenar:abc"}));
}

}  // namespace
}  // namespace tolvenar::process
