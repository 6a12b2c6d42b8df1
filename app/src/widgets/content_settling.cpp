#include "widgets/content_settling.h"

#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tolvenar::widgets {

namespace {
namespace settling {

static_assert(sizeof(void*) == sizeof(std::uint64_t), "the pair and the time are kept in pointer-sized slots");

// The toolkit's memory that lives as long as its context: that of the window
// it draws into outside any other (created by every NewFrame).
ImGuiStorage& context_memory() {
    ImGuiWindow* window = ImGui::FindWindowByName("Debug##Default");
    IM_ASSERT(window && "the content is settled after NewFrame");
    return window->StateStorage;
}

ImGuiID key(const char* name) { return ImHashStr(name); }
const ImGuiID OFFSET_KEY = key("asiento-desplazamiento");
const ImGuiID PAIR_KEY = key("asiento-altura-foco");
const ImGuiID UNTIL_KEY = key("asiento-hasta");

// The height in 1/32 px, one above it so that a stored pair is never the
// empty slot, in the high half; the widget in the low half.
std::uint64_t pack(float height, ImGuiID focused) {
    const auto steps = static_cast<std::uint64_t>(std::lround(std::max(height, 0.f) * 32)) + 1;
    return (steps << 32) | focused;
}

}  // namespace settling
}  // namespace

ImGuiID keyboard_focus_id() {
    const ImGuiID active = ImGui::GetActiveID();
    return active != 0 && ImGui::GetInputTextState(active) ? active : 0;
}

void settle_content(float height, ImGuiID focused, double now) {
    using namespace settling;
    ImGuiStorage& memory = context_memory();
    const ContentSettling stored = content_settling();
    const float rounded = std::round(height * 32) / 32;
    if (stored.height && *stored.height == rounded && stored.focused == focused) return;
    memory.SetFloat(OFFSET_KEY, 0);
    memory.SetVoidPtr(PAIR_KEY, reinterpret_cast<void*>(pack(rounded, focused)));
    const bool new_focus = focused != 0 && (!stored.height || focused != stored.focused);
    const bool shrunk = stored.height && rounded < *stored.height - 1;
    if (new_focus || shrunk)
        memory.SetVoidPtr(UNTIL_KEY, reinterpret_cast<void*>(std::bit_cast<std::uint64_t>(now + SETTLING_SECONDS)));
}

void set_content_offset(float offset) { settling::context_memory().SetFloat(settling::OFFSET_KEY, offset); }

ContentSettling content_settling() {
    using namespace settling;
    ImGuiStorage& memory = context_memory();
    ContentSettling out;
    out.offset = memory.GetFloat(OFFSET_KEY, 0);
    if (const auto pair = reinterpret_cast<std::uint64_t>(memory.GetVoidPtr(PAIR_KEY)); pair != 0) {
        out.height = static_cast<float>((pair >> 32) - 1) / 32;
        out.focused = static_cast<ImGuiID>(pair & 0xffffffffu);
    }
    if (void* until = memory.GetVoidPtr(UNTIL_KEY))
        out.settling_until = std::bit_cast<double>(reinterpret_cast<std::uint64_t>(until));
    return out;
}

bool content_settling_now(double now) { return content_settling().settling_until > now; }

}  // namespace tolvenar::widgets
