// The CLIPBOARD selection read on a private X connection with an unmapped
// window of its own (the window's connection would swallow the answer).
// Each answer of the owner waits at most a given while, and the data is
// bounded. Blocking: for worker threads only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::gui {

struct SelectionLimits {
    std::chrono::milliseconds wait{25};  // for each answer of the owner
    std::size_t max_bytes = 0;
    std::optional<std::string> display;  // DISPLAY when none
};

class ClipboardSelection {
public:
    // None without a display or while nobody owns the clipboard.
    static std::unique_ptr<ClipboardSelection> open(const SelectionLimits& limits);
    ~ClipboardSelection();
    ClipboardSelection(const ClipboardSelection&) = delete;
    ClipboardSelection& operator=(const ClipboardSelection&) = delete;

    // The owner's answer for a target: the type it named (an atom) and the
    // bytes, large answers gathered piece by piece. None when the owner
    // refused, was too slow, or sent more than allowed.
    struct Answer {
        std::uint64_t type = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Answer> convert(const char* target);
    std::uint64_t atom(const char* name);
    // Whether an answer to "TARGETS" lists the target.
    bool offers(const Answer& targets, const char* target);

private:
    struct Impl;
    explicit ClipboardSelection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tolvenar::gui
