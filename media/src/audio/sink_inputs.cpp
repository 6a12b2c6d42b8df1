/*
 * Reads the process id a sink-input declares, accepting only a complete positive number.
 */
#include "audio/sink_inputs.h"

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <cstdlib>

namespace tolvenar::audio {

std::optional<pid_t> sink_input_process_id(const pa_proplist* properties) {
    if (!properties) return std::nullopt;
    const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text) return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long pid = std::strtol(text, &end, 10);
    // Text such as "12a" fails on the leftover character.
    if (end == text || *end || errno != 0 || pid <= 0 || pid > 0x7fffffffL) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace tolvenar::audio
