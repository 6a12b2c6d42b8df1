// The first run's welcome screen in the window, and what it asked for: the
// "@" check, the picture dialog, a legal link, and Continue, which stores
// the name, saves, and reserves a free "@".
#include "shell/app.h"

#include "home/welcome_screen.h"
#include "platform/open_link.h"
#include "text/handle.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "util/page_links.h"
#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::shell {

void App::welcome_screen() {
    // One panel over the whole window, without margins.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##bienvenida", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
    if (!theme::theme_background_shown()) {
        const ImVec2 a = ImGui::GetWindowPos();
        const ImVec2 b(a.x + ImGui::GetWindowWidth(), a.y + ImGui::GetWindowHeight());
        ImGui::GetWindowDrawList()->AddRectFilled(a, b, widgets::draw_color(theme::Background));
    }
    const auto language = static_cast<std::size_t>(i18n::current_language());
    const home::WelcomeInputs inputs{m_welcome_name,
                                     m_welcome_handle,
                                     m_welcome_focus_name,
                                     m_handle_directory.availability,
                                     m_pictures.avatar_texture ? &*m_pictures.avatar_texture : nullptr,
                                     util::legal_page_url("terminos", language),
                                     util::legal_page_url("privacidad", language),
                                     m_error_line};
    const home::WelcomeOutcome outcome = home::welcome_screen_ui(inputs);
    ImGui::End();

    if (outcome.handle_edited) type_handle(m_welcome_handle);
    if (outcome.choose_picture) choose_picture(PictureChoice::Profile);
    if (outcome.open_link) {
        if (auto opened = platform::open_link(*outcome.open_link); !opened) m_error_line = opened.error().text;
    }
    // The "@" may have changed in this frame: Continue goes by what it is now.
    if (outcome.continue_asked && home::welcome_continue_enabled(m_welcome_name, m_handle_directory.availability))
        continue_from_welcome();
}

void App::continue_from_welcome() {
    m_store.current.name = std::string(text::trim_white_space(m_welcome_name));
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    // Only the name that was looked up and found free is asked for; the
    // directory decides the rest. It is shown to others from the start.
    const directory::HandleDirectoryState& own = m_handle_directory;
    if (!own.busy && own.availability.kind == directory::HandleAvailability::Kind::Free &&
        text::normalize_handle_text(m_welcome_handle) == own.typed)
        reserve_handle(true);
}

}  // namespace tolvenar::shell
