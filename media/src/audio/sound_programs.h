// The programs playing sound through the default output, by a readable
// name, for sharing one program's sound in a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvenar::audio {

struct SoundProgram {
    std::string name;  // 1 to 48 characters
    std::uint32_t process_id = 0;
    bool active = false;  // at least one of its streams is playing
};

// Unsorted, one entry per process; empty on any failure.
std::vector<SoundProgram> scan_audio_sessions();

}  // namespace tolvenar::audio
