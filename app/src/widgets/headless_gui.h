// For tests only: the toolkit without a window. The program's fonts are
// installed once per process into one atlas; each test gets a fresh context
// and a repaint handle it can read.
#pragma once

#include "gui/gui_context.h"
#include "widgets/program_look.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>

namespace tolvenar::widgets::testing {

class HeadlessGui : public ::testing::Test {
protected:
    void SetUp() override {
        static ImFontAtlas atlas;
        ImGui::CreateContext(&atlas);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        io.DeltaTime = 1.f / 60.f;
        apply_program_look();
        // The first handle set in the process stays; read whichever it is.
        gui::set_gui_context(std::make_shared<gui::GuiContext>([] {}));
        context = gui::gui_context();
        // Each test starts without the repaints the tests before asked for.
        context->take_due(gui::GuiContext::Clock::now() + std::chrono::hours(24));
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame with the body drawn inside a full-size window.
    template <class Body>
    void frame(Body body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("##prueba", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
    }
    // Whether a repaint was asked for since the last call; forgets it.
    bool take_repaint_request() {
        const bool asked = context->next_deadline().has_value();
        context->take_due(gui::GuiContext::Clock::now() + std::chrono::hours(1));
        return asked;
    }
    void pointer(ImVec2 at, bool down) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = down;
    }
    // The pointer over `at` for a frame, then the button held down for two
    // frames, as a hand holds it, then let go; `draw` draws one frame.
    template <class Draw>
    void click(ImVec2 at, Draw draw) {
        pointer(at, false);
        draw();
        pointer(at, true);
        draw();
        draw();
        pointer(at, false);
        draw();
    }

    std::shared_ptr<gui::GuiContext> context;
};

}  // namespace tolvenar::widgets::testing
