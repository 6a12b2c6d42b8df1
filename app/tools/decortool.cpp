// Test tooling: runs one decoration painter or catalogue function on the
// JSON request given as the first argument (or on standard input) and
// prints the recorded shapes or the answer as JSON; with "png" it draws the
// painter as the program does instead and writes the picture there.
//
//   decortool '{"painter": "frame", "kind": 25, "t": 2.6, "centre": [50, 50], "radius": 19}'
//   decortool '{"painter": "frame", "kind": 25, "centre": [40, 40], "png": "/tmp/f.png", "size": [80, 80]}'
//   decortool '{"painter": "unlocked", "category": 0, "kind": 200, "rewards": ["marco:pionero"]}'
//
// Painters: "frame", "effect", "plate", "name"; catalogue: "unlocked",
// "name_of", "ids". Optional: "colors" (six bytes), "rect" [x0, y0, x1, y1],
// "anchor", "panel" (four bytes), "text", "style", "font", "size" (the
// name's text size, or with "png" the picture's [w, h], 100 × 100 unless
// given; then "text_size" sizes the name), "max_width", "level".
#include "decor/painters.h"
#include "decor/unlocks.h"
#include "gui/fonts.h"
#include "gui/recording_painter.h"
#include "testing/draw_list_raster.h"
#include "testing/png_write.h"
#include "theme/draw_list_painter.h"
#include "util/strict_json.h"

#include <imgui.h>

#include <iostream>
#include <iterator>
#include <string>

namespace {

using namespace tolvenar;
using nlohmann::json;

template <typename T>
T get(const json& request, const char* key, T fallback) {
    const auto found = request.find(key);
    if (found == request.end() || found->is_null()) return fallback;
    return found->get<T>();
}

ImVec2 point(const json& request, const char* key, ImVec2 fallback) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_array() || found->size() != 2) return fallback;
    return ImVec2((*found)[0].get<float>(), (*found)[1].get<float>());
}

std::pair<gui::Rgba, gui::Rgba> own_colors(const json& request) {
    const auto c = request.find("colors");
    if (c == request.end() || !c->is_array() || c->size() != 6) return decor::UNKNOWN_WEARER;
    auto b = [&](int i) { return static_cast<std::uint8_t>((*c)[static_cast<std::size_t>(i)].get<int>()); };
    return {gui::Rgba{b(0), b(1), b(2), 255}, gui::Rgba{b(3), b(4), b(5), 255}};
}

// Runs the requested painter; for a name, what it drew measures. False for
// an unknown painter.
bool paint(const json& request, gui::Painter& painter, ImVec2& name_size) {
    const std::string which = get<std::string>(request, "painter", "");
    const auto kind = static_cast<std::uint8_t>(get<int>(request, "kind", 0));
    const float t = get<float>(request, "t", 2.6f);
    const std::pair<gui::Rgba, gui::Rgba> colors = own_colors(request);
    ImVec2 min(0, 0), max(340, 220);
    if (const auto r = request.find("rect"); r != request.end() && r->is_array() && r->size() == 4) {
        min = ImVec2((*r)[0].get<float>(), (*r)[1].get<float>());
        max = ImVec2((*r)[2].get<float>(), (*r)[3].get<float>());
    }
    if (which == "frame") {
        const ImVec2 c = point(request, "centre", ImVec2(50, 50));
        decor::paint_avatar_frame(painter, kind, c.x, c.y, get<float>(request, "radius", 19), colors, t);
    } else if (which == "effect") {
        decor::paint_decor_effect(painter, kind, min, max, point(request, "anchor", ImVec2(60, 60)), colors, t);
    } else if (which == "plate") {
        gui::Rgba panel{30, 32, 36, 255};
        if (const auto p = request.find("panel"); p != request.end() && p->is_array() && p->size() == 4)
            panel = gui::Rgba{(*p)[0].get<std::uint8_t>(), (*p)[1].get<std::uint8_t>(), (*p)[2].get<std::uint8_t>(),
                              (*p)[3].get<std::uint8_t>()};
        decor::paint_name_plate(painter, kind, min, max, panel, colors, t);
    } else if (which == "name") {
        const auto size_entry = request.find("size");
        const float size = get<float>(request, "text_size",
                                      size_entry != request.end() && size_entry->is_number() ? size_entry->get<float>()
                                                                                              : 14.f);
        name_size = decor::paint_styled_name(
            painter, point(request, "at", ImVec2(0, 0)), get<std::string>(request, "text", ""), size,
            gui::TextFont{gui::Family::Medium, size}, gui::Rgba{230, 230, 230, 255},
            decor::NameLook{colors.first, colors.second, static_cast<std::uint8_t>(get<int>(request, "style", 0)),
                            static_cast<std::uint8_t>(get<int>(request, "font", 0))},
            t, get<float>(request, "max_width", 1e6f));
    } else {
        std::cerr << "decortool: unknown painter \"" << which << "\"\n";
        return false;
    }
    return true;
}

// The painter through the program's draw-list painter, in a toolkit context
// of the tool's own with the program's fonts, rasterised and written as PNG.
int write_png(const json& request, const std::string& path) {
    int width = 100, height = 100;
    if (const auto s = request.find("size"); s != request.end() && s->is_array() && s->size() == 2) {
        width = (*s)[0].get<int>();
        height = (*s)[1].get<int>();
    }
    if (width < 1 || height < 1 || width > 4096 || height > 4096) {
        std::cerr << "decortool: the picture size is not 1..4096 a side\n";
        return 2;
    }
    // Ended however the painting ends, a bad request's exception included.
    struct Context {
        bool in_frame = false;
        Context() { ImGui::CreateContext(); }
        ~Context() {
            if (in_frame) ImGui::EndFrame();
            ImGui::DestroyContext();
        }
    } context;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.IniFilename = nullptr;
    gui::install_fonts(io);
    io.Fonts->Build();
    unsigned char* atlas = nullptr;
    int atlas_width = 0, atlas_height = 0;
    io.Fonts->GetTexDataAsRGBA32(&atlas, &atlas_width, &atlas_height);
    ImGui::NewFrame();
    context.in_frame = true;
    // The foreground list starts as a window's does: the style's
    // anti-aliasing flags, the atlas pushed, the whole display as its clip.
    ImDrawList* list = ImGui::GetForegroundDrawList();
    theme::DrawListPainter painter(list);
    ImVec2 name_size;
    const bool painted = paint(request, painter, name_size);
    int status = painted ? 0 : 2;
    if (painted) {
        const gui::Picture picture = tolvenar::testing::rasterise_draw_list(
            *list, width, height, tolvenar::testing::RgbaTexture{atlas, atlas_width, atlas_height});
        if (!stbi_write_png(path.c_str(), width, height, 4, picture.rgba.data(), width * 4)) {
            std::cerr << "decortool: could not write " << path << "\n";
            status = 1;
        }
    }
    return status;
}

int run(const json& request) {
    const std::string painter = get<std::string>(request, "painter", "");
    const auto kind = static_cast<std::uint8_t>(get<int>(request, "kind", 0));
    const auto category = static_cast<decor::DecorCategory>(get<int>(request, "category", 0));
    std::optional<std::uint32_t> level;
    if (request.contains("level") && !request["level"].is_null()) level = request["level"].get<std::uint32_t>();

    if (painter == "unlocked") {
        const auto rewards = get<std::vector<std::string>>(request, "rewards", {});
        std::cout << (decor::decor_item_unlocked(category, kind, rewards, level) ? "true" : "false") << "\n";
        return 0;
    } else if (painter == "name_of") {
        std::cout << json(decor::decor_item_name(category, kind)).dump() << "\n";
        return 0;
    } else if (painter == "ids") {
        std::cout << json(decor::decor_item_ids(category)).dump() << "\n";
        return 0;
    }
    if (const auto png = request.find("png"); png != request.end()) {
        if (!png->is_string() || png->get<std::string>().empty()) {
            std::cerr << "decortool: \"png\" is not a file path\n";
            return 2;
        }
        return write_png(request, png->get<std::string>());
    }

    gui::RecordingPainter recording;
    ImVec2 name_size;
    if (!paint(request, recording, name_size)) return 2;
    if (painter == "name") {
        std::cout << "{\"size\": [" << name_size.x << ", " << name_size.y << "], \"records\": ";
        std::cout << gui::records_json(recording.records()) << "}\n";
        return 0;
    }
    std::cout << gui::records_json(recording.records());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    if (argc > 1) text = argv[1];
    else text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    const std::optional<nlohmann::json> request = tolvenar::util::parse_json_strict(text);
    if (!request || !request->is_object()) {
        std::cerr << "decortool: the request is not a JSON object\n";
        return 2;
    }
    try {
        return run(*request);
    } catch (const std::exception& e) {
        std::cerr << "decortool: " << e.what() << "\n";
        return 2;
    }
}
