// The effect painters by kind group, behind `paint_decor_effect`.
#pragma once

#include "decor/shapes.h"

namespace tolvenar::decor::effects {

struct EffectArgs {
    float x0, y0, x1, y1, w, h, s;
    ImVec2 anchor;
    Rgba c1, c2;
    float t;
    // From 0.06·h above the top edge (v = 0) to 0.06·h below the bottom (v = 1).
    float travel(float v) const { return y0 - 0.06f * h + 1.12f * h * v; }
};

bool paint_falling(Painter& painter, int kind, const EffectArgs& a);
bool paint_rising(Painter& painter, int kind, const EffectArgs& a);
bool paint_wandering(Painter& painter, int kind, const EffectArgs& a);

}  // namespace tolvenar::decor::effects
