// One copy per user: an flock on "una-sola-copia.lock" in the runtime folder,
// and the Unix socket "bandeja.sock" over which a second copy hands its
// command line to the running one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::process {

inline constexpr const char* LOCK_FILE_NAME = "una-sola-copia.lock";
inline constexpr const char* HANDOFF_SOCKET_NAME = "bandeja.sock";
inline constexpr std::uint32_t HANDOFF_MAGIC = 0x5452;
inline constexpr std::uint32_t HANDOFF_ACCEPTED = 1;
inline constexpr std::size_t HANDOFF_MAX_BYTES = 1u << 20;
inline constexpr std::chrono::milliseconds HANDOFF_ANSWER_WAIT{3000};

// Holds the lock's descriptor; the kernel releases the lock when the process
// ends, however it ends, so it cannot go stale.
class InstanceLock {
public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : m_fd(fd) {}
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class LockOutcome : std::uint8_t {
    Owned,          // this copy is the one
    Unprotected,    // the lock file could not be made: run without protection
    HeldElsewhere,  // another copy runs
};

struct LockAttempt {
    LockOutcome outcome = LockOutcome::Unprotected;
    InstanceLock lock;
};

// Tries the lock, retrying until wait has passed (zero: a mere test).
LockAttempt take_instance_lock(const std::optional<std::filesystem::path>& runtime_dir,
                               std::chrono::milliseconds wait);

// The frame: u32 LE magic, u32 LE byte count, then the arguments joined by
// line feeds as UTF-16LE.
std::vector<std::uint8_t> encode_handoff_frame(const std::vector<std::string>& args);
std::vector<std::uint8_t> utf8_to_utf16le(const std::string& text);
// Takes size / 2 code units; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t size);
// The text cut at each line feed; an empty text gives one empty argument.
std::vector<std::string> split_lines(const std::string& text);

enum class HandOffResult : std::uint8_t {
    Accepted,    // the running copy answered 1
    NoReceiver,  // no socket, not ours, or nobody listening
    Refused,     // the answer was not 1, or the connection broke
    TimedOut,    // no answer in time
};

// Sends the frame to the running copy and waits for its answer. The socket
// must be a socket owned by this user, so no other user can pose as the
// running copy and read the command line.
HandOffResult send_hand_off(const std::filesystem::path& socket_path,
                            const std::vector<std::string>& args,
                            std::chrono::milliseconds answer_wait = HANDOFF_ANSWER_WAIT);

// Listens on the socket on its own thread and hands each received argument
// list to deliver (on that thread). Only peers of the same uid are heard.
class HandOffServer {
public:
    using Deliver = std::function<void(std::vector<std::string>)>;
    // Null when the socket cannot be bound.
    static std::unique_ptr<HandOffServer> start(const std::filesystem::path& socket_path,
                                                Deliver deliver,
                                                std::chrono::milliseconds read_wait = HANDOFF_ANSWER_WAIT);
    ~HandOffServer();
    HandOffServer(const HandOffServer&) = delete;
    HandOffServer& operator=(const HandOffServer&) = delete;

private:
    HandOffServer() = default;
    void run();
    void serve(int connection);

    std::filesystem::path m_path;
    Deliver m_deliver;
    std::chrono::milliseconds m_read_wait{};
    int m_listen_fd = -1;
    int m_stop_fd = -1;
    std::thread m_thread;
};

// What the entry point does before the window exists.
enum class StartDecision : std::uint8_t {
    RunFull,       // this copy starts (lock owned, or unprotected, or the hand-off failed)
    ExitQuietly,   // "--bandeja" while another copy runs
    HandedOver,    // the running copy took the command line
};
struct StartCheck {
    StartDecision decision = StartDecision::RunFull;
    InstanceLock lock;
};
StartCheck check_single_instance(const std::vector<std::string>& args,
                                 const std::optional<std::filesystem::path>& runtime_dir,
                                 std::chrono::milliseconds answer_wait = HANDOFF_ANSWER_WAIT);

}  // namespace tolvenar::process
