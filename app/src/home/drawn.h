// What the home screens record of the last frame they drew, for tests that
// press their buttons and read their texts through the application object.
#pragma once

#include <cstdint>
#include <string>

namespace tolvenar::home {

struct DrawnRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
struct DrawnButton {
    std::string label;
    bool enabled = false;
    bool busy = false;
    std::uint8_t kind = 0;
    DrawnRect rect;
};

}  // namespace tolvenar::home
