/*
 * Writes and reads the short member preview: a marker byte, a capped count, then a length-prefixed
 * list of names. Both directions pass names through clean_name_16, so a reader's result meets the
 * length rule even if the sender's bytes did not.
 */
#include "records/member_preview.h"

#include <algorithm>

#include "codec/compact.h"
#include "text/text_rules.h"

namespace tolvenar::records {

std::string clean_name_16(std::string_view text) {
    const std::u32string chars = text::decode_chars(text::clean_user_text(text, text::LineBreaks::Remove));
    // Works on decoded characters, so the cut at 16 cannot split a UTF-8 sequence. A blank is
    // written only once a further character follows, which drops blanks at both ends of the input:
    // "  Ana   B " gives "Ana B".
    std::u32string joined;
    bool pending_blank = false;
    for (char32_t c : chars) {
        if (text::is_white_space(c)) {
            pending_blank = !joined.empty();
            continue;
        }
        if (pending_blank) joined.push_back(U' ');
        pending_blank = false;
        joined.push_back(c);
        if (joined.size() >= 16) break;
    }
    // A blank and the character after it are added in one step, so joined can reach 17 characters.
    return text::encode_chars(std::u32string_view(joined).substr(0, 16));
}

std::vector<std::uint8_t> member_preview_bytes(std::size_t member_count, std::span<const std::string> names) {
    // With 200 members and five names, the count says 200 and five names follow.
    const std::size_t shown = std::min({member_count, PREVIEW_NAMES, names.size()});
    codec::CompactWriter w;
    w.write_u8(PREVIEW_MARKER);
    w.write_u8(static_cast<std::uint8_t>(std::min<std::size_t>(member_count, 255)));
    w.write_seq_len(shown);
    for (std::size_t i = 0; i < shown; ++i) w.write_text(clean_name_16(names[i]));
    return w.take();
}

std::optional<MemberPreview> read_member_preview(std::span<const std::uint8_t> bytes) {
    codec::CompactReader r(bytes);
    auto marker = r.read_u8();
    if (!marker || *marker != PREVIEW_MARKER) return std::nullopt;
    auto count = r.read_u8();
    if (!count) return std::nullopt;
    auto n = r.read_seq_len();
    if (!n) return std::nullopt;
    MemberPreview preview;
    preview.member_count = *count;
    // Every name is read, even past the fifth, so a short list is refused;
    // each read consumes at least one byte, so a huge count ends quickly.
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto name = r.read_text();
        if (!name) return std::nullopt;
        if (preview.names.size() < PREVIEW_NAMES) preview.names.push_back(clean_name_16(*name));
    }
    return preview;
}

}  // namespace tolvenar::records
