/*
 * Checks the toast queue and its arithmetic without drawing. Each test takes the clock once and
 * passes times worked out from it, so nothing waits and the edges of a life can be hit exactly.
 */
#include "widgets/toasts.h"

#include <gtest/gtest.h>

namespace tolvenar::widgets {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const Toasts& t) {
    std::vector<std::string> out;
    for (const auto& toast : t.items) out.push_back(toast.text);
    return out;
}

TEST(Toasts, QueueRules) {
    const auto now = ToastClock::now();
    Toasts t;
    for (const char* text : {"T1", "T2", "T3", "T4"}) push_toast_str(t, ToastKind::Notice, text, now);
    EXPECT_EQ(texts(t), (std::vector<std::string>{"T2", "T3", "T4"}));

    Toasts again;
    push_toast_str(again, ToastKind::Notice, "T1", now);
    push_toast_str(again, ToastKind::Notice, "T2", now);
    push_toast_str(again, ToastKind::Error, "T1", now + 1s);
    EXPECT_EQ(texts(again), (std::vector<std::string>{"T2", "T1"}));
    // The repeated text moved to the end and its life starts anew from the second push.
    EXPECT_EQ(again.items.back().created, now + 1s);

    // Re-pushing a text already queued in a full queue drops only the equal one.
    Toasts full;
    for (const char* text : {"A", "B", "C"}) push_toast_str(full, ToastKind::Notice, text, now);
    push_toast_str(full, ToastKind::Notice, "B", now);
    EXPECT_EQ(texts(full), (std::vector<std::string>{"A", "C", "B"}));
}

TEST(Toasts, LifeTimesByKind) {
    struct Case {
        ToastKind kind;
        std::chrono::milliseconds life;
    };
    const Case cases[] = {{ToastKind::Short, 2400ms}, {ToastKind::Notice, 7000ms},
                          {ToastKind::Warning, 6000ms}, {ToastKind::Error, 7000ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const auto now = ToastClock::now();
        Toasts t;
        push_toast_str(t, c.kind, "x", now);
        // One millisecond before its end the toast is still kept, so the next line tests the same
        // toast at exactly its life, when it must go.
        EXPECT_TRUE(expire_toasts(t, now + c.life - 1ms));
        EXPECT_FALSE(expire_toasts(t, now + c.life));
    }
}

TEST(Toasts, FadesAndWidth) {
    const auto now = ToastClock::now();
    const Toast toast{"x", now, ToastKind::Notice};
    // 80 ms is half of the 0.16 s fade, at the start here and at the end of the 7 s life below.
    EXPECT_NEAR(toast_opacity(toast, now + 80ms), 0.5f, 1e-3);
    EXPECT_NEAR(toast_opacity(toast, now + 7000ms - 80ms), 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(toast_opacity(toast, now + 3s), 1.f);
    // 100 − 32 = 68 is raised to 160, 400 − 32 = 368 is within the limits, and 3000 − 32 = 2968 is
    // cut to 520.
    EXPECT_FLOAT_EQ(toast_width(100), 160);
    EXPECT_FLOAT_EQ(toast_width(400), 368);
    EXPECT_FLOAT_EQ(toast_width(3000), 520);
}

}  // namespace
}  // namespace tolvenar::widgets
