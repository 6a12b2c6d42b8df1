// Handing pictures and files to the room chat: a picture becomes a pending
// picture of the composer, prepared on a worker and sent with the next
// message; a file is read on a worker and offered once its bytes are held.
#pragma once

#include "room_screen/room_jobs.h"
#include "room_screen/screen_state.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvenar::room_screen::chat {

inline constexpr std::size_t MAX_PENDING_PICTURES = 5;

// Adds one pending picture and starts its worker, or refuses with a
// warning toast (restricted, not connected, host too old, 5 waiting).
void send_images_to_room(RoomScreenState& state, PictureSource source);
// Starts the reading worker for one file, or refuses with a warning toast
// (restricted, not connected, host too old, known to be over 100 MB).
// Without a display name the path's last component names it.
void send_files_to_room(RoomScreenState& state, std::filesystem::path path,
                        std::optional<std::string> display_name = std::nullopt);

}  // namespace tolvenar::room_screen::chat
