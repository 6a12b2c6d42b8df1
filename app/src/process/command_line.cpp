/*
 * Turns the raw argument vector into a cleaned list and then into at most one start action.
 * collect_args runs first and reduces a leading product link to a single stripped argument;
 * start_action_from then looks at the head of that list. Both rely on is_product_link, so they
 * agree on what counts as a link.
 */
#include "process/command_line.h"

#include <algorithm>

namespace tolvenar::process {

bool is_product_link(std::string_view text) {
    const auto colon = text.find(':');
    // Also covers a text with no colon, since npos is not 8, and guarantees the eight bytes that
    // the loop reads.
    if (colon != 8) return false;
    constexpr std::string_view scheme = "tolvenar";
    for (size_t i = 0; i < 8; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

std::string strip_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // U+0080–U+009F are the two bytes C2 80 … C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // Skips the second byte too; left behind, it would be a stray continuation byte.
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::vector<std::string> collect_args(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // A null entry becomes an empty string, because building a std::string from null is undefined.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    if (!args.empty() && is_product_link(args.front()))
        return {strip_control_characters(args.front())};
    return args;
}

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == flag; });
}

std::optional<StartAction> start_action_from(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args.front();
    if (first == "--crear") return StartActionCreate{};
    if (first == "--unirse") {
        // Without a link to join there is no action, rather than a join with an empty link.
        if (args.size() < 2) return std::nullopt;
        return StartActionJoin{args[1]};
    }
    if (is_product_link(first)) return StartActionLink{first};
    return std::nullopt;
}

}  // namespace tolvenar::process
