/*
 * Carries out the slow work of a room on other threads and hands the outcome back through
 * channels. The job functions do the work and can also be called directly; the spawn functions
 * only move the arguments into a thread and report whether it started. Received pictures go
 * through a small pool whose workers share a locked queue, while attached pictures and offered
 * files get a detached thread each. Failures travel as text or as an empty result, so each job
 * that runs still reports back. Starting a share uses a one-shot channel instead, and stopping one
 * falls back to the calling thread.
 */
#include "room_screen/room_jobs.h"

#include "errors/core_error.h"
#include "i18n/i18n.h"
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "pictures/resample.h"
#include "platform/data_folder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

namespace tolvenar::room_screen {

namespace {

constexpr int CHAT_DECODE_SIDE = 4096;
constexpr std::uint64_t CHAT_DECODE_BYTES = 128ull << 20;
// At four bytes a pixel, 16,384 x 16,384 pixels take exactly 1 << 30 bytes, so a square picture at
// the side limit just fits. Received pictures get much tighter limits, since another member chose
// them.
constexpr int PICKED_DECODE_SIDE = 16'384;
constexpr std::uint64_t PICKED_DECODE_BYTES = 1ull << 30;
// A picture file larger than this is not a picture anyone sends in a chat.
constexpr std::size_t PICKED_FILE_BYTES = 256u << 20;

struct LadderStep {
    int side;
    int quality;
};
// Tried in order, and the first result that fits wins, so the best quality comes first. Steps with
// the same side stand together so that the scaled picture is reused.
constexpr LadderStep LADDER[] = {{1600, 85}, {1600, 72}, {1280, 70}, {960, 65}};

void send_result(JobResultSender& results, const std::shared_ptr<gui::RepaintSink>& repaint, RoomJobResult result) {
    // A room left meanwhile has closed its channel: the result is dropped.
    (void)results.try_send(std::move(result));
    // The repaint is asked for after the send, so the frame it wakes finds the result waiting. A
    // null sink is allowed.
    if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

// Straight alpha laid onto white, so that transparent parts do not turn black.
gui::Picture onto_white(const gui::Picture& picture) {
    gui::Picture out{picture.width, picture.height, picture.rgba};
    // The bound i + 3 keeps the loop off an incomplete last pixel and makes an empty buffer a
    // no-op.
    for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        const unsigned a = out.rgba[i + 3];
        // Black at alpha 128 gives (0 * 128 + 127 * 255) / 255 = 127; alpha 0 gives 255 whatever
        // the colour, and alpha 255 leaves the colour as it is.
        for (std::size_t c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<std::uint8_t>((out.rgba[i + c] * a + (255 - a) * 255) / 255);
        out.rgba[i + 3] = 255;
    }
    return out;
}

// Shrinks but never enlarges: 4000 x 3000 with side 1600 becomes 1600 x 1200. A picture of size 0
// x 0 returns early, so the division never sees a zero.
gui::Picture fit_within(const gui::Picture& picture, int side) {
    const int longest = std::max(picture.width, picture.height);
    if (side >= longest) return picture;
    const double scale = static_cast<double>(side) / longest;
    // A very thin picture would round to nothing: 5000 x 1 at side 1600 gives a height of 0.32,
    // which is raised to 1.
    const int width = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
    return pictures::resize(picture, pictures::CropRect{0, 0, picture.width, picture.height}, width, height,
                            pictures::Filter::Triangle);
}

std::string not_an_image() { return std::string(tr("that file is not an image Tolvenar can open")); }

}  // namespace

Result<Bytes, std::string> encode_jpeg_under_limit(const gui::Picture& picture) {
    const gui::Picture flat = onto_white(picture);
    std::optional<gui::Picture> scaled;
    int scaled_side = 0;
    for (const LadderStep& step : LADDER) {
        // Each size is made from the full flat picture, not from the previous step, so the loss of
        // one resize does not add to the next.
        if (!scaled || scaled_side != step.side) {
            scaled = fit_within(flat, step.side);
            scaled_side = step.side;
        }
        auto jpeg = pictures::encode_jpeg(*scaled, step.quality);
        // An encoder error ends the attempt at once; only a result that is too large moves on to
        // the next step.
        if (!jpeg) return fail(jpeg.error());
        if (jpeg->size() <= CHAT_PICTURE_BYTES) return jpeg.release_value();
    }
    return fail(std::string(tr("the image is too big")));
}

Result<gui::Picture, std::string> decode_chat_picture(std::span<const std::uint8_t> bytes) {
    // The cheap checks on length and leading bytes come before the decoder is given anything to
    // work on.
    if (bytes.size() < 3 || bytes.size() > CHAT_PICTURE_BYTES || !pictures::starts_with_jpeg_magic(bytes))
        return fail(std::string("no es un JPEG"));
    auto picture = pictures::decode_picture(bytes, pictures::DecodeLimits{CHAT_DECODE_SIDE, CHAT_DECODE_SIDE, CHAT_DECODE_BYTES});
    if (!picture) return fail(picture.error().detail.empty() ? not_an_image() : picture.error().detail);
    return picture.release_value();
}

void prepare_chat_picture(std::uint64_t id, PictureSource source, JobResultSender results,
                          std::shared_ptr<gui::RepaintSink> repaint) {
    // The steps sit in a lambda so that TRY and the early returns leave only it. Whatever happens
    // inside, the code below still sends one result for the id.
    auto prepare = [&]() -> Result<PreparedPicture, std::string> {
        gui::Picture picture;
        if (auto* path = std::get_if<std::filesystem::path>(&source)) {
            auto loaded = pictures::load_picture_file(
                *path, PICKED_FILE_BYTES, pictures::DecodeLimits{PICKED_DECODE_SIDE, PICKED_DECODE_SIDE, PICKED_DECODE_BYTES});
            if (!loaded) {
                // A system failure keeps its own detail, such as a refused permission. Any other
                // failure means the contents were unsuitable and gets the general text.
                if (loaded.error().failure == pictures::PictureFailure::System) return fail(loaded.error().detail);
                return fail(not_an_image());
            }
            picture = loaded.release_value();
        } else {
            picture = std::move(std::get<gui::Picture>(source));
        }
        Bytes jpeg = TRY(encode_jpeg_under_limit(picture));
        // The preview is decoded from the finished JPEG, so the user sees the picture as it will
        // be sent, and a JPEG that fails the receiving checks is caught here.
        gui::Picture preview = TRY(decode_chat_picture(jpeg));
        return PreparedPicture{std::move(jpeg), std::move(preview)};
    };
    auto prepared = prepare();
    PicturePrepared result{id, std::string()};
    if (prepared) result.result = prepared.release_value();
    else result.result = prepared.error();
    send_result(results, repaint, std::move(result));
}

void decode_chat_picture_job(std::uint64_t id, SharedBytes bytes, JobResultSender results,
                             std::shared_ptr<gui::RepaintSink> repaint) {
    // Null bytes and a failed decode both end as an empty picture; the reason is not passed on.
    ChatPictureDecoded result{id, std::nullopt};
    if (bytes) {
        auto picture = decode_chat_picture(*bytes);
        if (picture) result.picture = picture.release_value();
    }
    send_result(results, repaint, std::move(result));
}

void read_file_job(std::filesystem::path path, std::string file_name, JobResultSender results,
                   std::shared_ptr<gui::RepaintSink> repaint) {
    FileRead result{std::move(file_name), std::string()};
    auto contents = platform::read_whole_file(path, OFFERED_FILE_LIMIT);
    if (contents) {
        result.result = contents.release_value();
    } else if (contents.error().error_number == EFBIG) {
        // A file over the limit gets the application's own message, which can be translated when
        // shown. Other errors keep the text of the read.
        result.result = to_text(CoreError(CoreError::Kind::FileTooLarge));
    } else {
        result.result = contents.error().text;
    }
    send_result(results, repaint, std::move(result));
}

namespace {

// The thread is detached and nobody joins it, so the body must own all it uses. On false the body
// is lost with its arguments and no result will arrive, so the caller has to handle the failure
// itself.
template <class Body>
bool spawn_unnamed(Body body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

bool spawn_prepare_chat_picture(std::uint64_t id, PictureSource source, JobResultSender results,
                                std::shared_ptr<gui::RepaintSink> repaint) {
    return spawn_unnamed([id, source = std::move(source), results = std::move(results), repaint = std::move(repaint)]() mutable {
        prepare_chat_picture(id, std::move(source), std::move(results), std::move(repaint));
    });
}

bool spawn_read_file_job(std::filesystem::path path, std::string file_name, JobResultSender results,
                         std::shared_ptr<gui::RepaintSink> repaint) {
    return spawn_unnamed([path = std::move(path), file_name = std::move(file_name), results = std::move(results),
                          repaint = std::move(repaint)]() mutable {
        read_file_job(std::move(path), std::move(file_name), std::move(results), std::move(repaint));
    });
}

// Owned jointly by the pool and its workers. The mutex guards the queue and the closing flag; the
// sender and the sink are set before the first worker starts and are only read after that, so they
// need no lock.
struct ChatPictureDecoders::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, SharedBytes>> queue;
    bool closing = false;
    JobResultSender results;
    std::shared_ptr<gui::RepaintSink> repaint;
};

ChatPictureDecoders::ChatPictureDecoders(JobResultSender results, std::shared_ptr<gui::RepaintSink> repaint)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->results = std::move(results);
    m_shared->repaint = std::move(repaint);
}

ChatPictureDecoders::~ChatPictureDecoders() {
    {
        std::lock_guard lock(m_shared->mutex);
        // Set under the mutex, so a worker that has just checked its condition cannot go to sleep
        // and miss the wake-up. Pictures still queued are dropped and get no result.
        m_shared->closing = true;
        m_shared->queue.clear();
    }
    m_shared->wake.notify_all();
    // Each worker finishes at most the picture in hand.
    m_workers.clear();
}

// The worker list is used without the mutex, so calls to this and the destruction of the pool must
// come from one thread.
bool ChatPictureDecoders::submit(std::uint64_t id, SharedBytes bytes) {
    // Runs on each call until both workers exist, so a thread the system refused earlier is tried
    // again with the next picture.
    while (m_workers.size() < WORKERS) {
        auto worker = task::start_thread("decodificar-imagen", 0, [shared = m_shared] {
            for (;;) {
                std::pair<std::uint64_t, SharedBytes> job;
                {
                    std::unique_lock lock(shared->mutex);
                    // The condition is tested before sleeping and after every wake-up, which
                    // covers jobs queued earlier and wake-ups without cause.
                    shared->wake.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
                    if (shared->closing) return;
                    job = std::move(shared->queue.front());
                    shared->queue.pop_front();
                }
                // Decoding happens outside the lock, so the other worker and submit can go on
                // meanwhile.
                decode_chat_picture_job(job.first, std::move(job.second), shared->results, shared->repaint);
            }
        });
        // One worker is enough to go on; the call fails only when there is none at all.
        if (!worker) break;
        m_workers.push_back(worker.release_value());
    }
    if (m_workers.empty()) return false;
    {
        std::lock_guard lock(m_shared->mutex);
        // Counts waiting pictures only: with both workers busy, 64 + 2 = 66 can be in the pool at
        // once.
        if (m_shared->queue.size() >= QUEUE_CAPACITY) return false;
        m_shared->queue.emplace_back(id, std::move(bytes));
    }
    m_shared->wake.notify_one();
    return true;
}

void share_start_worker(ShareRequest request, ShareServices services, task::OneShotSender<ShareStartOutcome> outcome,
                        std::shared_ptr<gui::RepaintSink> repaint) {
    // A missing start service becomes an ordinary error outcome, so the receiver always has
    // something to read.
    ShareStartOutcome started = services.start ? services.start(std::move(request))
                                               : ShareStartOutcome(std::string("screen capture ended unexpectedly"));
    // Nobody left to take it: the share is dropped here, which stops it.
    (void)outcome.send(std::move(started));
    if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

bool spawn_share_start(ShareRequest request, ShareServices services, task::OneShotSender<ShareStartOutcome> outcome,
                       std::shared_ptr<gui::RepaintSink> repaint) {
    auto thread = task::start_thread(
        "empezar-a-compartir", task::DEFAULT_THREAD_STACK_BYTES,
        [request = std::move(request), services = std::move(services), outcome = std::move(outcome),
         repaint = std::move(repaint)]() mutable {
            share_start_worker(std::move(request), std::move(services), std::move(outcome), std::move(repaint));
        });
    if (!thread) return false;
    thread->detach();
    return true;
}

void stop_on_own_thread(const char* name, std::function<void()> stop) {
    // Held through a shared pointer so that the stop survives a thread that fails to start: the
    // closure is gone then, but this function can still run it.
    auto held = std::make_shared<std::function<void()>>(std::move(stop));
    auto thread = task::start_thread(name, task::DEFAULT_THREAD_STACK_BYTES, [held] {
        (*held)();
        *held = nullptr;
    });
    if (thread) {
        thread->detach();
        return;
    }
    (*held)();
}

void spawn_stop_sharing_thread(std::unique_ptr<ScreenShare> share) {
    // Without a share there is nothing to stop, and no thread is started for it.
    if (!share) return;
    // std::function needs a copyable closure and a unique_ptr cannot be copied, so the share is
    // wrapped in a shared pointer. The reset destroys it on whichever thread runs the stop.
    auto held = std::make_shared<std::unique_ptr<ScreenShare>>(std::move(share));
    stop_on_own_thread("dejar-de-compartir", [held] { held->reset(); });
}

}  // namespace tolvenar::room_screen
