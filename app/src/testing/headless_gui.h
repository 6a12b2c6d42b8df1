// For tests only: the toolkit without a window. The program's fonts are
// installed once per process into one atlas; each test gets a fresh context
// and a repaint handle it can read.
#pragma once

#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

namespace tolvenar::testing {

class HeadlessGui : public ::testing::Test {
protected:
    void SetUp() override {
        static ImFontAtlas atlas;
        ImGui::CreateContext(&atlas);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        io.DeltaTime = 1.f / 60.f;
        gui::install_fonts(io);
        theme::publish_theme_colors(theme::DEFAULT_PALETTE);
        ImGui::StyleColorsDark(&ImGui::GetStyle());
        theme::apply_base_style(ImGui::GetStyle());
        theme::apply_theme_style(ImGui::GetStyle());
        // The first handle set in the process stays; read whichever it is.
        gui::set_gui_context(std::make_shared<gui::GuiContext>([] {}));
        context = gui::gui_context();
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

    std::shared_ptr<gui::GuiContext> context;
};

}  // namespace tolvenar::testing
