/*
 * Turns a fixed table of notes into finished mono sample buffers and gets them to the listener by
 * one of two routes. A caller with its own output adds active cues to its stereo blocks through
 * mix_cues, while start_cue_thread runs play_cue, which opens a device and feeds it blocks mixed
 * the same way. Both read shared buffers that stay unchanged once built, so a playing cue's
 * progress lives in its ActiveCue. An atomic count of claimed slots limits how many cue threads
 * run.
 */
#include "audio/cues.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio/devices.h"
#include "task/named_thread.h"

namespace tolvenar::audio {

namespace {

// peak is the largest absolute sample of the finished cue, reached by scaling at the end, so note
// amplitudes only set the balance between notes.
struct CueSpec {
    std::vector<CueNote> notes;
    float peak;
};

// Cue threads are detached and may still be playing while the process
// exits, so the tables are never destroyed.
const std::array<CueSpec, CUE_COUNT>& cue_specs() {
    // A row's index is its cue number, so reordering rows changes what callers hear. With fewer
    // rows than CUE_COUNT this still compiles, and the rest become cues without notes.
    static const auto* specs = new std::array<CueSpec, CUE_COUNT>{{
        {{{0, 293.66f, 1.0f, 0.13f, 0}, {0.1f, 440, 0.85f, 0.16f, 0}}, 0.14f},
        {{{0, 440, 1.0f, 0.13f, 0}, {0.1f, 293.66f, 0.9f, 0.16f, 0}}, 0.126f},
        {{{0, 220, 1.0f, 0.075f, 0.04f}}, 0.112f},
        {{{0, 329.63f, 1.0f, 0.075f, -0.03f}}, 0.105f},
        {{{0, 440, 1.0f, 0.06f, 0}, {0.075f, 329.63f, 1.0f, 0.09f, 0}}, 0.105f},
        {{{0, 329.63f, 1.0f, 0.06f, 0}, {0.075f, 440, 1.0f, 0.09f, 0}}, 0.105f},
        {{{0, 293.66f, 1.0f, 0.09f, 0}, {0.085f, 369.99f, 1.0f, 0.09f, 0}, {0.17f, 440, 0.9f, 0.15f, 0}}, 0.119f},
        {{{0, 440, 1.0f, 0.09f, 0}, {0.085f, 369.99f, 1.0f, 0.09f, 0}, {0.17f, 293.66f, 0.95f, 0.15f, 0}}, 0.119f},
        {{{0, 493.88f, 1.0f, 0.05f, 0}, {0.07f, 329.63f, 0.85f, 0.08f, 0}}, 0.084f},
        {{{0, 329.63f, 1.0f, 0.05f, 0}, {0.07f, 493.88f, 0.85f, 0.08f, 0}}, 0.084f},
        {{{0, 440, 1.0f, 0.085f, -0.06f}}, 0.07f},
        {{{0, 440, 1.0f, 0.12f, 0},
          {0.13f, 369.99f, 1.0f, 0.12f, 0},
          {0.26f, 293.66f, 1.0f, 0.14f, 0},
          {0.45f, 440, 0.8f, 0.15f, 0}},
         0.14f},
        {{{0, 293.66f, 1.0f, 0.16f, 0}, {0.2f, 369.99f, 0.85f, 0.18f, 0}}, 0.084f},
    }};
    return *specs;
}

constexpr float RATE = 48000.0f;
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

std::vector<float> synthesize_one(const CueSpec& spec) {
    float longest = 0.0f;
    // Five time constants bring a note below 1% of its level, and 0.38 s more leaves space for the
    // room's tail. Cue 2 has one note at 0 with decay 0.075, so it lasts 0.375 + 0.38 = 0.755 s,
    // or 36240 samples.
    for (const auto& n : spec.notes) longest = std::max(longest, 5.0f * n.decay + n.start);
    const auto length = static_cast<std::size_t>((std::max(0.0f, longest) + 0.38f) * RATE);
    std::vector<float> out(length, 0.0f);

    for (const auto& n : spec.notes) {
        const auto s0 = static_cast<std::size_t>(n.start * RATE);
        // Phase is accumulated step by step because the frequency glides. Wrapping it at a full
        // turn keeps the floats small and precise.
        float phi1 = 0.0f, phi2 = 0.0f;
        for (std::size_t i = 0; s0 + i < length; ++i) {
            const float t = static_cast<float>(i) / RATE;
            // Raised-cosine attack over 1200 samples (25 ms): 0 at the first sample, 0.5 at sample
            // 600. Starting at zero avoids a click.
            const float w =
                i <= 1199 ? 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / 1200.0f) : 1.0f;
            // With bend 0.04 a 220 Hz note starts at 228.8 Hz and has come down to about 223.2 Hz
            // after 25 ms.
            const float f = n.frequency * (1.0f + n.bend * std::exp(-t / 0.025f));
            phi1 = std::fmod(phi1 + TWO_PI * f / RATE, TWO_PI);
            phi2 = std::fmod(phi2 + TWO_PI * 3.93f * f / RATE, TWO_PI);
            // A fundamental, an octave that dies away faster, and a faint inharmonic partial that
            // is gone within a few tens of milliseconds and colours only the onset.
            const float v = n.amplitude * w *
                            (std::exp(-t / n.decay) *
                                 (std::sin(phi1) + 0.14f * std::exp(-t / (0.45f * n.decay)) * std::sin(2.0f * phi1)) +
                             0.025f * std::exp(-t / 0.018f) * std::sin(phi2));
            out[s0 + i] += v;
        }
    }

    // One-pole low-pass, about 1.5 kHz at this rate, that softens the notes before they enter the
    // room.
    float y = 0.0f;
    for (float& x : out) {
        y = y + 0.17827505f * (x - y);
        x = y;
    }

    // Small room: four damped combs, then two all-passes.
    struct Comb {
        std::vector<float> line;
        std::size_t pos = 0;
        float damp = 0.0f;
    };
    // The unequal lengths, about 26 to 31 ms, keep the echoes from piling up on one pitch.
    std::array<Comb, 4> combs{Comb{std::vector<float>(1244)}, Comb{std::vector<float>(1356)},
                              Comb{std::vector<float>(1422)}, Comb{std::vector<float>(1491)}};
    struct AllPass {
        std::vector<float> line;
        std::size_t pos = 0;
    };
    std::array<AllPass, 2> passes{AllPass{std::vector<float>(556)}, AllPass{std::vector<float>(441)}};
    for (float& x : out) {
        float c = 0.0f;
        for (auto& comb : combs) {
            const float o = comb.line[comb.pos];
            // The damping filter passes steady input at gain 1 (0.55 / (1 - 0.45)), so the loop
            // gain stays at or below 0.68 and the echoes die out. Raising the feedback to 1 would
            // stop them decaying.
            comb.damp = 0.45f * comb.damp + 0.55f * o;
            comb.line[comb.pos] = 0.68f * comb.damp + x;
            comb.pos = (comb.pos + 1) % comb.line.size();
            c += o;
        }
        float in = 0.25f * c;
        for (auto& ap : passes) {
            const float b = ap.line[ap.pos];
            ap.line[ap.pos] = 0.5f * b + in;
            ap.pos = (ap.pos + 1) % ap.line.size();
            in = b - in;
        }
        x = x + 0.36f * in;
    }

    // The last 60 ms fall to almost zero, so cutting off the room's tail makes no click.
    const std::size_t fade = std::min<std::size_t>(2880, length);
    for (std::size_t k = 0; k < fade; ++k)
        out[length - fade + k] *= 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(k) / 2880.0f);

    float p = 0.0f;
    for (float x : out)
        if (!std::isnan(x)) p = std::max(p, std::fabs(x));
    // Scaling comes last, so filter, room and fade can't shift the peak. An all-zero cue is left
    // alone rather than divided by zero.
    if (p > 0.0f) {
        const float scale = spec.peak / p;
        for (float& x : out) x *= scale;
    }
    return out;
}

std::atomic<int> g_cue_threads{0};

}  // namespace

std::vector<CueSamples> synthesize_cue() {
    std::vector<CueSamples> cues;
    for (const auto& spec : cue_specs()) cues.push_back(std::make_shared<const std::vector<float>>(synthesize_one(spec)));
    return cues;
}

const std::vector<CueSamples>& cue_table() {
    static const auto* table = new std::vector<CueSamples>(synthesize_cue());
    return *table;
}

// Sums without clipping, which is left to the caller. A cue that ends inside the block adds
// nothing to the remaining frames.
void mix_cues(std::vector<ActiveCue>& cues, std::span<float> block) {
    const std::size_t frames = block.size() / 2;
    for (std::size_t f = 0; f < frames; ++f) {
        float a = 0.0f;
        for (auto& cue : cues) {
            if (cue.position < cue.samples->size()) a += cue.volume * (*cue.samples)[cue.position++];
        }
        block[2 * f] += a;
        block[2 * f + 1] += a;
    }
    std::erase_if(cues, [](const ActiveCue& c) { return c.position >= c.samples->size(); });
}

int cue_threads_running() { return g_cue_threads.load(); }

void play_cue(const std::optional<std::string>& output_device, float volume, std::uint8_t cue) {
    using namespace std::chrono;
    auto lost = make_device_lost();
    auto output = open_audio_output(output_device, lost);
    if (!output) return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    std::vector<ActiveCue> list;
    // Zero volume or an unknown cue number leaves the list empty, and nothing is pushed. Fetching
    // the table here also keeps its first synthesis out of the deadline below.
    if (volume > 0.0f && cue < CUE_COUNT) list.push_back({cue_table()[cue], 0, volume});
    const auto deadline = steady_clock::now() + seconds(2);
    std::array<float, 960> block;
    while (!list.empty()) {
        if (lost->load() || steady_clock::now() >= deadline) break;
        // Wait until a whole block fits. Mixing advances the cue's position, so samples that found
        // no room would be lost.
        if (output->samples.free_space() < block.size()) {
            std::this_thread::sleep_for(milliseconds(5));
            continue;
        }
        block.fill(0.0f);
        mix_cues(list, block);
        for (float& x : block) x = soft_clip(x);
        output->samples.push(block);
    }
    while (output->samples.len() > 0 && !lost->load() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    // An empty ring doesn't mean silence yet: the server may still hold the last samples, and
    // returning closes the stream.
    std::this_thread::sleep_for(milliseconds(120));
}

void start_cue_thread(std::uint8_t cue, float volume, std::optional<std::string> output_device) {
    // The slot is claimed before the thread exists, so two simultaneous callers can't both take
    // the last one. A refused call undoes its claim, and the count may briefly read above two.
    if (g_cue_threads.fetch_add(1) >= 2) {
        g_cue_threads.fetch_sub(1);
        return;
    }
    auto thread = task::start_thread("aviso", 0, [cue, volume, device = std::move(output_device)] {
        play_cue(device, volume, cue);
        g_cue_threads.fetch_sub(1);
    });
    if (thread) thread->detach();
    else g_cue_threads.fetch_sub(1);
}

}  // namespace tolvenar::audio
