// What one part of the App asks of another. A step appends its requests;
// App::carry_out does them in the order asked as the step returns, before
// the next step runs, so a step's requests land where its own calls used to.
#pragma once

#include "settings_screen/settings_state.h"
#include "settings_store/stored.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "widgets/toasts.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::shell {

namespace ask {

// As a toast of the call while one shows, else on the error line.
struct ShowError {
    std::string text;
};
struct ClearErrorLine {};
// On the call's own toasts, shown when the call shows; nothing outside a call.
struct CallToast {
    widgets::ToastKind kind = widgets::ToastKind::Notice;
    std::string text;
};
// The change, then the settings saved at once; a failed save shows its error.
struct SaveSettings {
    std::function<void(settings_store::Stored&)> change;
};
struct OpenSettings {
    settings_screen::SettingsSection section;
};
struct StartCall {
    social::RoomRequest request;
};
// Every room invitation from these friends was answered.
struct DropInvitations {
    std::vector<social::UserId> from;
};
// The window closes, and closing quits rather than hiding in the tray.
struct Quit {};

}  // namespace ask

using AppRequest = std::variant<ask::ShowError, ask::ClearErrorLine, ask::CallToast, ask::SaveSettings,
                                ask::OpenSettings, ask::StartCall, ask::DropInvitations, ask::Quit>;

}  // namespace tolvenar::shell
