// Pictures and file offers in the chat list: the file card with what can
// be done with the file now, and the picture preview. Both only report a
// click; the chat panel carries it out after the list.
#pragma once

#include "room_screen/screen_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvenar::room_screen::chat {

struct DownloadFile {
    std::uint64_t file_id = 0;
    bool operator==(const DownloadFile&) const = default;
};
struct ShowFileInFolder {
    std::string path;
    bool operator==(const ShowFileInFolder&) const = default;
};
using FileCardAction = std::variant<DownloadFile, ShowFileInFolder>;

// Extensions of files that can run something when opened: the 42 of the
// desktop this was first written for, and those of Linux desktops.
extern const std::array<std::string_view, 52> RUNNABLE_FILE_EXTENSIONS;
// Whether the text after the last "." is one of them, ASCII case ignored.
bool is_runnable_file_name(std::string_view name);

inline constexpr float FILE_CARD_WIDTH = 320;

// The card: its heading, then the note or button of its download state.
std::optional<FileCardAction> file_offer_card_ui(const ChatFile& file);

// The preview of a decoded picture: within 260 × 200, never enlarged.
struct PreviewSize {
    float width = 0, height = 0;
    bool operator==(const PreviewSize&) const = default;
};
PreviewSize picture_preview_size(int width, int height);
// The picture, or its placeholder while decoding or after a failure; true
// when a decoded picture was clicked.
bool chat_picture_preview_ui(const ChatImage& image);

}  // namespace tolvenar::room_screen::chat
