#include "gui/clipboard.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <imgui.h>

#include "gui/x_selection.h"
#include "secret/secure_bytes.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolvenar::gui {

namespace {

// The toolkit's window; the headless tests have none.
GLFWwindow* clipboard_window() {
    if (!glfwGetCurrentContext()) return nullptr;
    return glfwGetCurrentContext();
}

// The text the owner offers: UTF-8 first, then Latin-1 made UTF-8.
std::string read_clipboard_text(const std::optional<std::string>& display) {
    auto selection = ClipboardSelection::open(SelectionLimits{CLIPBOARD_TEXT_WAIT, CLIPBOARD_TEXT_MAX_BYTES, display});
    if (!selection) return {};
    // An owner that answers every target with its one kind of data (a
    // picture) is no text.
    if (auto answer = selection->convert("UTF8_STRING");
        answer && answer->type == selection->atom("UTF8_STRING") && !answer->bytes.empty())
        return std::string(answer->bytes.begin(), answer->bytes.end());
    auto latin = selection->convert("STRING");
    if (!latin || latin->type != selection->atom("STRING")) return {};
    std::string text;
    for (const std::uint8_t c : latin->bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

bool paste_chord(const InputEvent& event) {
    const auto* key = std::get_if<KeyEvent>(&event);
    if (!key || key->action != GLFW_PRESS) return false;
    return (key->key == GLFW_KEY_V && (key->mods & GLFW_MOD_CONTROL)) ||
           (key->key == GLFW_KEY_INSERT && (key->mods & GLFW_MOD_SHIFT));
}

}  // namespace

struct ClipboardTextRead::Shared {
    std::mutex mutex;
    std::condition_variable over;
    bool done = false;
    bool ended = false;  // the thread is past its last use of anything
    std::string text;
};

ClipboardTextRead::ClipboardTextRead(std::function<void()> landed, std::optional<std::string> display)
    : m_shared(std::make_shared<Shared>()) {
    const auto finish = [](Shared& shared, std::string text) {
        std::lock_guard lock(shared.mutex);
        shared.text = std::move(text);
        shared.done = true;
        shared.over.notify_all();
    };
    try {
        std::thread([shared = m_shared, landed, display, finish] {
            pthread_setname_np(pthread_self(), "portapapeles");
            finish(*shared, read_clipboard_text(display));
            if (landed) landed();
            std::lock_guard lock(shared->mutex);
            shared->ended = true;
            shared->over.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the paste brings nothing, as an unreadable clipboard does.
        finish(*m_shared, {});
        m_shared->ended = true;
        if (landed) landed();
    }
}

ClipboardTextRead::~ClipboardTextRead() {
    // The thread keeps its own share of the state; only its end is awaited.
    std::unique_lock lock(m_shared->mutex);
    m_shared->over.wait(lock, [&] { return m_shared->ended; });
}

std::optional<std::string> ClipboardTextRead::take() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->done) return std::nullopt;
    return std::move(m_shared->text);
}

std::vector<InputEvent> PasteHold::take(std::vector<InputEvent> arrived) {
    m_reshaped = !m_held.empty();
    std::vector<InputEvent> pending = std::exchange(m_held, {});
    pending.insert(pending.end(), std::make_move_iterator(arrived.begin()), std::make_move_iterator(arrived.end()));
    std::vector<InputEvent> share;
    std::size_t next = 0;
    // A read under way holds the chord at the front and all after it.
    if (m_read) {
        std::optional<std::string> text = m_read->take();
        if (!text) {
            m_held = std::move(pending);
            return share;
        }
        m_read.reset();
        m_text = std::move(*text);
        const bool control_v = std::get<KeyEvent>(pending.front()).key == GLFW_KEY_V;
        share.push_back(std::move(pending.front()));
        if (control_v) share.push_back(PasteEvent{m_text});
        next = 1;
    }
    for (; next < pending.size(); ++next) {
        if (paste_chord(pending[next])) {
            m_read = m_start();
            m_held.assign(std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(next)),
                          std::make_move_iterator(pending.end()));
            m_reshaped = true;
            return share;
        }
        share.push_back(std::move(pending[next]));
    }
    return share;
}

void set_clipboard_text(std::string_view text) {
    // The copy may be a secret's: it goes once the toolkit has its own.
    std::string terminated(text);
    ImGui::SetClipboardText(terminated.c_str());
    secure_zero(terminated.data(), terminated.capacity());
}

std::optional<std::uint64_t> clipboard_owner() {
    if (!clipboard_window()) return std::nullopt;
    Display* display = glfwGetX11Display();
    if (!display) return std::nullopt;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None) return std::nullopt;
    return static_cast<std::uint64_t>(owner);
}

std::optional<std::string> clipboard_text_of(std::uint64_t owner) {
    GLFWwindow* window = clipboard_window();
    // Only while this owner holds it does the toolkit answer from memory.
    if (!window || clipboard_owner() != owner) return std::nullopt;
    const char* text = glfwGetClipboardString(window);
    if (!text) return std::nullopt;
    return std::string(text);
}

}  // namespace tolvenar::gui
