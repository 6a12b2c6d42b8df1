/*
 * Runs typed names through the check and compares the verdict, the normalised text, the pending
 * entry and the error text, then plays the directory's part to see when its answer is kept.
 */
#include "avatar/handle_check.h"

#include <gtest/gtest.h>

namespace tolvenar::avatar {
namespace {

TEST(HandleCheck, VerdictsOfTypedNames) {
    struct Row {
        const char* typed;
        HandleVerdict verdict;
        const char* last;
    };
    const Row rows[] = {
        {"@Ab_c", HandleVerdict::Checking, "ab_c"},
        {"", HandleVerdict::Nothing, ""},
        {"a..b", HandleVerdict::Invalid, "a..b"},
        {"_abc", HandleVerdict::Invalid, "_abc"},
        {"abc_", HandleVerdict::Invalid, "abc_"},
        {"ab", HandleVerdict::Invalid, "ab"},
        {"abcdefghijklmnopqrstuvwxy", HandleVerdict::Invalid, "abcdefghijklmnopqrstuvwxy"},  // 25
        {"abcdefghijklmnopqrstuvwx", HandleVerdict::Checking, "abcdefghijklmnopqrstuvwx"},   // 24
        {"@Ana.Ruiz", HandleVerdict::Own, "ana.ruiz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // A fresh state for each row, since a repeated text would return early with the former
        // verdict.
        HandleCheck state;
        const auto now = std::chrono::steady_clock::now();
        check_handle_input(state, row.typed, "ana.ruiz", now);
        EXPECT_EQ(state.verdict, row.verdict);
        EXPECT_EQ(state.last, row.last);
        // The pending entry must exist exactly when the verdict is Checking, and the error text
        // below exactly when it is Invalid.
        EXPECT_EQ(state.pending.has_value(), row.verdict == HandleVerdict::Checking);
        if (state.pending) {
            EXPECT_EQ(state.pending->handle, row.last);
        }
        EXPECT_EQ(state.invalid_text.empty(), row.verdict != HandleVerdict::Invalid);
    }
}

TEST(HandleCheck, TheSameTextKeepsTheDirectorysAnswer) {
    HandleCheck state;
    check_handle_input(state, "bruno", "");
    state.verdict = HandleVerdict::Free;  // the directory answered
    state.pending.reset();
    // "@Bruno" normalises to "bruno", the text already held, so the answer stays; "bruna" differs
    // by one letter and starts a new check.
    check_handle_input(state, "@Bruno", "");
    EXPECT_EQ(state.verdict, HandleVerdict::Free);
    check_handle_input(state, "bruna", "");
    EXPECT_EQ(state.verdict, HandleVerdict::Checking);
}

}  // namespace
}  // namespace tolvenar::avatar
