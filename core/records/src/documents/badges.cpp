/*
 * Turns the lines of a signed badge list into badges, and separately collects the 32-byte marks
 * found behind a given prefix. The frame check runs first, and a document that fails it yields
 * none instead of an empty list. Lines are applied in order to one growing vector: an "insignia"
 * line appends a badge, while the other kinds look up a badge already read and change it, so they
 * must come after it.
 */
#include "documents/badges.h"

#include <span>

#include "documents/document_text.h"
#include "encoding/hex.h"
#include "text/text_rules.h"

namespace tolvenar::documents {
namespace {

// With duplicate names the earliest badge gets the change. The pointer goes stale once the vector
// grows, so callers use it within the same line.
Badge* first_badge_named(std::vector<Badge>& badges, std::string_view name) {
    for (Badge& badge : badges)
        if (badge.name == name) return &badge;
    return nullptr;
}

bool is_reward_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

void read_badge(std::vector<Badge>& badges, std::string_view value) {
    // Only further badge lines are dropped at the limit; image, reward and goal lines still reach
    // the badges already held.
    if (badges.size() >= MAX_BADGES) return;
    std::string_view fields[4];
    std::string_view rest = value;
    // Three cuts fill the first three fields and leave the label, perhaps with a description, in
    // the rest. "fundador\toro\tcorona\tFounder" leaves "Founder", which holds no tab and so has
    // no description.
    for (int i = 0; i < 3; ++i) {
        auto split = split_once(rest, '\t');
        if (!split) return;  // fewer than four fields
        fields[i] = split->first;
        rest = split->second;
    }
    std::optional<std::string_view> description;
    if (auto split = split_once(rest, '\t')) {
        fields[3] = split->first;
        description = split->second;  // the whole rest, tabs included
    } else {
        fields[3] = rest;
    }
    Badge badge;
    badge.name = cut_printable_text(fields[0], 32);
    badge.colour = badge_colour_from_word(fields[1]);
    badge.icon = badge_icon_from_word(fields[2]);
    badge.label = cut_printable_text(fields[3], 24);
    if (description) badge.description = cut_printable_text(*description, 80);
    // Tested after cleaning, because a name made only of control characters or blanks is empty by
    // then.
    if (badge.name.empty() || badge.label.empty()) return;
    badges.push_back(std::move(badge));
}

void read_image(std::vector<Badge>& badges, std::string_view value) {
    auto first = split_once(value, '\t');
    if (!first) return;
    std::string_view digest_text = first->second;
    bool tinted = false;
    // Without a second tab the whole rest is the digest and the picture stays untinted. "1 " with
    // a trailing blank doesn't tint either.
    if (auto second = split_once(digest_text, '\t')) {
        digest_text = second->first;
        tinted = second->second == "1";
    }
    BadgeImage image;
    image.tinted = tinted;
    if (digest_text.size() != 64 ||
        encoding::hex_decode_into(digest_text, image.digest, encoding::HexCase::Either).is_error())
        return;
    // The name is cleaned and cut just as for the badge itself, so a 40-character name still finds
    // the badge stored under its first 32.
    if (Badge* badge = first_badge_named(badges, cut_printable_text(first->first, 32))) badge->image = image;
}

void read_rewards(std::vector<Badge>& badges, std::string_view value) {
    auto split = split_once(value, '\t');
    if (!split) return;
    Badge* badge = first_badge_named(badges, cut_printable_text(split->first, 32));
    if (!badge) return;
    std::vector<std::string> rewards;
    std::string_view list = split->second;
    // The last piece has no comma after it: substr then takes all that is left, and the loop ends
    // after handling it. Two commas in a row give an empty piece, which is dropped without ending
    // the list.
    for (;;) {
        const std::size_t comma = list.find(',');
        std::string piece = cut_printable_text(list.substr(0, comma), 32);
        bool valid = !piece.empty();
        for (char c : piece) valid = valid && is_reward_char(c);
        if (valid && rewards.size() < MAX_REWARDS) rewards.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    // The new list replaces the old one, so a line with no valid piece, such as a lone comma,
    // clears the rewards.
    badge->rewards = std::move(rewards);
}

void read_goal(std::vector<Badge>& badges, std::string_view value) {
    auto name = split_once(value, '\t');
    if (!name) return;
    auto kind = split_once(name->second, '\t');
    if (!kind || kind->first != "sala") return;
    std::optional<std::uint64_t> goal = read_decimal_u64(kind->second);
    // Zero or an unreadable number leaves an earlier goal as it was.
    if (!goal || *goal == 0) return;
    if (Badge* badge = first_badge_named(badges, cut_printable_text(name->first, 32))) badge->goal = goal;
}

}  // namespace

BadgeColour badge_colour_from_word(std::string_view word) {
    static constexpr std::pair<std::string_view, BadgeColour> words[] = {
        {"oro", BadgeColour::Gold},     {"naranja", BadgeColour::Orange}, {"verde", BadgeColour::Green},
        {"azul", BadgeColour::Blue},    {"violeta", BadgeColour::Violet}, {"rosa", BadgeColour::Pink},
        {"rojo", BadgeColour::Red},
    };
    // The match is exact, so "Oro" or a word with a blank around it falls through to Neutral.
    for (const auto& [text, colour] : words)
        if (word == text) return colour;
    return BadgeColour::Neutral;
}

BadgeIcon badge_icon_from_word(std::string_view word) {
    static constexpr std::pair<std::string_view, BadgeIcon> words[] = {
        {"corona", BadgeIcon::Crown},     {"bicho", BadgeIcon::Bug},       {"cohete", BadgeIcon::Rocket},
        {"escudo", BadgeIcon::Shield},    {"corazon", BadgeIcon::Heart},   {"rayo", BadgeIcon::Bolt},
        {"pincel", BadgeIcon::Brush},     {"trofeo", BadgeIcon::Trophy},   {"nota", BadgeIcon::Note},
        {"mando", BadgeIcon::Gamepad},    {"diamante", BadgeIcon::Diamond}, {"llama", BadgeIcon::Flame},
        {"regalo", BadgeIcon::Gift},      {"bandera", BadgeIcon::Flag},    {"chispas", BadgeIcon::Sparkles},
    };
    for (const auto& [text, icon] : words)
        if (word == text) return icon;
    return BadgeIcon::Default;
}

namespace detail {
void apply_badge_line(std::vector<Badge>& badges, std::string_view key, std::string_view value, GoalLines goals) {
    if (key == "insignia") read_badge(badges, value);
    else if (key == "imagen") read_image(badges, value);
    else if (key == "premio") read_rewards(badges, value);
    else if (key == "objetivo" && goals == GoalLines::Read) read_goal(badges, value);
}
}  // namespace detail

std::optional<std::vector<Badge>> parse_badge_catalogue(const wire::Signed& document, const MakerKey& key) {
    auto lines = checked_document_lines(document, key, BADGE_LIST_LABEL);
    if (!lines) return std::nullopt;
    std::vector<Badge> badges;
    for (std::string_view line : *lines)
        if (auto split = split_once(line, ' '))
            detail::apply_badge_line(badges, split->first, split->second, detail::GoalLines::Read);
    return badges;
}

std::optional<std::vector<std::array<std::uint8_t, 32>>> verify_badge_document(const wire::Signed& document,
                                                                                const MakerKey& key,
                                                                                std::string_view prefix) {
    auto lines = checked_document_lines(document, key, BADGE_LIST_LABEL);
    if (!lines) return std::nullopt;
    std::vector<std::array<std::uint8_t, 32>> marks;
    for (std::string_view line : *lines) {
        // The limit counts accepted marks, so malformed lines use up none of it. Repeated marks
        // are kept and do count.
        if (marks.size() >= MAX_MARKS) break;
        if (!line.starts_with(prefix)) continue;
        std::array<std::uint8_t, 32> mark;
        // White space around the digits is allowed, capitals are not, unlike the picture digest. A
        // bad line is skipped without failing the document.
        if (encoding::hex_decode_into(text::trim_white_space(line.substr(prefix.size())), mark,
                                      encoding::HexCase::LowerOnly)
                .is_error())
            continue;
        marks.push_back(mark);
    }
    return marks;
}

const Badge* find_badge_by_name(const std::vector<Badge>& badges, std::string_view name) {
    for (const Badge& badge : badges)
        if (badge.name == name) return &badge;
    return nullptr;
}

}  // namespace tolvenar::documents
