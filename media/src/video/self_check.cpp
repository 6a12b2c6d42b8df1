/*
 * Encodes one generated pattern repeatedly on a hardware encoder and judges what two software
 * decoders make of it, one fed from the first output and one from the second key frame on. The
 * cache runs that test on a detached thread and waits for the outcome through a one-item channel,
 * so the waiting caller gives up at a deadline even if the encoder never returns. Outcomes, the
 * hung flag and the test count share one mutex, which stays locked during the wait.
 */
#include "video/self_check.h"

#include <cstdio>

#include "task/named_thread.h"
#include "video/h264_decoder.h"
#include "video/pattern.h"
#include "video/thread_channel.h"

namespace tolvenar::video {

namespace {

// The caller whose own test times out gets NO_ANSWER; calls after that get HUNG.
constexpr const char* HUNG = "se quedó colgado al probarlo";
constexpr const char* NO_ANSWER = "no responde";

struct Seen {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    bool any = false;
};

// Overwrites the previous picture, so the one judged at the end is the newest decoded.
void keep(const DecodedPicture& picture, Seen& seen) {
    picture_to_rgba(picture, seen.rgba);
    seen.width = picture.width;
    seen.height = picture.height;
    seen.any = true;
}

}  // namespace

Result<void> judge_decoded_picture(std::span<const std::uint8_t> rgba, std::uint32_t got_w, std::uint32_t got_h,
                                   std::uint32_t width, std::uint32_t height, const char* where) {
    const std::string size_text = "sale una imagen de " + std::to_string(got_w) + "x" + std::to_string(got_h) + " " + where;
    // This must come before the comparison, which reads rgba as width × height pixels of four
    // bytes. The product is computed in size_t rather than in 32 bits.
    if (got_w != width || got_h != height || rgba.size() != std::size_t{width} * height * 4)
        return fail(Error{size_text});
    const auto difference = pattern_difference(rgba, width, height);
    if (!difference) return fail(Error{size_text});
    // A mean difference of exactly 20.0 still passes.
    if (*difference > SELF_TEST_TOLERANCE) {
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", *difference);
        return fail(Error{std::string("la imagen sale mal ") + where + " (error " + number + ")"});
    }
    return {};
}

Result<void> encoder_self_test(HardwareBackend& backend, std::uint32_t width, std::uint32_t height,
                               std::uint32_t frame_rate, std::uint32_t bit_rate, std::shared_ptr<ThreadClock> clock) {
    I420Frame frame;
    // The same picture goes into every call, so whichever output is decoded last can be compared
    // with the one pattern.
    TRY(scale_to_i420(frame, make_pattern_picture(width, height), width, height, width, height, PixelFormat::Bgra));
    auto encoder = TRY(find_hardware_h264_encoder(backend, width, height, frame_rate, bit_rate, std::move(clock)));
    auto from_start = TRY(SoftwareDecoder::create());
    std::optional<SoftwareDecoder> from_middle;
    Seen start, middle;
    int key_frames = 0;
    for (int call = 0; call < SELF_TEST_CALLS; ++call) {
        // Key frames are requested on the first and fifth calls; the remaining calls give a slow
        // encoder time to deliver them.
        auto output = TRY(encoder->encode(frame, call == 0 || call == 4));
        if (!output) continue;
        DecodedPicture picture;
        if (from_start.decode(output->bytes, picture) == DecodeStatus::Picture) keep(picture, start);
        // The count equals 2 just once, so later key frames do not replace the decoder. It is
        // created before the decode below, so the first data it sees is that key frame, as for a
        // viewer who joins late.
        if (output->key_frame && ++key_frames == 2) from_middle = TRY(SoftwareDecoder::create());
        if (from_middle && from_middle->decode(output->bytes, picture) == DecodeStatus::Picture) {
            keep(picture, middle);
            break;
        }
    }
    // These go from the broadest failure to the narrowest: no picture at all, then no second key
    // frame, then a second key frame that a fresh decoder cannot use.
    if (!start.any) return fail(Error{"no entrega vídeo que se pueda ver"});
    if (key_frames < 2) return fail(Error{"no da imágenes clave cuando se le piden"});
    if (!middle.any) return fail(Error{"quien empieza a mirar después no ve nada"});
    TRY(judge_decoded_picture(start.rgba, start.width, start.height, width, height, "desde el principio"));
    TRY(judge_decoded_picture(middle.rgba, middle.width, middle.height, width, height, "a mitad"));
    return {};
}

Result<void> SelfTestCache::start_encoder_self_test(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t frame_rate, std::uint32_t bit_rate) {
    // Held to the end: a second caller waits for a test under way and then
    // finds its outcome.
    std::lock_guard lock(m_mutex);
    // Checked before the remembered outcomes, so after a hang even a size that passed earlier is
    // refused.
    if (m_hung) return fail(Error{HUNG});
    // Rates are not part of the key: a result for 64x64 at 30 fps also answers for 64x64 at 15.
    // Failures are remembered like passes.
    for (const auto& entry : m_outcomes)
        if (entry.width == width && entry.height == height) return entry.outcome;
    auto [outcome_tx, outcome_rx] = make_thread_channel<Result<void>>(1, m_clock);
    // The thread may outlive this call and the cache, so it owns shared pointers to the backend
    // and clock and its own sender, and captures neither `this` nor a reference.
    auto thread = task::start_thread(
        "prueba-gpu", task::DEFAULT_THREAD_STACK_BYTES,
        [backend = m_backend, clock = m_clock, width, height, frame_rate, bit_rate, tx = std::move(outcome_tx)]() mutable {
            Result<void> outcome = encoder_self_test(*backend, width, height, frame_rate, bit_rate, clock);
            tx.try_send(outcome);
        });
    // Nothing is stored or counted here, so the next call for this size tries again.
    if (!thread) return fail(thread.release_error());
    ++m_tests;
    // Never joined: a test that hangs is left to itself.
    thread->detach();
    std::optional<Result<void>> got;
    if (outcome_rx.recv_until(m_clock->now() + SELF_TEST_WAIT, got) == Received::Item) {
        m_outcomes.push_back(Entry{width, height, *got});
        return *got;
    }
    m_hung = true;
    m_outcomes.push_back(Entry{width, height, fail(Error{NO_ANSWER})});
    return fail(Error{NO_ANSWER});
}

void SelfTestCache::prepare_encoder_self_test(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                                              std::uint32_t bit_rate) {
    // Capturing shared_from_this() keeps the cache alive until the thread ends; calling this on an
    // object no shared_ptr owns throws std::bad_weak_ptr.
    auto thread = task::start_thread("prueba-gpu", task::DEFAULT_THREAD_STACK_BYTES,
                                     [self = shared_from_this(), width, height, frame_rate, bit_rate] {
                                         (void)self->start_encoder_self_test(width, height, frame_rate, bit_rate);
                                     });
    if (thread) thread->detach();  // a failure to start it is ignored
}

// Takes the same mutex as a running test, so it can block until that test ends or is given up.
std::size_t SelfTestCache::tests_run() const {
    std::lock_guard lock(m_mutex);
    return m_tests;
}

std::shared_ptr<SelfTestCache> process_self_test_cache() {
    static const auto cache = std::make_shared<SelfTestCache>(vaapi_backend(), real_thread_clock());
    return cache;
}

}  // namespace tolvenar::video
