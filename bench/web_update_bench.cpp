// The web update's two costs that matter:
// - the check path on the installed copy, from the start of the check to
//   the release offered to the slot, with a 96 MiB signed release served on
//   loopback, against download_page_file and verify_release_file run back to
//   back on the same file, interleaved (target: the check adds at most 5 %);
// - one home frame with all six banner rows against the same frame with
//   none (target within 1.5×).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <imgui.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app_bench_support.h"
#include "crypto/ed25519.h"
#include "shell/app.h"
#include "task/runtime.h"
#include "update/release_signing.h"
#include "update/release_slot.h"
#include "updates/web_check.h"
#include "util/page_links.h"

namespace {

using namespace tolvenar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CONTENT_BYTES = 96u << 20;

// Takes a copy, so sorting leaves the caller's samples in their order. Index size / 2 is the true
// middle of an odd count: index 1 of three rounds, index 4 of nine; an even count would give the
// upper of the two middle values. The list must not be empty.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Serves "version.json" and the signed release from memory.
class PageServer {
public:
    // Signs the content once and registers both routes before the server listens. The port is
    // bound before the thread starts, so page() has its number once the constructor returns, and
    // the closing wait holds back the first request until the server runs. The route lambdas
    // capture this, so the object must stay where it was built.
    explicit PageServer(const crypto::Ed25519KeyPair& signer) {
        const std::string content(CONTENT_BYTES, 'x');
        const auto bytes = update::make_release_bytes(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
            {0, 9, 0}, signer);
        m_release.assign(bytes.begin(), bytes.end());
        m_server.Get("/descargas/version.json", [this](const httplib::Request&, httplib::Response& response) {
            // The size is taken from the signed bytes, not from CONTENT_BYTES, so that it matches
            // what the other route sends.
            response.set_content(R"({"version":"0.9.0","linux":{"file":"t.bin","size":)" +
                                     std::to_string(m_release.size()) + "}}",
                                 "application/json");
        });
        m_server.Get("/descargas/t.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(m_release.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // httplib calls again with a higher offset until the
                                              // declared size is sent. Here length is what is
                                              // still left, so offset + n stays within the
                                              // release. At 256 KiB a call, 96 MiB takes at least
                                              // 384 calls.
                                              const std::size_t n = std::min<std::size_t>(length, 256 * 1024);
                                              return sink.write(m_release.data() + offset, n);
                                          });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~PageServer() {
        // stop() makes listen_after_bind() return, which lets join() end; destroying a thread that
        // is still joinable would terminate the program.
        m_server.stop();
        m_thread.join();
    }
    std::string page() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/descargas/"; }
    std::uint64_t size() const { return m_release.size(); }

private:
    std::string m_release;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// Three rounds run inside the single iteration. Each times the whole check and then the bare
// download and verification against the same server, so a slow drift of the machine falls on both
// sides. The key and the release are made before the loop and stay out of the figures.
void BM_CheckAgainstDownloadAndVerify(benchmark::State& state) {
    const auto signer = crypto::Ed25519KeyPair::generate();
    PageServer server(signer);
    const fs::path folder = fs::temp_directory_path() / ("web-update-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    task::Runtime runtime;
    auto gui = std::make_shared<gui::GuiContext>([] {});
    std::vector<double> check_s, bare_s, ratios;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // The slot outlives a round, so it is emptied here; with the new state, version list
            // and refusals below, the check starts with nothing left over from the round before.
            update::release_slot().clear_for_testing();
            auto update_state = std::make_shared<update::UpdateState>();
            auto downloaded = std::make_shared<update::DownloadedVersions>();
            updates::WebCheckInputs inputs{server.page(), update_state, downloaded,
                                           signer.public_key(), true, folder,
                                           std::make_shared<updates::RefusedDownloads>(), gui};
            auto began = Clock::now();
            runtime.block_on(updates::check_download_page(std::move(inputs)));
            const double check = std::chrono::duration<double>(Clock::now() - began).count();
            if (downloaded->versions.empty()) state.SkipWithError("the check offered nothing");
            // Runs after the check's time is taken, so the deletion is not counted. A missing file
            // is no error for fs::remove.
            fs::remove(folder / "Tolvenar-0.9.0.exe");

            began = Clock::now();
            const fs::path file = folder / "bare.tmp";
            auto fetched = util::download_page_file({server.page() + "t.bin", server.size(), std::nullopt}, file,
                                                    updates::RELEASE_DOWNLOAD_MAX_BYTES);
            // The bare time spans the fetch and this verification; both results are looked at
            // after the clock has been read.
            const auto checked = update::verify_release_file(file, signer.public_key());
            const double bare = std::chrono::duration<double>(Clock::now() - began).count();
            if (!fetched || !std::holds_alternative<update::ReleaseValid>(checked))
                state.SkipWithError("the bare download failed");
            fs::remove(file);
            check_s.push_back(check);
            bare_s.push_back(bare);
            // Dividing within a round compares neighbours in time: 1.05 s for the check against
            // 1.00 s bare gives 1.05, just the 5 % target. The median of these can differ from
            // check_s divided by bare_s.
            ratios.push_back(check / bare);
        }
    }
    fs::remove_all(folder);
    update::release_slot().clear_for_testing();
    state.counters["check_s"] = median_of(check_s);
    state.counters["bare_s"] = median_of(bare_s);
    state.counters["ratio"] = median_of(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_CheckAgainstDownloadAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

// One app with its own GUI context, either plain or with the state behind the six banner rows: the
// empty handle, a sanction, an invite, a downloaded version, a page release and an error text. An
// ImGui context must be current before one is built, since the constructor already draws.
struct BannerFrames {
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::unique_ptr<shell::App> app;
    std::vector<gui::InputEvent> events;

    BannerFrames(const std::string& folder, bool banners) {
        shell::AppOptions options;
        options.data_dir = folder;
        options.start_update = bench::answer_at_once;
        // The page check's state is set by hand below.
        options.check_download_page = false;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, options);
        // Waits 50 ms past the loading minimum, so that the frames drawn from here on are not held
        // to it.
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        app->settings().name = "Ana";
        app->settings().handle = banners ? "" : "ana";
        frame();
        if (!banners) return;
        documents::Sanction sanction;
        sanction.kind = documents::SanctionKind::Restriction;
        sanction.links = true;
        documents::StatusDocument status{app->identity().user_id(), 0, 0, {}, {}, {}, sanction};
        app->signed_lists_for_testing().own_status = status;
        app->social().incoming_invites.push_back({"Bea", "uno", std::chrono::steady_clock::now(), {7}});
        {
            // The braces end the lock before frame() runs the app's own code; the block below does
            // the same for the other mutex.
            auto& list = *app->update_records().downloaded_versions;
            std::lock_guard lock(list.mutex);
            list.versions.push_back({0, 9, 0});
        }
        {
            auto& state = *app->update_records().state;
            std::lock_guard lock(state.mutex);
            state.page_release = update::PageRelease{"https://example.org/", {0, 9, 1}};
        }
        app->show_error_text("Algo falló");
        frame();
    }
    // Runs a whole frame but returns the time of frame_ui and Render alone; NewFrame and
    // frame_logic come before the clock starts. Render is included because it ends the frame and
    // builds the draw data, which grows with what the rows draw.
    Clock::duration frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        // The page check's state is the subject's: it stays as set.
        const auto began = Clock::now();
        app->frame_ui(f);
        ImGui::Render();
        return Clock::now() - began;
    }
};

void BM_HomeFrameWithAllBannersAgainstNone(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file, which could carry window state from one
    // run to the next.
    io.IniFilename = nullptr;
    // No platform backend fills these in, and NewFrame needs a valid display size. The fixed time
    // step is the same for both apps.
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.f / 60.f;
    {
        // This inner block destroys both apps before DestroyContext below. Their separate folders
        // keep the data of one out of the other.
        const std::string home = std::getenv("HOME");
        BannerFrames subject(home + "/con", true), anchor(home + "/sin", false);
        const auto frames_us = [](BannerFrames& frames) {
            Clock::duration total{};
            for (int i = 0; i < 50; ++i) total += frames.frame();
            return std::chrono::duration<double, std::micro>(total).count() / 50;
        };
        std::vector<double> subject_us, anchor_us, ratios;
        for (auto _ : state) {
            for (int round = 0; round < 9; ++round) {
                // The subject's 50 frames run first, then the anchor's 50, and each value is a
                // mean: 10,000 µs in total gives 200 µs a frame.
                const double s = frames_us(subject), a = frames_us(anchor);
                subject_us.push_back(s);
                anchor_us.push_back(a);
                ratios.push_back(s / a);
            }
        }
        state.counters["banners_us"] = median_of(subject_us);
        state.counters["none_us"] = median_of(anchor_us);
        state.counters["ratio"] = median_of(ratios);
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
    ImGui::DestroyContext();
}
// One iteration holds all nine rounds, 900 timed frames, so the result is in the counters and not
// in the time the library reports.
BENCHMARK(BM_HomeFrameWithAllBannersAgainstNone)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
