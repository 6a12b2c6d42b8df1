// The community editor: a chosen picture prepared on the frame thread (a
// 4000 × 3000 photo and a 16384 × 16384 PNG) beside one bare decode of the
// same file, and the interface pass with the editor open on 12 channels,
// 6 roles and 16 removed members beside the empty home frame, CPU only.
#include "communities/editor/community_editing.h"
#include "communities/editor/community_picture.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "pictures/picture_file.h"
#include "shell/app.h"
#include "testing/temp_dir.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace tolvenar;
namespace fs = std::filesystem;

// The static folder is made on the first call and shared by the rest, so a picture written for one
// benchmark is found again by the next. An empty path means the folder could not be made, and the
// run stops there.
fs::path bench_folder() {
    static const tolvenar::testing::TempDir folder("tolvenar-bench-pictures");
    if (folder.path().empty()) std::abort();
    return folder.path();
}

// PNG stores its integers with the highest byte first, so the shift goes from 24 down to 0: a side
// of 16384 (0x4000) comes out as 00 00 40 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the four type letters and the data,
// which is why both are joined in body first. The type must hold at least four characters, since
// exactly four are read from it.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
}

// An RGB PNG of one colour, side × side, written row by row through zlib.
fs::path flat_png(int side) {
    const fs::path path = bench_folder() / ("plano-" + std::to_string(side) + ".png");
    // Both picture benchmarks ask for the same side, so the second one reuses the file instead of
    // compressing it again.
    if (fs::exists(path)) return path;
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(side));
    put_u32(header, static_cast<std::uint32_t>(side));
    // The explicit length is needed because the bytes contain zeros: built from the pointer alone,
    // the string would end after two bytes. They say 8 bits a sample, RGB, and the standard
    // compression, filtering and no interlacing.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    put_chunk(png, "IHDR", header);
    z_stream z{};
    deflateInit(&z, 6);
    // A PNG row is one filter byte and then three bytes a pixel: 1 + 16384 × 3 = 49153 bytes for
    // the large side. Filter 0 leaves the pixels as they are, so this one row can be fed again for
    // every y.
    std::string row(1 + static_cast<std::size_t>(side) * 3, '\x70');
    row[0] = 0;
    std::string compressed;
    std::vector<unsigned char> buffer(1 << 16);
    for (int y = 0; y < side; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        // Only the last row asks zlib to finish. Finishing earlier would end the stream before all
        // the rows were in it.
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is waiting, so deflate runs again
        // until it leaves room. By then the row has been taken in whole. Only compressed bytes are
        // kept, which spares holding the roughly 805 million raw bytes of the large picture.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", "");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller gets the path.
    std::ofstream(path, std::ios::binary) << png;
    return path;
}

fs::path photo() {
    const fs::path path = bench_folder() / "foto.jpg";
    // The existence test comes first, so the convert command runs only when the photo is not there
    // yet. Without the photo there is nothing to measure, hence the abort.
    if (!fs::exists(path) &&
        std::system(("convert -size 4000x3000 plasma:red-blue '" + path.string() + "'").c_str()) != 0)
        std::abort();
    return path;
}

// This gives the benchmark argument its meaning: 0 is the photo, 1 the large PNG.
fs::path picture_for(std::int64_t which) { return which == 0 ? photo() : flat_png(16384); }

// What the frame thread does when the file is chosen.
void BM_PreparePicture(benchmark::State& state) {
    // The picture is made before the loop, so generating it stays out of the measured time.
    const fs::path path = picture_for(state.range(0));
    bool ok = false;
    for (auto _ : state) {
        auto prepared = communities::prepare_community_picture(path);
        ok = prepared.has_value();
        benchmark::DoNotOptimize(prepared);
    }
    // The label comes from the last iteration. It tells whether the time is that of a picture
    // accepted or of one turned away, two figures that should not be compared as equals.
    state.SetLabel(ok ? "prepared" : "refused");
}
BENCHMARK(BM_PreparePicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// One read and decode of the same file, as every picture reader does it.
void BM_BareDecode(benchmark::State& state) {
    const fs::path path = picture_for(state.range(0));
    for (auto _ : state) {
        auto bytes = pictures::read_picture_file(path, communities::MAX_COMMUNITY_PICTURE_FILE);
        if (!bytes) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            state.SkipWithError("unread");
            break;
        }
        auto decoded = pictures::decode_picture(*bytes, pictures::DecodeLimits{});
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_BareDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

settings_store::SavedCommunity owned_community(const community::testing::Community& made) {
    community::Charter charter = community::testing::sample_charter();
    // The sample's own channels go first, so that exactly the twelve added below remain.
    charter.channels.clear();
    for (std::uint16_t id = 1; id <= 12; ++id)
        charter.channels.push_back({id, "canal " + std::to_string(id), static_cast<std::uint8_t>(id % 3), 168});
    for (std::uint8_t id = 1; id <= 6; ++id)
        charter.roles.push_back({id, "rol " + std::to_string(id), static_cast<std::uint8_t>(id % 8), 6, id});
    // The first byte is the loop index, which makes the sixteen entries differ from one another.
    for (std::uint8_t i = 0; i < 16; ++i) charter.removed.push_back({i, 1, 2, 3, 4, 5, 6, 7});
    const community::CommunityId id = made.id();
    // The saved key text is the community's id followed by its secret, joined in that order before
    // the hex encoding. The owner's seed is stored apart from them.
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    keys.insert(keys.end(), made.secret.bytes().begin(), made.secret.bytes().end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
    saved.owner = settings_store::SecretText(communities::to_hex_lower(made.owner.seed()));
    saved.charter = communities::to_hex_lower(community::encode_signed_charter(made.seal(std::move(charter))));
    return saved;
}

// The home frame with the editor open (1) or without it (0).
void BM_HomeFrameWithEditor(benchmark::State& state) {
    const bool editor = state.range(0) != 0;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window layout, so earlier runs cannot
    // influence this one.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1180, 760);
    io.DeltaTime = 1.f / 60.f;
    auto context = std::make_shared<gui::GuiContext>([] {});
    shell::AppOptions options;
    options.start_update = bench::answer_at_once;
    {
        // The inner block ends the app's life before DestroyContext runs.
        shell::App app(gui::CreationContext{context, nullptr}, options);
        // Real time has to pass here: the wait outlasts the loading minimum by 50 ms before the
        // first frame is run.
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        app.settings().name = "Ana";
        const community::testing::Community made;
        app.settings().communities.push_back(owned_community(made));
        const std::vector<gui::InputEvent> events;
        // One whole frame, logic before interface. Render only builds the draw data, which is
        // handed to no graphics backend, so the cost is the CPU's alone.
        auto frame = [&] {
            ImGui::NewFrame();
            gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
            app.frame_logic(f);
            app.frame_ui(f);
            ImGui::Render();
        };
        frame();
        // The request is set after one ordinary frame and taken up by the five that follow, which
        // also keep the opening itself out of the timing. The check below then makes sure that the
        // dialog is really there.
        if (editor) app.communities().edit_request = made.id();
        for (int i = 0; i < 5; ++i) frame();
        if (editor && !std::holds_alternative<communities::community_dialog::Editor>(app.communities().dialog))
            state.SkipWithError("the editor did not open");
        for (auto _ : state) frame();
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_HomeFrameWithEditor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
