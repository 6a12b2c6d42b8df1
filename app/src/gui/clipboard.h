// The system clipboard's text as this program sees it: who owns the
// clipboard now, and the text while a given owner still holds it. Asking
// another owner for its text could wait on that program, so the text is
// only read back from an owner this program made.
#pragma once

#include "gui/gui_shell.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::gui {

// Puts the text on the clipboard through the toolkit.
void set_clipboard_text(std::string_view text);
// The clipboard's owner now; none without a window or while nobody owns it.
std::optional<std::uint64_t> clipboard_owner();
// The text while `owner` still owns the clipboard; none otherwise.
std::optional<std::string> clipboard_text_of(std::uint64_t owner);

// How long a paste waits for each answer of the clipboard's owner, and the
// most text it takes; past either, the paste brings nothing.
inline constexpr std::chrono::milliseconds CLIPBOARD_TEXT_WAIT{1000};
inline constexpr std::size_t CLIPBOARD_TEXT_MAX_BYTES = 1u << 20;

// The clipboard's text read on a thread of its own ("portapapeles"): the
// owner is another program that may be slow to answer, or never answer.
// `landed` is called on that thread once the read is over.
class ClipboardTextRead {
public:
    explicit ClipboardTextRead(std::function<void()> landed, std::optional<std::string> display = std::nullopt);
    ~ClipboardTextRead();  // waits for the read, bounded by the waits above
    ClipboardTextRead(const ClipboardTextRead&) = delete;
    ClipboardTextRead& operator=(const ClipboardTextRead&) = delete;
    // The text once the read is over (empty when the clipboard held none).
    std::optional<std::string> take();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// A paste waits for the clipboard's text without holding up the frames:
// from a paste chord (Ctrl+V, Shift+Insert) on, a frame's events are held
// back until the read is over. Then they go on in their order, the text as
// a `PasteEvent` right after a Ctrl+V, so that the paste lands where the
// caret was when the keys were pressed.
class PasteHold {
public:
    using StartRead = std::function<std::unique_ptr<ClipboardTextRead>()>;
    explicit PasteHold(StartRead start) : m_start(std::move(start)) {}
    // This frame's share of what was held and what `arrived`.
    std::vector<InputEvent> take(std::vector<InputEvent> arrived);
    // Whether this frame's share differs from what arrived: the toolkit's
    // key states and characters must then follow the share.
    bool reshaped() const { return m_reshaped; }
    std::span<const InputEvent> held() const { return m_held; }
    // The text of the last paste, for the toolkit's own paste in a field.
    const std::string& text() const { return m_text; }

private:
    StartRead m_start;
    std::unique_ptr<ClipboardTextRead> m_read;
    std::vector<InputEvent> m_held;
    std::string m_text;
    bool m_reshaped = false;
};

}  // namespace tolvenar::gui
