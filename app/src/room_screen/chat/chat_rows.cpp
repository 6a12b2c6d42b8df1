/*
 * Works out the layout of the chat list one row at a time: next looks at one entry and at what the
 * previous call left in the object, so entries have to be passed once each and in order. Messages
 * are grouped by author slot, and a system line breaks the group.
 */
#include "room_screen/chat/chat_rows.h"

namespace tolvenar::room_screen::chat {

namespace {

std::uint16_t author_of(const ChatItem& item) {
    if (const auto* text = std::get_if<ChatText>(&item)) return text->author_slot;
    if (const auto* image = std::get_if<ChatImage>(&item)) return image->author_slot;
    if (const auto* file = std::get_if<ChatFile>(&item)) return file->author_slot;
    return 0;
}

}  // namespace

RowShape ChatGrouping::next(const ChatItem& item) {
    RowShape shape;
    if (std::holds_alternative<ChatSystem>(item)) {
        shape.gap_before = m_system_gap;
        m_previous_message = false;
        m_previous_text = false;
        m_system_gap = 0;
        return shape;
    }
    const std::uint16_t author = author_of(item);
    // A system line leaves m_previous_author set, so the flag is needed too: without it a picture
    // after a system line could continue the group above.
    const bool same_author = m_previous_message && m_previous_author == author;
    const auto* text = std::get_if<ChatText>(&item);
    bool continues = false;
    if (text) {
        shape.kind = RowKind::Text;
        // A reply always shows who wrote it, and a text after a picture or
        // a file of the same author starts again.
        continues = same_author && m_previous_text && !text->reply;
    } else {
        shape.kind = std::holds_alternative<ChatImage>(item) ? RowKind::Picture : RowKind::File;
        continues = same_author;
    }
    shape.starts_group = !continues;
    shape.gap_before = continues ? GROUP_CONTINUE_GAP : GROUP_START_GAP;
    shape.indent = continues ? CONTINUED_INDENT : 0;
    shape.reportable = author != m_own_slot;
    m_previous_author = author;
    m_previous_message = true;
    m_previous_text = text != nullptr;
    // Only a message sets this gap and a system line uses it up, so of two in a row the first gets
    // 12 and the second 0.
    m_system_gap = SYSTEM_LINE_GAP;
    return shape;
}

}  // namespace tolvenar::room_screen::chat
