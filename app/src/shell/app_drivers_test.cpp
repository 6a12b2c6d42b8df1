// What a driver's step asks, as the App carries it out: in the order asked,
// and only where the request says.
#include "shell/headless_test_support.h"

namespace tolvenar::shell {
namespace {

class CarryOut : public testing::Headless {
protected:
    void carry_out(std::vector<AppRequest> asked) {
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->carry_out_for_testing(f, std::move(asked));
    }
};

TEST_F(CarryOut, OneStepsRequestsApplyInTheOrderAsked) {
    frame();  // the start-up check's outcome: no call holds the slot
    ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    const struct Row {
        const char* name;
        std::vector<AppRequest> asked;
        std::optional<std::string> error_line;
    } rows[] = {
        {"an error, its dismissal, another error",
         {ask::ShowError{"one"}, ask::ClearErrorLine{}, ask::ShowError{"two"}},
         "two"},
        {"an error, then its dismissal", {ask::ShowError{"one"}, ask::ClearErrorLine{}}, std::nullopt},
        {"a dismissal, then an error", {ask::ClearErrorLine{}, ask::ShowError{"one"}}, "one"},
        // A toast for the call waits for no call and takes no other place.
        {"a call's toast without a call", {ask::CallToast{widgets::ToastKind::Notice, "downloaded"}}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        carry_out(row.asked);
        EXPECT_EQ(app->error_line(), row.error_line);
        EXPECT_TRUE(app->toasts().items.empty());
        carry_out({ask::ClearErrorLine{}});
    }
}

}  // namespace
}  // namespace tolvenar::shell
