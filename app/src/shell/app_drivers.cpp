// The App's side of its drivers: what a step reads of the App, the one
// switch that carries out what the steps ask, and the update steps that
// draw inside the screens.
#include "shell/app.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace tolvenar::shell {

AppEnv App::environment(gui::GuiFrame& frame) const {
    return AppEnv{frame,
                  m_store.current,
                  *m_identity,
                  m_runtime->clocks(),
                  m_signed_lists,
                  *m_runtime,
                  m_context,
                  m_error_line,
                  m_hidden_in_tray,
                  m_quitting};
}

// One handler per request; a request without one does not build.
struct App::RequestHandler {
    App& app;
    gui::GuiFrame& frame;

    void operator()(ask::ShowError& r) const { app.show_error_text(std::move(r.text)); }
    void operator()(ask::ClearErrorLine&) const { app.m_error_line.reset(); }
    void operator()(ask::CallToast& r) const {
        if (auto* in_room = std::get_if<RoomSlotInRoom>(&app.m_room))
            widgets::push_toast(in_room->state->toasts, r.kind, std::move(r.text));
    }
    void operator()(ask::SaveSettings& r) const {
        r.change(app.m_store.current);
        if (auto message = settings_store::save_settings(app.m_store, *app.m_identity))
            app.show_error_text(std::move(*message));
    }
    void operator()(ask::OpenSettings& r) const { app.open_settings(r.section); }
    void operator()(ask::StartCall& r) const { app.start_call(frame.context, std::move(r.request)); }
    void operator()(ask::DropInvitations& r) const {
        std::erase_if(app.m_social.incoming_invites, [&](const social::IncomingInvite& invite) {
            return std::find(r.from.begin(), r.from.end(), invite.friend_id) != r.from.end();
        });
    }
    void operator()(ask::Quit&) const {
        app.m_quitting = true;
        frame.send(gui::ViewportCommand::Close);
    }
};

void App::carry_out(gui::GuiFrame& frame, std::vector<AppRequest>& asked) {
    // Taken out first: the caller's list is empty for its next step.
    std::vector<AppRequest> requests = std::exchange(asked, {});
    for (AppRequest& request : requests) std::visit(RequestHandler{*this, frame}, request);
}

UpdatesLogicInputs App::updates_inputs(bool focus_gained) const {
    const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    return UpdatesLogicInputs{std::holds_alternative<RoomSlotStarting>(m_room),
                              in_room ? in_room->state.get() : nullptr,
                              m_pending_room_start.has_value(),
                              m_settings_state.has_value(),
                              focus_gained};
}

bool update_banners(App& app, gui::GuiFrame& frame, float width) {
    std::vector<AppRequest> asked;
    const bool drawn = app.m_updates.banner_strip(app.environment(frame), app.m_social, width, asked);
    app.carry_out(frame, asked);
    return drawn;
}

}  // namespace tolvenar::shell
