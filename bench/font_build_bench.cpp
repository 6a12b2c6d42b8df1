// Frames while the font atlas is rebuilt for characters text lacked: the
// build runs off the frame thread, so a frame drawn while one is under way
// should cost what an idle one costs. Each frame draws 50 name rows in the
// name families; in the "building" run, a frame that finds no build under
// way draws one CJK character not seen before, which starts the next one.
// Counters: the longest frame, how many frames ran during a build, the
// builds finished, and the swap on the frame thread (the renderer's texture
// upload comes on top of it in the window, timed on its own on a private
// X server's software renderer).
#include "gui/fonts.h"
#include "netlab/x_server.h"
#include "widgets/program_look.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

void context_once() {
    static const bool made = [] {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.f / 60.f;
        widgets::testing::apply_program_look();
        return true;
    }();
    (void)made;
}

std::string utf8(char32_t c) {
    std::string s;
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

void draw_rows(const std::string& extra) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (int row = 0; row < 50; ++row) {
        const auto family = static_cast<gui::Family>(static_cast<int>(gui::Family::Name1) + row % 6);
        const gui::FontId id = gui::font_id(family, 14);
        list->AddText(id.font, id.size, ImVec2(20, 10.f + 15.f * static_cast<float>(row)), 0xFFFFFFFF,
                      "Miembro de la sala");
    }
    if (!extra.empty()) {
        const gui::FontId id = gui::font_id(gui::Family::Proportional, 14);
        list->AddText(id.font, id.size, ImVec2(400, 10), 0xFFFFFFFF, extra.c_str());
    }
}

// Arg: 1 to keep a build under way.
void BM_FrameDuringFontBuild(benchmark::State& state) {
    context_once();
    const bool building = state.range(0) != 0;
    static char32_t next = 0x4E00;  // CJK, each drawn once per process
    double longest_us = 0, swap_us = 0;
    int during = 0, swaps = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto swap_start = Clock::now();
        if (gui::swap_in_built_fonts(ImGui::GetIO())) {
            swap_us += std::chrono::duration<double, std::micro>(Clock::now() - swap_start).count();
            ++swaps;
        }
        ImGui::NewFrame();
        const bool in_flight = gui::font_build_in_flight();
        draw_rows(building && !in_flight ? utf8(next++) : std::string());
        ImGui::Render();
        gui::start_font_build_if_wanted();
        if (in_flight) ++during;
        longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Leave no build running into the next run.
    gui::wait_for_built_fonts(std::chrono::minutes(2));
    gui::swap_in_built_fonts(ImGui::GetIO());
    state.counters["longest_frame_us"] = longest_us;
    state.counters["frames_during_build"] = during;
    state.counters["builds_swapped_in"] = swaps;
    state.counters["swap_us"] = swaps ? swap_us / swaps : 0;
    // What the renderer uploads after a swap.
    state.counters["atlas_px"] = ImGui::GetIO().Fonts->TexWidth * ImGui::GetIO().Fonts->TexHeight;
}
BENCHMARK(BM_FrameDuringFontBuild)->Arg(0)->Arg(1)->MinTime(4.0)->Unit(benchmark::kMicrosecond);

// The build itself, on the calling thread: what the frame thread no longer
// waits for.
void BM_WholeFontBuild(benchmark::State& state) {
    context_once();
    static char32_t next = 0x9000;
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_rows(utf8(next++));
        ImGui::Render();
        gui::start_font_build_if_wanted();
        gui::wait_for_built_fonts(std::chrono::minutes(2));
        gui::swap_in_built_fonts(ImGui::GetIO());
    }
    // The atlas a build makes, as the renderer's RGBA upload holds it.
    state.counters["atlas_bytes"] = 4.0 * ImGui::GetIO().Fonts->TexWidth * ImGui::GetIO().Fonts->TexHeight;
}
BENCHMARK(BM_WholeFontBuild)->Iterations(3)->Unit(benchmark::kMillisecond);

// The renderer's side of a swap: the old texture let go and the rebuilt
// atlas uploaded whole, to the point the driver has it.
void BM_AtlasUploadAfterASwap(benchmark::State& state) {
    context_once();
    auto server = netlab::XServer::start();
    if (!server) return state.SkipWithError(server.error().text.c_str());
    ::setenv("DISPLAY", server->display().c_str(), 1);
    if (!glfwInit()) return state.SkipWithError("no window system");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "atlas", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return state.SkipWithError("no GL context");
    }
    glfwMakeContextCurrent(window);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // A build with CJK in it, as the program makes once a name needs it.
    ImGui::NewFrame();
    draw_rows(utf8(0x5000));
    ImGui::Render();
    gui::start_font_build_if_wanted();
    gui::wait_for_built_fonts(std::chrono::minutes(2));
    gui::swap_in_built_fonts(ImGui::GetIO());
    for (auto _ : state) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        glFinish();
    }
    state.counters["atlas_px"] = ImGui::GetIO().Fonts->TexWidth * ImGui::GetIO().Fonts->TexHeight;
    ImGui_ImplOpenGL3_Shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
}
BENCHMARK(BM_AtlasUploadAfterASwap)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
