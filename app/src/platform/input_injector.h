// Synthetic mouse and keyboard input for a member who controls the shared
// screen. The room screen speaks Windows-shaped input records (absolute
// positions over the virtual desktop, button flags, virtual-key codes,
// UTF-16 code units); the X11 injector maps them onto XTest, and tests use
// a recording fake.
#pragma once

#include "result/result.h"
#include "task/named_thread.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tolvenar::platform {

// Mouse record flags.
inline constexpr std::uint32_t MOUSE_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSE_LEFT_DOWN = 0x0002;
inline constexpr std::uint32_t MOUSE_LEFT_UP = 0x0004;
inline constexpr std::uint32_t MOUSE_RIGHT_DOWN = 0x0008;
inline constexpr std::uint32_t MOUSE_RIGHT_UP = 0x0010;
inline constexpr std::uint32_t MOUSE_MIDDLE_DOWN = 0x0020;
inline constexpr std::uint32_t MOUSE_MIDDLE_UP = 0x0040;
inline constexpr std::uint32_t MOUSE_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSE_VIRTUAL_DESK = 0x4000;
inline constexpr std::uint32_t MOUSE_ABSOLUTE = 0x8000;

// Keyboard record flags.
inline constexpr std::uint32_t KEY_EXTENDED = 0x0001;
inline constexpr std::uint32_t KEY_UP = 0x0002;
inline constexpr std::uint32_t KEY_UNICODE = 0x0004;

// Positions with MOUSE_ABSOLUTE run 0..65535 across the virtual desktop;
// `data` is the wheel delta in 1/120 of a line.
struct MouseRecord {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t data = 0;
    std::uint32_t flags = 0;
    bool operator==(const MouseRecord&) const = default;
};

// `vk` a Windows virtual-key code; with KEY_UNICODE, `scan` is one UTF-16
// code unit and `vk` is 0.
struct KeyRecord {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyRecord&) const = default;
};

using InputRecord = std::variant<MouseRecord, KeyRecord>;

// The rectangle of all monitors together, in desktop pixels.
struct VirtualDesktop {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // One record; a refused injection is lost silently. Typed text that
    // needs more key codes than the desktop has spare waits a moment for
    // one to be free again (on the injector's thread, for InjectorThread).
    virtual void send(const InputRecord& record) = 0;
    virtual VirtualDesktop virtual_desktop() = 0;
    // Whether the key (by virtual-key code) is down now, for whatever reason.
    virtual bool key_down(std::uint16_t vk) = 0;
    // The window the desktop has active now, by its handle; none when unknown.
    virtual std::optional<std::uint64_t> active_window() = 0;
};

// The X server of DISPLAY (or `display`), through XTest. Fails when the
// server cannot be reached or lacks XTest.
Result<std::unique_ptr<InputInjector>> open_x11_injector(const std::optional<std::string>& display = std::nullopt);
// The same on a thread of its own ("teclear"), started on first use, with
// its own connection: records are queued and go in there, where typed text
// may wait for a free key code, and what the room reads of the desktop (its
// size, the active window, the modifier and Esc keys) is the thread's last
// look, refreshed after each run of records and every 50 ms while read.
// Until that first look the desktop is unknown (width 0). One that cannot
// open injects nothing and knows no desktop.
class InjectorThread final : public InputInjector {
public:
    explicit InjectorThread(std::optional<std::string> display = std::nullopt);
    ~InjectorThread() override;
    InjectorThread(const InjectorThread&) = delete;
    InjectorThread& operator=(const InjectorThread&) = delete;

    void send(const InputRecord& record) override;
    VirtualDesktop virtual_desktop() override;
    bool key_down(std::uint16_t vk) override;
    std::optional<std::uint64_t> active_window() override;

    // For tests: waits until every record sent so far has gone in and the
    // desktop was looked at after them.
    bool wait_settled(std::chrono::milliseconds guard);

private:
    struct Shared;
    void start();
    void note_read();

    std::optional<std::string> m_display;
    std::shared_ptr<Shared> m_shared;
    std::once_flag m_started;
    task::NamedThread m_thread;
};
std::shared_ptr<InputInjector> x11_injector_thread(std::optional<std::string> display = std::nullopt);

}  // namespace tolvenar::platform
