// The NeuQuant colour quantiser (a self-organising network of colours),
// trained on RGBA pixels; it picks the palette of re-encoded GIFs and maps
// each pixel to its nearest palette entry over red, green, blue and alpha.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvenar::pictures {

class NeuQuant {
public:
    // Trains `colors` entries on the pixels (RGBA, 4 bytes each), looking at
    // one pixel in `sample_factor` (1 is every pixel, 30 the fastest).
    NeuQuant(std::span<const std::uint8_t> rgba, int sample_factor, int colors);

    // The palette as RGBA entries, in index order.
    const std::vector<std::array<std::uint8_t, 4>>& palette() const { return m_palette; }
    // The index of the nearest entry.
    std::uint8_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;

private:
    struct Neuron {
        double r, g, b, a;
    };
    void learn(std::span<const std::uint8_t> rgba, int sample_factor);
    int contest(double r, double g, double b, double a);
    void alter_single(double alpha, int i, const Neuron& target);
    void alter_neighbours(double alpha, int radius, int i, const Neuron& target);
    void build_index();

    int m_size;
    std::vector<Neuron> m_network;
    std::vector<double> m_bias, m_freq;
    std::vector<std::array<std::uint8_t, 4>> m_palette;  // sorted by green
    std::array<int, 256> m_green_start{};                // first palette entry to try for a green value
};

}  // namespace tolvenar::pictures
