/*
 * Drives the release server from the client's side of the wire, after checking the pure helpers by
 * themselves. take_offer plays the peer up to its decision byte; the tests then read what is left
 * of the stream and wait for the close. The fixture writes a release file, serves it through a
 * source that always returns the same release, and keeps the expected offer bytes for comparison.
 * In the pacing test the thread itself advances the clock, so a chunk moves only when the test
 * lets a pause end.
 */
#include "serve/release_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "serve/test_support.h"

namespace tolvenar::serve {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::closed;
using testing::closed_with;
using testing::read_to_end;
using testing::Received;
using testing::Served;

// The digest and signature are plain fill bytes that do not match any content, and the claimed
// length is whatever the caller passes. That lets a test offer a trailer that disagrees with the
// file on disk.
update::LocalRelease release_at(fs::path path, std::uint64_t content_length) {
    update::LocalRelease release;
    release.path = std::move(path);
    release.trailer.version = {1, 2, 3};
    release.trailer.content_length = content_length;
    release.trailer.digest.fill(0xD1);
    release.trailer.signature.fill(0x51);
    return release;
}

// Pins the wire layout: three 32-bit version numbers at 0, 4 and 8, the 64-bit length at 12, the
// digest at 20, the signature at 52 and the magic at 116, 132 bytes in total. Integers are
// little-endian, so 0x0102030405060708 comes out as 8, 7, 6 down to 1.
TEST(ReleaseTrailer, EncodesFieldsAtTheirOffsetsWithTheMagic) {
    auto release = release_at("x", 0x0102030405060708ULL);
    const auto bytes = encode_release_trailer(release.trailer);
    const Bytes head(bytes.begin(), bytes.begin() + 20);
    EXPECT_EQ(head, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 52), Bytes(32, 0xD1));
    EXPECT_EQ(Bytes(bytes.begin() + 52, bytes.begin() + 116), Bytes(64, 0x51));
    // The magic is 15 characters and a closing NUL. The explicit length of 16 keeps that NUL,
    // which a plain C string conversion would drop.
    EXPECT_EQ(std::string(bytes.begin() + 116, bytes.end()), std::string("TOLVENAR-REL-V1\0", 16));
}

TEST(ReleaseRoutines, PermitsAndErrorTexts) {
    task::Semaphore permits(1);
    // The permit has to stay alive in `taken`; if it were dropped here, the semaphore's single
    // place would be free again and the second attempt would succeed.
    auto taken = too_many_sends_error(permits.try_acquire());
    EXPECT_TRUE(taken.has_value());
    auto refused = too_many_sends_error(permits.try_acquire());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(to_text(refused.error()), "protocol error: demasiados envíos a la vez");

    const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
    auto opened = transfer_error_text(Result<int, std::error_code>(fail(missing)));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(to_text(opened.error()), "protocol error: " + missing.message());
    EXPECT_EQ(new_chunk_buffer(), Bytes(RELEASE_CHUNK, 0));
    // Relies on the process-wide slot being empty, so no earlier test in the same process may
    // leave a release in it.
    EXPECT_FALSE(clone_local_release(update::release_slot()).has_value());
}

// Keeps the connection beside the stream so that a test can still wait for the close once the
// stream has ended.
struct Offered {
    p2p::Connection connection;
    p2p::BiStream stream;
    Bytes offer;  // the answer byte and the trailer
};

// Greets, reads the offer and answers it with `decision`.
asio::awaitable<std::optional<Offered>> take_offer(Served& served, std::uint8_t decision) {
    auto dialled = co_await served.dial(std::string(UPDATE_ALPN));
    if (!dialled) co_return std::nullopt;
    auto opened = co_await dialled->open_bi();
    if (!opened) co_return std::nullopt;
    // The buffer is 1 + 132 = 133 bytes and read_exact needs them all, so an answer without a
    // trailer ends in nullopt instead of a partly filled offer.
    Offered offered{dialled.release_value(), opened.release_value(), Bytes(1 + RELEASE_TRAILER_BYTES)};
    // Spelled out instead of taken from UPDATE_GREETING, so that a change to the constant shows up
    // as a failing exchange.
    const std::uint8_t greeting[4]{'T', 'R', 'U', '1'};
    if (!(co_await offered.stream.send.write_all(greeting))) co_return std::nullopt;
    if (!(co_await offered.stream.recv.read_exact(offered.offer))) co_return std::nullopt;
    const std::uint8_t answer[1]{decision};
    if (!(co_await offered.stream.send.write_all(answer))) co_return std::nullopt;
    co_return offered;
}

// Owns the folder, the content and the served endpoint for one test. The content is the same on
// each run, while the folder name is random so that parallel runs do not share files.
class ReleaseServerTest : public net::testing::NetTest {
protected:
    ReleaseServerTest() {
        std::random_device random;
        folder = fs::temp_directory_path() / ("tolvenar-entrega-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder);
        // With chunks of 65,536 bytes this gives two full chunks and a last one of 18,928, so the
        // pacing test also sees a short final chunk.
        content.resize(150'000);
        std::mt19937 generator(3);
        for (auto& b : content) b = static_cast<std::uint8_t>(generator());
    }
    ~ReleaseServerTest() override {
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void TearDown() override {
        // The endpoint was started on the fixture's runtime, so it goes before the base class
        // tears down.
        served.reset();
        NetTest::TearDown();
    }
    // A release file of `stored` bytes of content whose trailer claims
    // `claimed` bytes.
    Served& serve_release_of(std::size_t stored, std::uint64_t claimed) {
        const fs::path path = folder / "Tolvenar-1.2.3.exe";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(stored));
        // Closing flushes the stream, so the whole file is on disk before a peer can ask for it.
        out.close();
        auto release = release_at(path, claimed);
        served = runtime.block_on(testing::start_served([release] { return std::optional(release); }));
        if (!served) ADD_FAILURE() << "no served endpoint";
        // A leading 1 announces that a trailer follows; an empty slot answers with a lone 0.
        expected_offer = Bytes{1};
        const auto trailer = encode_release_trailer(release.trailer);
        expected_offer.insert(expected_offer.end(), trailer.begin(), trailer.end());
        return *served;
    }

    fs::path folder;
    Bytes content;
    Bytes expected_offer;
    std::optional<Served> served;
};

TEST_F(ReleaseServerTest, DecisionsOtherThanOneGetNoContent) {
    Served& s = serve_release_of(content.size(), content.size());
    // 2 stands for the values with no meaning of their own: it is treated as a refusal, just like
    // 0.
    for (std::uint8_t decision : {0, 2}) {
        SCOPED_TRACE(decision);
        auto offered = runtime.block_on(take_offer(s, decision));
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->offer, expected_offer);
        const Received rest = runtime.block_on(read_to_end(offered->stream.recv));
        EXPECT_TRUE(rest.bytes.empty());
        EXPECT_TRUE(closed_with(runtime.block_on(closed(offered->connection)), 0, "fin"));
    }
}

TEST_F(ReleaseServerTest, NoSendingPermitMeansNoContent) {
    Served& s = serve_release_of(content.size(), content.size());
    std::vector<task::Permit> taken;
    // The permits are process-wide, so the test can use them up from outside the server. They
    // return when `taken` goes out of scope, which later tests in this process depend on.
    for (std::size_t i = 0; i < RELEASE_SEND_PERMITS; ++i) taken.push_back(std::move(*release_send_permits().try_acquire()));
    auto offered = runtime.block_on(take_offer(s, 1));
    ASSERT_TRUE(offered);
    // The offer still arrives whole: a lack of permits shows only after the decision, as an empty
    // stream and the ordinary close.
    EXPECT_EQ(offered->offer, expected_offer);
    EXPECT_TRUE(runtime.block_on(read_to_end(offered->stream.recv)).bytes.empty());
    EXPECT_TRUE(closed_with(runtime.block_on(closed(offered->connection)), 0, "fin"));
}

// Content goes out one chunk per pause; a file shorter than its trailer
// says ends the stream early, and the client finds out by the length.
TEST_F(ReleaseServerTest, ContentIsPacedAndEndsWithTheFile) {
    struct Row {
        const char* name;
        std::size_t stored;
        std::uint64_t claimed;
    };
    // The whole file stops at 65,536, 131,072 and 150,000 bytes; the shrunk one at 65,536 and
    // 100,000, although its trailer still claims 150,000.
    const Row rows[] = {{"whole", 150'000, 150'000}, {"shrunk since offered", 100'000, 150'000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Served& s = serve_release_of(row.stored, row.claimed);
        auto offered = runtime.block_on(take_offer(s, 1));
        ASSERT_TRUE(offered);
        std::atomic<std::size_t> count{0};
        auto [tx, rx] = task::make_oneshot<Received>();
        // The lambda captures nothing and takes parameters, because a coroutine's parameters live
        // in its frame while captures would die with the temporary closure. The two references
        // stay valid since the test waits for `rx` before leaving the loop body.
        runtime.spawn([](p2p::QuicRecvStream& stream, std::atomic<std::size_t>& count,
                         task::OneShotSender<Received> done) -> asio::awaitable<void> {
            done.send(co_await read_to_end(stream, &count));
        }(offered->stream.recv, count, std::move(tx)));

        for (std::size_t boundary = RELEASE_CHUNK;; boundary += RELEASE_CHUNK) {
            const std::size_t sent = std::min(boundary, row.stored);
            while (count < sent) std::this_thread::yield();
            // The exchange limit and the pause after this chunk: nothing
            // more arrives until the pause ends.
            clock->wait_for_timers(2);
            // Equality, not a lower bound, is the point: a server that skipped the pause could
            // already have delivered more.
            EXPECT_EQ(count.load(), sent);
            clock->advance(RELEASE_CHUNK_PAUSE);
            // The check comes after the advance because the final chunk is followed by a pause
            // too, and the stream ends only once that is over.
            if (sent == row.stored) break;
        }
        auto received = runtime.block_on(rx.recv());
        ASSERT_TRUE(received);
        // Even the shrunk file ends with an orderly finish, so the stream's end alone does not
        // tell the client that bytes are missing.
        EXPECT_TRUE(received->clean_end);
        EXPECT_TRUE(received->bytes == Bytes(content.begin(), content.begin() + row.stored));
        EXPECT_TRUE(closed_with(runtime.block_on(closed(offered->connection)), 0, "fin"));
        // This row's endpoint goes before the next row truncates and rewrites the same file.
        served.reset();
    }
}

}  // namespace
}  // namespace tolvenar::serve
