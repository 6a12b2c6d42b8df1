/*
 * Draws a community's text channel page in each frame and turns what the user does there into
 * posts, deletions, reports and typing notices. The page state is worked out first, then come the
 * retention note, the message list, the member card, the typing line and the composer. The list
 * hands back requests, which are carried out once it has been drawn. Posts and deletions share one
 * path: sign, apply to the local store, and broadcast if the store accepts. Drafts live in the
 * caller's state by channel, while cached texts, the pending focus, the clock warning and the
 * record of what was drawn are globals of this file, so the page is meant to be drawn from one
 * thread.
 */
#include "channel_page/community_page.h"

#include "channel_page/channel_icons.h"
#include "channel_page/member_card.h"
#include "channel_page/member_list.h"
#include "channel_page/message_list.h"
#include "channel_page/page_clock.h"
#include "communities/channel_room/room_events.h"
#include "community/keys.h"
#include "community/messages.h"
#include "community/sync.h"
#include "community_editor/editor_sections.h"
#include "gui/clipboard.h"
#include "i18n/i18n.h"
#include "platform/open_link.h"
#include "room/typing.h"
#include "room_screen/chat/composer.h"
#include "room_screen/chat/emoji_picker.h"
#include "room_screen/chat/typing_line.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::channel_page {

namespace {

using communities::ChannelRef;
using communities::CommunityRooms;
using theme::theme_color;
using widgets::draw_color;
using widgets::font_for;

constexpr float PAGE_BUTTON = 34;
// The field grows with its lines up to this many rows; a longer draft scrolls inside it.
constexpr int PAGE_FIELD_ROWS = 6;

// Overwritten in place while the page draws, so it describes the last drawn frame and keeps those
// values when the page is no longer shown.
DrawnChannelPage g_drawn_page;
// The channel whose field gets the keyboard in the next frame.
std::optional<ChannelRef> g_focus_next;
// The channel whose last post the clock refused, until its draft changes
// or a post goes.
std::optional<ChannelRef> g_clock_behind;

// The page's texts, made again only when what they show changes, and the
// buffers a frame reuses: a steady frame makes no strings.
struct PageTexts {
    // Needed because the defaults below could match a real request: connecting, an empty channel
    // name and English would otherwise return the empty hint as if it had been made.
    bool made = false;
    PageState state = PageState::Connecting;
    std::string channel_name;
    Language language = Language::En;
    std::string hint;
    // Empty until the first note is made, so that even a retention of 0 counts as a change then.
    std::optional<std::uint32_t> retention;
    Language note_language = Language::En;
    std::string retention_note;
    // The hint, width and font the elided text was made for; a change in one of them makes it
    // anew. The width starts at -1, which no real field has.
    std::string elided_from;
    float elided_width = -1;
    const void* elided_font = nullptr;
    std::string elided;
    // The draft as it was just before the field drew, to tell whether this frame changed it.
    std::string draft_before;
    AuthorPresence presence;
    // The room's member count at the last presence update, valid proofs or not.
    std::size_t members_seen = 0;
};
PageTexts g_texts;

// Hands out a reference into the shared cache: a later call with another state, channel name or
// language rewrites the string behind it.
const std::string& page_hint(PageState state, const community::Channel& channel) {
    PageTexts& t = g_texts;
    if (t.made && t.state == state && t.channel_name == channel.name && t.language == i18n::current_language())
        return t.hint;
    t.made = true;
    t.state = state;
    t.channel_name = channel.name;
    t.language = i18n::current_language();
    t.hint = state == PageState::Removed     ? std::string(tr("The owner has removed you from this community"))
             : state == PageState::Connected ? tr_format("Write in #{name}", {{"name", channel.name}})
                                             : std::string(tr("Connecting to the community…"));
    return t.hint;
}

// Eliding has to measure text, so the result is kept while hint, width and font stay the same. The
// font is compared by its address.
const std::string& shown_hint(gui::FontId font, const std::string& hint, float width) {
    PageTexts& t = g_texts;
    if (t.elided_width != width || t.elided_font != font.font || t.elided_from != hint) {
        t.elided_from = hint;
        t.elided_width = width;
        t.elided_font = font.font;
        t.elided = widgets::elide_to_width(font, hint, width);
    }
    return t.elided;
}

// The room's members with a proof, updated in place: entries are made only
// as people come.
const AuthorPresence& room_presence(const CommunityRooms* record) {
    AuthorPresence& presence = g_texts.presence;
    // Without a room nobody is present, and entries of a room seen earlier must not linger in the
    // shared map.
    if (!record || !record->room) {
        presence.clear();
        return presence;
    }
    // Counts members, not map entries, so that the two can be compared below. If one of three
    // members leaves as another arrives, the room still has three, but the map holds four against
    // three valid, and the sweep runs.
    std::size_t valid = 0;
    for (const auto& [slot, member] : record->room->members)
        if (member.proof.valid()) {
            ++valid;
            presence[member.proof.key] = PresentAuthor{slot, member.level};
        }
    // Someone left: drop what is no longer in the room.
    if (presence.size() != valid || record->room->members.size() != g_texts.members_seen)
        std::erase_if(presence, [&](const auto& entry) {
            // An entry survives if a member with a valid proof still has both its key and its
            // slot. Someone who came back under another slot was already given the new slot by the
            // loop above.
            for (const auto& [slot, member] : record->room->members)
                if (member.proof.valid() && member.proof.key == entry.first && slot == entry.second.slot) return false;
            return true;
        });
    g_texts.members_seen = record->room->members.size();
    return presence;
}

// Looks up without inserting, so that drawing a page does not create a record; callers must handle
// null.
CommunityRooms* find_record(communities::CommunityUiState& state, const community::CommunityId& id) {
    const auto found = state.rooms.find(id);
    return found == state.rooms.end() ? nullptr : &found->second;
}

std::optional<community::MemberKey> own_key_of(const CommunityRooms* record) {
    if (!record || !record->store.member_key) return std::nullopt;
    return record->store.member_key->public_key();
}

// Shift+Enter is left out, so it stays a plain line break in the field. The keypad key and key
// repeats count as Enter too.
bool enter_pressed(const std::vector<gui::InputEvent>& events) {
    for (const gui::InputEvent& event : events)
        if (const auto* k = std::get_if<gui::KeyEvent>(&event);
            k && (k->key == GLFW_KEY_ENTER || k->key == GLFW_KEY_KP_ENTER) &&
            (k->action == GLFW_PRESS || k->action == GLFW_REPEAT) && (k->mods & GLFW_MOD_SHIFT) == 0)
            return true;
    return false;
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. For "é", C3 A9, the test is
// false for C3 and true for A9.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the first `count` characters of the text.
std::size_t bytes_of_chars(std::string_view text, std::size_t count) {
    // Each step takes one byte and the continuation bytes after it, so a cut here does not split a
    // character. For "añb" and 2 characters the result is 3 bytes; a count beyond the end gives
    // the whole size.
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && continuation_byte(text[at])) ++at;
    }
    return at;
}

// Keeps the field within the limit while it edits its own copy: of what
// an edit put in (typed or pasted) only what fits stays, so the field never
// shows more than a post can carry. `before` is the text it last wrote back.
void keep_within_limit(ImGuiInputTextCallbackData* data, std::string_view before) {
    const std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    const std::size_t chars = text::count_chars(now);
    if (chars <= COMPOSER_LIMIT) return;
    // The edit is found by comparing both texts from each end. With a limit of 5, "abcd" turned
    // into "abXYZcd" has prefix 2, suffix 2 and "XYZ" inserted; the other 4 characters leave room
    // for 1, so 2 bytes go from offset 3 and "abXcd" remains.
    const std::size_t shorter = std::min(before.size(), now.size());
    // Bytes can agree halfway into a character: "é" and "è" share their first byte. The prefix
    // then steps back to the character's start, so that the inserted part begins with a whole one.
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == now[prefix]) ++prefix;
    while (prefix > 0 && prefix < now.size() && continuation_byte(now[prefix])) --prefix;
    // Bounded by shorter - prefix so that the two matches cannot overlap: from "aa" to "aaa" the
    // prefix takes 2, the suffix 0, and one "a" is left as inserted. The suffix then shrinks until
    // it starts on a character's first byte.
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix]) ++suffix;
    while (suffix > 0 && continuation_byte(now[now.size() - suffix])) --suffix;
    const std::string_view inserted = now.substr(prefix, now.size() - suffix - prefix);
    const std::size_t others = chars - text::count_chars(inserted);
    // The test comes before the subtraction because these are unsigned: with others above the
    // limit the difference would wrap to a huge number.
    const std::size_t room = others < COMPOSER_LIMIT ? COMPOSER_LIMIT - others : 0;
    const std::size_t kept = bytes_of_chars(inserted, room);
    // Cut through the callback's own method, which keeps the toolkit's length and cursor in step
    // with the buffer.
    data->DeleteChars(static_cast<int>(prefix + kept), static_cast<int>(inserted.size() - kept));
    // A text that was already too long is cut at its end.
    const std::string_view left(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    if (text::count_chars(left) > COMPOSER_LIMIT) {
        const std::size_t cut = bytes_of_chars(left, COMPOSER_LIMIT);
        data->DeleteChars(static_cast<int>(cut), static_cast<int>(left.size() - cut));
    }
}

// UserData is the draft string. On a resize the string takes the new length and Buf must be
// pointed at its storage again, because growing may have moved it. On an edit the draft still
// holds the text from before, which is what the limit check compares against.
int page_field_callback(ImGuiInputTextCallbackData* data) {
    auto* text = static_cast<std::string*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        keep_within_limit(data, *text);
    }
    return 0;
}

// Does nothing without a room. The result of try_send is dropped, so a notice that could not be
// queued is not tried again here.
void send_typing(CommunityRooms& record, room::ChannelKey channel, bool active) {
    if (record.room) (void)record.room->commands.try_send(wire::guest::Typing{channel, active});
}

void retention_header_ui(const community::Channel& channel) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A retention of 0 means that messages are not kept, which selects the lock glyph and the
    // quieter colour.
    const bool keeps = channel.retention != 0;
    const gui::FontId icon = font_for(gui::Family::Icons, 13);
    const gui::FontId small = font_for(gui::Family::Proportional, 12);
    const char* glyph = keeps ? ICON_KEEPS : ICON_LIVE;
    const ImVec2 glyph_size = widgets::text_size(icon, glyph);
    PageTexts& t = g_texts;
    if (t.retention != channel.retention || t.note_language != i18n::current_language()) {
        t.retention = channel.retention;
        t.note_language = i18n::current_language();
        t.retention_note = community_editor::retention_note(channel.retention);
    }
    const std::string& note = t.retention_note;
    const ImVec2 note_size = widgets::text_size(small, note);
    // The taller of glyph and note sets the row, and each is centred in it: a glyph 13 high beside
    // a note 17 high starts 2 lower.
    const float height = std::max(glyph_size.y, note_size.y);
    widgets::draw_text(draw, icon, ImVec2(at.x, at.y + (height - glyph_size.y) / 2),
                       theme_color(keeps ? theme::Warning : theme::Text3), glyph);
    widgets::draw_text(draw, small, ImVec2(at.x + glyph_size.x + 6, at.y + (height - note_size.y) / 2),
                       theme_color(theme::Text3), note);
    // Text put straight on the draw list does not move the layout cursor, so this claims the space
    // it covers.
    ImGui::Dummy(ImVec2(glyph_size.x + 6 + note_size.x, height));
    widgets::mark_item("canal-conserva", note);
}

// Signs and sends a deletion; nothing goes when the store refuses it.
void delete_for_everyone(CommunityRooms& record, const community::SignedCharter& derived,
                         const community::Channel& channel, const community::MessageNumber& number) {
    // Without a member key there is nothing to sign with, and the request is dropped silently.
    if (!record.store.member_key) return;
    community::SignedDeletion deletion = community::sign_message_deletion(
        *record.store.member_key, record.store.community.id, channel.id, number);
    const community::StoreNow now{page_wall_ms(), page_steady_now()};
    // The local store decides first, and the deletion is moved into the broadcast once it has been
    // applied here.
    if (!community::apply_message_deletion(record.store, derived.charter, deletion, now)) return;
    communities::broadcast_channel_sync(record, community::payload::Deletion{std::move(deletion)});
}

// With both flags false nothing was posted for another reason, such as an empty draft, no room, no
// member key or a refusal by the store.
struct Submit {
    bool sent = false;
    bool clock_behind = false;
};

// The draft is erased just when the post has been stored and handed to the broadcast; on every
// earlier return it stays, so the user can try again.
Submit post_draft(communities::CommunityUiState& state, CommunityRooms* record, const ChannelRef& key,
                  std::string_view own_name, const community::SignedCharter& derived, const community::Channel& channel) {
    Submit out;
    std::string& draft = state.channel_drafts[key];
    // A view into the draft, not a copy: it must not be used once the draft is changed or erased.
    const std::string_view trimmed = text::trim_white_space(draft);
    if (trimmed.empty() || !record || !record->room || !record->store.member_key) return out;
    // The stop goes before the post, so nobody sees the post still "typing".
    if (record->typing_notice.last_start) {
        // The stop names the channel the start was sent for, which need not be the one being
        // posted to. It is copied out before the reset destroys it.
        const room::ChannelKey started = record->typing_notice.last_start->channel;
        record->typing_notice.last_start.reset();
        send_typing(*record, started, false);
    }
    // One reading of the wall clock serves both the signature and the store, so the two see the
    // same time.
    const std::uint64_t now_ms = page_wall_ms();
    auto signed_post = community::sign_community_post(*record->store.member_key, record->store.community.id,
                                                      channel.id, text::trim_white_space(own_name), trimmed, now_ms);
    if (!signed_post) {
        // Among the refusals, just this one is told apart, because the page shows a warning for
        // it.
        out.clock_behind = signed_post.error() == community::PostRefusal::ClockBehind;
        return out;
    }
    community::SignedMessage message = std::move(signed_post).value();
    const community::StoreNow now{now_ms, page_steady_now()};
    if (!community::insert_channel_message(record->store, derived.charter, message, true, now)) return out;
    communities::broadcast_channel_sync(*record, community::payload::Message{std::move(message)});
    // From here on the draft and trimmed refer to erased text. A caller holding a reference to
    // this draft must look it up again too.
    state.channel_drafts.erase(key);
    state.wrote_in_community = true;
    out.sent = true;
    return out;
}

std::vector<std::string> typing_names(CommunityRooms* record, const community::SignedCharter& derived,
                                      const community::Channel& channel) {
    std::vector<std::string> names;
    if (!record || !record->room) return names;
    // Stale entries are retired first, and the slots that come back may still belong to someone
    // who has left; those are skipped.
    for (const std::uint16_t slot : room::retire_stale_entries(record->typing, channel.id, page_steady_now())) {
        const auto found = record->room->members.find(slot);
        if (found == record->room->members.end()) continue;
        const community::ProofCheck& proof = found->second.proof;
        // The founder counts outright. A proven member counts unless the charter lists them as
        // removed, and other kinds of proof are not named in the typing line.
        const bool counts = proof.kind == community::ProofCheck::Kind::Founder ||
                            (proof.kind == community::ProofCheck::Kind::Member &&
                             !community::marks_contain_member(derived.charter.removed, proof.key));
        if (counts) names.push_back(found->second.name);
    }
    return names;
}

}  // namespace

// The checks run in order, and removal wins over an open room. Without a record the answer is
// Connecting, since there is no key to look for in the charter yet.
PageState channel_page_state(const communities::CommunityUiState& state, const community::CommunityId& community,
                             const community::SignedCharter& derived, bool is_owner) {
    const auto found = state.rooms.find(community);
    if (found == state.rooms.end()) return PageState::Connecting;
    const CommunityRooms& record = found->second;
    // The charter's removed list is not applied to the owner, but the record's own removed flag
    // below is.
    if (!is_owner && record.store.member_key) {
        const community::MemberMark own = cached_member_mark(record.store.member_key->public_key());
        if (std::find(derived.charter.removed.begin(), derived.charter.removed.end(), own) != derived.charter.removed.end())
            return PageState::Removed;
    }
    if (record.removed) return PageState::Removed;
    return record.room ? PageState::Connected : PageState::Connecting;
}

// Call once per frame inside a window. The order matters: the field edits the draft before the
// send button is judged, and posting comes last because it may erase the draft.
void community_page_ui(communities::CommunityUiState& state, gui::GuiFrame& frame, std::string_view own_name,
                       const community::CommunityId& community, const community::SignedCharter& derived,
                       const community::Channel& channel, bool is_owner) {
    DrawnChannelPage& drawn = g_drawn_page;
    drawn.frame = ImGui::GetFrameCount();
    const ChannelRef key{community, channel.id};
    // Null until the community has a record; the code below allows for that.
    CommunityRooms* record = find_record(state, community);
    const PageState page = channel_page_state(state, community, derived, is_owner);
    drawn.state = page;
    const bool connected = page == PageState::Connected;
    // Refers to the text cache and stays good for the rest of this call, since page_hint is not
    // called again.
    const std::string& hint = page_hint(page, channel);
    drawn.hint = hint;

    retention_header_ui(channel);
    ImGui::Dummy(ImVec2(0, 4));

    const AuthorPresence& presence = room_presence(record);
    ListInputs inputs;
    inputs.now_ms = page_wall_ms();
    inputs.community = community;
    inputs.channel = &channel;
    inputs.record = record;
    inputs.own_key = own_key_of(record);
    inputs.derived = &derived;
    inputs.textures = &state.avatar_textures;
    inputs.presence = &presence;
    // The list just notes what was asked for. Acting on it after the call means the page does not
    // change the store while its messages are being walked.
    ChannelListRequests requests;
    // Leaves 78 below for the typing line and composer, but gives the list at least 80: with 300
    // free it gets 222, with 120 it gets 80 and the rest runs past the region.
    channel_message_scroll_ui(inputs, std::max(ImGui::GetContentRegionAvail().y - 78, 80.f), requests);

    // The target is set before the card is drawn, so the card appears in the same frame as the
    // click.
    if (requests.open_card)
        state.member_card_target = communities::MemberCardTarget{
            community,           requests.open_card->min.x, requests.open_card->min.y, requests.open_card->max.x,
            requests.open_card->max.y, requests.open_card->frame, requests.open_card->slot};
    member_card_ui(state, frame.context, &derived);
    if (requests.copy_text) gui::set_clipboard_text(*requests.copy_text);
    if (requests.open_link) {
        // Peers' links pass the system's link rules, never straight to the desktop.
        const auto opened = platform::open_link(*requests.open_link);
        // An error stays recorded until a later link opens without one.
        if (opened.is_error()) drawn.link_error = opened.error().text;
        else drawn.link_error.reset();
    }
    if (requests.remove && record) delete_for_everyone(*record, derived, channel, *requests.remove);
    // The same text fills both the shown and the message field, and a report already pending is
    // replaced.
    if (requests.report) {
        communities::PendingCommunityReport report;
        report.target_name = requests.report->name;
        report.shown_text = requests.report->text;
        report.is_message = true;
        report.message_text = requests.report->text;
        report.community_id = community;
        state.community_report = std::move(report);
    }

    const std::vector<std::string> typing = typing_names(record, derived, channel);
    drawn.typing_line = room_screen::chat::typing_line_text(typing);
    room_screen::chat::typing_indicator_ui(typing);
    if (drawn.typing_line) widgets::mark_item("escribiendo-canal", *drawn.typing_line);

    // The composer box, its fill drawn under what it holds.
    std::string& draft = state.channel_drafts[key];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // Takes off 14 at the left and 6 at the right. At a width of 400 this leaves 380, and the
    // field below gets 306 of it.
    const float inner = width - 14 - 6;
    ImGui::PushID("escribir-comunidad");
    // Given as a begin and end pair, so zero bytes inside the id do not end it early. With the
    // channel id on top, each channel gets its own field, and the toolkit does not carry one's
    // editing state into another.
    ImGui::PushID(reinterpret_cast<const char*>(community.data()), reinterpret_cast<const char*>(community.data() + community.size()));
    ImGui::PushID(static_cast<int>(channel.id));
    // Worked out ahead of the field, whose focus is needed first. The label and the ID stack must
    // match those of the InputTextMultiline call below, or the two ids would differ.
    const ImGuiID field_id = ImGui::GetID("##borrador");
    drawn.field_id = field_id;
    const bool has_focus = ImGui::GetActiveID() == field_id;
    // The box's height is known when its contents are laid out, so these go to channel 1 first and
    // the fill to channel 0 afterwards; merging puts channel 0 underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top.x + 14, top.y + 6));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
    const gui::FontId font = font_for(gui::Family::Proportional, 14);
    // Counts line breaks, so an empty draft has one line.
    const int lines = 1 + static_cast<int>(std::count(draft.begin(), draft.end(), '\n'));
    // The 8 is the frame padding of 4 above and below. At a font size of 14 one line gives 22,
    // which is centred in the 34 of the button row; six lines or more give 92, and the row grows
    // with them.
    const float field_height = static_cast<float>(std::min(lines, PAGE_FIELD_ROWS)) * font.size + 8;
    const float row_height = std::max(PAGE_BUTTON, field_height);
    const float field_width = std::max(inner - 74, 40.f);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (row_height - field_height) / 2));
    // The multi-line field takes no hint of its own, so this is drawn at the same place and shows
    // through the field's transparent background. The extra 4 matches the frame padding, which
    // puts it where typed text will start.
    if (draft.empty())
        widgets::draw_text(draw, font, ImVec2(row.x, row.y + (row_height - field_height) / 2 + 4),
                           theme_color(theme::Text3), shown_hint(font, hint, field_width));
    // Used up even when not connected, so an old request cannot grab the keyboard later. The focus
    // call applies to the next widget, so no other widget may come between it and the field.
    if (g_focus_next == key) {
        g_focus_next.reset();
        if (connected) ImGui::SetKeyboardFocusHere();
    }
    // Covers the emoji and send buttons as well as the field.
    ImGui::BeginDisabled(!connected);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 4));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    std::string& before = g_texts.draft_before;
    // Assigned rather than constructed, so that the buffer's storage is used again from frame to
    // frame.
    before = draft;
    // The toolkit edits the string's storage directly; the size is the capacity plus the
    // terminating zero, and a longer text asks for more through the resize callback.
    ImGui::InputTextMultiline("##borrador", draft.data(), draft.capacity() + 1, ImVec2(field_width, field_height),
                              ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit,
                              page_field_callback, &draft);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    drawn.field_min = ImGui::GetItemRectMin();
    drawn.field_max = ImGui::GetItemRectMax();
    // A guard: the field itself keeps within the limit.
    if (text::count_chars(draft) > COMPOSER_LIMIT) draft = text::cut_chars(draft, COMPOSER_LIMIT);
    widgets::mark_item("borrador-canal", draft);
    widgets::mark_area("pista-canal", hint, drawn.field_min, drawn.field_max);
    bool changed = draft != before;

    // Reads the draft after the field has run, so a character typed in this frame already enables
    // the button.
    const bool can_send = connected && !text::trim_white_space(draft).empty();
    drawn.send_enabled = can_send;
    ImGui::SetCursorScreenPos(ImVec2(row.x + field_width + 4, row.y + (row_height - PAGE_BUTTON) / 2));
    const widgets::Response emoji = widgets::styled_button("emoji", ICON_EMOJI, tr("Emoji"), 1, PAGE_BUTTON);
    drawn.emoji_min = emoji.min;
    drawn.emoji_max = emoji.max;
    const std::optional<std::string> picked = room_screen::chat::emoji_picker_ui(emoji);
    ImGui::SameLine();
    const widgets::Response send_button =
        widgets::styled_button("enviar", ICON_SEND, tr("Send"), can_send ? 4 : 1, PAGE_BUTTON);
    drawn.send_min = send_button.min;
    drawn.send_max = send_button.max;
    ImGui::EndDisabled();
    // Returns to the row's left edge below its full height, and the empty item makes the group
    // reach that far even where field or buttons end higher.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row_height));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + 6;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top, ImVec2(top.x + width, bottom), draw_color(theme_color(theme::Card)), 14);
    draw->AddRect(top, ImVec2(top.x + width, bottom), draw_color(theme_color(has_focus ? theme::LineStrong : theme::Line)),
                  14, 0, 1);
    draw->ChannelsMerge();
    // Puts the cursor below the box with its bottom padding, so that what follows does not overlap
    // it.
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    ImGui::Dummy(ImVec2(width, 0));

    // An inserted emoji counts as an edit, so it also clears the clock warning and moves the
    // typing notice. The picker took the keyboard away, hence the request to give it back.
    if (picked && connected) {
        if (room_screen::insert_into_composer(field_id, draft, *picked, COMPOSER_LIMIT)) changed = true;
        g_focus_next = key;
    }
    if (changed) {
        if (g_clock_behind == key) g_clock_behind.reset();
        // The step is told whether the draft is blank and gives back the notices to send, possibly
        // for a channel other than this one.
        if (record)
            for (const room::TypingNotice& notice : room::typing_notice_step(
                     record->typing_notice, channel.id, text::trim_white_space(draft).empty(), page_steady_now()))
                send_typing(*record, notice.channel, notice.active);
    }
    // The events belong to the whole frame, so Enter counts just when this field had the keyboard
    // as the composer began to draw.
    const bool by_enter = has_focus && enter_pressed(frame.events);
    const bool by_button = send_button.clicked && can_send;
    if ((by_enter || by_button) && connected) {
        // The reference to the draft taken above may dangle after this call, which is why the
        // failure branch looks the draft up again.
        const Submit submit = post_draft(state, record, key, own_name, derived, channel);
        if (submit.clock_behind) g_clock_behind = key;
        if (submit.sent && g_clock_behind == key) g_clock_behind.reset();
        // The field has already put Enter's line break into the draft. When nothing was sent, the
        // white space at the end is cut: "  hi\n" keeps 4 bytes, "  hi", and a blank draft becomes
        // empty. Spaces in front stay.
        if (!submit.sent && by_enter) {
            std::string& kept = state.channel_drafts[key];
            const std::string_view trimmed = text::trim_white_space(kept);
            kept.resize(trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() + trimmed.size() - kept.data()));
        }
        // The toolkit's field holds its own copy of the text: let go of it,
        // and take the keyboard again in the next frame with the new text.
        if (ImGui::GetActiveID() == field_id) ImGui::ClearActiveID();
        // Set after a refused post too, so the user can go on typing either way.
        g_focus_next = key;
    }
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();

    // The warning belongs to one channel; drawing another channel clears the recorded line but
    // leaves the refusal itself in place.
    if (g_clock_behind == key) {
        const std::string line(tr("Your clock is behind: the post was not sent. Check the date and time of this PC."));
        drawn.clock_line = line;
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_draw_color(theme_color(theme::DangerText)));
        // The wrap position is measured from the window's left edge, so the cursor's offset is
        // added to the width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(line.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        widgets::mark_item("reloj-atrasado", line);
    } else {
        drawn.clock_line.reset();
    }
}

// Refers to the live record, which the next drawn page changes; copy what must outlast that.
const DrawnChannelPage& last_drawn_channel_page() { return g_drawn_page; }

}  // namespace tolvenar::channel_page
