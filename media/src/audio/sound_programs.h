// The programs playing sound on the default output, by a readable name, for
// sharing one program's sound in a call. On this system they are the sound
// server's sink-inputs; the scan runs on a thread of its own and its wait is
// bounded, so that a stalled server never holds up the window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"
#include "task/clock.h"
#include "task/sync.h"

namespace tolvenar::audio {

struct SoundProgram {
    std::string name;  // 1 to 48 characters after clean-up
    std::uint32_t process_id = 0;
    bool active = false;  // at least one of its streams is playing
    bool operator==(const SoundProgram&) const = default;
};

// The programs of the default output, at most one per process, in the
// server's order; the own process and event sounds left out. Empty when
// the server cannot be reached or has no default output. Blocks while the
// server answers, with no limit of its own.
std::vector<SoundProgram> scan_audio_sessions();

// Active programs first, then by the lower-cased name byte by byte; equal
// keys keep their order.
void sort_sound_programs(std::vector<SoundProgram>& programs);

// The file name after the last slash or back slash, without a final ".exe"
// in any case, lower-cased.
std::string exe_base_name(std::string_view path);
// The Name= of the first desktop entry (in `application_dirs` order, then by
// file name) whose Exec or TryExec starts the executable: by its path, or by
// its file name when the entry names none; trimmed, none when no entry does
// or its name is blank.
std::optional<std::string> exe_product_name(const std::filesystem::path& exe,
                                            const std::vector<std::filesystem::path>& application_dirs);
// $XDG_DATA_HOME/applications, then those of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> application_dirs();
// Drops ©, ® and ™ and control characters, folds white space to single
// spaces, keeps 48 characters; none when nothing is left.
std::optional<std::string> clean_app_name(std::string_view text);

// What the scan reads of one sink-input.
struct SinkInputFacts {
    std::optional<pid_t> process_id;
    std::uint32_t sink = 0;
    bool corked = false;
    std::string application_name;  // stands in when no desktop entry names the program
    std::string role;              // "media.role"; "event" for system sounds
};
// The programs of the sink-inputs on `sink`; `image_path` gives a process's
// executable path, none when it cannot be read (the process is then left out).
// A program is named by its desktop entry under `application_dirs`, else by
// its stream's application name, else by its file's name.
std::vector<SoundProgram> programs_from_sink_inputs(
    const std::vector<SinkInputFacts>& inputs, std::uint32_t sink, pid_t own_process,
    const std::function<std::optional<std::string>(pid_t)>& image_path,
    const std::vector<std::filesystem::path>& application_dirs);

// How long the call screen waits for a scan before it gives up on it.
inline constexpr std::chrono::seconds SOUND_PROGRAM_SCAN_LIMIT{2};

// Starts a scan on a thread of its own ("lista-sonidos", 2 MiB of stack)
// that nobody joins: a scan that outlives its limit is let go and its late
// result dropped. `done` runs on that thread once the result is in (a
// repaint request).
Result<task::OneShotReceiver<std::vector<SoundProgram>>> start_sound_program_scan(std::function<void()> done = {});
// The sorted list once it is in; the empty list once the limit has passed
// since `started`, or when the thread ended without a result; none while
// still waiting. Never blocks.
std::optional<std::vector<SoundProgram>> take_sound_programs(task::OneShotReceiver<std::vector<SoundProgram>>& programs,
                                                             task::SteadyTime started, task::SteadyTime now);

}  // namespace tolvenar::audio
