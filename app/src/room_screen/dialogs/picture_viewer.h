// The chat picture viewer's sizes, its proposed file name and the writing
// of a saved picture.
#pragma once

#include "room_screen/screen_state.h"
#include "task/clock.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tolvenar::room_screen {

// "Tolvenar-" and the local date and time ("%Y%m%d-%H%M%S"), then ".jpg".
std::string saved_picture_name(task::WallTime now);

// The picture scaled into the window less 96 × 160 (each at least 120),
// never enlarged; the window at least 260 wide.
struct PictureFit {
    float scale = 1;
    float width = 0, height = 0;
    float window_width = 260;
};
PictureFit fit_viewer_picture(float screen_width, float screen_height, float picture_width, float picture_height);

// Writes the bytes unchanged, without the exec bit; the system's error text
// on failure.
std::optional<std::string> write_picture_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The save dialog's answer, once it is there: the picture is written, or
// the error toast shows.
void take_picture_save(RoomScreenState& state);

}  // namespace tolvenar::room_screen
