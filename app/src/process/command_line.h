// The command line as the entry point reads it.
#pragma once

#include <string>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvenar::process {

// True when the text's first ':' is at byte 8 and the eight bytes before it
// spell "tolvenar" in any ASCII case.
bool is_product_link(std::string_view text);

// The arguments without the program path; a product link as the first
// argument stands alone, with its control characters removed.
std::vector<std::string> collect_args(int argc, const char* const* argv);

// Whether an element equals the switch byte for byte.
bool has_arg(const std::vector<std::string>& args, std::string_view flag);

// Removes U+0000–U+001F and U+007F–U+009F.
std::string strip_control_characters(std::string_view text);

// What the command line asks the program to do once it runs.
struct StartActionCreate {};
struct StartActionJoin {
    std::string link;
};
struct StartActionLink {
    std::string link;
};
using StartAction = std::variant<StartActionCreate, StartActionJoin, StartActionLink>;

// Only the first argument counts.
std::optional<StartAction> start_action_from(const std::vector<std::string>& args);

}  // namespace tolvenar::process
