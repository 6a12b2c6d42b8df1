/*
 * Draws a channel's messages with day separators, author lines and hover buttons, and reports
 * clicks through ChannelListRequests instead of acting on them. Each frame,
 * channel_message_list_ui takes the channel's ChannelLayout from layout_of and lets follow bring
 * its rows in line with the messages. It then draws the rows in view, plus those whose height is
 * still unknown, and stores the heights measured. Those heights let later frames jump over what is
 * out of view. The layouts, the drawn record and several one-entry caches are plain statics
 * without locks, so all drawing belongs on one thread.
 */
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
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tolvenar::channel_page {

namespace {

using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

DrawnMessageList g_drawn_list;

// Milliseconds are dropped by the division; false means the time has no local calendar form, and
// callers then fall back to -1 or an empty text.
bool local_time(std::uint64_t unix_ms, std::tm& out) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    return localtime_r(&seconds, &out) != nullptr;
}

// Text longer than the buffer is cut at its end, and no terminator is written: the length alone
// says where the label stops.
void put_text(DayText& out, std::string_view text) {
    const std::size_t length = std::min(text.size(), out.buffer.size());
    std::memcpy(out.buffer.data(), text.data(), length);
    out.length = static_cast<std::uint8_t>(length);
}

// Both are year-month-day numbers from local_day, or -1 when the clock could not be read.
struct Days {
    std::int64_t today = -1, yesterday = -1;
};

Days work_out_days(std::uint64_t now_ms) {
    Days days;
    days.today = local_day(now_ms);
    std::tm tm{};
    if (!local_time(now_ms, tm)) return days;
    // The day before by the calendar, whatever the length of the day.
    tm.tm_mday -= 1;
    // Noon keeps clear of the hours a clock change usually skips or repeats. On the first of a
    // month the day becomes 0, which mktime turns into the last day of the month before.
    tm.tm_hour = 12;
    // Lets mktime find out whether summer time held on that day, which may differ from today.
    tm.tm_isdst = -1;
    const std::time_t before = std::mktime(&tm);
    // mktime reports failure as -1, and a time before 1970 has no unsigned form; either way
    // yesterday stays -1.
    if (before != static_cast<std::time_t>(-1) && before >= 0)
        days.yesterday = local_day(static_cast<std::uint64_t>(before) * 1000);
    return days;
}

// The local clock reads the zone's file on every call: once a second is
// enough for the labels.
Days days_at(std::uint64_t now_ms) {
    static std::optional<std::pair<std::uint64_t, Days>> last;
    // The key is the whole second: 5000 and 5999 ms share one result, 6000 works it out again.
    if (!last || last->first != now_ms / 1000) last = std::pair{now_ms / 1000, work_out_days(now_ms)};
    return last->second;
}

// The list's colours of a role, by its indexes.
struct RoleLook {
    // A view into the charter's role, so a RoleLook must not outlive the charter it came from.
    std::string_view name;
    theme::Rgba colour;
    const char* glyph = "";
};

// The roles of the frame's authors: each author's mark is derived once a
// frame at most, and not at all in a community without role holders.
class RoleCache {
public:
    explicit RoleCache(const community::SignedCharter* derived) : m_derived(derived) {}
    // Looks through the authors met so far and asks the charter only for a new one. An author
    // without a role is remembered too, as a null pointer, so the found flag and not the pointer
    // tells a hit from a miss.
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
            // The entries form a ring: the 17th distinct author overwrites the first, who is
            // looked up again if met later.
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

// The number tells messages apart, the salt tells the controls of one message apart, and GetID
// ties both to the current window. Two controls of a message with the same salt would share their
// hover and click state.
ImGuiID number_id(const community::MessageNumber& number, std::string_view salt) {
    return ImHashData(number.data(), number.size(), ImHashStr(salt.data(), salt.size(), ImGui::GetID("mensajes")));
}

// Takes up 12 + 18 = 30 px whatever the label, so a changed label leaves the row's height as it
// was. At 400 px width and a 60 px label the lines run from 0 to 160 and from 240 to 400.
void day_separator_ui(const DayText& label, float width) {
    ImGui::Dummy(ImVec2(0, 12));
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 18));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId font = font_for(gui::Family::Medium, 11.5f);
    const ImVec2 size = label.length ? widgets::text_size(font, label.text()) : ImVec2(0, 0);
    const float centre_x = top.x + width / 2, centre_y = top.y + 9;
    if (label.length)
        widgets::draw_text(draw, font, ImVec2(centre_x - size.x / 2, centre_y - size.y / 2), theme_color(theme::Text3),
                           label.text());
    const ImU32 line = draw_color(theme_color(theme::LineStrong));
    draw->AddLine(ImVec2(top.x, centre_y), ImVec2(centre_x - size.x / 2 - 10, centre_y), line, 1);
    draw->AddLine(ImVec2(centre_x + size.x / 2 + 10, centre_y), ImVec2(top.x + width, centre_y), line, 1);
}

// The number must be set, since every id of the line is built from it. A null present means the
// author is not in the presence map: the name is then not clickable and no level is drawn.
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
    const gui::FontId name_font = font_for(gui::Family::Medium, 14);
    const std::string_view name = facts.own ? tr("You") : facts.name;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 name_size = widgets::text_size(name_font, name);
    // Every item of the line takes this height and centres its text in it, so fonts of different
    // size share one middle.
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
        // The badge is painted at a position and not laid out, so the Dummy reserves its cell;
        // without it the icons after it would land on top.
        const float width = levels::measure_level_text(*facts.present->level).x + 16.8f + 5;
        ImGui::Dummy(ImVec2(width, 18));
        widgets::level_badge_ui(number_id(*facts.number, "nivel"), cell.x, cell.y + 9 + (line_height - 18) / 2,
                                *facts.present->level);
    }
    const gui::FontId icon = font_for(gui::Family::Icons, 13);
    // Places an icon 6 px after the previous item with its own hover area; the salt must differ
    // between the icons of one line.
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
    // Read up to the terminator; an unreadable time leaves the array zeroed and gives an empty
    // text.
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
    // The index counts from 1 at the right edge in steps of 28 px, 26 of button and 2 of gap. In a
    // row ending at 400 the first button spans 372 to 398 and the second 344 to 370.
    const ImVec2 min(row_right - 28.f * static_cast<float>(index), row_min.y + 2);
    const ImVec2 max(min.x + 26, min.y + 26);
    const widgets::Response r = widgets::interact(number_id(number, salt), min, max, widgets::Sense::Click);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, draw_color(theme_color(r.hovered ? theme::Surface3 : theme::Surface2)), 6);
    widgets::draw_text_centred(draw, font_for(gui::Family::Icons, 14), r.centre(),
                               theme_color(r.hovered ? hover_colour : theme::Text2), glyph);
    widgets::hover_text(r, tooltip);
    // A full record drops the entry, but the button is still drawn and still answers clicks.
    if (drawn.button_count < drawn.buttons.size()) drawn.buttons[drawn.button_count++] = {salt, min, max};
    widgets::mark_area(salt, tooltip, min, max);
    return r.clicked;
}

// What the list keeps of each channel between frames, so that a steady
// frame does no per-message work: each row's day, shape, labels and drawn
// height. A row is worked out again only from the first that changed.
struct RowLayout {
    // Together with the time, decides whether the stored day can be kept; a different number also
    // discards the height and the link spans.
    community::MessageNumber number{};
    std::uint64_t time = 0;
    std::int64_t day = -1;
    RowShape shape;
    DayText label;
    std::array<char, 8> clock{};
    float height = -1;  // with its separator; unknown until drawn
    std::vector<widgets::LinkSpan> spans;  // of the text, found once
};

// Compares 16 bytes as two machine words, as follow does this for the whole unchanged part of a
// channel on every frame. The memcpy keeps it independent of the arrays' alignment.
bool same_number(const community::MessageNumber& a, const community::MessageNumber& b) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a.data(), sizeof x);
    std::memcpy(y, b.data(), sizeof y);
    return x[0] == y[0] && x[1] == y[1];
}

struct ChannelLayout {
    std::vector<RowLayout> rows;
    // Where each row starts below the list's top, and the end: good while
    // every height is known and none changed.
    std::vector<float> tops;
    bool tops_fresh = false;

    // Adds the heights up: 50, 20 and 30 give 0, 50, 70 and 100, one entry more than there are
    // rows. A single unknown height leaves the sums marked stale, and the drawing loop then goes
    // row by row.
    void refresh_tops() {
        tops_fresh = false;
        for (const RowLayout& row : rows)
            if (row.height < 0) return;
        tops.resize(rows.size() + 1);
        tops[0] = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) tops[i + 1] = tops[i] + rows[i].height;
        tops_fresh = true;
    }

    // Values local_day does not give, so the first call to follow always sees a new day.
    std::int64_t today = -2, yesterday = -2;
    float width = -1;
    const void* font = nullptr;

    // Has to run before rows is read in a frame: afterwards rows[i] describes messages[i]. It
    // finds the unchanged beginning by message number and reworks everything after it. If the
    // third of five messages is deleted, the first two rows stay untouched and the third is judged
    // again against the second.
    void follow(const std::vector<community::ChannelMessage>& messages, const Days& days, float at_width,
                const void* text_font) {
        // Another width or font can wrap the text differently, so every height is measured anew;
        // days, shapes and links stay good.
        if (at_width != width || text_font != font) {
            for (RowLayout& row : rows) row.height = -1;
            tops_fresh = false;
            width = at_width;
            font = text_font;
        }
        const bool new_day = days.today != today || days.yesterday != yesterday;
        today = days.today;
        yesterday = days.yesterday;
        std::size_t first_changed = 0;
        const std::size_t common = std::min(rows.size(), messages.size());
        while (first_changed < common && same_number(rows[first_changed].number, messages[first_changed].number))
            ++first_changed;
        // Any insertion, removal or replacement shifts what lies below, so the old sums can no
        // longer be used.
        if (first_changed != rows.size() || rows.size() != messages.size()) tops_fresh = false;
        rows.resize(messages.size());
        for (std::size_t i = first_changed; i < messages.size(); ++i) {
            const community::SignedMessage& m = messages[i].message;
            RowLayout& row = rows[i];
            const RowLayout* previous = i ? &rows[i - 1] : nullptr;
            // Reuses the stored day when the row still holds this message, which spares a call to
            // the local clock.
            const std::int64_t day = m.time == row.time && row.number == messages[i].number ? row.day : local_day(m.time);
            // The row before is already up to date because the loop climbs, so its day can be
            // relied on.
            const RowShape shape =
                row_shape(previous ? &messages[i - 1].message : nullptr, previous ? previous->day : -1, m, day);
            // Links are searched and the height dropped only for a new number; this rests on a
            // message's text staying the same under its number.
            if (!same_number(row.number, messages[i].number)) {
                row.height = -1;
                row.spans.clear();
                widgets::scan_links(m.text, [&](const widgets::LinkSpan& span) { row.spans.push_back(span); });
            }
            // A separator adds 30 px and a full row adds the author line, so a changed shape makes
            // the old height wrong even for the same message.
            if (shape.separator != row.shape.separator || shape.continues != row.shape.continues) row.height = -1;
            row.number = messages[i].number;
            row.time = m.time;
            row.day = day;
            row.shape = shape;
            row.clock = message_clock_text(m.time);
            if (shape.separator) row.label = day_label_text(day, days.today, days.yesterday);
        }
        // Rows from first_changed on were labelled just above; only the untouched ones before it
        // still carry yesterday's "Today".
        if (new_day)
            for (std::size_t i = 0; i < first_changed; ++i)
                if (rows[i].shape.separator) rows[i].label = day_label_text(rows[i].day, days.today, days.yesterday);
    }
};

// The channels drawn lately, the one drawn longest ago dropped past the
// bound: a channel on screen is drawn every frame and so never the one to
// go, and one seen again is laid out anew.
struct HeldLayout {
    ChannelLayout layout;
    // The value of the use counter at the last drawing; the smallest one marks the layout to drop.
    std::uint64_t used = 0;
};
std::map<std::pair<community::CommunityId, std::uint16_t>, HeldLayout> g_layouts;
std::uint64_t g_layout_uses = 0;

// Makes room before inserting, so the map stays within HELD_CHANNEL_LAYOUTS. The returned
// reference holds until that entry is dropped, which a later call for another channel may do.
ChannelLayout& layout_of(const community::CommunityId& community, std::uint16_t channel) {
    const std::pair key{community, channel};
    auto found = g_layouts.find(key);
    if (found == g_layouts.end()) {
        if (g_layouts.size() >= HELD_CHANNEL_LAYOUTS)
            g_layouts.erase(std::min_element(g_layouts.begin(), g_layouts.end(), [](const auto& a, const auto& b) {
                return a.second.used < b.second.used;
            }));
        found = g_layouts.try_emplace(key).first;
    }
    found->second.used = ++g_layout_uses;
    return found->second.layout;
}

// Null whenever the record, the texture cache or the author's picture is missing, and also for a
// picture of the wrong size, which member_avatar_texture refuses.
const gui::Texture* author_texture(const ListInputs& in, const community::MemberKey& key) {
    if (!in.record || !in.textures) return nullptr;
    const auto found = in.record->member_pictures.find(key);
    if (found == in.record->member_pictures.end() || !found->second) return nullptr;
    return member_avatar_texture(*in.textures, *found->second);
}

}  // namespace

// Remembers a single key, which pays off when the same one is asked for on every frame;
// alternating between two keys derives the mark each time.
community::MemberMark cached_member_mark(const community::MemberKey& key) {
    static std::optional<std::pair<community::MemberKey, community::MemberMark>> last;
    if (!last || last->first != key) last = std::pair{key, community::member_mark(key)};
    return last->second;
}

// The order matters. The key equal to the community's id has every permission, before any list is
// read. A removed member has none, even if a role assignment is still in the charter. Everyone
// else gets what their role grants.
std::uint32_t cached_permissions_of(const community::Charter& charter, const community::CommunityId& community,
                                    const community::MemberKey& key) {
    if (key == community) return roles::ALL_PERMISSIONS;
    const community::MemberMark mark = cached_member_mark(key);
    if (std::find(charter.removed.begin(), charter.removed.end(), mark) != charter.removed.end()) return 0;
    return roles::role_permissions(charter.roles, charter.assignments, mark);
}

// Packs the date into one number, 5 March 2024 becoming 20240305. Such numbers compare in calendar
// order, but their difference is not a count of days, which is why yesterday is worked out
// separately.
std::int64_t local_day(std::uint64_t unix_ms) {
    std::tm tm{};
    if (!local_time(unix_ms, tm)) return -1;
    return (static_cast<std::int64_t>(tm.tm_year) + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

DayText day_label_text(std::int64_t day, std::int64_t today, std::int64_t yesterday) {
    DayText out;
    // An unknown day gets an empty label; leaving here also keeps -1 from matching an unknown
    // today or yesterday.
    if (day < 0) return out;
    if (day == today) {
        put_text(out, tr("Today"));
    } else if (day == yesterday) {
        put_text(out, tr("Yesterday"));
    } else {
        // Takes the packed number apart again: 20240305 gives 2024, 3 and 5, shown as 05/03/2024.
        const long long year = day / 10000;
        const int month = static_cast<int>(day / 100 % 100), mday = static_cast<int>(day % 100);
        const int written = std::snprintf(out.buffer.data(), out.buffer.size(), "%02d/%02d/%lld", mday, month, year);
        // snprintf returns the length the whole text would have had, or a negative number on
        // failure; the clamp turns both into what the buffer really holds.
        out.length = static_cast<std::uint8_t>(std::clamp(written, 0, static_cast<int>(out.buffer.size()) - 1));
    }
    return out;
}

// Works the days out afresh instead of through days_at, so it suits single labels and not one call
// per row.
std::string message_day_label(std::uint64_t unix_ms, std::uint64_t now_ms) {
    const Days days = work_out_days(now_ms);
    return std::string(day_label_text(local_day(unix_ms), days.today, days.yesterday).text());
}

std::array<char, 8> message_clock_text(std::uint64_t unix_ms) {
    std::array<char, 8> out{};
    std::tm tm{};
    // Hours and minutes take five characters and a terminator, which leaves room in the eight.
    if (local_time(unix_ms, tm)) std::strftime(out.data(), out.size(), "%H:%M", &tm);
    return out;
}

RowShape row_shape(const community::SignedMessage* previous, std::int64_t previous_day,
                   const community::SignedMessage& message, std::int64_t day) {
    // The first message and the first of a new day get a separator and a full author line, even
    // when the same author wrote seconds before.
    if (!previous || previous_day != day) return RowShape{true, false};
    // The times are unsigned, so a message stamped earlier than the one before would give a huge
    // gap; it counts as 0 instead. Times 10000 and then 9000 thus still group under one author,
    // while a gap of exactly GROUP_GAP_MS starts a full row.
    const std::uint64_t gap = message.time > previous->time ? message.time - previous->time : 0;
    return RowShape{false, previous->author == message.author && gap < GROUP_GAP_MS};
}

// Applies row_shape to a whole list without any kept state; follow uses the same rule row by row.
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
    // Community and channel both go into the child window's id, so each channel keeps its own
    // scroll position.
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
    // A channel without an entry in the store and one with an empty entry both lead to the welcome
    // text.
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
        static std::string title, title_of;
        static std::optional<Language> title_language;
        const std::string_view name = in.channel ? std::string_view(in.channel->name) : std::string_view();
        // The title is formatted again only when the channel's name or the language differs from
        // the last one shown.
        if (title_of != name || title_language != i18n::current_language()) {
            title_of = name;
            title_language = i18n::current_language();
            title = tr_format("Welcome to #{name}", {{"name", name}});
        }
        widgets::empty_state_block(ICON_NO_POSTS, title, text);
        return;
    }

    // With no spacing between items, the heights measured from the cursor add up exactly to the
    // skipped distances; any other value would make the list drift while scrolling.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const Days days = days_at(in.now_ms);
    // Permission bit 2 allows deleting other people's messages; it is worked out once per frame,
    // not per row.
    const bool may_delete_any =
        in.record && in.own_key && in.derived &&
        (cached_permissions_of(in.derived->charter, in.community, *in.own_key) & 2) != 0;
    bool link_taken = false;
    RoleCache roles_of_authors(in.derived);
    ChannelLayout& layout = layout_of(in.community, in.channel->id);
    layout.follow(*messages, days, width, widgets::font_for(gui::Family::Proportional, 14).font);
    // Rows out of view with a known height are passed over in one step.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    const std::size_t count = messages->size();
    // y is where the last drawn row ended, and skipped is the height passed over since then, so y
    // + skipped is the top of the row at hand.
    float skipped = 0, y = ImGui::GetCursorScreenPos().y;
    std::size_t begin = 0;
    if (layout.tops_fresh) {
        // Straight to the first row that reaches the view.
        const auto first = std::upper_bound(layout.tops.begin() + 1, layout.tops.end(), clip.Min.y - y);
        // With tops 0, 50, 70, 100 and a view starting 60 px down, the first end beyond 60 is 70,
        // so drawing begins at row 1 with 50 px skipped.
        begin = std::min(static_cast<std::size_t>(first - (layout.tops.begin() + 1)), count);
        skipped = layout.tops[begin];
    }
    bool heights_changed = false;
    for (std::size_t i = begin; i < count; ++i) {
        const community::ChannelMessage& each = (*messages)[i];
        RowLayout& cached = layout.rows[i];
        // A row of unknown height is drawn even out of view, since drawing is the only way to
        // measure it.
        if (cached.height >= 0) {
            // Uses only the difference between two tops from this row down, none of which was
            // drawn yet this frame, so a height that changed further up does not spoil it.
            if (layout.tops_fresh && y + skipped > clip.Max.y) {
                // Below the view: the rest in one step.
                skipped += layout.tops[count] - layout.tops[i];
                break;
            }
            // The slower way while the tops are stale: each known row is tested against the view
            // by itself.
            if (y + skipped + cached.height < clip.Min.y || y + skipped > clip.Max.y) {
                skipped += cached.height;
                continue;
            }
        }
        // The pending gap must be laid down before anything is drawn, or the row would appear too
        // high.
        if (skipped > 0) {
            ImGui::Dummy(ImVec2(0, skipped));
            skipped = 0;
        }
        // Taken before the separator so that the stored height includes it, whereas the hover area
        // below starts after it.
        const float row_top = ImGui::GetCursorScreenPos().y;
        const community::SignedMessage& m = each.message;
        const RowShape shape = cached.shape;
        if (shape.separator) {
            drawn.separators.push_back(cached.label);
            day_separator_ui(cached.label, width);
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
            // 48 px is the 36 px picture cell plus the 12 px gap, which lines the text up with
            // that of full rows.
            ImGui::Indent(48);
            link = widgets::text_with_links_ui(m.text, cached.spans);
            ImGui::Unindent(48);
        } else {
            ImGui::Dummy(ImVec2(0, 12));
            const ImVec2 cell = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(36, 36));
            // Rows drawn only to be measured skip the picture lookup, so they do not fill the
            // texture cache.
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
            facts.clock = cached.clock;
            facts.number = &each.number;
            name_clicked = author_line_ui(facts, row.name_min, row.name_max);
            ImGui::Dummy(ImVec2(0, 1));
            link = widgets::text_with_links_ui(m.text, cached.spans);
            ImGui::EndGroup();
        }
        const ImVec2 row_min(top.x, top.y);
        const ImVec2 row_max(top.x + width, ImGui::GetCursorScreenPos().y);
        row.min = row_min;
        row.max = row_max;
        if (&each == &messages->back()) widgets::mark_area("ultimo-mensaje", m.text, row_min, row_max);
        // The first link reported in a frame wins; later ones are ignored.
        if (link && !link_taken) {
            requests.open_link = std::move(*link);
            link_taken = true;
        }
        if (name_clicked && present)
            requests.open_card = CardRequest{row.name_min, row.name_max, static_cast<std::uint64_t>(ImGui::GetFrameCount()),
                                             present->slot};
        // Any difference from the stored height, a first measurement included, makes the sums be
        // rebuilt after the loop.
        if (cached.height != row_max.y - row_top) heights_changed = true;
        cached.height = row_max.y - row_top;
        y = row_max.y;
        // The buttons exist only for the row under the mouse. The second flag keeps them alive
        // while one is held down, when the pressed button is the active item and would otherwise
        // block the hover test.
        if (!ImGui::IsMouseHoveringRect(row_min, row_max) || !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
            continue;
        const bool can_delete = in.record && (own || may_delete_any);
        // The index grows only when a button is really asked for: without the right to delete, the
        // && stops before ++index and Report takes the second place instead of leaving a hole.
        int index = 0;
        enum { NONE, COPY, DELETE, REPORT } chosen = NONE;
        if (message_action_button(row_min, row_max.x, ++index, ICON_COPY, tr("Copy"), theme::Text, "copiar",
                                  each.number, row))
            chosen = COPY;
        if (can_delete && message_action_button(row_min, row_max.x, ++index, ICON_DELETE, tr("Delete for everyone"),
                                                theme::Danger, "borrar", each.number, row))
            chosen = DELETE;
        // One's own messages offer no report.
        if (!own && message_action_button(row_min, row_max.x, ++index, ICON_REPORT, tr("Report"), theme::Danger,
                                          "denunciar", each.number, row))
            chosen = REPORT;
        if (chosen == COPY) requests.copy_text = m.text;
        if (chosen == DELETE) requests.remove = each.number;
        if (chosen == REPORT) requests.report = m;
    }
    // Lays down the height passed over at the end, so the content keeps its full length and the
    // scroll range does not shrink.
    if (skipped > 0) ImGui::Dummy(ImVec2(0, skipped));
    // Also runs while the sums are stale, so they become usable in the first frame after which
    // every height is known.
    if (heights_changed || !layout.tops_fresh) layout.refresh_tops();
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PopStyleVar();
}

const DrawnMessageList& last_drawn_message_list() { return g_drawn_list; }

// Only looks: unlike layout_of it neither creates a layout nor counts as a use.
bool holds_channel_layout(const community::CommunityId& community, std::uint16_t channel) {
    return g_layouts.contains({community, channel});
}
std::size_t held_channel_layouts() { return g_layouts.size(); }

}  // namespace tolvenar::channel_page
