/*
 * Learns a palette from RGBA pixels and then looks up the nearest entry for a pixel. The
 * constructor does the work in a fixed order: it lays out a ramp of neurons, lets learn pull them
 * towards sampled pixels, rounds them into the palette and has build_index sort it. For each
 * sample, contest picks a winner, and the alter methods move it and its neighbours, less and less
 * as training goes on. index_of needs the sorted palette and its green table, which stay unchanged
 * after construction.
 */
#include "pictures/neuquant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvenar::pictures {

namespace {

// About how many times the learning rate and radius shrink during training; rounding in learn can
// make it more.
constexpr int CYCLES = 100;
constexpr int RADIUS_DECREASE = 30;       // the radius shrinks by 1/30 each step
constexpr int ALPHA_BIAS_SHIFT = 10;
constexpr int INITIAL_ALPHA = 1 << ALPHA_BIAS_SHIFT;
constexpr int RADIUS_BIAS_SHIFT = 6;
constexpr double GAMMA = 1024.0;
// With these values BETA_GAMMA is 1, so a win costs a neuron 1 unit of bias, measured on the same
// scale as colour distance.
constexpr double BETA = 1.0 / 1024.0;
constexpr double BETA_GAMMA = BETA * GAMMA;
// Steps through the pixels by a prime that does not divide their count, so
// that the sample spreads over the whole picture.
constexpr std::size_t PRIMES[] = {499, 491, 487, 503};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int sample_factor, int colors)
    : m_size(std::clamp(colors, 4, 256)) {
    for (int i = 0; i < m_size; ++i) {
        const double grey = static_cast<double>(i) * 256.0 / m_size;
        // The first entries start dark and see-through, so that transparent
        // pixels find a home.
        const double a = i < 16 ? i * 16.0 : 255.0;
        m_network.push_back({grey, grey, grey, a});
        // The frequencies start with a sum of 1, and contest keeps it there: each shrinks by the
        // share BETA, then the nearest gains BETA.
        m_freq.push_back(1.0 / m_size);
        m_bias.push_back(0);
    }
    // Under 4 bytes there is no pixel, and learn would divide by a pixel count of zero; the
    // palette is then the untrained ramp.
    if (rgba.size() >= 4) learn(rgba, std::clamp(sample_factor, 1, 30));
    for (const Neuron& n : m_network) m_palette.push_back({to_byte(n.r), to_byte(n.g), to_byte(n.b), to_byte(n.a)});
    build_index();
}

void NeuQuant::alter_single(double alpha, int i, const Neuron& t) {
    Neuron& n = m_network[static_cast<std::size_t>(i)];
    n.r -= alpha * (n.r - t.r);
    n.g -= alpha * (n.g - t.g);
    n.b -= alpha * (n.b - t.b);
    n.a -= alpha * (n.a - t.a);
}

// Pulls the neurons on both sides of the winner towards the target, more weakly with distance q.
// With radius 4 the factors are 15/16, 12/16 and 7/16 of alpha. Both bounds are exclusive, so lo
// may be -1 and hi may be m_size.
void NeuQuant::alter_neighbours(double alpha, int radius, int i, const Neuron& t) {
    const int lo = std::max(i - radius, -1);
    const int hi = std::min(i + radius, m_size);
    int j = i + 1, k = i - 1, q = 1;
    const double r2 = static_cast<double>(radius) * radius;
    while (j < hi || k > lo) {
        const double a = alpha * (r2 - static_cast<double>(q) * q) / r2;
        ++q;
        if (j < hi) alter_single(a, j++, t);
        if (k > lo) alter_single(a, k--, t);
    }
}

// The nearest neuron updates its frequency; the best by distance less bias
// (which favours rarely chosen neurons) is the one that learns.
int NeuQuant::contest(double r, double g, double b, double a) {
    double best = std::numeric_limits<double>::max(), best_biased = best;
    int best_index = 0, best_biased_index = 0;
    for (int i = 0; i < m_size; ++i) {
        const Neuron& n = m_network[static_cast<std::size_t>(i)];
        const double d = std::abs(n.r - r) + std::abs(n.g - g) + std::abs(n.b - b) + std::abs(n.a - a);
        if (d < best) {
            best = d;
            best_index = i;
        }
        // The bias used here is the one from before this sample; it is updated below, after the
        // comparison.
        const double biased = d - m_bias[static_cast<std::size_t>(i)];
        if (biased < best_biased) {
            best_biased = biased;
            best_biased_index = i;
        }
        m_freq[static_cast<std::size_t>(i)] -= BETA * m_freq[static_cast<std::size_t>(i)];
        // A neuron that is seldom nearest gains a little bias with each sample, until it wins even
        // from farther away.
        m_bias[static_cast<std::size_t>(i)] += BETA_GAMMA * m_freq[static_cast<std::size_t>(i)];
    }
    m_freq[static_cast<std::size_t>(best_index)] += BETA;
    m_bias[static_cast<std::size_t>(best_index)] -= BETA_GAMMA;
    return best_biased_index;
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, int sample_factor) {
    const std::size_t pixels = rgba.size() / 4;
    const int initial_radius = m_size / 8;
    int bias_radius = initial_radius << RADIUS_BIAS_SHIFT;
    // Sparser sampling slows the decay of alpha: the divisor is 30 for factor 1 and 39 for factor
    // 30.
    const int alpha_decrease = 30 + (sample_factor - 1) / 3;
    const std::size_t samples = std::max<std::size_t>(1, pixels / static_cast<std::size_t>(sample_factor));
    // Samples between two decays. 50,000 samples give 500; below 200 samples it is 1, so the rates
    // shrink after each one.
    const std::size_t delta = std::max<std::size_t>(1, samples / CYCLES);
    int alpha = INITIAL_ALPHA;
    int radius = bias_radius >> RADIUS_BIAS_SHIFT;
    if (radius <= 1) radius = 0;
    std::size_t step = PRIMES[3];
    for (std::size_t prime : PRIMES)
        if (pixels % prime != 0) {
            step = prime;
            break;
        }
    std::size_t position = 0;
    for (std::size_t i = 1; i <= samples; ++i) {
        const std::uint8_t* p = &rgba[position * 4];
        const Neuron target{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                            static_cast<double>(p[3])};
        const int winner = contest(target.r, target.g, target.b, target.a);
        const double a = static_cast<double>(alpha) / INITIAL_ALPHA;
        alter_single(a, winner, target);
        if (radius > 0) alter_neighbours(a, radius, winner, target);
        // As step shares no factor with the pixel count, no pixel repeats before the others had
        // their turn: 10 pixels and step 499 give 0, 9, 8, 7 and so on.
        position = (position + step) % pixels;
        if (i % delta == 0) {
            alpha -= alpha / alpha_decrease;
            // The radius is kept in 64ths so that small decreases are not lost. For 256 colours it
            // starts at 2048 (radius 32), and the first decay leaves 1980 (radius 30).
            bias_radius -= bias_radius / RADIUS_DECREASE;
            radius = bias_radius >> RADIUS_BIAS_SHIFT;
            if (radius <= 1) radius = 0;
        }
    }
}

// Sorting gives the entries new positions, so an index into m_network is no index into m_palette
// from here on.
void NeuQuant::build_index() {
    std::stable_sort(m_palette.begin(), m_palette.end(),
                     [](const auto& x, const auto& y) { return x[1] < y[1]; });
    // For each green value, the first entry of at least that green.
    std::size_t entry = 0;
    for (int green = 0; green < 256; ++green) {
        while (entry < m_palette.size() && m_palette[entry][1] < green) ++entry;
        // Greens above the largest entry get the last one. With greens 10 and 200 in the palette,
        // 0 to 10 start at the first, the rest at the second.
        m_green_start[static_cast<std::size_t>(green)] = static_cast<int>(std::min(entry, m_palette.size() - 1));
    }
}

std::uint8_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    // Outwards from the entries of the same green; a direction stops once
    // green alone is farther than the best so far.
    int best = 0;
    int best_distance = std::numeric_limits<int>::max();
    auto consider = [&](int i) {
        const auto& e = m_palette[static_cast<std::size_t>(i)];
        const int dg = e[1] - g;
        int d = dg * dg;
        // Entries farther along in this direction differ in green by at least as much, so none of
        // them can be nearer and the walk may end.
        if (d >= best_distance) return false;
        const int dr = e[0] - r, db = e[2] - b, da = e[3] - a;
        d += dr * dr + db * db + da * da;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
        return true;
    };
    const int start = m_green_start[g];
    const int count = static_cast<int>(m_palette.size());
    for (int i = start; i < count && consider(i); ++i) {
    }
    for (int i = start - 1; i >= 0 && consider(i); --i) {
    }
    // The constructor caps the palette at 256 entries, so the index fits in a byte.
    return static_cast<std::uint8_t>(best);
}

}  // namespace tolvenar::pictures
