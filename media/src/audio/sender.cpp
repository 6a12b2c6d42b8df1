/*
 * Turns captured samples into sequenced voice packets. Each step drains the microphone through the
 * resampler into pending, cuts that into blocks for processing, and joins the blocks into frames
 * that are encoded while talking and kept in the pre-roll otherwise. Samples short of a block, a
 * half-built frame, the gate and the sequence number stay in SendState between calls.
 */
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

void Preroll::push(std::span<const float> frame) {
    // When full, the oldest slot is the one reused: m_first 0 becomes 1, the count 2, and (1 + 2)
    // % 3 is slot 0 again.
    if (m_count == FRAMES) {
        m_first = (m_first + 1) % FRAMES;
        --m_count;
    }
    auto& slot = m_frames[(m_first + m_count) % FRAMES];
    std::copy_n(frame.begin(), std::min(frame.size(), slot.size()), slot.begin());
    ++m_count;
}

void encode_and_queue_audio(SendState& send, task::Sender<wire::PacketBytes>* out, std::span<const float> frame, std::uint8_t kind) {
    const int n = encode_frame(send.encoder.get(), frame, send.channels, send.opus_out);
    // Leaving before the increment keeps a failed encode from opening a gap in the numbers.
    if (n < 0) return;
    auto buffer = send.packets.take();
    wire::write_audio_packet(*buffer, kind, send.sequence, std::span(send.opus_out.data(), static_cast<std::size_t>(n)));
    if (out) (void)out->try_send(std::move(buffer));  // a full or closed channel loses it
    ++send.sequence;
}

void process_pending(VoiceProcessor& processor, SendState& send, AudioShared& shared, const AudioObserver& observer,
                     task::Sender<wire::PacketBytes>* out, float gate_db) {
    std::size_t offset = 0;
    // Whole blocks only: with 480-sample blocks, 1000 pending samples give two and leave 40.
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
        // Measured after processing and for silenced blocks too, so the published level keeps
        // moving while muted.
        const float level = block_level_db(block);
        shared.level_db.store(level, std::memory_order_relaxed);

        bool talking;
        if (silenced) {
            // Forgets what was gathered, so speech from before the silence is not sent after it
            // and the gate must open anew.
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

        send.frame.insert(send.frame.end(), block.begin(), block.end());
        if (send.frame.size() < static_cast<std::size_t>(FRAME_SAMPLES)) continue;
        // The block that completes the frame decides for the whole frame.
        if (talking) {
            // Held frames are older, so they must take their sequence numbers before the current
            // one.
            for (std::size_t i = 0; i < send.preroll.size(); ++i) encode_and_queue_audio(send, out, send.preroll.at(i));
            send.preroll.clear();
            encode_and_queue_audio(send, out, send.frame);
        } else {
            send.preroll.push(send.frame);
        }
        send.frame.clear();
    }
    // Erased once after the loop, because each block is a view into pending.
    send.pending.erase(send.pending.begin(), send.pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void capture_step(VoiceProcessor& processor, Microphone& mic, Resampler& resampler, SendState& send,
                  AudioShared& shared, const AudioObserver& observer, task::Sender<wire::PacketBytes>* out, float gate_db) {
    drain_microphone(mic, resampler, send);
    process_pending(processor, send, shared, observer, out, gate_db);
}

}  // namespace tolvenar::audio
