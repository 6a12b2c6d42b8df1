// A fast Gaussian blur of a picture in place: three box blurs along rows
// and columns, every channel alike, edges extended.
#pragma once

#include "gui/gui_shell.h"

namespace tolvenar::pictures {

// Standard deviation `sigma` in pixels; from half a pixel on the picture
// always changes.
void gaussian_blur(gui::Picture& picture, float sigma);

}  // namespace tolvenar::pictures
