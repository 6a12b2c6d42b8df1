// The interface pass: the look, then the loading, home or room screen with
// its panels, and what the room asked for during the frame.
#include "shell/app.h"

#include "gui/fonts.h"
#include "i18n/i18n.h"
#include "room/dialogs/report.h"
#include "room/dialogs/room_dialogs.h"
#include "room/invite_rows.h"
#include "room/shared_operations.h"
#include "room/watched_screens.h"
#include "session/session.h"
#include "shell/version.h"
#include "theme/theme_style.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/notices.h"
#include "widgets/test_marks.h"
#include "widgets/toasts.h"
#include "pairing/link_requests.h"
#include "util/page_links.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::shell {

namespace {

using theme::theme_color;

constexpr std::size_t JOIN_TEXT_MAX_CHARACTERS = 2048;
constexpr auto INVITE_POLL = std::chrono::milliseconds(300);
constexpr const char* ICON_LOCK = "\xef\x80\xa3";  // the footer's promise

ImVec2 v(float x, float y) { return ImVec2(x, y); }

bool unlocked_by_badge() {
    // FIXME: the "app:tema" badge reward, once signed lists are built.
    return false;
}

std::uint64_t hours_in_calls(const Stored& saved, std::optional<std::uint64_t> presence_seconds) {
    std::optional<std::uint64_t> presence;
    if (presence_seconds) presence = *presence_seconds / 3600;
    std::uint64_t hours = presence.value_or(0);
    if (saved.levels && !saved.levels_off) {
        if (!(presence && *presence > saved.levels->call_hours)) hours = saved.levels->call_hours;
    }
    return hours;
}

Rect content_rect() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return {viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkPos.x + viewport->WorkSize.x,
            viewport->WorkPos.y + viewport->WorkSize.y};
}

constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// One full-window panel without its own decorations.
bool begin_panel(const char* id, bool fill) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (!fill) flags |= ImGuiWindowFlags_NoBackground;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    const bool open = ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar(2);
    return open;
}

// A panel of a layout: its fill, then a child area inside its margins for
// the contents. Always paired with end_layout_panel.
void begin_layout_panel(const Panel& panel) {
    ImGui::SetNextWindowPos(v(panel.rect.x0, panel.rect.y0));
    ImGui::SetNextWindowSize(v(panel.rect.width(), panel.rect.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(panel.id, nullptr, PANEL_FLAGS);
    ImGui::PopStyleVar(3);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a(panel.rect.x0, panel.rect.y0), b(panel.rect.x1, panel.rect.y1);
    switch (panel.fill) {
    case PanelFill::Background:
        if (!theme::theme_background_shown())
            draw->AddRectFilled(a, b, widgets::draw_color(theme_color(theme::Background)));
        break;
    case PanelFill::Black: draw->AddRectFilled(a, b, IM_COL32(0, 0, 0, 255)); break;
    case PanelFill::Surface:
        draw->AddRectFilled(a, b, widgets::draw_color(theme_color(theme::Surface)), panel.top_corner_radius,
                            ImDrawFlags_RoundCornersTop);
        break;
    }
    if (panel.stroke)
        draw->AddRect(a, b, widgets::draw_color(theme_color(theme::Line)), panel.top_corner_radius,
                      ImDrawFlags_RoundCornersTop, 1);
    const Rect inner = panel.inner();
    ImGui::SetCursorScreenPos(v(inner.x0, inner.y0));
    ImGui::BeginChild("##dentro", v(std::max(inner.width(), 1.f), std::max(inner.height(), 1.f)), false,
                      ImGuiWindowFlags_NoBackground);
}

void end_layout_panel() {
    ImGui::EndChild();
    ImGui::End();
}

// The three bars of the logo, each bar's height following its own phase.
void draw_bars(ImDrawList* draw, ImVec2 centre, float scale, double time, float opacity) {
    const float columns[3] = {-13, 0, 13};
    const float base[3] = {5, 13, 8};
    const ImU32 color = theme::to_draw_color(theme::theme_color(theme::Accent), opacity);
    for (int i = 0; i < 3; ++i) {
        const float wave = static_cast<float>(0.5 + 0.5 * std::sin(time * 4.0 + i * 1.3));
        const float half = (base[i] + 4) * (0.6f + 0.4f * wave) * scale;
        const float x = centre.x + columns[i] * scale;
        draw->AddRectFilled(ImVec2(x - 4 * scale, centre.y - half), ImVec2(x + 4 * scale, centre.y + half),
                            color, 4 * scale);
    }
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// Cuts a text to at most `limit` characters at a character boundary.
void cut_to_characters(std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == limit) {
            text.resize(i);
            return;
        }
    }
}

int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// A one-line field on a string, without a frame of its own; true on Enter.
bool text_field(const char* id, std::string& text, const char* hint, float width, float height, gui::FontId font) {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, v(0, std::max(0.f, (height - font.size) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    if (font.font) ImGui::PushFont(font.font);
    ImGui::SetNextItemWidth(width);
    const bool entered = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, 
                                                  ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue,
                                                  resize_string, &text);
    if (font.font) ImGui::PopFont();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    cut_to_characters(text, JOIN_TEXT_MAX_CHARACTERS);
    return entered;
}

// The link that hands the call on: the hosted room's once its address can
// be given out, else the invite this device joined with.
// The hosted room's link while it allows invitations; none for a guest.
std::optional<std::string> hosted_link(const RoomScreenState& state) {
    if (!state.call || !state.call->session) return std::nullopt;
    const auto hosted = state.call->session->hosted_room();
    if (!hosted) return std::nullopt;
    auto text = session::room_invite_text_if_open(*hosted);
    if (!text) return std::nullopt;
    return util::web_link_for_app_link(*text);
}

std::optional<std::string> room_link(const RoomScreenState& state) {
    if (room::hosting(state)) return hosted_link(state);
    if (state.joined_via) return util::web_link_for_app_link(*state.joined_via);
    return std::nullopt;
}

const char* code_status_name(room::CodeStatus::Kind kind) {
    switch (kind) {
    case room::CodeStatus::Kind::Preparing: return "preparing";
    case room::CodeStatus::Kind::Ready: return "ready";
    case room::CodeStatus::Kind::Failed: return "failed";
    case room::CodeStatus::Kind::None: return "none";
    }
    return "?";
}

// The room's code and link with their copy buttons and what a copy does;
// the Leave button under them sets the leave request.
void room_placeholder(gui::GuiFrame& frame, RoomScreenState& state, bool with_title) {
    const float width = std::min(ImGui::GetContentRegionAvail().x, 560.f);
    if (with_title) {
        const gui::FontId title = widgets::font_for(gui::Family::Titular, 20);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::string name = room::room_title(state);
        widgets::draw_text(ImGui::GetWindowDrawList(), title, at, theme_color(theme::Text), name);
        ImGui::Dummy(v(width, widgets::text_size(title, name).y + 12));
    }

    const room::CodeStatus status = room::room_code_status(state);
    const std::optional<std::string> link = room_link(state);
    const bool hosting = room::hosting(state);
    if (hosting && (!link || status.kind == room::CodeStatus::Kind::Preparing ||
                    status.kind == room::CodeStatus::Kind::Failed))
        widgets::request_repaint_after(frame.context, INVITE_POLL);

    // The code card.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 card = ImGui::GetCursorScreenPos();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(v(card.x + 16, card.y + 14));
    ImGui::BeginGroup();
    const bool copy_code = room::room_code_row_ui(status, width - 32);
    ImGui::EndGroup();
    widgets::mark_item("codigo", code_status_name(status.kind));
    const float card_bottom = ImGui::GetItemRectMax().y + 14;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(card, v(card.x + width, card_bottom), widgets::draw_color(theme_color(theme::Surface2)), 14);
    draw->AddRect(card, v(card.x + width, card_bottom), widgets::draw_color(theme_color(theme::Line)), 14, 0, 1);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(v(card.x, card_bottom + 12));

    const gui::FontId caption = widgets::font_for(gui::Family::Seminegrita, 13);
    widgets::draw_text(draw, caption, ImGui::GetCursorScreenPos(), theme_color(theme::Text2), tr("Invite link"));
    ImGui::Dummy(v(width, widgets::text_size(caption, "Ag").y + 4));
    const bool copy_link = room::invite_link_row_ui(width, link.value_or(std::string()), status);
    ImGui::Dummy(v(width, 16));

    widgets::TextButton leave;
    leave.text = std::string(tr("Leave"));
    leave.icon = widgets::ICON_SIGN_OUT;
    leave.kind = 3;
    leave.height = 40;
    ImGui::PushID("salir");
    const widgets::Response leave_response = widgets::text_button(leave);
    widgets::mark_button("salir", leave, leave_response);
    if (leave_response.clicked) state.leave_requested = true;
    ImGui::PopID();

    if (copy_link && link) {
        ImGui::SetClipboardText(link->c_str());
        room::push_room_toast(state, widgets::ToastKind::Short, std::string(tr("Link copied")));
    }
    if (copy_code && status.kind == room::CodeStatus::Kind::Ready) {
        const std::string halves = room::code_in_halves(status.code);
        ImGui::SetClipboardText(halves.c_str());
        room::push_room_toast(state, widgets::ToastKind::Short, tr_format("Code {code} copied", {{"code", halves}}));
    }
}

// The stage view's bell, over everything, while there is something to see.
void notices_bell(widgets::NoticeList& notices, bool& open, const room::NoticeAnchor& anchor,
                  gui::GuiContext& context) {
    if (!open && notices.unread == 0) return;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const ImVec2 c((anchor.min_x + anchor.max_x) / 2, (anchor.min_y + anchor.max_y) / 2);
    const double t = widgets::ui_time();
    const float p = static_cast<float>(0.5 + 0.5 * std::sin(2.6 * t));
    draw->AddCircleFilled(c, 20 + 3 + 3 * p,
                          widgets::draw_color(theme::scaled(theme_color(theme::Accent), (1 - p) * 0.18f + 0.06f)), 48);
    draw->AddCircleFilled(c, 20, widgets::draw_color(theme_color(theme::Surface)), 48);
    draw->AddCircle(c, 20, widgets::draw_color(theme_color(theme::LineStrong)), 48, 1);
    const double s = std::fmod(t, 2.4);
    const float angle = s < 0.6 ? static_cast<float>(std::sin(22 * s) * 0.28 * (1 - s / 0.6)) : 0.f;
    const gui::FontId icon = widgets::font_for(gui::Family::Iconos, 19);
    const ImVec2 size = widgets::text_size(icon, widgets::ICON_BELL);
    const int first = draw->VtxBuffer.Size;
    widgets::draw_text(draw, icon, v(c.x - size.x / 2, c.y - size.y / 2), theme_color(theme::Text), widgets::ICON_BELL);
    // The glyph swings about the button's centre.
    const float cs = std::cos(angle), sn = std::sin(angle);
    for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        ImVec2& pos = draw->VtxBuffer[i].pos;
        const float x = pos.x - c.x, y = pos.y - c.y;
        pos = v(c.x + x * cs - y * sn, c.y + x * sn + y * cs);
    }
    if (notices.unread > 0) {
        draw->AddCircleFilled(v(c.x + 7, c.y - 7), 5, widgets::draw_color(theme_color(theme::Surface)), 16);
        draw->AddCircleFilled(v(c.x + 7, c.y - 7), 4, widgets::draw_color(theme_color(theme::Accent)), 16);
    }
    // The button itself, and the popup under it.
    ImGui::SetNextWindowPos(v(anchor.min_x, anchor.min_y));
    ImGui::SetNextWindowSize(v(anchor.max_x - anchor.min_x, anchor.max_y - anchor.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(0, 0));
    ImGui::Begin("##campana", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    const widgets::Response bell = widgets::interact(ImGui::GetID("campana"), v(anchor.min_x, anchor.min_y),
                                                     v(anchor.max_x, anchor.max_y), widgets::Sense::Click);
    open = widgets::notices_list_ui(notices, bell, ImGui::GetID("avisos"), widgets::NoticeClock::now());
    ImGui::End();
    widgets::request_repaint_after(context, std::chrono::milliseconds(33));
}

}  // namespace

void App::frame_ui(gui::GuiFrame& frame) {
    const std::uint64_t hours = m_test_hours ? *m_test_hours : hours_in_calls(m_store.saved, presence_seconds());
    const bool badge = unlocked_by_badge();
    const bool accent_unlocked = badge || hours >= 48;
    const bool css_unlocked = badge || hours >= 100;
    update_look(frame, accent_unlocked, css_unlocked && m_store.current.appearance.css);

    if (std::holds_alternative<RoomSlotStarting>(m_room)) {
        loading_screen(frame);
        return;
    }
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        room_screen(frame, *in_room->state);
        return;
    }
    home_screen(frame);
}

void App::loading_screen(gui::GuiFrame& frame) {
    if (begin_panel("##loading", true)) {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        const ImVec2 centre(pos.x + size.x / 2, pos.y + size.y / 2 - 20);
        draw_bars(ImGui::GetWindowDrawList(), centre, 2.f, frame.time, 1.f);
        // The version fades in under the animation.
        const std::string label = std::string("Tolvenar ") + program_version();
        const float fade = static_cast<float>(std::clamp(frame.time / 0.6, 0.0, 1.0));
        ImFont* font = gui::fonts().small ? gui::fonts().small : ImGui::GetFont();
        const ImVec2 text = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, label.c_str());
        ImGui::GetWindowDrawList()->AddText(font, font->FontSize, ImVec2(centre.x - text.x / 2, centre.y + 60),
                                            theme::to_draw_color(theme::theme_color(theme::Text3), fade),
                                            label.c_str());
    }
    ImGui::End();
    // The animation runs while the check does.
    frame.context.request_repaint_after(std::chrono::milliseconds(33));
}

void App::home_screen(gui::GuiFrame& frame) {
    // FIXME: the welcome screen comes with the home screens; meanwhile a
    // first start goes straight to the home layout.
    const ScreenLayout layout = home_layout(content_rect());
    for (const Panel& panel : layout.panels) {
        begin_layout_panel(panel);
        switch (panel.role) {
        case PanelRole::Navigation: {
            // FIXME: the navigation rail and panel come with the home screens;
            // meanwhile the logo.
            const Rect inner = panel.inner();
            draw_bars(ImGui::GetWindowDrawList(), v(inner.x0 + std::min(62.f, inner.width() / 2), inner.y0 + 62), 1.f,
                      0.0, 1.f);
            break;
        }
        case PanelRole::CentralArea: central_area_ui(frame, panel.inner(), layout.right_panel); break;
        default: break;  // FIXME: the community presence panel comes with the communities' screens.
        }
        end_layout_panel();
    }
    widgets::toasts_ui(m_toasts, layout.toast_offset);
    m_screens.last_layout = layout;
}

void App::central_area_ui(gui::GuiFrame& frame, const Rect& area, bool wide) {
    (void)wide;  // FIXME: the home screens' bodies take it
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a(area.x0, area.y0), b(area.x1, area.y1);
    draw->AddRectFilled(a, b, widgets::draw_color(theme_color(theme::Surface)), 18);
    draw->AddRect(a, b, widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    const float line_y = area.y1 - 44;
    draw->AddLine(v(area.x0 + 1, line_y), v(area.x1 - 1, line_y), widgets::draw_color(theme_color(theme::Line)), 1);

    // The footer: the promise at the left, the version at the right.
    const gui::FontId icon = widgets::font_for(gui::Family::Iconos, 14);
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
    const float middle = (line_y + area.y1) / 2;
    const ImVec2 icon_size = widgets::text_size(icon, ICON_LOCK);
    widgets::draw_text(draw, icon, v(area.x0 + 20, middle - icon_size.y / 2), theme_color(theme::Text3), ICON_LOCK);
    const std::string_view promise = tr("No accounts. Nothing you say is stored.");
    const ImVec2 promise_size = widgets::text_size(small, promise);
    widgets::draw_text(draw, small, v(area.x0 + 20 + icon_size.x + 6, middle - promise_size.y / 2),
                       theme_color(theme::Text3), promise);
    const std::string version = tr_format("Version {version}", {{"version", program_version()}});
    const ImVec2 version_size = widgets::text_size(small, version);
    widgets::draw_text(draw, small, v(area.x1 - 20 - version_size.x, middle - version_size.y / 2),
                       theme_color(theme::Text3), version);

    // The body: a scrolled, centred column.
    ImGui::SetCursorScreenPos(a);
    ImGui::BeginChild("##cuerpo-central", v(area.width(), std::max(line_y - area.y0, 64.f)), false,
                      ImGuiWindowFlags_NoBackground);
    const float available = ImGui::GetContentRegionAvail().x;
    const CentredColumn column = centred_column(available);
    ImGui::SetCursorPos(v(std::round(column.margin * 32) / 32, 24));
    ImGui::BeginGroup();
    // FIXME: the home screens' bodies; until then the create-and-join card.
    create_and_join_card(frame, std::max(column.width, 0.f));
    if (m_error_line) {
        ImGui::Dummy(v(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_draw_color(theme_color(theme::DangerText)));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(column.width, 0.f));
        ImGui::TextUnformatted(m_error_line->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    ImGui::EndChild();
}

void App::create_and_join_card(gui::GuiFrame& frame, float width) {
    const bool pending = room_start_pending();
    const bool creating = pending && !room_start_by_link();
    const bool joining = pending && room_start_by_link();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float inner = width - 16;
    const bool side_by_side = inner >= 440;
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(8, 8));
    ImGui::SetCursorScreenPos(v(at.x + 8, at.y + 8));
    ImGui::BeginGroup();

    widgets::TextButton create;
    create.text = std::string(creating ? tr("Creating room") : tr("Create a room"));
    create.icon = widgets::ICON_PLUS;
    create.height = 54;
    create.font_size = 15;
    create.corner_radius = 13;
    create.busy = creating;
    create.enabled = !pending || creating;
    if (!side_by_side) create.min_width = inner;
    ImGui::PushID("crear-sala");
    const widgets::Response create_response = widgets::text_button(create);
    widgets::mark_button("crear-sala", create, create_response);
    ImGui::PopID();
    if (side_by_side) ImGui::SameLine();

    // The join box.
    const float box_x = ImGui::GetCursorScreenPos().x;
    const float box_width = side_by_side ? at.x + 8 + inner - box_x : inner;
    const ImVec2 box(box_x, ImGui::GetCursorScreenPos().y + (side_by_side ? (54 - 52) / 2.f : 0));
    const ImVec2 box_end(box.x + box_width, box.y + 52);
    draw->AddRectFilled(box, box_end, widgets::draw_color(theme_color(theme::Field)), 13);
    draw->AddRect(box, box_end, widgets::draw_color(theme_color(theme::Line)), 13, 0, 1);
    const float row_width = box_width - 16 - 7;
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Iconos, 17);
    const ImVec2 glyph_size = widgets::text_size(glyph_font, widgets::ICON_LINK);
    widgets::draw_text(draw, glyph_font, v(box.x + 16, box.y + 6 + 20 - glyph_size.y / 2), theme_color(theme::Text3),
                       widgets::ICON_LINK);
    const float field_x = box.x + 16 + glyph_size.x + 8;
    const float field_width = std::max(row_width - (glyph_size.x + 8) - 96, 80.f);
    ImGui::SetCursorScreenPos(v(field_x, box.y + 6));
    const char* hint = field_width < 280 ? "Code or link" : "Paste a code or an invitation link";
    const std::string hint_text(tr(hint));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme::to_draw_color(theme_color(theme::Text3)));
    const bool entered = text_field("##unirse", m_invite_input, hint_text.c_str(), field_width, 40,
                                    widgets::font_for(gui::Family::Proportional, 14));
    widgets::mark_item("unirse", m_invite_input);
    ImGui::PopStyleColor();
    const bool has_text = !trimmed(m_invite_input).empty();
    widgets::TextButton join;
    join.text = std::string(joining ? tr("Joining") : tr("Join"));
    join.height = 40;
    join.kind = 1;
    join.busy = joining;
    join.enabled = has_text && (!pending || joining);
    ImGui::SetCursorScreenPos(v(box_end.x - 7 - 88, box.y + 6));
    join.min_width = 88;
    ImGui::PushID("unirse");
    const widgets::Response join_response = widgets::text_button(join);
    widgets::mark_button("unirse", join, join_response);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(v(box.x, box_end.y));
    ImGui::Dummy(v(box_width, 0));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    const float bottom = std::max(ImGui::GetItemRectMax().y, box_end.y) + 8;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(at, v(at.x + width, bottom), widgets::draw_color(theme_color(theme::Card)), 18);
    draw->AddRect(at, v(at.x + width, bottom), widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(v(at.x, bottom));
    ImGui::Dummy(v(width, 0));

    // The card's actions, after it is drawn.
    if (create_response.clicked && create.enabled && !create.busy) {
        if (auto message = ajustes::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
        start_room(frame.context, m_store.current.private_rooms);
    }
    const bool join_asked = join_response.clicked || (entered && has_text);
    if (join_asked && !room_start_pending() && has_text) {
        if (auto message = ajustes::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
        open_invite_text(frame.context, m_invite_input);
    }
}

void App::room_screen(gui::GuiFrame& frame, RoomScreenState& state) {
    keep_room_records(frame, state);
    take_dropped_files(frame, state);
    // The call clock shows whole seconds.
    widgets::request_repaint_after(frame.context, call_clock_delay(state.now() - state.joined_at));
    state.notice_anchor.reset();

    const ScreenLayout layout = room_layout(room_layout_input(state, content_rect(), m_screens.chat_width));
    RoomActions actions;
    room_panels(frame, state, layout, actions);
    room::room_dialogs_ui(state, frame.context);
    // The share dialog's last choices are saved with the settings.
    m_store.current.quality = state.share_quality;
    m_store.current.share_audio = state.share_sound;
    room_notices(frame, state);
    widgets::toasts_ui(state.toasts, layout.toast_offset);
    state.drawn_layout = layout.room;
    m_screens.last_layout = layout;
    if (carry_out_room_requests(frame, state, actions)) {
        apply_audio_settings();
        if (auto message = ajustes::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    }
}

void App::keep_room_records(gui::GuiFrame& frame, RoomScreenState& state) {
    (void)frame;
    // Present mutual friends, and the friends knocking, in their order.
    state.invitable_friends.clear();
    for (const ajustes::Friend& f : m_store.current.friends)
        if (f.state == ajustes::FriendState::Mutual && m_social.friend_profiles.contains(f.id))
            state.invitable_friends.push_back({f.id, f.name});
    state.knocks.clear();
    for (const social::IncomingKnock& knock : m_social.incoming_knocks)
        state.knocks.push_back({knock.friend_id, knock.friend_name});
    // FIXME: the community badge comes with the community channel rooms.
    update_screen_overlay(state);

    const auto now = state.now();
    for (auto& [key, picture] : room::take_video_frames(*state.video_frames)) {
        if (key.camera) {
            if (!state.members.contains(key.slot)) continue;
            if (auto found = state.camera_textures.find(key.slot); found != state.camera_textures.end()) {
                found->second.texture.update(picture);
                found->second.arrived = now;
            } else {
                state.camera_textures.emplace(
                    key.slot, room::CameraPicture{state.make_texture("camara-" + std::to_string(key.slot), picture), now});
            }
            state.ask_repaint();
            continue;
        }
        const bool watched =
            std::find(state.watched_screens.begin(), state.watched_screens.end(), key.slot) != state.watched_screens.end();
        if (!watched) continue;
        room::offer_report_capture(state, key.slot, picture);
        if (auto found = state.screen_textures.find(key.slot); found != state.screen_textures.end())
            found->second.update(picture);
        else
            state.screen_textures.emplace(key.slot,
                                          state.make_texture("transmision-" + std::to_string(key.slot), picture));
        state.ask_repaint();
    }
}

void App::take_dropped_files(gui::GuiFrame& frame, RoomScreenState& state) {
    for (const gui::InputEvent& event : frame.events) {
        const auto* drop = std::get_if<gui::DropEvent>(&event);
        if (!drop) continue;
        for (const std::string& path : drop->paths) {
            if (path.empty()) continue;
            if (is_picture_path(path))
                send_images_to_room(state, frame.context, {std::filesystem::path(path)});
            else
                send_files_to_room(state, frame.context, std::filesystem::path(path));
        }
    }
    if (!frame.files_hovered) return;
    const Rect r = content_rect();
    auto grid = [](float x) { return std::round(x * 32) / 32; };
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const ImVec2 a(grid(r.x0), grid(r.y0)), b(grid(r.x1), grid(r.y1));
    draw->AddRectFilled(a, b, widgets::draw_color(theme::scaled(theme_color(theme::Background), 0.85f)));
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Proportional, 18),
                               v((a.x + b.x) / 2, (a.y + b.y) / 2), theme_color(theme::Text),
                               tr("Drop it to send it to the chat"));
}

void App::room_panels(gui::GuiFrame& frame, RoomScreenState& state, const ScreenLayout& layout, RoomActions& actions) {
    (void)actions;  // FIXME: the room's widgets fill it
    if (layout.room == room::RoomLayout::Focused) {
        // FIXME: the focused camera or screen comes with the room views.
        begin_layout_panel(layout.panels.front());
        end_layout_panel();
        state.notice_anchor = layout.bell;
        return;
    }
    if (layout.room == room::RoomLayout::Narrow) {
        const ImGuiIO& io = ImGui::GetIO();
        // The mouse's back button, without modifiers.
        if (ImGui::IsMouseClicked(3) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper) {
            if (state.invite_text) state.invite_text.reset();
            else if (state.narrow_chat_open) state.narrow_chat_open = false;
            else if (!state.watched_screens.empty()) room::stop_watching_all_screens(state);
        }
    }
    for (const Panel& panel : layout.panels) {
        begin_layout_panel(panel);
        switch (panel.role) {
        case PanelRole::TopBar: {
            // FIXME: the top bar comes with the room views.
            const gui::FontId font = widgets::font_for(gui::Family::Seminegrita, 17);
            widgets::draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetCursorScreenPos(), theme_color(theme::Text),
                               room::room_title(state));
            break;
        }
        case PanelRole::Stage:
        case PanelRole::NarrowStage:
            // FIXME: the stage comes with the room views; meanwhile the code,
            // the link and Leave.
            room_placeholder(frame, state, panel.role == PanelRole::Stage);  // the narrow top bar has the title
            break;
        case PanelRole::People: {
            // FIXME: the side panel comes with the room views.
            const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
            for (const auto& [slot, member] : state.members) {
                const std::string name = room::member_display_name(state.members, slot);
                widgets::draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetCursorScreenPos(),
                                   theme_color(theme::Text2), name);
                ImGui::Dummy(v(0, widgets::text_size(font, name).y + 6));
            }
            break;
        }
        default: break;  // FIXME: the capsule, the chat panel and the chat sheet come with the room views.
        }
        end_layout_panel();
        if (panel.resizable) {
            // The chat panel's edge drags its width; the toolkit's window keeps nothing of it.
            ImGui::SetNextWindowPos(v(panel.rect.x0 - 3, panel.rect.y0));
            ImGui::SetNextWindowSize(v(6, panel.rect.height()));
            ImGui::Begin("##borde-chat", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
            const widgets::Response edge =
                widgets::interact(ImGui::GetID("borde"), v(panel.rect.x0 - 3, panel.rect.y0),
                                  v(panel.rect.x0 + 3, panel.rect.y1), widgets::Sense::ClickAndDrag);
            if (edge.hovered || edge.held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            if (edge.held)
                m_screens.chat_width =
                    std::clamp(m_screens.chat_width - ImGui::GetIO().MouseDelta.x, CHAT_PANEL_MIN, CHAT_PANEL_MAX);
            ImGui::End();
        }
    }
}

void App::room_notices(gui::GuiFrame& frame, RoomScreenState& state) {
    if (!state.notice_anchor) return;
    const room::NoticeAnchor& anchor = *state.notice_anchor;
    if (anchor.bell) {
        notices_bell(m_notices, m_screens.notices_open, anchor, frame.context);
        return;
    }
    ImGui::SetNextWindowPos(v(anchor.min_x, anchor.min_y));
    ImGui::SetNextWindowSize(v(anchor.max_x - anchor.min_x, anchor.max_y - anchor.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(0, 0));
    ImGui::Begin("##avisos-sala", nullptr, PANEL_FLAGS & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    widgets::notices_panel_ui(m_notices, v(anchor.min_x, anchor.min_y), v(anchor.max_x, anchor.max_y));
    ImGui::End();
}

bool App::carry_out_room_requests(gui::GuiFrame& frame, RoomScreenState& state, const RoomActions& actions) {
    (void)frame;
    bool settings_changed = false;
    const std::optional<std::string> link = hosted_link(state);
    const std::shared_ptr<pairing::LinkHandle>& handle = m_link.handle;

    // Knocks: an accepted one is invited with the link; without a link, or
    // declined, the friend hears no.
    for (room::KnockAnswer& answer : std::exchange(state.knock_answers, {})) {
        std::erase_if(m_social.incoming_knocks,
                      [&](const social::IncomingKnock& knock) { return knock.friend_id == answer.id; });
        if (!handle) continue;
        if (answer.accept && link)
            m_link_tasks->spawn(room_invite_task(handle, m_social.event_sender, answer.id, std::move(answer.name), *link));
        else
            m_link_tasks->spawn(pairing::send_knock_refusal(handle, answer.id));
    }
    // FIXME: the private flag of an open saved room joins with the call
    // start, which knows the saved room it opened.

    // Invitations: the hosted room's link, else the one this device joined with.
    std::vector<room::FriendEntry> invites = std::exchange(state.invites_to_send, {});
    if (!invites.empty()) {
        // In a community's channel the invite is the community's.
        std::optional<std::string> sent =
            state.community_channel ? std::optional<std::string>(state.community_channel->invite) : link;
        if (!sent && state.joined_via) sent = util::web_link_for_app_link(*state.joined_via);
        if (sent && handle)
            for (room::FriendEntry& invite : invites)
                m_link_tasks->spawn(room_invite_task(handle, m_social.event_sender, invite.id, std::move(invite.name), *sent));
    }
    // FIXME: the share dialog's choices, the settings screen and the
    // community channels join here with the room views.
    if (actions.input_device) {
        m_store.current.input_device = *actions.input_device;
        settings_changed = true;
    }
    // The Leave button's request leaves at once. Last: leaving ends `state`.
    if (actions.leave || state.leave_requested) leave_room(frame.context, std::monostate{});
    return settings_changed;
}

void App::apply_audio_settings() {
    const Stored& s = m_store.current;
    const AppliedAudio wanted{s.input_device, s.output_device, s.gate_db, s.echo_cancellation, s.noise_suppression,
                              s.auto_gain};
    if (wanted == m_applied_audio) return;
    // A slider being dragged is applied once it is let go.
    if (ImGui::GetCurrentContext() && ImGui::IsAnyMouseDown()) return;
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room || !in_room->state->audio) return;
    audio::AudioSettings settings;
    settings.input_device = wanted.input_device;
    settings.output_device = wanted.output_device;
    settings.gate_db = wanted.gate_db;
    settings.echo_cancellation = wanted.echo_cancellation;
    settings.noise_suppression = wanted.noise_suppression;
    settings.auto_gain = wanted.auto_gain;
    in_room->state->audio->command(audio::Configure{std::move(settings)});
    m_applied_audio = wanted;
}

}  // namespace tolvenar::shell
