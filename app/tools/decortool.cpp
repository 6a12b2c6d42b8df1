// Test tooling: runs one decoration painter or catalogue function on the
// JSON request given as the first argument (or on standard input) and
// prints the recorded shapes or the answer as JSON.
//
//   decortool '{"painter": "frame", "kind": 25, "t": 2.6, "centre": [50, 50], "radius": 19}'
//   decortool '{"painter": "unlocked", "category": 0, "kind": 200, "rewards": ["marco:pionero"]}'
//
// Painters: "frame", "effect", "plate", "name"; catalogue: "unlocked",
// "name_of", "ids". Optional: "colors" (six bytes), "rect" [x0, y0, x1, y1],
// "anchor", "panel" (four bytes), "text", "style", "font", "size",
// "max_width", "level".
#include "decor/painters.h"
#include "decor/unlocks.h"
#include "gui/recording_painter.h"
#include "util/strict_json.h"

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

int run(const json& request) {
    const std::string painter = get<std::string>(request, "painter", "");
    const auto kind = static_cast<std::uint8_t>(get<int>(request, "kind", 0));
    const float t = get<float>(request, "t", 2.6f);
    std::pair<gui::Rgba, gui::Rgba> colors = decor::UNKNOWN_WEARER;
    if (const auto c = request.find("colors"); c != request.end() && c->is_array() && c->size() == 6) {
        auto b = [&](int i) { return static_cast<std::uint8_t>((*c)[static_cast<std::size_t>(i)].get<int>()); };
        colors = {gui::Rgba{b(0), b(1), b(2), 255}, gui::Rgba{b(3), b(4), b(5), 255}};
    }
    ImVec2 min(0, 0), max(340, 220);
    if (const auto r = request.find("rect"); r != request.end() && r->is_array() && r->size() == 4) {
        min = ImVec2((*r)[0].get<float>(), (*r)[1].get<float>());
        max = ImVec2((*r)[2].get<float>(), (*r)[3].get<float>());
    }
    const auto category = static_cast<decor::DecorCategory>(get<int>(request, "category", 0));
    std::optional<std::uint32_t> level;
    if (request.contains("level") && !request["level"].is_null()) level = request["level"].get<std::uint32_t>();

    gui::RecordingPainter recording;
    if (painter == "frame") {
        const ImVec2 c = point(request, "centre", ImVec2(50, 50));
        decor::paint_avatar_frame(recording, kind, c.x, c.y, get<float>(request, "radius", 19), colors, t);
    } else if (painter == "effect") {
        decor::paint_decor_effect(recording, kind, min, max, point(request, "anchor", ImVec2(60, 60)), colors, t);
    } else if (painter == "plate") {
        gui::Rgba panel{30, 32, 36, 255};
        if (const auto p = request.find("panel"); p != request.end() && p->is_array() && p->size() == 4)
            panel = gui::Rgba{(*p)[0].get<std::uint8_t>(), (*p)[1].get<std::uint8_t>(), (*p)[2].get<std::uint8_t>(),
                              (*p)[3].get<std::uint8_t>()};
        decor::paint_name_plate(recording, kind, min, max, panel, colors, t);
    } else if (painter == "name") {
        const float size = get<float>(request, "size", 14);
        const ImVec2 drawn = decor::paint_styled_name(
            recording, point(request, "at", ImVec2(0, 0)), get<std::string>(request, "text", ""), size,
            gui::TextFont{gui::Family::Medio, size}, gui::Rgba{230, 230, 230, 255},
            decor::NameLook{colors.first, colors.second, static_cast<std::uint8_t>(get<int>(request, "style", 0)),
                            static_cast<std::uint8_t>(get<int>(request, "font", 0))},
            t, get<float>(request, "max_width", 1e6f));
        std::cout << "{\"size\": [" << drawn.x << ", " << drawn.y << "], \"records\": ";
        std::cout << gui::records_json(recording.records()) << "}\n";
        return 0;
    } else if (painter == "unlocked") {
        const auto rewards = get<std::vector<std::string>>(request, "rewards", {});
        std::cout << (decor::decor_item_unlocked(category, kind, rewards, level) ? "true" : "false") << "\n";
        return 0;
    } else if (painter == "name_of") {
        std::cout << json(decor::decor_item_name(category, kind)).dump() << "\n";
        return 0;
    } else if (painter == "ids") {
        std::cout << json(decor::decor_item_ids(category)).dump() << "\n";
        return 0;
    } else {
        std::cerr << "decortool: unknown painter \"" << painter << "\"\n";
        return 2;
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
