// The own "@": what a typed text shows and waits for, how the directory's
// answers read, and the line under the field.
#include "directory/handle_directory.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenar::directory {
namespace {

using Kind = HandleAvailability::Kind;

// Every row starts from a fresh state with "ana.ruiz" as the own name, so no row depends on the
// one before it.
TEST(HandleDirectory, TypedTextsShowTheirStateAndOnlyValidOnesWaitForACheck) {
    struct Row {
        const char* typed;
        Kind kind;
        const char* typed_form;
    };
    // The rows pin both ends of the length rule: two characters are refused, 24 pass and 25 do
    // not. They also show normalization at work, as "  @Ab_c " loses its blanks, its "@" and its
    // capital. A refused text is still stored in `typed`.
    const std::vector<Row> rows{
        {"  @Ab_c ", Kind::Checking, "ab_c"},
        {"", Kind::Nothing, ""},
        {"a..b", Kind::NotAllowed, "a..b"},
        {"_abc", Kind::NotAllowed, "_abc"},
        {"abc_", Kind::NotAllowed, "abc_"},
        {"ab", Kind::NotAllowed, "ab"},
        {"abcdefghijklmnopqrstuvwxy", Kind::NotAllowed, "abcdefghijklmnopqrstuvwxy"},  // 25
        {"abcdefghijklmnopqrstuvwx", Kind::Checking, "abcdefghijklmnopqrstuvwx"},    // 24
        {"@@Ana.Ruiz", Kind::Yours, "ana.ruiz"},
    };
    // Differs from the default `edited_at`, so the check below proves that the time was really
    // written.
    const task::SteadyTime now{std::chrono::seconds(100)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        HandleDirectoryState state;
        type_handle(state, row.typed, "ana.ruiz", now);
        EXPECT_EQ(state.availability.kind, row.kind);
        EXPECT_EQ(state.typed, row.typed_form);
        // A name waits exactly when Checking is shown. The own name and refused texts must leave
        // nothing pending.
        EXPECT_EQ(state.pending.has_value(), row.kind == Kind::Checking);
        if (state.pending) {
            EXPECT_EQ(*state.pending, row.typed_form);
            EXPECT_EQ(state.edited_at, now);
        }
        // Reads both ways: NotAllowed must come with an error text, and the other kinds must have
        // none.
        EXPECT_EQ(state.availability.error.empty(), row.kind != Kind::NotAllowed);
    }
}

TEST(HandleDirectory, TheSameTextKeepsTheAnswerAndANewOneWaitsAgain) {
    HandleDirectoryState state;
    const task::SteadyTime first{std::chrono::seconds(1)};
    type_handle(state, "bruno", "", first);
    // Set by hand, as no task runs in this test. `pending` is cleared too, so that a later value
    // could only come from type_handle.
    state.availability = {Kind::Free, {}};  // the directory answered
    state.pending.reset();
    // Normalizes to "bruno", the text already stored, so Free stays and no new check is queued.
    type_handle(state, "@Bruno", "", first + std::chrono::seconds(1));
    EXPECT_EQ(state.availability.kind, Kind::Free);
    EXPECT_FALSE(state.pending);
    type_handle(state, "bruna", "", first + std::chrono::seconds(2));
    EXPECT_EQ(state.availability.kind, Kind::Checking);
    // The wait counts from the new edit at three seconds, not from the first one at one second.
    EXPECT_EQ(state.edited_at, first + std::chrono::seconds(2));
}

// Rows without an explicit error expect DirectoryUnavailable, the default of `error`. That covers
// a missing or non-boolean "libre", a repeated key, a reason of the wrong type, trailing text
// after the JSON and an empty body.
TEST(HandleDirectory, CheckAnswers) {
    const auto text = [](CoreError::Kind kind) { return to_text(CoreError(kind)); };
    struct Row {
        const char* body;
        std::optional<bool> free;
        CoreError::Kind error = CoreError::Kind::DirectoryUnavailable;
    };
    const std::vector<Row> rows{
        {R"({"libre":true})", true},
        {R"({"libre":false})", false},
        {R"({"libre":true,"motivo":null,"otro":[1]})", true},
        {R"( [false] )", false},
        {R"({"libre":false,"motivo":"reservado"})", std::nullopt, CoreError::Kind::HandleReserved},
        {R"({"libre":false,"motivo":"feo"})", std::nullopt, CoreError::Kind::HandleFormat},
        {R"([true,"reservado"])", std::nullopt, CoreError::Kind::HandleReserved},
        {R"({"motivo":null})", std::nullopt},
        {R"({"libre":"si"})", std::nullopt},
        {R"({"libre":true,"libre":false})", std::nullopt},
        {R"({"libre":true,"motivo":3})", std::nullopt},
        {R"({"libre":true} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const auto free = read_free(row.body);
        // An ASSERT rather than an EXPECT, because the lines below dereference the result and the
        // row on the strength of this match. A mismatch ends the whole test, so later rows do not
        // run.
        ASSERT_EQ(free.has_value(), row.free.has_value());
        if (free) {
            EXPECT_EQ(*free, *row.free);
        } else {
            // Errors are compared by their text, which is also the form in which they reach the
            // field.
            EXPECT_EQ(to_text(free.error()), text(row.error));
        }
    }
}

// The expected lines are the English source texts, so the test holds only while translation leaves
// them unchanged. NotAllowed and Failed must show their own `error` and share the warning colour.
TEST(HandleDirectory, TheLineUnderTheFieldAndItsColour) {
    struct Row {
        HandleAvailability availability;
        std::optional<std::pair<std::string, theme::Slot>> line;
    };
    const std::string reserved = to_text(CoreError(CoreError::Kind::HandleReserved));
    const std::vector<Row> rows{
        {{Kind::Nothing, {}}, std::nullopt},
        {{Kind::Checking, {}}, std::pair{std::string("Checking…"), theme::Text3}},
        {{Kind::Free, {}}, std::pair{std::string("It's free"), theme::Accent}},
        {{Kind::Taken, {}}, std::pair{std::string("Someone already has it"), theme::Danger}},
        {{Kind::Yours, {}}, std::pair{std::string("It's yours"), theme::Accent}},
        {{Kind::NotAllowed, reserved}, std::pair{reserved, theme::Warning}},
        {{Kind::Failed, "the @ directory is not available right now. Try again later or use the friend link"},
         std::pair{std::string("the @ directory is not available right now. Try again later or use the friend link"),
                   theme::Warning}},
    };
    for (const Row& row : rows) {
        // The rows have no name, so a failure is traced by the number of its kind, for example 5
        // for NotAllowed.
        SCOPED_TRACE(static_cast<int>(row.availability.kind));
        EXPECT_EQ(handle_availability_text(row.availability), row.line);
    }
}

}  // namespace
}  // namespace tolvenar::directory
