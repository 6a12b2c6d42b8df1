/*
 * Runs the room screen's picture and file jobs on files in a temporary directory or on bytes in
 * memory, and checks the result each sends back. A job gets the sending end of a fresh channel and
 * runs on the test's own thread, so its answer must be in the channel when it returns. The
 * received-picture tests make their JPEGs with the encoder that sending uses, so encoder and
 * decoder are checked against each other. The last test hands a batch to the decoder threads
 * instead, and waits for repaint requests before it counts results.
 */
#include "room_screen/room_jobs.h"

#include "room_screen/room_test_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "testing/png_write.h"

namespace tolvenar::room_screen {
namespace {

namespace fs = std::filesystem;

gui::Picture filled(int width, int height, std::array<std::uint8_t, 4> rgba) {
    // The cast comes first so that the whole product is computed as size_t, not int.
    gui::Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) std::copy(rgba.begin(), rgba.end(), picture.rgba.begin() + i);
    return picture;
}

void write_png(const fs::path& path, const gui::Picture& picture) {
    // Rows are packed, hence a stride of width * 4. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    ASSERT_TRUE(stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4));
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a job opens it.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs one job and takes its one result.
template <class Job>
RoomJobResult one_result(Job job) {
    auto [tx, rx] = task::make_unbounded_channel<RoomJobResult>();
    job(std::move(tx));
    // try_recv does not wait: a job that sent nothing before returning fails here.
    auto result = rx.try_recv();
    EXPECT_TRUE(result);
    // The stand-by value is of a kind no caller asks for, so the caller's std::get throws and ends
    // the test.
    return result ? std::move(*result) : RoomJobResult(ReportOutcome{});
}

TEST(RoomJobs, PicturesThePreparingJobMeets) {
    tolvenar::testing::TempDir dir;
    struct Case {
        const char* what;
        fs::path file;
        std::optional<std::pair<int, int>> size;  // none: refused
        std::string error;
    };
    // Alpha 128 lets white through by 127 / 255: green and blue rise from 0 to 127, red stays 255.
    write_png(dir.path() / "clara.png", filled(1000, 800, {255, 0, 0, 128}));
    write_text(dir.path() / "nota.png", "esto no es una imagen");
    const Case cases[] = {
        {"a half-transparent PNG is laid onto white, not scaled", dir.path() / "clara.png", std::pair{1000, 800}, ""},
        {"a text file named .png", dir.path() / "nota.png", std::nullopt, "that file is not an image Tolvenar can open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = one_result([&](JobResultSender tx) { prepare_chat_picture(3, c.file, std::move(tx), nullptr); });
        auto& prepared = std::get<PicturePrepared>(result);
        EXPECT_EQ(prepared.id, 3u);
        if (!c.size) {
            // A refusal is the string alternative; std::get throws if a picture was prepared
            // instead.
            EXPECT_EQ(std::get<std::string>(prepared.result), c.error);
            continue;
        }
        const auto& done = std::get<PreparedPicture>(prepared.result);
        EXPECT_LE(done.jpeg.size(), CHAT_PICTURE_BYTES);
        EXPECT_EQ(std::pair(done.preview.width, done.preview.height), *c.size);
        // (255, 127, 127) before the JPEG's own small error.
        EXPECT_NEAR(done.preview.rgba[0], 255, 4);
        EXPECT_NEAR(done.preview.rgba[1], 127, 6);
        EXPECT_NEAR(done.preview.rgba[2], 127, 6);
    }
}

TEST(RoomJobs, ALargePhotoIsScaledToSixteenHundred) {
    gui::Picture photo{4000, 3000, std::vector<std::uint8_t>(4000u * 3000u * 4)};
    for (std::size_t i = 0; i < photo.rgba.size(); i += 4) {
        const std::size_t pixel = i / 4;
        // Columns 0 to 3999 give red 0 to 249 and rows 0 to 2999 give green 0 to 249, so neither
        // gradient wraps in its byte.
        photo.rgba[i] = static_cast<std::uint8_t>(pixel % 4000 / 16);
        photo.rgba[i + 1] = static_cast<std::uint8_t>(pixel / 4000 / 12);
        photo.rgba[i + 2] = 90;
        photo.rgba[i + 3] = 255;
    }
    auto jpeg = encode_jpeg_under_limit(photo);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_LE(jpeg->size(), CHAT_PICTURE_BYTES);
    auto decoded = decode_chat_picture(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1600);
    // Both sides shrink by 1600 / 4000 = 0.4, and 3000 * 0.4 = 1200.
    EXPECT_EQ(decoded->height, 1200);
}

TEST(RoomJobs, ReceivedPicturesThatAreNoUsableJpegFail) {
    auto jpeg = encode_jpeg_under_limit(filled(64, 64, {10, 200, 30, 255}));
    ASSERT_TRUE(jpeg);
    Bytes truncated(jpeg->begin(), jpeg->begin() + static_cast<long>(jpeg->size() / 2));
    Bytes oversized(CHAT_PICTURE_BYTES + 1, 0);
    // The opening bytes are those of a JPEG, so they give no ground for refusing it; the size is
    // one byte over the limit.
    oversized[0] = 0xFF, oversized[1] = 0xD8, oversized[2] = 0xFF;
    const Bytes wrong_magic = {0xFF, 0xD8, 0x00, 1, 2, 3};
    for (const Bytes* bytes : std::initializer_list<const Bytes*>{&truncated, &oversized, &wrong_magic}) {
        auto result = one_result([&](JobResultSender tx) {
            decode_chat_picture_job(8, std::make_shared<const Bytes>(*bytes), std::move(tx), nullptr);
        });
        // A failure still sends a result, with its picture empty.
        EXPECT_FALSE(std::get<ChatPictureDecoded>(result).picture);
    }
    // The undamaged bytes go through the same job, which shows that the damage made the others
    // fail.
    auto result = one_result([&](JobResultSender tx) {
        decode_chat_picture_job(9, std::make_shared<const Bytes>(*jpeg), std::move(tx), nullptr);
    });
    ASSERT_TRUE(std::get<ChatPictureDecoded>(result).picture);
    EXPECT_EQ(std::get<ChatPictureDecoded>(result).picture->width, 64);
}

TEST(RoomJobs, FileReadsNeverHangOnPipesAndDevices) {
    tolvenar::testing::TempDir dir;
    const fs::path pipe = dir.path() / "tuberia";
    // Opening a pipe to read normally blocks until a writer comes, and none does here. /dev/zero
    // never ends, and /proc/self/status reports size 0 although it has content.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    write_text(dir.path() / "nota.txt", "hola");
    struct Case {
        fs::path path;
        bool read;
    };
    for (const Case& c : {Case{pipe, false}, Case{"/dev/zero", false}, Case{"/proc/self/status", false},
                          Case{dir.path() / "nota.txt", true}}) {
        SCOPED_TRACE(c.path.string());
        auto result = one_result([&](JobResultSender tx) { read_file_job(c.path, "nota.txt", std::move(tx), nullptr); });
        const auto& read = std::get<FileRead>(result);
        // The name comes back for refused files too.
        EXPECT_EQ(read.file_name, "nota.txt");
        EXPECT_EQ(std::holds_alternative<Bytes>(read.result), c.read);
    }
}

TEST(RoomJobs, ABurstOfChatPicturesIsDecodedByTheTwoWorkers) {
    auto jpeg = encode_jpeg_under_limit(filled(32, 32, {200, 10, 10, 255}));
    ASSERT_TRUE(jpeg);
    auto bytes = std::make_shared<const Bytes>(*jpeg);
    auto [tx, rx] = task::make_unbounded_channel<RoomJobResult>();
    auto repaint = std::make_shared<testing::RecordingRepaint>();
    {
        ChatPictureDecoders decoders(tx, repaint);
        for (std::uint64_t id = 0; id < 50; ++id) EXPECT_TRUE(decoders.submit(id, bytes));
        // The threads answer in their own time, so this wait must precede the reads below, which
        // do not wait.
        ASSERT_TRUE(repaint->wait_for(50));
    }
    // A set, because two workers may finish out of order; a lost picture leaves fewer than 50 ids.
    std::set<std::uint64_t> ids;
    while (auto result = rx.try_recv()) ids.insert(std::get<ChatPictureDecoded>(*result).id);
    EXPECT_EQ(ids.size(), 50u);
}

}  // namespace
}  // namespace tolvenar::room_screen
