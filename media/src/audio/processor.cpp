/*
 * Processes microphone audio in place, one 10 ms block at a time: echo canceller with high-pass
 * filter, then noise suppressor with a voice-driven gain, then automatic gain. processor_config
 * creates the stages the settings ask for, and an absent stage is passed over. process_reverse
 * hands the played sound to the echo stage of the same VoiceProcessor, which needs it to recognise
 * the echo. Levels, gains and hold counters live on between calls, so a processor serves one
 * stream and takes its blocks in order.
 */
#include "audio/processor.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvenar::audio {

// The echo canceller of the voice-processing library. Its own noise
// suppression stays off: noise is the suppressor's job.
class EchoStage {
public:
    static EchoStage* create(bool echo) {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
        if (!apm) return nullptr;
        if (apm->high_pass_filter()->Enable(true) != 0) return nullptr;
        if (apm->noise_suppression()->Enable(false) != 0) return nullptr;
        if (apm->gain_control()->Enable(false) != 0) return nullptr;
        if (echo) {
            if (apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) != 0 ||
                apm->echo_cancellation()->Enable(true) != 0)
                return nullptr;
        }
        auto* stage = new EchoStage;
        stage->m_apm = std::move(apm);
        stage->m_echo = echo;
        return stage;
    }

    void capture(const float* in, float* out) {
        const float* src[1] = {in};
        float* dst[1] = {out};
        const webrtc::StreamConfig config(ENGINE_RATE, 1);
        // The engine keeps its output about 50 ms ahead; the canceller's
        // delay estimation takes it from there.
        if (m_echo) m_apm->set_stream_delay_ms(50);
        // On an error the unprocessed block goes out, so the voice continues. in and out are
        // separate buffers here: process_stage1_only copies the block to scratch first.
        if (m_apm->ProcessStream(src, config, config, dst) != 0) std::copy(in, in + BLOCK_SAMPLES, out);
    }

    // The played block is passed for analysis. The library also wants a destination, and what it
    // writes to m_reverse_out is not used.
    void reverse(const float* played) {
        const float* src[1] = {played};
        float* dst[1] = {m_reverse_out.data()};
        const webrtc::StreamConfig config(ENGINE_RATE, 1);
        m_apm->ProcessReverseStream(src, config, config, dst);
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    bool m_echo = false;
    std::array<float, BLOCK_SAMPLES> m_reverse_out{};
};

// Adaptive digital gain: brings speech up to 5 dB below full scale, from an
// initial 15 dB, at most 50 dB, changing by at most 6 dB a second, and never
// lifting the noise floor above −50 dBFS.
class GainStage {
public:
    void process(const float* in, float* out) {
        const float level = block_level_db(std::span<const float, BLOCK_SAMPLES>(in, BLOCK_SAMPLES));
        float peak_db = -100.0f;
        for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) {
            const float a = std::fabs(in[i]);
            if (a > 0) peak_db = std::max(peak_db, 20.0f * std::log10(a));
        }
        // Noise floor: the quietest block of the last 1.5 s.
        m_levels[m_level_index] = level;
        m_level_index = (m_level_index + 1) % m_levels.size();
        // The ring starts at −100 dB, so the floor stays there until 150 blocks have passed and
        // does not limit the gain during that time.
        m_noise_db = *std::min_element(m_levels.begin(), m_levels.end());
        // From a speech level of −20 dB, a peak of −10 moves it to −15; lower peaks let it sink by
        // at most 0.1 dB a block, 10 dB a second.
        if (level > m_noise_db + 10.0f && level > -70.0f) {
            // Speech: follow its peaks, rising fast and falling slowly.
            m_speech_db = peak_db > m_speech_db ? 0.5f * (m_speech_db + peak_db) : std::max(peak_db, m_speech_db - 0.1f);
        }
        // A speech level of −20 dB wants 15 dB, which is also the starting gain.
        float wanted = std::clamp(TARGET_DB - m_speech_db, 0.0f, MAX_GAIN_DB);
        // A noise floor of −60 dB allows at most 10 dB of gain, one above −50 dB none.
        wanted = std::min(wanted, std::max(0.0f, MAX_NOISE_DB - m_noise_db));
        const float step = MAX_CHANGE_DB_PER_BLOCK;
        const float next = std::clamp(wanted, m_gain_db - step, m_gain_db + step);
        const float g0 = std::pow(10.0f, m_gain_db / 20.0f);
        const float g1 = std::pow(10.0f, next / 20.0f);
        for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) {
            // The gain slides across the block and ends on g1, where the next block starts, so
            // there is no step at the border.
            const float g = g0 + (g1 - g0) * static_cast<float>(i + 1) / static_cast<float>(BLOCK_SAMPLES);
            out[i] = std::clamp(in[i] * g, -1.0f, 1.0f);
        }
        m_gain_db = next;
    }

private:
    static std::array<float, 150> filled(float v) {
        std::array<float, 150> a;
        a.fill(v);
        return a;
    }
    static constexpr float TARGET_DB = -5.0f;  // headroom 5 dB
    static constexpr float MAX_GAIN_DB = 50.0f;
    static constexpr float MAX_NOISE_DB = -50.0f;
    static constexpr float MAX_CHANGE_DB_PER_BLOCK = 6.0f / 100.0f;
    float m_gain_db = 15.0f;
    std::array<float, 150> m_levels = filled(-100.0f);
    std::size_t m_level_index = 0;
    float m_noise_db = -100.0f;
    float m_speech_db = -20.0f;
};

void EchoStageDeleter::operator()(EchoStage* s) const { delete s; }
void GainStageDeleter::operator()(GainStage* s) const { delete s; }

namespace {

class SpeexSuppressor final : public Suppressor {
public:
    SpeexSuppressor() : m_state(speex_preprocess_state_init(BLOCK_SAMPLES, ENGINE_RATE)) {
        if (m_state) {
            int on = 1;
            speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DENOISE, &on);
        }
    }
    ~SpeexSuppressor() override {
        if (m_state) speex_preprocess_state_destroy(m_state);
    }
    SpeexSuppressor(const SpeexSuppressor&) = delete;
    SpeexSuppressor& operator=(const SpeexSuppressor&) = delete;

    bool ok() const { return m_state != nullptr; }

    float process(std::span<float, BLOCK_SAMPLES> frame) override {
        for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) {
            // Samples come at 16-bit scale, where 1.0 has become 32768 and is cut to 32767. A NaN
            // or infinity becomes 0, since lrint has no defined result for it.
            const float v = std::isfinite(frame[i]) ? std::clamp(frame[i], -32768.0f, 32767.0f) : 0.0f;
            m_pcm[i] = static_cast<spx_int16_t>(std::lrint(v));
        }
        speex_preprocess_run(m_state, m_pcm.data());
        for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) frame[i] = m_pcm[i];
        int prob = 0;
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_GET_PROB, &prob);
        return static_cast<float>(prob) / 100.0f;
    }

private:
    SpeexPreprocessState* m_state;
    std::array<spx_int16_t, BLOCK_SAMPLES> m_pcm{};
};

}  // namespace

std::unique_ptr<Suppressor> make_speex_suppressor() {
    auto s = std::make_unique<SpeexSuppressor>();
    if (!s->ok()) return nullptr;
    return s;
}

float block_level_db(std::span<const float, BLOCK_SAMPLES> block) {
    float sum = 0.0f;
    for (float x : block) sum += x * x;
    // The lower bound keeps log10 away from zero: silence reads −100 dB, and samples of ±0.1 read
    // −20 dB.
    return 10.0f * std::log10(std::max(sum / static_cast<float>(BLOCK_SAMPLES), 1e-10f));
}

VoiceProcessor processor_config(const AudioSettings& settings, SuppressorFactory suppressor) {
    VoiceProcessor p;
    // One switch of the three is enough to create stage 1, since it also holds the high-pass
    // filter; the canceller itself runs only with echo_cancellation. If creation fails, stage1
    // stays empty and blocks skip it.
    if (settings.echo_cancellation || settings.noise_suppression || settings.auto_gain)
        p.stage1.reset(EchoStage::create(settings.echo_cancellation));
    if (settings.auto_gain) p.stage2.reset(new GainStage);
    if (settings.noise_suppression && suppressor) p.suppressor = suppressor();
    return p;
}

void process_stage1_only(VoiceProcessor& p, std::span<float, BLOCK_SAMPLES> block) {
    if (!p.stage1) return;
    std::copy(block.begin(), block.end(), p.scratch.begin());
    p.stage1->capture(p.scratch.data(), block.data());
}

BlockResult process_block(VoiceProcessor& p, std::span<float, BLOCK_SAMPLES> block) {
    BlockResult result;
    process_stage1_only(p, block);
    if (p.suppressor) {
        const float energy = block_level_db(block);
        for (float& x : block) x *= 32768.0f;
        const float v = p.suppressor->process(block);
        for (float& x : block) x *= 1.0f / 32768.0f;

        p.history[p.history_index] = energy;
        p.history_index = (p.history_index + 1) % p.history.size();
        float floor = std::numeric_limits<float>::infinity();
        // The current level is already in the history, so the floor cannot exceed it, and steady
        // noise stays under the 6 dB margin below.
        for (float h : p.history)
            if (!std::isnan(h)) floor = std::min(floor, h);
        // The peak rises at once and sinks 1 dB a block, so a sound 20 dB below speech that has
        // just ended does not count as voiced.
        p.peak = std::max(p.peak - 1.0f, energy);
        const bool voiced = energy > floor + 6.0f && v >= 0.5f && energy > p.peak - 15.0f;
        p.run = voiced ? p.run + 1 : 0;
        float target;
        // The third voiced block in a row brings full gain, so a click of one or two blocks does
        // not. The hold then keeps it for 20 further blocks, 200 ms.
        if (p.run > 2) {
            p.hold = 20;
            target = 1.0f;
        } else if (p.hold > 0) {
            --p.hold;
            target = 1.0f;
        } else {
            target = 0.063f;
        }
        const float old_gain = p.gain;
        // Opening takes one block, while closing multiplies by 0.8 a block: 1, 0.8, 0.64 and so
        // on, reaching 0.063 (about −24 dB) in the 13th.
        const float new_gain = old_gain < target ? target : std::max(0.8f * old_gain, target);
        if (!(old_gain == 1.0f && new_gain == 1.0f)) {
            for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i)
                block[i] *= old_gain + (new_gain - old_gain) * static_cast<float>(i + 1) / static_cast<float>(BLOCK_SAMPLES);
        }
        p.gain = new_gain;
        result.suppressed = true;
        result.voice = v;
    }
    // Gain comes last, so its noise floor is measured on the block after suppression.
    if (p.stage2) {
        std::copy(block.begin(), block.end(), p.scratch.begin());
        p.stage2->process(p.scratch.data(), block.data());
    }
    return result;
}

void process_reverse(VoiceProcessor& p, std::span<const float, BLOCK_SAMPLES> played) {
    if (p.stage1) p.stage1->reverse(played.data());
}

}  // namespace tolvenar::audio
