/*
 * Turns the packets of other members into the sound the output plays. receive_packet files each
 * packet by sequence number in its stream's jitter buffer and adapts the wanted depth to the
 * arrival times. fill_output pulls from the other end: it mixes blocks until the output has its
 * lead, and a stream decodes its next frame only when the last one is used up. Both ends work on
 * the same ReceiveState and take no lock here.
 */
#include "audio/remote.h"

#include <algorithm>
#include <cmath>

#include "audio/processor.h"

namespace tolvenar::audio {

// Needs size > 0, since size is unsigned and would wrap. The result is null where the packet is
// missing; base moves on all the same and wraps from 65535 to 0.
SharedBytes RemoteStream::pop_front() {
    SharedBytes p = std::move(ring[head]);
    ring[head].reset();
    head = (head + 1) % JITTER_SLOTS;
    --size;
    ++base;
    return p;
}

// Leaves base and started alone; the caller sets them.
void RemoteStream::clear() {
    for (auto& p : ring) p.reset();
    head = 0;
    size = 0;
}

namespace {

std::span<const std::uint8_t> payload_of(const SharedBytes& packet) { return wire::audio_payload(*packet); }

// Drops the oldest packets to win back delay: with a target of 3, ten queued become seven. The
// slack of 4 keeps small bursts from costing sound.
void trim(RemoteStream& s) {
    while (s.size > s.target + 4) s.pop_front();
}

// Fills decoded from one decode; false when nothing came of it.
bool decode_into(RemoteStream& s, std::span<const std::uint8_t> payload, bool fec) {
    // n counts samples per channel. A short frame is filled up with silence; after a failure
    // read_pos stays where it was, at the end, so nothing old is played again.
    const int n = decode_frame(s.decoder.get(), payload, s.decoded, fec);
    if (n < 0) return false;
    const std::size_t got = std::min(s.decoded.size(), static_cast<std::size_t>(n) * s.channels);
    std::fill(s.decoded.begin() + static_cast<std::ptrdiff_t>(got), s.decoded.end(), 0.0f);
    s.read_pos = 0;
    return true;
}

// Bridges a dry buffer with at most three frames made up by the decoder, then reports false and
// the stream falls silent. A real packet resets the count.
bool conceal(RemoteStream& s) {
    if (s.concealed >= 3) return false;
    ++s.concealed;
    return decode_into(s, {}, false);
}

bool next_frame(RemoteStream& s) {
    if (s.started) {
        trim(s);
    } else {
        if (s.size < s.target) return conceal(s);
        s.started = true;
        trim(s);
    }
    if (s.size == 0) {
        // Run dry: the stream has to gather its target depth again before it plays on, or every
        // packet after it would come just too late.
        s.started = false;
        return conceal(s);
    }
    SharedBytes front = s.pop_front();
    if (front) {
        s.concealed = 0;
        return decode_into(s, payload_of(front), false);
    }
    // Lost or late: rebuild it from the redundancy of the next packet when
    // that one is here, which then stays queued for its own turn.
    if (s.size > 0 && s.at(0)) return decode_into(s, payload_of(s.at(0)), true);
    // Two losses in a row end here for the first: with 4 and 5 missing, 4 is concealed and 5 is
    // rebuilt from 6. These frames don't count towards the limit of three.
    return decode_into(s, {}, false);
}

}  // namespace

void receive_packet(ReceiveState& state, const SharedBytes& packet, Instant now) {
    if (!packet || !wire::audio_packet_relayable(*packet)) return;
    const wire::AudioHeader header = *wire::read_audio_header(*packet);
    const std::uint8_t kind = header.kind;
    const std::uint16_t slot = header.slot;
    const std::uint16_t sequence = header.sequence;
    const std::uint32_t key = stream_key(slot, kind);

    auto it = state.streams.find(key);
    if (it == state.streams.end()) {
        // Refuses new streams only; those already known go on at the limit.
        if (state.streams.size() >= state.max_streams) return;
        const std::uint8_t channels = kind == 0 ? 1 : 2;
        auto decoder = make_decoder(channels);
        if (!decoder) return;
        RemoteStream s;
        s.slot = slot;
        s.kind = kind;
        s.channels = channels;
        s.decoder = decoder.release_value();
        s.decoded.assign(static_cast<std::size_t>(FRAME_SAMPLES) * channels, 0.0f);
        // Marks the empty frame as used up, so the first playback asks for a real one.
        s.read_pos = s.decoded.size();
        auto g = state.gains.find(key);
        s.gain = g == state.gains.end() ? 1.0f : g->second;
        s.last_activity = now;
        it = state.streams.emplace(key, std::move(s)).first;
    }
    RemoteStream& s = it->second;

    if (s.last_arrival) {
        const auto diff = std::chrono::duration<double, std::milli>(now - *s.last_arrival).count();
        const float d = diff < 0 ? 0.0f : static_cast<float>(diff);
        // A gap of 200 ms or more is a pause in sending and says nothing about jitter.
        if (d < 200.0f) {
            // Moves a twentieth of the way towards this gap's distance from 20 ms. A jitter of 10
            // gives ceil(40 / 20) = 2 packets, 10.1 gives 3, and 170 gives 26, held to 12.
            s.jitter = s.jitter + 0.05f * (std::fabs(d - 20.0f) - s.jitter);
            const auto t = static_cast<std::uint64_t>(std::ceil((3.0f * s.jitter + 10.0f) / 20.0f));
            s.target = std::clamp<std::uint64_t>(t, 2, 12);
        }
    }
    s.last_arrival = now;

    // The 16-bit difference survives the wrap: with base 65535, sequence 1 is position 2. Packets
    // behind the front come out huge: 498 against 500 is 65534.
    std::size_t i = static_cast<std::uint16_t>(sequence - s.base);
    // Only a stream that isn't playing takes its base from the packet; a playing one that is empty
    // keeps its place in the sequence.
    if (s.size == 0 && !s.started) {
        s.base = sequence;
        i = 0;
    } else if (i >= 65436) {
        s.last_activity = now;  // late: 1 to 100 behind the front
        return;
    } else if (i >= 100) {
        s.clear();
        s.base = sequence;
        s.started = false;
        i = 0;
    }
    if (i >= s.size) s.size = i + 1;  // the positions in between stay empty
    s.at(i) = packet;
    s.last_activity = now;
}

// Adds to the mix rather than setting it. A frame can outlast the block, and read_pos carries the
// rest over to the next call. When no frame comes, the remainder is left as it was.
void play_stream(RemoteStream& s, std::span<float> mix) {
    std::size_t f = 0;
    const std::size_t frames = mix.size() / 2;
    while (f < frames) {
        if (s.read_pos < s.decoded.size()) {
            const std::size_t left = (s.decoded.size() - s.read_pos) / s.channels;
            const std::size_t n = std::min(frames - f, left);
            for (std::size_t k = 0; k < n; ++k, ++f) {
                if (s.channels == 1) {
                    const float v = s.decoded[s.read_pos++] * s.gain;
                    mix[2 * f] += v;
                    mix[2 * f + 1] += v;
                } else {
                    mix[2 * f] += s.decoded[s.read_pos++] * s.gain;
                    mix[2 * f + 1] += s.decoded[s.read_pos++] * s.gain;
                }
            }
        } else if (!next_frame(s)) {
            return;
        }
    }
}

void mix_block(ReceiveState& state, std::vector<ActiveCue>& cues, bool deafened, std::span<float, 480> reference) {
    auto& mix = state.mix;
    mix.fill(0.0f);
    for (auto& [key, stream] : state.streams) play_stream(stream, mix);
    // Streams are played first even when deafened, so their buffers keep moving and undeafening
    // doesn't bring up old speech. Cues come after and stay audible.
    if (deafened) mix.fill(0.0f);
    mix_cues(cues, mix);
    for (float& x : mix) x = soft_clip(x);
    // Taken after the limiter, so the echo canceller gets what is really played.
    for (std::size_t k = 0; k < 480; ++k) reference[k] = (mix[2 * k] + mix[2 * k + 1]) * 0.5f;
}

std::size_t output_lead(const AudioOutput& output) {
    const auto samples = [](std::uint32_t us) { return static_cast<std::size_t>(us) * ENGINE_RATE * 2 / 1'000'000; };
    // The server's buffer is part of the lead: the ring only tops it up. The
    // ring still answers a request after two cycles without a refill.
    const std::size_t held = samples(output.server.buffer_us);
    const std::size_t cycles = 2 * 960;  // two 10 ms cycles of stereo
    // With a 20 ms server buffer and 5 ms requests, 1920 samples are missing to the 40 ms, but 480
    // + 1920 = 2400 is more and wins. The comparison keeps the unsigned subtraction from wrapping
    // when the server holds over 40 ms.
    return std::max(held < OUTPUT_LEAD ? OUTPUT_LEAD - held : 0, samples(output.server.request_us) + cycles);
}

void fill_output(ReceiveState& state, std::vector<ActiveCue>& cues, AudioOutput& output, VoiceProcessor& processor,
                 const AudioShared& shared) {
    const bool deafened = shared.deafened.load(std::memory_order_relaxed);
    // Leaves room for one whole block, so the last push, begun just below the lead, still fits.
    const std::size_t lead = std::min(output_lead(output), output.samples.capacity() - state.mix.size());
    std::array<float, 480> reference;
    while (output.samples.len() < lead) {
        mix_block(state, cues, deafened, reference);
        output.samples.push(state.mix);
        process_reverse(processor, reference);
    }
}

void update_talking(ReceiveState& state, const AudioObserver& observer, Instant now) {
    for (auto& [key, s] : state.streams) {
        if (s.kind != 0) continue;
        const auto since = now - s.last_activity;
        const bool talking = since < std::chrono::milliseconds(250);
        // Reports changes only. The flag is kept up to date even without an observer.
        if (talking != s.talking) {
            s.talking = talking;
            if (observer) observer(Talking{Member{s.slot}, talking});
        }
    }
}

void forget_member(ReceiveState& state, std::uint16_t slot) {
    std::erase_if(state.streams, [slot](const auto& e) { return e.second.slot == slot; });
    // The key carries the slot above its low 8 bits. Forgetting the gains too lets the next member
    // in this slot start at 1.0.
    std::erase_if(state.gains, [slot](const auto& e) { return (e.first >> 8) == slot; });
}

void set_gain(ReceiveState& state, std::uint16_t slot, std::uint8_t kind, float gain) {
    const std::uint32_t key = stream_key(slot, kind);
    // Kept apart from the stream, so a gain set before the first packet still applies when the
    // stream is made.
    state.gains[key] = gain;
    if (auto it = state.streams.find(key); it != state.streams.end()) it->second.gain = gain;
}

}  // namespace tolvenar::audio
