/*
 * Joins the room's share and camera services to the video layer. Two factories fill structs of
 * lambdas that own what they use, so the services stay valid after the factory returns. Share
 * targets are turned into a kind and id on the way down, and sources and rectangles into the
 * room's own types on the way up. The camera has two separate paths: a capture loop reporting to
 * the room's run, and an encoder handle that feeds frames to a pipeline.
 */
#include "room_screen/media_services.h"

#include "i18n/i18n.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace tolvenar::room_screen {

namespace {

// Window 7 becomes {SOURCE_WINDOW, 7} and screen 1 becomes {SOURCE_SCREEN, 1}. A target that holds
// no window has to hold a screen, since std::get throws otherwise.
std::pair<std::uint64_t, std::uint64_t> source_of(const CaptureTarget& target) {
    if (const auto* window = std::get_if<WindowTarget>(&target)) return {video::SOURCE_WINDOW, window->window};
    return {video::SOURCE_SCREEN, std::get<ScreenTarget>(target).number};
}

// The camera's texts in the user's language, as the room shows them; a
// detail of the capture's own is translated too, the system's stays.
std::string translated_camera_text(std::string_view english, const std::string* error) {
    if (error) return tr_format(english, {{"error", tr_message(*error)}});
    return std::string(tr(english));
}

// The camera pipeline behind the room's encoder handle. Frames come from
// the one capture thread, so the picture handed on is reused.
class PipelineEncoding final : public CameraEncoding {
public:
    explicit PipelineEncoding(std::shared_ptr<video::CameraPipeline> pipeline) : m_pipeline(std::move(pipeline)) {}
    void set_others_present(bool present) override { m_pipeline->set_others_present(present); }
    void request_keyframe() override { m_pipeline->request_keyframe(); }
    void offer_frame(std::span<const std::uint8_t> i420, std::uint32_t width, std::uint32_t height) override {
        // Copies the span, so the caller may reuse its buffer afterwards. Keeping the picture as a
        // member lets later frames of the same size reuse its storage.
        m_picture.pixels.assign(i420.begin(), i420.end());
        m_picture.width = width;
        m_picture.height = height;
        m_pipeline->deliver(m_picture);
    }

private:
    std::shared_ptr<video::CameraPipeline> m_pipeline;
    video::CameraPicture m_picture;
};

// The room's capture run as the camera capture's host.
class RunHost final : public video::CameraCaptureHost {
public:
    explicit RunHost(CameraCaptureRun& run) : m_run(run) {}
    bool running() const override { return m_run.running(); }
    void started(video::StartReport outcome) override { m_run.started(std::move(outcome)); }
    void deliver(const video::CameraPicture& picture) override {
        m_run.deliver(picture.pixels, picture.width, picture.height);
    }
    void failed(std::string text) override { m_run.fail(std::move(text)); }

private:
    // Borrowed: the run must outlive this host, which is why the host is created inside the
    // capture call.
    CameraCaptureRun& m_run;
};

}  // namespace

ShareServices video_share_services(video::ShareServices media, video::MediaOutlets outlets,
                                   std::shared_ptr<gui::RepaintSink> repaint) {
    ShareServices services;
    // One reader for the room: its thread keeps one connection.
    std::function<void()> answered;
    if (repaint) answered = [repaint] { repaint->request_repaint_after(std::chrono::nanoseconds(0)); };
    // media.capture has to be read here, before the start lambda below moves media away.
    auto reader = std::make_shared<video::SourceReader>(media.capture, std::move(answered));
    services.ask_sources = [reader] { return reader->ask_sources(); };
    services.sources = [reader](std::uint64_t asked) -> std::optional<std::vector<CaptureSource>> {
        auto read = reader->sources(asked);
        // No answer for this number stays distinct from an answer that lists no sources.
        if (!read) return std::nullopt;
        std::vector<CaptureSource> sources;
        for (const video::CaptureSource& source : *read) {
            // Whatever is not a window kind is taken as a screen, with its id narrowed to 32 bits;
            // window ids keep 64.
            CaptureTarget target = ScreenTarget{static_cast<std::uint32_t>(source.id)};
            if (video::is_window_kind(source.kind)) target = WindowTarget{source.id};
            sources.push_back({source.name, target, source.width, source.height});
        }
        return sources;
    };
    services.target_rect = [reader](const CaptureTarget& target) -> std::optional<TargetRect> {
        const auto [kind, id] = source_of(target);
        const auto rect = reader->rect(kind, id);
        // The result is nested: either an empty outer or an empty inner value reaches the caller
        // as no rectangle.
        if (!rect || !*rect) return std::nullopt;
        return TargetRect{(*rect)->left, (*rect)->top, (*rect)->right, (*rect)->bottom};
    };
    services.start = [media = std::move(media), outlets = std::move(outlets)](ShareRequest request) -> ShareStartOutcome {
        video::ShareRequest wanted;
        std::tie(wanted.source_kind, wanted.source_id) = source_of(request.target);
        wanted.share_sound = request.sound ? 1 : 0;
        wanted.hardware_video = request.hardware_video ? 1 : 0;
        // The dialog hands 0..3; anything else is refused by the share.
        wanted.quality = static_cast<std::uint8_t>(std::min<std::uint64_t>(request.quality, 0xFF));
        auto started = video::start_screen_share(wanted, outlets, media);
        if (!started) return started.error().text;
        // Read while `started` still owns the share, because the next line releases it to the
        // room's handle.
        std::optional<std::string> sound_warning = (*started)->sound_warning();
        return StartedShare{std::make_unique<VideoShare>(started.release_value()), std::move(sound_warning)};
    };
    return services;
}

CameraServices video_camera_services(std::shared_ptr<video::CameraBackend> devices,
                                     std::shared_ptr<net::LinkQuality> path_quality) {
    CameraServices services;
    // The guest message sender is ignored and the audio outlet left empty, so the pipeline gets
    // just the video channel and the shared path quality.
    services.start_encoder = [path_quality](session::GuestMessageSender, task::Sender<wire::PacketBytes> video)
        -> Result<std::unique_ptr<CameraEncoding>, std::string> {
        auto pipeline = video::CameraPipeline::start(video::MediaOutlets{{}, std::move(video), path_quality});
        // The encoder's own text is the library's, never shown.
        if (!pipeline) return fail(std::string("no camera encoder"));
        return std::unique_ptr<CameraEncoding>(std::make_unique<PipelineEncoding>(pipeline.release_value()));
    };
    services.capture = [devices = std::move(devices)](CameraCaptureRun& run) {
        // The host lives on this stack frame, so the capture has to be done with it by the time
        // run_camera_capture returns.
        RunHost host(run);
        video::run_camera_capture(*devices, host, translated_camera_text);
    };
    services.start_limit = std::chrono::duration_cast<std::chrono::milliseconds>(video::CAMERA_START_WAIT);
    return services;
}

}  // namespace tolvenar::room_screen
