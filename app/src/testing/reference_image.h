// For tests only: a picture compared with its reviewed reference image in
// the source tree. With the named variable set the picture becomes the new
// reference instead (look at it before committing it).
#pragma once

#include "gui/gui_shell.h"
#include "netlab/child.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/png_write.h"

namespace tolvenar::testing {

// Pixels that differ by more than 3 % in any channel; -1 when the
// comparison could not run (its output says why).
inline long differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b, std::string& output) {
    auto child = netlab::Child::spawn({"compare", "-metric", "AE", "-fuzz", "3%", a.string(), b.string(), "null:"},
                                      netlab::SpawnOptions{.merge_stderr = true});
    if (!child) {
        output = child.error().text;
        return -1;
    }
    output = child->read_all(std::chrono::seconds(60));
    const auto status = child->wait(std::chrono::seconds(60));
    if (!status || *status > 1) return -1;
    try {
        return std::stol(output);
    } catch (...) {
        return -1;
    }
}

// The part of the picture inside the rectangle, clamped to the picture.
inline gui::Picture crop(const gui::Picture& p, int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, p.width), x1 = std::clamp(x1, x0, p.width);
    y0 = std::clamp(y0, 0, p.height), y1 = std::clamp(y1, y0, p.height);
    gui::Picture out{x1 - x0, y1 - y0, {}};
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = y0; y < y1; ++y)
        std::copy_n(&p.rgba[(static_cast<std::size_t>(y) * p.width + x0) * 4], static_cast<std::size_t>(out.width) * 4,
                    &out.rgba[static_cast<std::size_t>(y - y0) * out.width * 4]);
    return out;
}

inline bool write_png(const gui::Picture& p, const std::filesystem::path& path) {
    return stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4) != 0;
}

// Differing pixels allowed beyond the colour fuzz: the same software
// renderer gives the same picture, a handful absorbs anti-aliasing noise.
inline constexpr long REFERENCE_ALLOWED_PIXELS = 64;

// Fails the test when the picture differs from the reference by more than
// `allowed` pixels; with `write_variable` set in the environment it writes
// the reference.
inline void expect_matches_reference(const gui::Picture& picture, const std::filesystem::path& reference,
                                     const char* write_variable, long allowed = REFERENCE_ALLOWED_PIXELS) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path shot = dir.path() / reference.filename();
    ASSERT_TRUE(write_png(picture, shot));
    if (std::getenv(write_variable)) {
        fs::create_directories(reference.parent_path());
        fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
        std::cout << "wrote " << reference.string() << "\n";
        return;
    }
    ASSERT_TRUE(fs::exists(reference)) << "no reference " << reference << "; run with " << write_variable
                                       << "=1 and review it";
    std::string output;
    const long differing = differing_pixels(reference, shot, output);
    ASSERT_GE(differing, 0) << output;
    if (differing > allowed) {
        const fs::path kept = fs::temp_directory_path() / ("tolvenar-shot-" + reference.filename().string());
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ from " << reference << "; this run's picture: " << kept;
    }
}

}  // namespace tolvenar::testing
