// Global shortcuts: mute, deafen and push-to-talk work while another program
// has the focus. A thread of their own, "atajos", polls the X key state every
// 15 ms while a call is attached (or a shortcut is being recorded) and
// sleeps without polling otherwise. It never touches the App: presses wait
// in a queue the logic pass drains, and push-to-talk writes the call's talk
// mode directly.
#pragma once

#include "audio/records.h"
#include "settings_store/stored.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::desktop {

using settings_store::Hotkey;

enum class HotkeyAction : std::uint8_t { ToggleMute = 0, ToggleDeafen = 1 };

// The result cell of a shortcut capture.
struct CapturedShortcut {
    enum class Kind : std::uint8_t { NothingYet, Cancelled, Captured } kind = Kind::NothingYet;
    Hotkey hotkey;
    bool operator==(const CapturedShortcut&) const = default;
};

using HotkeyClock = std::function<std::chrono::steady_clock::time_point()>;

class Hotkeys {
public:
    // `display`: the X display to read, none for $DISPLAY. `clock` times the
    // push-to-talk release delay.
    explicit Hotkeys(std::optional<std::string> display = std::nullopt, HotkeyClock clock = {});
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // Copies the shortcuts; the first call starts the thread.
    void apply_settings(const settings_store::Stored& settings);
    // The call's shared audio record, or none when the call ends.
    void attach_call(std::shared_ptr<audio::AudioShared> call);
    // The push-to-talk shortcut, none while push-to-talk is off.
    std::optional<Hotkey> talk_hotkey() const;
    void start_capture();
    void stop_capture();
    // The capture's result, leaving nothing in its place.
    CapturedShortcut take_captured();
    std::vector<HotkeyAction> take_presses();

    // For tests: key-state reads so far, polling cycles so far, and a wait
    // until `cycles()` reaches `target` (false on time-out).
    std::uint64_t key_state_reads() const { return m_reads.load(); }
    std::uint64_t cycles() const;
    bool wait_for_cycles(std::uint64_t target, std::chrono::milliseconds timeout) const;

private:
    struct Keyboard;
    void run();
    void wake_locked();
    std::uint8_t derived_talk_mode_locked() const;

    const std::optional<std::string> m_display_name;
    const HotkeyClock m_clock;

    mutable std::mutex m_mutex;
    std::optional<Hotkey> m_mute;
    std::optional<Hotkey> m_deafen;
    std::optional<Hotkey> m_talk;
    std::vector<HotkeyAction> m_presses;
    std::shared_ptr<audio::AudioShared> m_call;
    bool m_talk_held = false;
    bool m_capturing = false;
    CapturedShortcut m_captured;
    bool m_stopping = false;
    std::uint64_t m_cycles = 0;
    mutable std::condition_variable m_cycle_done;

    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<std::uint64_t> m_reads{0};
    std::thread m_thread;
};

// The process-wide shortcuts, whose thread runs until the process ends.
Hotkeys& hotkeys();

void apply_hotkey_settings(const settings_store::Stored& settings);
void hotkeys_attach_call(std::shared_ptr<audio::AudioShared> call);
std::optional<Hotkey> talk_hotkey();
void hotkeys_stop_capture();

// "Ctrl + Shift + M": modifiers in a fixed order, then the key's name.
std::string hotkey_display_text(const Hotkey& hotkey);

}  // namespace tolvenar::desktop
