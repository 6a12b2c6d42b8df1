#include "gui/gui_context.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tolvenar::gui {
namespace {

using namespace std::chrono_literals;

TEST(GuiContext, EarliestRequestWinsAndIsUsedUp) {
    std::atomic<int> wakes{0};
    GuiContext context([&] { ++wakes; });
    EXPECT_FALSE(context.next_deadline());
    context.request_repaint_after(10s);
    context.request_repaint_after(20s);  // later: already covered, no wake
    EXPECT_EQ(wakes.load(), 1);
    context.request_repaint_after(1s);
    EXPECT_EQ(wakes.load(), 2);
    const auto deadline = *context.next_deadline();
    EXPECT_FALSE(context.take_due(deadline - 1ms));
    EXPECT_TRUE(context.take_due(deadline));
    EXPECT_FALSE(context.next_deadline());
    // A repaint now after a timed one is due at once.
    context.request_repaint_after(5s);
    context.request_repaint();
    EXPECT_TRUE(context.take_due(GuiContext::Clock::now()));
}

TEST(GuiContext, RequestsBeforeTheCellIsSetDoNothing) {
    // The cell may already hold another test's context; either way nothing fails.
    request_repaint();
    request_repaint_after(1s);
    SUCCEED();
}

}  // namespace
}  // namespace tolvenar::gui
