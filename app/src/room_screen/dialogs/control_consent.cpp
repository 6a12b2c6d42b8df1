// The card that asks whether a member who asked may control the shared
// screen. Only the first request shows; an answer drops every request of
// that member, and no request outlives the share.
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::room_screen::dialogs {

namespace {

using theme::theme_color;

// The card is 380 wide at most and keeps 16 free on each side: a work area of 360 gives 360 - 32 =
// 328. Its contents get 28 less than the card, 352 at full width.
constexpr float EDGE = 16;
constexpr float MAX_WIDTH = 380;
constexpr float INNER = 14;
constexpr const char* ICON_POINTER = tolvenar::icons::CURSOR_CLICK;

// The card's answer: none, yes or no.
enum class Answer : std::uint8_t { None, Yes, No };

}  // namespace

// Asks about the front request and acts on the answer in the same call. Requests from other
// members stay queued, and the next one shows on the following call.
void control_consent_ui(RoomScreenState& state) {
    if (state.control_requests.empty()) return;
    // An empty screen_share_stop counts as no share running, so requests left over from an ended
    // share are dropped unanswered.
    if (!state.screen_share_stop) {
        state.control_requests.clear();
        return;
    }
    // Held by value, because the erase below removes this very element from the queue.
    const std::uint16_t slot = state.control_requests.front();
    const std::string name = member_display_name(state.members, slot);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = std::min(viewport->WorkSize.x - 2 * EDGE, MAX_WIDTH);
    // In the top right corner, below the sharer's own banner when it reaches there.
    float top = viewport->WorkPos.y + EDGE;
    // With the work area starting at 0, a banner that ends at 40 moves the card from 16 to 48. One
    // that ends at 4 gives 12, and the card stays at 16.
    if (state.sharing_banner_bottom) top = std::max(top, *state.sharing_banner_bottom + 8);
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - EDGE - width, top));
    // A height of 0 lets ImGui fit the card to its contents, while the width stays fixed.
    ImGui::SetNextWindowSize(ImVec2(width, 0));
    // Begin reads these styles, so they are pushed before it and popped right after, which keeps
    // them off whatever is drawn inside. The pop counts must match the three variables and two
    // colours.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(INNER, INNER));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::draw_color(theme_color(theme::Surface3)));
    ImGui::PushStyleColor(ImGuiCol_Border, widgets::draw_color(theme_color(theme::LineStrong)));
    ImGui::Begin("##permiso-control", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // Repeated on every call, so a window raised later does not stay over the question.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    {
        // The shadow goes on the window behind everything of the card.
        const ImVec2 min = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        ImDrawList* back = ImGui::GetBackgroundDrawList();
        // Six faint layers, from 18 pixels beyond the card down to 3, overlap so that the shadow
        // darkens towards it. The 6 added to y drops the shadow a little.
        for (int i = 6; i >= 1; --i) {
            const float grow = 3.f * static_cast<float>(i);
            back->AddRectFilled(ImVec2(min.x - grow, min.y - grow + 6), ImVec2(min.x + size.x + grow, min.y + size.y + grow + 6),
                                IM_COL32(0, 0, 0, 14), 14 + grow);
        }
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 18);
    const gui::FontId heading = widgets::font_for(gui::Family::Medium, 14);
    const std::string title = tr_format("{name} wants to control your screen", {{"name", name}});
    const ImVec2 icon_size = widgets::text_size(icon, ICON_POINTER);
    // The taller of icon and title sets the row height, and each is centred in it.
    const float row = std::max(icon_size.y, widgets::text_size(heading, title).y);
    widgets::draw_text(draw, icon, ImVec2(at.x, at.y + (row - icon_size.y) / 2), theme_color(theme::Warning), ICON_POINTER);
    const float text_x = at.x + icon_size.x + 8;
    widgets::draw_text(draw, heading, ImVec2(text_x, at.y + (row - widgets::text_size(heading, title).y) / 2),
                       theme_color(theme::Text), widgets::elide_to_width(heading, title, width - 2 * INNER - (text_x - at.x)));
    // Text put on the draw list takes no layout space, so this reserves the row before the
    // paragraph below.
    ImGui::Dummy(ImVec2(width - 2 * INNER, row));
    space(4);
    wrapped_text(tr("They'll be able to move your mouse and type in what you share, to help you. You get it back "
                    "whenever you like with Ctrl+Alt+Esc."),
                 gui::Family::Proportional, 13, theme_color(theme::Text2));
    space(8);
    widgets::TextButton button;
    button.height = 32;
    button.font_size = 14;
    button.text = std::string(tr("Let them"));
    button.kind = 0;
    Answer answer = Answer::None;
    // Live at once: no arming delay before the first click counts.
    if (dialog_button("control-permitir", button)) answer = Answer::Yes;
    ImGui::SameLine();
    button.text = std::string(tr("No"));
    button.kind = 1;
    if (dialog_button("control-negar", button)) answer = Answer::No;
    ImGui::End();

    // Without a click the request stays in front and the card shows again on the next call.
    if (answer == Answer::None) return;
    // Removes repeats as well: with 3, 5, 3 queued, an answer to 3 leaves only 5.
    std::erase(state.control_requests, slot);
    // Only a yes is recorded and sent to the host. A no just drops the requests, and nothing is
    // sent from here.
    if (answer == Answer::Yes) {
        state.accepted_controller = slot;
        send_to_host(state, wire::guest::GrantControl{slot});
    }
}

}  // namespace tolvenar::room_screen::dialogs
