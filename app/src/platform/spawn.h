// Starting other programs (zenity, xdg-open) by their argument vector,
// looked up on PATH. No shell ever sees the arguments: a path or a link is
// always exactly one argument, whatever characters it holds.
#pragma once

#include "result/result.h"

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvenar::platform {

struct ProgramOutput {
    int exit_code = -1;      // 128 + the signal for a program ended by one
    std::string output;      // what it wrote to standard output
};

// What a started program gets of the process: no blocked signals (the
// program takes its quit signals on one thread only, blocked on the others).
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// Runs the program to its end, collecting its standard output. The error is
// the system's text when it cannot be started.
Result<ProgramOutput> run_program(const std::vector<std::string>& argv);

// Starts the program and does not wait for it; a thread of its own reaps it
// when it ends.
Result<void> start_program(const std::vector<std::string>& argv);

}  // namespace tolvenar::platform
