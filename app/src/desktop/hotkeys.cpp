/*
 * Polls the keyboard and mouse on a thread of its own and turns chords into mute and deafen
 * presses, a push-to-talk state or a recorded shortcut. The thread polls only during a capture, or
 * while a call is attached and a hotkey is set; otherwise it sleeps on m_generation, which
 * wake_locked advances. m_mutex guards the settings, the call and the results that pass between
 * this thread and the callers. The talk mode is written straight into the attached call, while
 * presses and captures wait for take_presses and take_captured, with a repaint requested so that
 * the interface comes to fetch them.
 */
#include "desktop/hotkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <tuple>

#include "gui/gui_context.h"
#include "i18n/i18n.h"
#include "platform/x11_keys.h"

namespace tolvenar::desktop {

namespace {

using i18n::tr;

constexpr auto PERIOD = std::chrono::milliseconds(15);
// Talk stays on this long after the chord was last seen down. At 15 ms a cycle, the cycle at 195
// ms still keeps it and the one at 210 ms ends it.
constexpr auto TALK_RELEASE_DELAY = std::chrono::milliseconds(200);

constexpr std::uint16_t VK_MIDDLE = 4;
constexpr std::uint16_t VK_XBUTTON1 = 5;
constexpr std::uint16_t VK_XBUTTON2 = 6;
constexpr std::uint16_t VK_ESCAPE = 0x1B;

// Capture skips these codes, so that pressing Ctrl on the way to Ctrl+K does not record Ctrl as
// the key itself.
bool is_modifier_code(std::uint16_t vk) {
    return vk == 0x10 || vk == 0x11 || vk == 0x12 || vk == 0x5B || vk == 0x5C || (vk >= 0xA0 && vk <= 0xA5);
}

bool is_mouse_code(std::uint16_t vk) { return vk == VK_MIDDLE || vk == VK_XBUTTON1 || vk == VK_XBUTTON2; }

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool win = false;
};

}  // namespace

// The thread's own connection, with each code's key codes looked up once.
struct Hotkeys::Keyboard {
    // Null when the server could not be opened; run() then calls none of the reading methods and
    // tries again the next cycle.
    Display* display = nullptr;
    xcb_connection_t* keymap = nullptr;  // a second connection for the key state
    // The key state request sent in the last cycle and not yet answered; empty only before the
    // first read.
    std::optional<xcb_query_keymap_cookie_t> pending;
    int xi_opcode = -1;
    // Indexed by virtual-key code. One code can stand for several physical keys, hence a list.
    std::array<std::vector<KeyCode>, 256> codes;
    // One bit for each X key code: code 38 is bit 6 of byte 4. tapped has the same layout, so
    // down() can combine the two.
    std::array<char, 32> keys{};
    // Keys that went down since the last cycle, from the input extension's
    // raw events: a tap shorter than a cycle, or one that fell into a stall
    // of this thread, still counts.
    std::array<char, 32> tapped{};
    unsigned core_buttons = 0;
    std::set<int> xi_buttons;

    explicit Keyboard(const std::optional<std::string>& name) {
        display = XOpenDisplay(name ? name->c_str() : nullptr);
        if (!display) return;
        keymap = xcb_connect(name ? name->c_str() : nullptr, nullptr);
        // xcb_connect returns an object even on failure, and it must still be released. Without
        // this connection read_keys falls back to the blocking XQueryKeymap.
        if (xcb_connection_has_error(keymap)) {
            xcb_disconnect(keymap);
            keymap = nullptr;
        }
        for (unsigned vk = 1; vk < codes.size(); ++vk) {
            for (unsigned long sym : platform::vk_key_symbols(static_cast<std::uint16_t>(vk))) {
                const KeyCode code = XKeysymToKeycode(display, sym);
                if (code != 0) codes[vk].push_back(code);
            }
        }
        int event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error)) xi_opcode = -1;
        int major = 2, minor = 0;
        // The extension wants the client's version before its other requests. If 2.0 is refused,
        // taps and the two extra buttons are not read.
        if (xi_opcode >= 0 && XIQueryVersion(display, &major, &minor) != Success) xi_opcode = -1;
        if (xi_opcode >= 0) {
            std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
            // Raw events selected on the root window arrive whichever window has the focus, which
            // a hotkey used from inside another program needs.
            XISetMask(bits.data(), XI_RawKeyPress);
            XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
            XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
            XFlush(display);
        }
    }
    ~Keyboard() {
        if (keymap) xcb_disconnect(keymap);
        if (display) XCloseDisplay(display);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The key state is asked for at the end of one cycle and its answer
    // taken at the start of the next, when it has long arrived: the thread
    // then never blocks on the server, one context switch a cycle less.
    void read_keys() {
        take_taps();
        if (!keymap) {
            XQueryKeymap(display, keys.data());
            return;
        }
        // Only the first read has no request under way, and so waits for a full round trip.
        if (!pending) pending = xcb_query_keymap(keymap);
        xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(keymap, *pending, nullptr);
        if (reply) {
            std::memcpy(keys.data(), reply->keys, keys.size());
            std::free(reply);
        } else {
            keys.fill(0);  // no answer: nothing counts as held
        }
        pending = xcb_query_keymap(keymap);
        // Without the flush the request could sit in the buffer until the next cycle asks for its
        // reply, and that cycle would wait for the server after all.
        xcb_flush(keymap);
    }
    void take_taps() {
        // Cleared on each call, so a tap counts for one cycle only.
        tapped.fill(0);
        if (xi_opcode < 0) return;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            // Event data exists only after XGetEventData succeeds, so the events skipped here need
            // no XFreeEventData.
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode || !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress) {
                const int code = static_cast<const XIRawEvent*>(cookie->data)->detail;
                if (code >= 0 && code < static_cast<int>(tapped.size() * 8)) tapped[code / 8] |= 1 << (code % 8);
            }
            XFreeEventData(display, cookie);
        }
    }
    // Middle through the core pointer; the two extra buttons (8 and 9) have
    // no core mask and come from the input extension.
    void read_pointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        core_buttons = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)
                           ? mask
                           : 0;
        xi_buttons.clear();
        if (xi_opcode < 0) return;
        int pointer = 0;
        if (!XIGetClientPointer(display, None, &pointer)) return;
        double rxf = 0, ryf = 0, wxf = 0, wyf = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        if (XIQueryPointer(display, pointer, DefaultRootWindow(display), &root, &child, &rxf, &ryf, &wxf, &wyf,
                           &buttons, &mods, &group)) {
            for (int b = 0; b < buttons.mask_len * 8; ++b)
                if (XIMaskIsSet(buttons.mask, b)) xi_buttons.insert(b);
        }
        // Xlib allocates the button mask and leaves it to the caller to free.
        XFree(buttons.mask);
    }
    bool down(std::uint16_t vk) const {
        if (vk == VK_MIDDLE) return (core_buttons & Button2Mask) != 0;
        if (vk == VK_XBUTTON1) return xi_buttons.contains(8);
        if (vk == VK_XBUTTON2) return xi_buttons.contains(9);
        // The mask keeps the index within the 256 lists. One matching key is enough, whether it is
        // held now or was tapped since the last cycle.
        for (KeyCode code : codes[vk & 0xFF])
            if ((keys[code / 8] | tapped[code / 8]) & (1 << (code % 8))) return true;
        return false;
    }
    Modifiers modifiers() const { return {down(0x11), down(0x10), down(0x12), down(0x5B) || down(0x5C)}; }
};

// The thread is not started here but by the first apply_settings. The clock given here times only
// the release delay of talk; the polling period runs on CLOCK_MONOTONIC.
Hotkeys::Hotkeys(std::optional<std::string> display, HotkeyClock clock)
    : m_display_name(std::move(display)),
      m_clock(clock ? std::move(clock) : HotkeyClock([] { return std::chrono::steady_clock::now(); })) {}

Hotkeys::~Hotkeys() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        wake_locked();
    }
    // Joined outside the lock, because run() needs the mutex to see m_stopping and return.
    if (m_thread.joinable()) m_thread.join();
}

// The caller holds m_mutex. run() reads the generation under the same mutex before it sleeps, so a
// wake that falls between its unlock and its wait has already changed the number, and the wait
// returns at once.
void Hotkeys::wake_locked() {
    m_generation.fetch_add(1);
    m_generation.notify_all();
}

// Without a talk key the call goes by voice, so push-to-talk switched on with no key set does not
// leave the user silent.
std::uint8_t Hotkeys::derived_talk_mode_locked() const {
    if (!m_talk) return audio::VOICE_ACTIVATION;
    return m_talk_held ? audio::PUSH_TO_TALK_HELD : audio::PUSH_TO_TALK_RELEASED;
}

void Hotkeys::apply_settings(const settings_store::Stored& settings) {
    std::lock_guard lock(m_mutex);
    const auto before = std::tuple(m_mute, m_deafen, m_talk, m_talk_held);
    m_mute = settings.hotkey_mute;
    m_deafen = settings.hotkey_deafen;
    if (settings.push_to_talk) {
        m_talk = settings.hotkey_talk;
        if (!m_talk) m_talk_held = false;
    } else {
        m_talk.reset();
        m_talk_held = false;
    }
    if (m_call) m_call->talk_mode.store(derived_talk_mode_locked());
    // The settings screen applies them every frame: the thread is woken
    // only when it has something new to poll for.
    const bool started = !m_thread.joinable();
    // The new thread stops at m_mutex until this method returns, so it starts with the settings
    // just stored.
    if (started) m_thread = std::thread([this] { run(); });
    if (started || before != std::tuple(m_mute, m_deafen, m_talk, m_talk_held)) wake_locked();
}

// A new call gets the current talk mode at once instead of at the next change. A null call
// detaches, and the thread goes idle unless a capture is running.
void Hotkeys::attach_call(std::shared_ptr<audio::AudioShared> call) {
    std::lock_guard lock(m_mutex);
    m_call = std::move(call);
    if (m_call) m_call->talk_mode.store(derived_talk_mode_locked());
    wake_locked();
}

std::optional<Hotkey> Hotkeys::talk_hotkey() const {
    std::lock_guard lock(m_mutex);
    return m_talk;
}

void Hotkeys::start_capture() {
    std::lock_guard lock(m_mutex);
    m_captured = {};
    m_capturing = true;
    wake_locked();
}

// Also discards a shortcut recorded but not yet taken. No wake is needed: a capturing thread is
// already polling and sees the flag in its next cycle.
void Hotkeys::stop_capture() {
    std::lock_guard lock(m_mutex);
    m_captured = {};
    m_capturing = false;
}

CapturedShortcut Hotkeys::take_captured() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_captured, CapturedShortcut{});
}

std::vector<HotkeyAction> Hotkeys::take_presses() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_presses, {});
}

std::uint64_t Hotkeys::cycles() const {
    std::lock_guard lock(m_mutex);
    return m_cycles;
}

// Returns false on timeout. An idle thread completes no cycles, so a target ahead of the count is
// reached only while there is something to poll for.
bool Hotkeys::wait_for_cycles(std::uint64_t target, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_cycle_done.wait_for(lock, timeout, [&] { return m_cycles >= target; });
}

void Hotkeys::run() {
    pthread_setname_np(pthread_self(), "atajos");
    std::unique_ptr<Keyboard> keyboard;
    bool mute_was_down = false, deafen_was_down = false;
    auto last_held = m_clock();
    std::optional<std::set<std::uint16_t>> previous_capture;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);

    for (;;) {
        std::optional<Hotkey> mute, deafen, talk;
        bool capturing = false;
        {
            std::unique_lock lock(m_mutex);
            const auto has_work = [&] {
                return m_stopping || m_capturing || (m_call && (m_mute || m_deafen || m_talk));
            };
            bool slept = false;
            while (!has_work()) {
                const std::uint32_t seen = m_generation.load();
                lock.unlock();
                // No connection is held while idle: the server the next
                // call polls may be another one.
                keyboard.reset();
                m_generation.wait(seen);
                lock.lock();
                slept = true;
            }
            if (m_stopping) return;
            mute = m_mute;
            deafen = m_deafen;
            talk = m_talk;
            capturing = m_capturing;
            // Starts the period afresh after a sleep. With the old deadline, a sleep of one second
            // would be followed by some sixty cycles run back to back.
            if (slept) clock_gettime(CLOCK_MONOTONIC, &deadline);
        }

        // An absolute deadline keeps the period at 15 ms however long a
        // cycle's reads took.
        deadline.tv_nsec += std::chrono::nanoseconds(PERIOD).count();
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec + 1) deadline = now;  // a long stall does not burst
        // clock_nanosleep returns the error itself and does not set errno. The deadline is
        // absolute, so going back to sleep after a signal does not lengthen the cycle.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }

        // Made here, after the idle wait dropped the old one, and made again each cycle until the
        // display opens.
        if (!keyboard || !keyboard->display) keyboard = std::make_unique<Keyboard>(m_display_name);
        const bool can_read = keyboard->display != nullptr;
        const auto needs_pointer = [](const std::optional<Hotkey>& hotkey) {
            return hotkey && is_mouse_code(hotkey->key);
        };
        if (can_read) {
            keyboard->read_keys();
            m_reads.fetch_add(1);
            // Reading the pointer waits for the server, so it is done only when a mouse button
            // could matter.
            if (capturing || needs_pointer(mute) || needs_pointer(deafen) || needs_pointer(talk)) {
                keyboard->read_pointer();
                m_reads.fetch_add(1);
            }
        }
        const Modifiers mods = can_read ? keyboard->modifiers() : Modifiers{};
        const auto down = [&](std::uint16_t vk) { return can_read && keyboard->down(vk); };

        if (capturing) {
            std::set<std::uint16_t> now_down;
            for (std::uint16_t vk = 4; vk <= 254; ++vk)
                if (!is_modifier_code(vk) && down(vk)) now_down.insert(vk);
            std::optional<CapturedShortcut> result;
            // With no earlier cycle to compare with, this one only notes what is down, so a key
            // already held is not taken for a new press.
            if (previous_capture) {
                for (std::uint16_t vk : now_down) {
                    if (previous_capture->contains(vk)) continue;
                    if (vk == VK_ESCAPE)
                        result = CapturedShortcut{CapturedShortcut::Kind::Cancelled, {}};
                    else
                        result = CapturedShortcut{CapturedShortcut::Kind::Captured,
                                                  Hotkey{vk, mods.ctrl, mods.shift, mods.alt, mods.win}};
                    break;  // the set is ordered: the lowest new code wins
                }
            }
            previous_capture = std::move(now_down);
            {
                std::lock_guard lock(m_mutex);
                // stop_capture may have run during this cycle; the result is then dropped.
                if (result && m_capturing) {
                    m_capturing = false;
                    m_captured = *result;
                    // The recorded chord does not toggle on the press that recorded it.
                    mute_was_down = deafen_was_down = true;
                }
                ++m_cycles;
            }
            m_cycle_done.notify_all();
            if (result) gui::request_repaint();
            // While capturing, mute, deafen and talk are not evaluated, and the talk state stays
            // as it was.
            continue;
        }
        previous_capture.reset();

        std::vector<HotkeyAction> actions;
        // Toggles want the modifiers to match exactly: M alone does not fire on Ctrl+M, so the two
        // can be separate hotkeys.
        const auto exactly = [&](const std::optional<Hotkey>& hotkey) {
            return hotkey && down(hotkey->key) && mods.ctrl == hotkey->ctrl && mods.shift == hotkey->shift &&
                   mods.alt == hotkey->alt && mods.win == hotkey->win;
        };
        // Fires once when the chord becomes complete, however long it is held. Letting go of a
        // modifier also ends the chord, and completing it again fires again.
        const auto edge = [&](const std::optional<Hotkey>& hotkey, bool& was_down, HotkeyAction action) {
            if (exactly(hotkey)) {
                if (!was_down) actions.push_back(action);
                was_down = true;
            } else {
                was_down = false;
            }
        };
        edge(mute, mute_was_down, HotkeyAction::ToggleMute);
        edge(deafen, deafen_was_down, HotkeyAction::ToggleDeafen);

        std::optional<bool> held;  // none: keep the current value
        if (talk) {
            // Unlike the toggles, talk allows extra modifiers, so pressing Shift for something
            // else does not cut the user off.
            const bool combination = down(talk->key) && (!talk->ctrl || mods.ctrl) && (!talk->shift || mods.shift) &&
                                     (!talk->alt || mods.alt) && (!talk->win || mods.win);
            if (combination) {
                last_held = m_clock();
                held = true;
            } else if (m_clock() - last_held >= TALK_RELEASE_DELAY) {
                held = false;
            }
        } else {
            held = false;
        }

        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            if (held && *held != m_talk_held) {
                m_talk_held = *held;
                changed = true;
                // Derived from the current m_talk and not from this cycle's copy: if the key was
                // removed meanwhile, the call gets voice activation.
                if (m_call) m_call->talk_mode.store(derived_talk_mode_locked());
            }
            // Appended, so presses from several cycles stay in order until take_presses collects
            // them.
            m_presses.insert(m_presses.end(), actions.begin(), actions.end());
            ++m_cycles;
        }
        m_cycle_done.notify_all();
        if (changed || !actions.empty()) gui::request_repaint();
    }
}

Hotkeys& hotkeys() {
    // Built on first use; its destructor stops and joins the thread when the process exits.
    static Hotkeys process_wide;
    return process_wide;
}

void apply_hotkey_settings(const settings_store::Stored& settings) { hotkeys().apply_settings(settings); }
void hotkeys_attach_call(std::shared_ptr<audio::AudioShared> call) { hotkeys().attach_call(std::move(call)); }
std::optional<Hotkey> talk_hotkey() { return hotkeys().talk_hotkey(); }
void hotkeys_stop_capture() { hotkeys().stop_capture(); }

std::string hotkey_display_text(const Hotkey& hotkey) {
    std::vector<std::string> pieces;
    if (hotkey.ctrl) pieces.emplace_back("Ctrl");
    if (hotkey.shift) pieces.emplace_back(tr("Shift"));
    if (hotkey.alt) pieces.emplace_back("Alt");
    if (hotkey.win) pieces.emplace_back("Win");
    std::string name;
    if (hotkey.key == VK_MIDDLE) {
        name = tr("Middle mouse button");
    } else if (hotkey.key == VK_XBUTTON1) {
        name = tr("Mouse button 4");
    } else if (hotkey.key == VK_XBUTTON2) {
        name = tr("Mouse button 5");
    } else if ((hotkey.key >= 'A' && hotkey.key <= 'Z') || (hotkey.key >= '0' && hotkey.key <= '9')) {
        // For letters and digits the virtual-key code equals the ASCII character.
        name = std::string(1, static_cast<char>(hotkey.key));
    } else {
        // Other keys take the X name of their first symbol, tidied for reading: "space" becomes
        // "Space" and "Scroll_Lock" becomes "Scroll Lock".
        const auto symbols = platform::vk_key_symbols(hotkey.key);
        const char* text = symbols.empty() ? nullptr : XKeysymToString(symbols.front());
        if (text && *text) {
            name = text;
            if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
            for (char& c : name)
                if (c == '_') c = ' ';
        } else {
            char hex[16];
            // A key without a symbol name still gets a label, its code in hex with at least two
            // digits.
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(hotkey.key));
            name = hex;
        }
    }
    pieces.push_back(std::move(name));
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += " + ";
        out += pieces[i];
    }
    return out;
}

}  // namespace tolvenar::desktop
