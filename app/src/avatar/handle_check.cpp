/*
 * Turns each edit of the name field into a verdict held in the caller's state. The text is
 * normalised, then tested as empty, as the user's own name and for its format, in that order. Only
 * a valid foreign name leaves a pending entry, with the time it was typed.
 */
#include "avatar/handle_check.h"

#include "i18n/i18n.h"
#include "text/handle.h"

namespace tolvenar::avatar {

void check_handle_input(HandleCheck& state, std::string_view typed, std::string_view own_handle,
                        std::chrono::steady_clock::time_point now) {
    std::string normalized = text::normalize_handle_text(typed);
    // The same normalised text keeps its verdict, so an answer of Free or Taken and the first
    // typing time survive a repeated call. A verdict of Nothing is worked out again.
    if (normalized == state.last && state.verdict != HandleVerdict::Nothing) return;
    state.pending.reset();
    state.invalid_text.clear();
    if (normalized.empty()) {
        state.verdict = HandleVerdict::Nothing;
    } else if (normalized == own_handle) {
        state.verdict = HandleVerdict::Own;
    } else if (auto format = text::check_handle_format(normalized); format) {
        state.verdict = HandleVerdict::Checking;
        state.pending = HandleCheck::Pending{normalized, now};
    } else {
        state.verdict = HandleVerdict::Invalid;
        state.invalid_text = tr_message(to_text(format.error()));
    }
    state.last = std::move(normalized);
}

}  // namespace tolvenar::avatar
