#include "channel_page/message_list.h"

#include "channel_page/channel_icons.h"
#include "channel_page/member_list.h"
#include "community/keys.h"
#include "roles/roles.h"
#include "community_editor/editor_sections.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"
#include "theme/theme_colors.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"
#include "widgets/labels.h"
#include "widgets/test_marks.h"
#include "widgets/text_links.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tolvenar::channel_page {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

DrawnMessageList g_drawn_list;

bool local_time(std::uint64_t unix_ms, std::tm& out) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    return localtime_r(&seconds, &out) != nullptr;
}

void put_text(DayText& out, std::string_view text) {
    const std::size_t length = std::min(text.size(), out.buffer.size());
    std::memcpy(out.buffer.data(), text.data(), length);
    out.length = static_cast<std::uint8_t>(length);
}

struct Days {
    std::int64_t today = -1, yesterday = -1;
};

Days days_at(std::uint64_t now_ms) {
    Days days;
    days.today = local_day(now_ms);
    std::tm tm{};
    if (!local_time(now_ms, tm)) return days;
    // The day before by the calendar, whatever the length of the day.
    tm.tm_mday -= 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const std::time_t before = std::mktime(&tm);
    if (before != static_cast<std::time_t>(-1) && before >= 0)
        days.yesterday = local_day(static_cast<std::uint64_t>(before) * 1000);
    return days;
}

// The list's colours of a role, by its indexes.
struct RoleLook {
    std::string_view name;
    theme::Rgba colour;
    const char* glyph = "";
};

// The roles of the frame's authors: each author's mark is derived once a
// frame at most, and not at all in a community without role holders.
class RoleCache {
public:
    explicit RoleCache(const community::SignedCharter* derived) : m_derived(derived) {}
    std::optional<RoleLook> look(const community::MemberKey& key) {
        if (!m_derived || m_derived->charter.assignments.empty()) return std::nullopt;
        const roles::Role* role = nullptr;
        bool found = false;
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_entries[i].first == key) {
                role = m_entries[i].second;
                found = true;
                break;
            }
        if (!found) {
            role = roles::role_of(m_derived->charter.roles, m_derived->charter.assignments, community::member_mark(key));
            m_entries[m_next] = {key, role};
            m_next = (m_next + 1) % m_entries.size();
            m_count = std::min(m_count + 1, m_entries.size());
        }
        if (!role) return std::nullopt;
        return RoleLook{role->name, community_editor::community_colour(role->colour),
                        community_editor::role_icon_glyph(role->icon)};
    }

private:
    const community::SignedCharter* m_derived;
    std::array<std::pair<community::MemberKey, const roles::Role*>, 16> m_entries{};
    std::size_t m_count = 0, m_next = 0;
};

ImGuiID number_id(const community::MessageNumber& number, std::string_view salt) {
    return ImHashData(number.data(), number.size(), ImHashStr(salt.data(), salt.size(), ImGui::GetID("mensajes")));
}

void day_separator_ui(const DayText& label, float width) {
    ImGui::Dummy(ImVec2(0, 12));
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 18));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId font = font_for(gui::Family::Medio, 11.5f);
    const ImVec2 size = label.length ? widgets::text_size(font, label.text()) : ImVec2(0, 0);
    const float centre_x = top.x + width / 2, centre_y = top.y + 9;
    if (label.length)
        widgets::draw_text(draw, font, ImVec2(centre_x - size.x / 2, centre_y - size.y / 2), theme_color(theme::Text3),
                           label.text());
    const ImU32 line = draw_color(theme_color(theme::LineStrong));
    draw->AddLine(ImVec2(top.x, centre_y), ImVec2(centre_x - size.x / 2 - 10, centre_y), line, 1);
    draw->AddLine(ImVec2(centre_x + size.x / 2 + 10, centre_y), ImVec2(top.x + width, centre_y), line, 1);
}

struct AuthorLineFacts {
    std::string_view name;
    bool own = false, founder = false;
    const PresentAuthor* present = nullptr;
    std::optional<RoleLook> role;
    std::array<char, 8> clock{};
    const community::MessageNumber* number = nullptr;
};

// The name (clickable when present), level, role icon, founder mark and
// time; true when the name was clicked, with its rectangle.
bool author_line_ui(const AuthorLineFacts& facts, ImVec2& name_min, ImVec2& name_max) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId name_font = font_for(gui::Family::Medio, 14);
    const std::string_view name = facts.own ? tr("You") : facts.name;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 name_size = widgets::text_size(name_font, name);
    const float line_height = std::max(name_size.y, 18.f);
    bool clicked = false;
    const widgets::Response name_area = widgets::allocate(number_id(*facts.number, "autor"),
                                                          ImVec2(name_size.x, line_height),
                                                          facts.present ? widgets::Sense::Click : widgets::Sense::Hover);
    name_min = name_area.min;
    name_max = name_area.max;
    widgets::draw_text(draw, name_font, ImVec2(start.x, start.y + (line_height - name_size.y) / 2),
                       facts.role ? facts.role->colour : theme_color(theme::Text), name);
    if (facts.present) {
        widgets::pointing_hand(name_area);
        clicked = name_area.clicked;
    }
    if (facts.role) widgets::hover_text(name_area, facts.role->name);
    if (facts.present && facts.present->level) {
        ImGui::SameLine(0, 6);
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        const float width = levels::measure_level_text(*facts.present->level).x + 16.8f + 5;
        ImGui::Dummy(ImVec2(width, 18));
        widgets::level_badge_ui(number_id(*facts.number, "nivel"), cell.x, cell.y + 9 + (line_height - 18) / 2,
                                *facts.present->level);
    }
    const gui::FontId icon = font_for(gui::Family::Iconos, 13);
    const auto glyph = [&](const char* text, theme::Rgba colour, std::string_view tip, std::string_view salt) {
        ImGui::SameLine(0, 6);
        const ImVec2 size = widgets::text_size(icon, text);
        const widgets::Response r =
            widgets::allocate(number_id(*facts.number, salt), ImVec2(size.x, line_height), widgets::Sense::Hover);
        widgets::draw_text(draw, icon, ImVec2(r.min.x, r.min.y + (line_height - size.y) / 2), colour, text);
        widgets::hover_text(r, tip);
    };
    if (facts.role) glyph(facts.role->glyph, facts.role->colour, facts.role->name, "rol");
    if (facts.founder) glyph(ICON_FOUNDER, theme_color(theme::Warning), tr("Founder"), "fundador");
    ImGui::SameLine(0, 6);
    const gui::FontId time_font = font_for(gui::Family::Proportional, 12);
    const std::string_view time(facts.clock.data());
    const ImVec2 time_size = widgets::text_size(time_font, time);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(time_size.x, line_height));
    widgets::draw_text(draw, time_font, ImVec2(at.x, at.y + (line_height - time_size.y) / 2), theme_color(theme::Text3),
                       time);
    return clicked;
}

// One 26 px button of a row's hover set.
bool message_action_button(ImVec2 row_min, float row_right, int index, const char* glyph, std::string_view tooltip,
                           theme::Slot hover_colour, std::string_view salt, const community::MessageNumber& number,
                           DrawnMessageRow& drawn) {
    const ImVec2 min(row_right - 28.f * static_cast<float>(index), row_min.y + 2);
    const ImVec2 max(min.x + 26, min.y + 26);
    const widgets::Response r = widgets::interact(number_id(number, salt), min, max, widgets::Sense::Click);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, draw_color(theme_color(r.hovered ? theme::Surface3 : theme::Surface2)), 6);
    widgets::draw_text_centred(draw, font_for(gui::Family::Iconos, 14), r.centre(),
                               theme_color(r.hovered ? hover_colour : theme::Text2), glyph);
    widgets::hover_text(r, tooltip);
    if (drawn.button_count < drawn.buttons.size()) drawn.buttons[drawn.button_count++] = {salt, min, max};
    widgets::mark_area(salt, tooltip, min, max);
    return r.clicked;
}

const gui::Texture* author_texture(const ListInputs& in, const community::MemberKey& key) {
    if (!in.record || !in.textures) return nullptr;
    const auto found = in.record->member_pictures.find(key);
    if (found == in.record->member_pictures.end() || !found->second) return nullptr;
    return member_avatar_texture(*in.textures, *found->second);
}

}  // namespace

std::int64_t local_day(std::uint64_t unix_ms) {
    std::tm tm{};
    if (!local_time(unix_ms, tm)) return -1;
    return (static_cast<std::int64_t>(tm.tm_year) + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

DayText day_label_text(std::int64_t day, std::int64_t today, std::int64_t yesterday) {
    DayText out;
    if (day < 0) return out;
    if (day == today) {
        put_text(out, tr("Today"));
    } else if (day == yesterday) {
        put_text(out, tr("Yesterday"));
    } else {
        const long long year = day / 10000;
        const int month = static_cast<int>(day / 100 % 100), mday = static_cast<int>(day % 100);
        const int written = std::snprintf(out.buffer.data(), out.buffer.size(), "%02d/%02d/%lld", mday, month, year);
        out.length = static_cast<std::uint8_t>(std::clamp(written, 0, static_cast<int>(out.buffer.size()) - 1));
    }
    return out;
}

std::string message_day_label(std::uint64_t unix_ms, std::uint64_t now_ms) {
    const Days days = days_at(now_ms);
    return std::string(day_label_text(local_day(unix_ms), days.today, days.yesterday).text());
}

std::array<char, 8> message_clock_text(std::uint64_t unix_ms) {
    std::array<char, 8> out{};
    std::tm tm{};
    if (local_time(unix_ms, tm)) std::strftime(out.data(), out.size(), "%H:%M", &tm);
    return out;
}

RowShape row_shape(const community::SignedMessage* previous, std::int64_t previous_day,
                   const community::SignedMessage& message, std::int64_t day) {
    if (!previous || previous_day != day) return RowShape{true, false};
    const std::uint64_t gap = message.time > previous->time ? message.time - previous->time : 0;
    return RowShape{false, previous->author == message.author && gap < GROUP_GAP_MS};
}

std::vector<RowShape> row_shapes(const std::vector<community::ChannelMessage>& messages) {
    std::vector<RowShape> shapes;
    const community::SignedMessage* previous = nullptr;
    std::int64_t previous_day = -1;
    for (const community::ChannelMessage& each : messages) {
        const std::int64_t day = local_day(each.message.time);
        shapes.push_back(row_shape(previous, previous_day, each.message, day));
        previous = &each.message;
        previous_day = day;
    }
    return shapes;
}

void channel_message_scroll_ui(const ListInputs& in, float height, ChannelListRequests& requests) {
    ImGui::PushID(reinterpret_cast<const char*>(in.community.data()), reinterpret_cast<const char*>(in.community.data() + in.community.size()));
    ImGui::PushID(static_cast<int>(in.channel ? in.channel->id : 0));
    ImGui::BeginChild("##mensajes-canal", ImVec2(ImGui::GetContentRegionAvail().x, std::max(height, 64.f)), false,
                      ImGuiWindowFlags_NoBackground);
    // Kept at the newest message while scrolled to the end.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
    channel_message_list_ui(in, requests);
    if (at_end) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::PopID();
}

void channel_message_list_ui(const ListInputs& in, ChannelListRequests& requests) {
    DrawnMessageList& drawn = g_drawn_list;
    drawn.frame = ImGui::GetFrameCount();
    drawn.rows.clear();
    drawn.separators.clear();
    drawn.empty_text = {};

    const std::vector<community::ChannelMessage>* messages = nullptr;
    if (in.record && in.channel) {
        const auto found = in.record->store.messages.find(in.channel->id);
        if (found != in.record->store.messages.end() && !found->second.empty()) messages = &found->second;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    if (!messages) {
        ImGui::Dummy(ImVec2(0, 32));
        const bool kept = in.channel && in.channel->is_kept();
        const std::string_view text = kept ? tr("Be the first to write. Whoever joins later will see it.")
                                           : tr("Be the first to write. Only those here now will see it.");
        drawn.empty_text = text;
        const std::string title = tr_format("Welcome to #{name}", {{"name", in.channel ? in.channel->name : ""}});
        widgets::empty_state_block(ICON_NO_POSTS, title, text);
        return;
    }

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const Days days = days_at(in.now_ms);
    const bool may_delete_any =
        in.record && in.own_key && in.derived &&
        (community::charter_permissions_of(in.derived->charter, in.community, *in.own_key) & 2) != 0;
    const community::SignedMessage* previous = nullptr;
    std::int64_t previous_day = -1;
    bool link_taken = false;
    RoleCache roles_of_authors(in.derived);
    // A row wholly outside the visible part keeps only its room, as tall as
    // when it was last laid out at this width: a long channel lays out just
    // the rows on screen. The newest row is always laid out.
    ImGuiStorage* heights = ImGui::GetStateStorage();
    const ImVec2 visible_min = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 visible_max = ImGui::GetWindowDrawList()->GetClipRectMax();
    const auto width_bits = static_cast<ImGuiID>(std::lround(width * 4));
    for (const community::ChannelMessage& each : *messages) {
        const community::SignedMessage& m = each.message;
        const std::int64_t day = local_day(m.time);
        const RowShape shape = row_shape(previous, previous_day, m, day);
        previous = &m;
        previous_day = day;
        const std::uint8_t shape_bits = static_cast<std::uint8_t>((shape.separator ? 1 : 0) | (shape.continues ? 2 : 0));
        const ImGuiID height_key = ImHashData(&shape_bits, 1, ImHashData(&width_bits, sizeof width_bits,
                                                                        ImHashData(each.number.data(), each.number.size())));
        const ImVec2 start = ImGui::GetCursorScreenPos();
        if (const float known = heights->GetFloat(height_key, -1.f);
            known > 0 && &each != &messages->back() && (start.y + known < visible_min.y || start.y > visible_max.y)) {
            if (shape.separator) drawn.separators.push_back(day_label_text(day, days.today, days.yesterday));
            DrawnMessageRow& row = drawn.rows.emplace_back();
            row.number = each.number;
            row.full = !shape.continues;
            row.shown_name = in.own_key && *in.own_key == m.author ? tr("You") : std::string_view(m.name);
            row.min = start;
            row.max = ImVec2(start.x + width, start.y + known);
            ImGui::Dummy(ImVec2(width, known));
            continue;
        }
        struct RememberHeight {
            ImGuiStorage* heights;
            ImGuiID key;
            float top;
            ~RememberHeight() { heights->SetFloat(key, ImGui::GetCursorScreenPos().y - top); }
        } remember{heights, height_key, start.y};
        if (shape.separator) {
            const DayText label = day_label_text(day, days.today, days.yesterday);
            drawn.separators.push_back(label);
            day_separator_ui(label, width);
        }
        DrawnMessageRow& row = drawn.rows.emplace_back();
        row.number = each.number;
        row.full = !shape.continues;
        const bool own = in.own_key && *in.own_key == m.author;
        row.shown_name = own ? tr("You") : std::string_view(m.name);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const PresentAuthor* present = nullptr;
        if (in.presence)
            if (const auto found = in.presence->find(m.author); found != in.presence->end()) present = &found->second;
        std::optional<std::string> link;
        bool name_clicked = false;
        if (shape.continues) {
            ImGui::Dummy(ImVec2(0, 2));
            ImGui::Indent(48);
            link = widgets::text_with_links_ui(m.text);
            ImGui::Unindent(48);
        } else {
            ImGui::Dummy(ImVec2(0, 12));
            const ImVec2 cell = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(36, 36));
            if (ImGui::IsItemVisible())
                widgets::paint_avatar(ImGui::GetWindowDrawList(), ImVec2(cell.x + 3, cell.y + 3),
                                      ImVec2(cell.x + 33, cell.y + 33), author_texture(in, m.author), m.name);
            ImGui::SameLine(0, 12);
            ImGui::BeginGroup();
            AuthorLineFacts facts;
            facts.name = m.name;
            facts.own = own;
            facts.founder = m.author == in.community;
            facts.present = present;
            facts.role = roles_of_authors.look(m.author);
            facts.clock = message_clock_text(m.time);
            facts.number = &each.number;
            name_clicked = author_line_ui(facts, row.name_min, row.name_max);
            ImGui::Dummy(ImVec2(0, 1));
            link = widgets::text_with_links_ui(m.text);
            ImGui::EndGroup();
        }
        const ImVec2 row_min(top.x, top.y);
        const ImVec2 row_max(top.x + width, ImGui::GetCursorScreenPos().y);
        row.min = row_min;
        row.max = row_max;
        if (&each == &messages->back()) widgets::mark_area("ultimo-mensaje", m.text, row_min, row_max);
        if (link && !link_taken) {
            requests.open_link = std::move(*link);
            link_taken = true;
        }
        if (name_clicked && present)
            requests.open_card = CardRequest{row.name_min, row.name_max, static_cast<std::uint64_t>(ImGui::GetFrameCount()),
                                             present->slot};
        if (!ImGui::IsMouseHoveringRect(row_min, row_max) || !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
            continue;
        const bool can_delete = in.record && (own || may_delete_any);
        int index = 0;
        enum { NONE, COPY, DELETE, REPORT } chosen = NONE;
        if (message_action_button(row_min, row_max.x, ++index, ICON_COPY, tr("Copy"), theme::Text, "copiar",
                                  each.number, row))
            chosen = COPY;
        if (can_delete && message_action_button(row_min, row_max.x, ++index, ICON_DELETE, tr("Delete for everyone"),
                                                theme::Danger, "borrar", each.number, row))
            chosen = DELETE;
        if (!own && message_action_button(row_min, row_max.x, ++index, ICON_REPORT, tr("Report"), theme::Danger,
                                          "denunciar", each.number, row))
            chosen = REPORT;
        if (chosen == COPY) requests.copy_text = m.text;
        if (chosen == DELETE) requests.remove = each.number;
        if (chosen == REPORT) requests.report = m;
    }
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PopStyleVar();
}

const DrawnMessageList& last_drawn_message_list() { return g_drawn_list; }

}  // namespace tolvenar::channel_page
