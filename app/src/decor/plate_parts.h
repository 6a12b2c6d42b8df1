// The plate painters by kind group, behind `paint_name_plate`.
#pragma once

#include "decor/shapes.h"

namespace tolvenar::decor::plates {

struct PlateArgs {
    float x0, y0, x1, y1, w, h, cx, cy, s;
    Rgba main, accent;
    float t;
    ImVec2 min() const { return ImVec2(x0, y0); }
    ImVec2 max() const { return ImVec2(x1, y1); }
};

bool paint_plate_1_9(Painter& painter, int kind, const PlateArgs& a);
bool paint_plate_10_201(Painter& painter, int kind, const PlateArgs& a);

}  // namespace tolvenar::decor::plates
