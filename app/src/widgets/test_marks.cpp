#include "widgets/test_marks.h"

#if TOLVENAR_TEST_MARKS
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#endif

namespace tolvenar::widgets {

#if TOLVENAR_TEST_MARKS

namespace {

struct Mark {
    std::string kind, name, state;
    ImVec2 min, max;
};

struct Marks {
    std::filesystem::path file;  // empty: off
    std::vector<Mark> frame;
    std::string written;
};

Marks& marks() {
    static Marks m = [] {
        Marks made;
        if (const char* file = std::getenv("TOLVENAR_TEST_MARKS"); file && *file) made.file = file;
        return made;
    }();
    return m;
}

void add(std::string kind, std::string_view name, std::string state, ImVec2 min, ImVec2 max) {
    Marks& m = marks();
    if (m.file.empty()) return;
    // A window that fits itself to its content is laid out once unseen, at
    // a place it then leaves: nothing there can be pressed yet.
    if (const ImGuiWindow* window = ImGui::GetCurrentWindowRead(); window && window->Hidden) return;
    for (char& c : state)
        if (c == '\n' || c == '\r') c = ' ';
    m.frame.push_back({std::move(kind), std::string(name), std::move(state), min, max});
}

std::string pixel(float at, int origin) { return std::to_string(origin + static_cast<int>(std::lround(at))); }

class Writer final : public gui::ShellObserver {
public:
    bool waits_for_font_builds() const override { return false; }
    bool after_frame(std::uint64_t frame, GLFWwindow* window) override {
        Marks& m = marks();
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        // The frame's number: a reader tells a layout that stands from one
        // that moves, and a program that has stopped drawing.
        std::string text = "item marco 0 0 0 0 " + std::to_string(frame) + "\n";
        for (const Mark& mark : m.frame)
            text += mark.kind + " " + mark.name + " " + pixel(mark.min.x, x) + " " + pixel(mark.min.y, y) + " " +
                    pixel(mark.max.x, x) + " " + pixel(mark.max.y, y) + " " + mark.state + "\n";
        m.frame.clear();
        if (text == m.written) return true;
        // Whole or not at all: the reader never sees half a frame.
        const std::filesystem::path part = m.file.string() + ".part";
        std::ofstream(part, std::ios::trunc) << text;
        std::error_code ec;
        std::filesystem::rename(part, m.file, ec);
        if (!ec) m.written = std::move(text);
        return true;
    }
};

}  // namespace

void mark_button(std::string_view name, const TextButton& button, const Response& response) {
    add("button", name, button.busy ? "busy" : button.enabled ? "on" : "off", response.min, response.max);
}

void mark_item(std::string_view name, std::string_view text) {
    add("item", name, std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void mark_area(std::string_view name, std::string_view text, ImVec2 min, ImVec2 max) {
    add("item", name, std::string(text), min, max);
}

gui::ShellObserver* test_marks_observer() {
    static Writer writer;
    return marks().file.empty() ? nullptr : &writer;
}

#else

void mark_button(std::string_view, const TextButton&, const Response&) {}
void mark_item(std::string_view, std::string_view) {}
void mark_area(std::string_view, std::string_view, ImVec2, ImVec2) {}
gui::ShellObserver* test_marks_observer() { return nullptr; }

#endif

}  // namespace tolvenar::widgets
