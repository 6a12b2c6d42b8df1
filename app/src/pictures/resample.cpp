/*
 * Scales a crop of an RGBA picture in two passes, one per axis. taps_for first works out which
 * source pixels feed each target position and with what weight. resize then filters the crop's
 * rows into a float buffer of target width, and combines that buffer's rows into the output bytes.
 * Colour is multiplied by alpha on the way in and divided by it on the way out. fit_crop chooses
 * the window that fit_picture hands to resize; rgb_of stands apart and only repacks bytes.
 */
#include "pictures/resample.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::pictures {

namespace {

constexpr double PI = 3.14159265358979323846;

// The limit at 0 is returned outright: sin(a) / a would be 0 / 0 there, and the NaN would spread
// through the weights' total to a whole target position.
double sinc(double x) {
    if (x == 0) return 1;
    const double a = PI * x;
    return std::sin(a) / a;
}

// x is a distance in filter units, already divided by the stretch. Triangle gives 0.75 at 0.25.
// Lanczos is negative between 1 and 2, so filtered sums can leave 0..255 and must be clamped
// before they become bytes.
double kernel(Filter filter, double x) {
    x = std::abs(x);
    if (filter == Filter::Triangle) return x < 1 ? 1 - x : 0;
    return x < 3 ? sinc(x) * sinc(x / 3) : 0;
}

// Four channels in one register: each lane is its own sum.
typedef float Pixel __attribute__((vector_size(16)));
// Also the stride of values and alphas in resize: column s of the group's row r lies at s * ROWS +
// r.
constexpr int ROWS = 4;

// Must agree with the cut-offs in kernel; a smaller value here would drop pixels that still have
// weight.
double support(Filter filter) { return filter == Filter::Triangle ? 1 : 3; }

// For each output position, the first source index and its weights.
struct Taps {
    // Counted from the crop's edge, not the picture's.
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // count[i] entries per position, back to back
    // Where position i's entries start in weights; needed because positions near an edge have
    // fewer of them.
    std::vector<std::size_t> offset;
};

// Shrinking 4 pixels to 2 with Triangle gives scale, stretch and reach 2. Position 0 has its
// centre at 1 and takes pixels 0 to 3 with raw weights 0.75, 0.75, 0.25 and 0; divided by their
// total of 1.75 they become about 0.43, 0.43, 0.14 and 0.
Taps taps_for(int source_size, int target_size, Filter filter) {
    Taps taps;
    const double scale = static_cast<double>(source_size) / target_size;
    // Shrinking widens the filter so that every source pixel counts.
    const double stretch = std::max(scale, 1.0);
    const double reach = support(filter) * stretch;
    for (int i = 0; i < target_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // The range is cut at the edges instead of repeating border pixels. It may include a pixel
        // just outside the filter, which gets weight 0.
        const int lo = std::max(0, static_cast<int>(std::floor(centre - reach)));
        const int hi = std::min(source_size - 1, static_cast<int>(std::ceil(centre + reach)));
        taps.first.push_back(lo);
        taps.offset.push_back(taps.weights.size());
        double total = 0;
        const std::size_t start = taps.weights.size();
        for (int s = lo; s <= hi; ++s) {
            const double w = kernel(filter, (s + 0.5 - centre) / stretch);
            taps.weights.push_back(static_cast<float>(w));
            total += w;
        }
        // Makes the weights sum to 1, so a flat area keeps its value even where an edge cut some
        // of them off.
        if (total != 0)
            for (std::size_t k = start; k < taps.weights.size(); ++k) taps.weights[k] = static_cast<float>(taps.weights[k] / total);
        taps.count.push_back(hi - lo + 1);
    }
    return taps;
}

}  // namespace

// Compares the aspects by cross-multiplying, in 64 bits because a product of two ints may not fit
// in one. For 400×300 into 100×100, 30000 < 40000, so the width is cut to 300 and left becomes 50.
CropRect fit_crop(int width, int height, int target_width, int target_height) {
    const std::int64_t w = std::max(width, 1), h = std::max(height, 1);
    const std::int64_t W = std::max(target_width, 1), H = std::max(target_height, 1);
    CropRect crop;
    if (W * h < H * w) {
        crop.width = static_cast<int>(std::max<std::int64_t>(1, W * h / H));
        crop.height = static_cast<int>(h);
    } else {
        crop.width = static_cast<int>(w);
        crop.height = static_cast<int>(std::max<std::int64_t>(1, H * w / W));
    }
    // An odd remainder rounds down, so the extra pixel is lost on the right or at the bottom.
    crop.left = static_cast<int>((w - crop.width) / 2);
    crop.top = static_cast<int>((h - crop.height) / 2);
    return crop;
}

gui::Picture resize(const gui::Picture& in, CropRect from, int width, int height, Filter filter) {
    return resize(in.rgba, in.width, in.height, from, width, height, filter);
}

gui::Picture resize(std::span<const std::uint8_t> rgba, int source_width, int source_height, CropRect from, int width,
                    int height, Filter filter) {
    gui::Picture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // Input that fails these checks gives no error but a picture of the asked size with every byte
    // 0, which is transparent black.
    if (source_width <= 0 || source_height <= 0 || from.width <= 0 || from.height <= 0 || from.left < 0 ||
        from.top < 0 || from.left + from.width > source_width || from.top + from.height > source_height ||
        rgba.size() < static_cast<std::size_t>(source_width) * source_height * 4)
        return out;
    // Built from the crop's size, so pixels outside the crop never bleed into its edges.
    const Taps across = taps_for(from.width, width, filter);
    const Taps down = taps_for(from.height, height, filter);
    // Columns first: the crop's rows × the target's columns, premultiplied.
    // Rows go ROWS at a time through the same taps, so that their sums run
    // side by side; every sum adds the same terms in the same order as a
    // pixel-by-pixel pass would.
    std::vector<Pixel> middle(static_cast<std::size_t>(from.height) * width);
    // Holds one group of rows at a time and is overwritten by the next.
    std::vector<Pixel> values(static_cast<std::size_t>(from.width) * ROWS), alphas(values.size());
    // Each byte's value and its alpha's fraction, worked out once.
    float as_float[256], fraction[256];
    for (int v = 0; v < 256; ++v) {
        as_float[v] = static_cast<float>(v);
        fraction[v] = static_cast<float>(v) / 255.f;
    }
    for (int y0 = 0; y0 < from.height; y0 += ROWS) {
        // With 6 rows, the second group has y0 = 4 and rows = 2, and its four lanes read rows 4,
        // 5, 5 and 5.
        const int rows = std::min(ROWS, from.height - y0);
        for (int r = 0; r < ROWS; ++r) {
            // A short last group repeats its last row; only real rows are kept.
            const int y = y0 + std::min(r, rows - 1);
            const std::uint8_t* row = &rgba[(static_cast<std::size_t>(from.top + y) * source_width + from.left) * 4];
            for (int s = 0; s < from.width; ++s) {
                const std::uint8_t* px = row + static_cast<std::size_t>(s) * 4;
                const float a = fraction[px[3]];
                const std::size_t at = static_cast<std::size_t>(s) * ROWS + static_cast<std::size_t>(r);
                values[at] = Pixel{as_float[px[0]], as_float[px[1]], as_float[px[2]], as_float[px[3]]};
                // The last lane is 1 so that alpha itself is not multiplied by alpha.
                alphas[at] = Pixel{a, a, a, 1.f};
            }
        }
        for (int x = 0; x < width; ++x) {
            Pixel acc[ROWS] = {};
            const float* w = &across.weights[across.offset[static_cast<std::size_t>(x)]];
            const std::size_t first = static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)]) * ROWS;
            const int count = across.count[static_cast<std::size_t>(x)];
            for (int k = 0; k < count; ++k) {
                const std::size_t at = first + static_cast<std::size_t>(k) * ROWS;
                for (int r = 0; r < ROWS; ++r) {
                    const std::size_t in = at + static_cast<std::size_t>(r);
                    acc[r] += (w[k] * values[in]) * alphas[in];
                }
            }
            for (int r = 0; r < rows; ++r)
                middle[static_cast<std::size_t>(y0 + r) * width + static_cast<std::size_t>(x)] = acc[r];
        }
    }
    // Second pass: first + k is a row of middle, which is also a row of the crop.
    for (int y = 0; y < height; ++y) {
        const float* w = &down.weights[down.offset[static_cast<std::size_t>(y)]];
        const int first = down.first[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            Pixel acc = {};
            for (int k = 0; k < down.count[static_cast<std::size_t>(y)]; ++k)
                acc += w[k] * middle[static_cast<std::size_t>(first + k) * width + static_cast<std::size_t>(x)];
            std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const float alpha = std::clamp(acc[3], 0.f, 255.f);
            px[3] = static_cast<std::uint8_t>(std::lround(alpha));
            // Undoes the premultiplying with the unrounded alpha. Opaque red and a fully
            // transparent pixel at half weight each sum to 127.5 in red and in alpha; un is 2, so
            // red comes back as 255 with alpha 128. At alpha 0 the colour becomes 0 instead of
            // dividing by zero.
            const float un = alpha > 0 ? 255.f / alpha : 0.f;
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c] * un, 0.f, 255.f)));
        }
    }
    return out;
}

// An empty picture still gets a 1-pixel crop from fit_crop; resize then turns it down and returns
// the blank picture.
gui::Picture fit_picture(const gui::Picture& picture, int width, int height, Filter filter) {
    return resize(picture, fit_crop(picture.width, picture.height, width, height), width, height, filter);
}

// Needs width × height × 4 bytes in picture.rgba; the size is not checked here.
std::vector<std::uint8_t> rgb_of(const gui::Picture& picture) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(picture.width) * picture.height; i < n; ++i)
        std::copy_n(&picture.rgba[i * 4], 3, &rgb[i * 3]);
    return rgb;
}

}  // namespace tolvenar::pictures
