// The frame painters by id group, behind the one dispatch of
// `paint_avatar_frame`. Each takes the avatar centre and radius, the
// wearer's main and accent colours and the time.
#pragma once

#include "decor/shapes.h"

namespace tolvenar::decor::frames {

struct FrameArgs {
    ImVec2 c;
    float r;
    Rgba p, s;
    float t;
};

// Ids 1..12, 13..24 and 25..32 with 200..203; false for an id the group lacks.
bool paint_frame_1_12(Painter& painter, int kind, const FrameArgs& a);
bool paint_frame_13_24(Painter& painter, int kind, const FrameArgs& a);
bool paint_frame_25_203(Painter& painter, int kind, const FrameArgs& a);

}  // namespace tolvenar::decor::frames
