#include "audio/sender.h"

#include <algorithm>

namespace tolvenar::audio {

void drain_microphone(Microphone& mic, Resampler& resampler, SendState& send) {
    for (;;) {
        const std::size_t n = mic.samples.pop(send.read_buffer);
        if (n == 0) return;
        resampler.process(std::span<const float>(send.read_buffer.data(), n), send.pending);
    }
}

void encode_and_queue_audio(SendState& send, OutgoingAudio* out, std::span<const float> frame, std::uint8_t kind) {
    const int n = encode_frame(send.encoder.get(), frame, send.channels, send.opus_out);
    if (n < 0) return;
    auto packet = wire::build_audio_packet(kind, send.sequence, std::span(send.opus_out.data(), static_cast<std::size_t>(n)));
    if (out) out->try_send(std::move(packet));  // a full or closed channel loses it
    ++send.sequence;
}

void process_pending(VoiceProcessor& processor, SendState& send, AudioShared& shared, const AudioObserver& observer,
                     OutgoingAudio* out, float gate_db) {
    std::size_t offset = 0;
    for (; offset + BLOCK_SAMPLES <= send.pending.size(); offset += BLOCK_SAMPLES) {
        std::span<float, BLOCK_SAMPLES> block(send.pending.data() + offset, BLOCK_SAMPLES);
        const bool muted = shared.muted.load(std::memory_order_relaxed);
        const std::uint8_t mode = shared.talk_mode.load(std::memory_order_relaxed);
        const bool silenced = muted || mode == PUSH_TO_TALK_RELEASED;
        BlockResult r;
        if (silenced) {
            process_stage1_only(processor, block);  // the canceller follows the room while muted
        } else {
            r = process_block(processor, block);
        }
        const float level = block_level_db(block);
        shared.level_db.store(level, std::memory_order_relaxed);

        bool talking;
        if (silenced) {
            send.gate.reset();
            send.frame.clear();
            send.preroll.clear();
            talking = false;
        } else if (mode == PUSH_TO_TALK_HELD) {
            talking = true;
        } else {
            talking = send.gate.judge(r, level, gate_db);
        }
        if (talking != send.transmitting) {
            send.transmitting = talking;
            if (observer) observer(Talking{Own{}, talking});
        }
        if (silenced) continue;

        const bool complete = send.frame.size() == BLOCK_SAMPLES;
        send.frame.insert(send.frame.end(), block.begin(), block.end());
        if (!complete) continue;
        std::vector<float> frame(send.frame.begin(), send.frame.end());
        send.frame.clear();
        if (talking) {
            for (auto& held : send.preroll) encode_and_queue_audio(send, out, held);
            send.preroll.clear();
            encode_and_queue_audio(send, out, frame);
        } else {
            send.preroll.push_back(std::move(frame));
            if (send.preroll.size() >= 4) send.preroll.pop_front();
        }
    }
    send.pending.erase(send.pending.begin(), send.pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void capture_step(VoiceProcessor& processor, Microphone& mic, Resampler& resampler, SendState& send,
                  AudioShared& shared, const AudioObserver& observer, OutgoingAudio* out, float gate_db) {
    drain_microphone(mic, resampler, send);
    process_pending(processor, send, shared, observer, out, gate_db);
}

}  // namespace tolvenar::audio
