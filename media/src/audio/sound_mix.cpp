#include "audio/sound_mix.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tolvenar::audio {

namespace {

// Adds up to `count` samples of the source at mix[at...].
void add_from(SoundSource& source, std::size_t count, std::vector<float>& mix, std::size_t at) {
    std::array<float, 960> chunk;
    while (count > 0) {
        const std::size_t n = source.ring.pop(std::span(chunk.data(), std::min(count, chunk.size())));
        if (n == 0) return;
        for (std::size_t i = 0; i < n; ++i) mix[at + i] += chunk[i];
        at += n;
        count -= n;
    }
}

void drop_all(SoundSource& source) {
    std::array<float, 960> chunk;
    while (source.ring.pop(chunk) > 0) {
    }
}

}  // namespace

void mix_sources(std::span<SoundSource> sources, std::vector<float>& mix) {
    std::size_t lead = 0;
    for (auto& s : sources)
        if (s.state.load() != SourceState::Free) lead = std::max(lead, s.ring.len());

    // Who takes part: a program joins with its first samples and is left out
    // (its late samples dropped) once it lags the others by more than the bound.
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::size_t common = NONE;
    for (auto& s : sources) {
        const SourceState state = s.state.load();
        if (state == SourceState::Free) continue;
        const std::size_t have = s.ring.len();
        if (!s.joined && have > 0) s.joined = true;
        if (s.joined && have + MIX_LAG_SAMPLES < lead) {
            s.joined = false;
            drop_all(s);
            continue;
        }
        // A program that went away holds nobody up: it plays out what it left.
        if (s.joined && state == SourceState::Active) common = std::min(common, have);
    }
    if (common == NONE) common = lead;  // only ended programs are left
    common -= common % 2;               // whole stereo frames

    const std::size_t start = mix.size();
    mix.resize(start + common, 0.0f);
    for (auto& s : sources) {
        const SourceState state = s.state.load();
        if (state == SourceState::Free) continue;
        if (s.joined) add_from(s, common, mix, start);
        if (state == SourceState::Ended && (!s.joined || s.ring.len() == 0)) {
            drop_all(s);
            s.joined = false;
            s.state.store(SourceState::Free);
        }
    }
}

}  // namespace tolvenar::audio
