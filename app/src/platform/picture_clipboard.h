// The clipboard's pictures on X11: the selection read on a private
// connection with an unmapped window of its own (the toolkit's connection
// would swallow the answer), "image/png" first, then "image/bmp". Each
// request to the owner waits at most a short while; the data is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::platform {

enum class ClipboardPictureFormat : std::uint8_t { Png, Bitmap };

struct ClipboardPictureBytes {
    ClipboardPictureFormat format = ClipboardPictureFormat::Png;
    std::vector<std::uint8_t> bytes;
};

inline constexpr std::chrono::milliseconds CLIPBOARD_WAIT{25};
inline constexpr std::size_t MAX_CLIPBOARD_PICTURE_BYTES = 256u << 20;

struct ClipboardRead {
    std::chrono::milliseconds wait = CLIPBOARD_WAIT;  // for each answer of the owner
    std::size_t max_bytes = MAX_CLIPBOARD_PICTURE_BYTES;
    std::optional<std::string> display;  // DISPLAY when none
};

// None when the clipboard has no owner, offers neither format, the owner is
// too slow or the data is larger than allowed.
std::optional<ClipboardPictureBytes> read_clipboard_picture(const ClipboardRead& read = {});

}  // namespace tolvenar::platform
