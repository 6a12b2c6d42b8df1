#include "audio/sound_programs.h"

namespace tolvenar::audio {

std::vector<SoundProgram> scan_audio_sessions() {
    return {};  // FIXME: the sound server's playing programs.
}

}  // namespace tolvenar::audio
