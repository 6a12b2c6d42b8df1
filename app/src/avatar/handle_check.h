// The settings screen's live check of a typed "@" name, before the name
// directory is asked whether it is free.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::avatar {

enum class HandleVerdict : std::uint8_t {
    Nothing = 0,   // nothing typed
    Checking = 1,  // valid; the directory is being asked
    Free = 2,      // set from the directory's answer
    Taken = 3,     // set from the directory's answer
    Own = 4,       // the user's own name
    Invalid = 5,   // with `invalid_text`
};

struct HandleCheck {
    std::string last;  // the last normalised text
    HandleVerdict verdict = HandleVerdict::Nothing;
    std::string invalid_text;
    struct Pending {
        std::string handle;
        std::chrono::steady_clock::time_point typed_at;
    };
    std::optional<Pending> pending;
};

void check_handle_input(HandleCheck& state, std::string_view typed, std::string_view own_handle,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tolvenar::avatar
