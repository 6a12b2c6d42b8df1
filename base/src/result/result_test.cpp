/*
 * Checks that TRY hands an error to the caller, that a move-only value can be released from a
 * Result, and that reading the wrong side aborts.
 */
#include "result/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolvenar {
namespace {

enum class Kind { Bad, Worse };

Result<int, Kind> parse_digit(char c) {
    if (c < '0' || c > '9') return fail(Kind::Bad);
    return c - '0';
}

Result<int, Kind> sum_of_two(char a, char b) {
    // For 'x' the macro returns Kind::Bad from here, so b is never parsed.
    int x = TRY(parse_digit(a));
    int y = TRY(parse_digit(b));
    return x + y;
}

Result<void, Kind> check_even(int v) {
    if (v % 2) return fail(Kind::Worse);
    return {};
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(sum_of_two('3', '4').value(), 7);
    auto bad = sum_of_two('x', '4');
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error(), Kind::Bad);
    EXPECT_TRUE(check_even(4).has_value());
    EXPECT_EQ(check_even(3).error(), Kind::Worse);
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>, Error> r = std::make_unique<int>(5);
    auto p = r.release_value();
    EXPECT_EQ(*p, 5);
}

TEST(ResultDeathTest, TakingTheWrongSideEndsTheProgram) {
    Result<int, Kind> r = fail(Kind::Bad);
    // The statement runs in a child process, whose stderr must contain the text fatal() prints.
    EXPECT_DEATH((void)r.value(), "value taken from an error");
}

}  // namespace
}  // namespace tolvenar
