// Sharing the sound that other programs play: monitor streams of the
// server's sink-inputs, chosen by process tree, mixed to 48 kHz stereo and
// sent as 20 ms Opus frames while they are not silent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/sender.h"
#include "result/result.h"
#include "task/channel.h"
#include "task/named_thread.h"
#include "wire/media_packet.h"

namespace tolvenar::audio {

class SystemAudio {
public:
    SystemAudio(SystemAudio&&) noexcept = default;
    SystemAudio& operator=(SystemAudio&&) noexcept;
    ~SystemAudio();

    // Set when the capture failed after it had started; the share goes on
    // without sound and its owner can show that.
    bool stopped() const { return m_stopped->load(); }

private:
    friend Result<SystemAudio> start_system_audio(task::Sender<wire::PacketBytes>, std::uint8_t, bool, std::uint32_t);
    SystemAudio() = default;
    void stop();
    std::shared_ptr<std::atomic<bool>> m_running;
    std::shared_ptr<std::atomic<bool>> m_stopped;
    task::NamedThread m_thread;
};

// kind 1 (screen sound) or 2 (music), sent on the call's audio sender
// without waiting. With include, the target process and its descendants
// are captured; without, everything but this program's own process tree
// (the passed id is then not used).
Result<SystemAudio> start_system_audio(task::Sender<wire::PacketBytes> out, std::uint8_t kind, bool include,
                                       std::uint32_t process_id);

// True when pid is root or one of its descendants (by the /proc tree).
bool in_process_tree(pid_t pid, pid_t root);

// One 20 ms stereo frame (1920 samples): dropped without a sequence number
// when its loudest sample is at most 0.0001, else encoded and sent.
void send_sound_frame(SendState& send, std::uint8_t kind, std::span<const float> frame,
                      task::Sender<wire::PacketBytes>* out);

}  // namespace tolvenar::audio
