/*
 * Runs the file download client over loopback connections and checks both what lands on disk and
 * the text a failure gives. Most cases register bytes in the transfer registry, start a served
 * endpoint and ask for the file by its token; two replace the server with a small coroutine that
 * sends too little or says nothing. The registry is shared by the whole process, so the fixture
 * empties it around each test. Results are flattened to strings, which lets success, core errors
 * and system errors be compared in the same way.
 */
#include "transfer/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <fstream>
#include <random>

#include "serve/test_support.h"
#include "transfer/registry.h"

namespace tolvenar::transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        // Two random draws in the name keep test processes that run side by side out of each
        // other's folders.
        m_path = fs::temp_directory_path() / ("tolvenar-descarga-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        // The error_code overload does not report a failed removal by throwing; an exception
        // leaving a destructor would end the whole test process.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

Bytes random_bytes(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so a mismatch can be reproduced. The cast
    // keeps the low 8 bits of each 32-bit draw.
    std::mt19937 generator(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A file that cannot be opened reads as empty instead of failing, so a missing download shows up
// as a mismatch against non-empty bytes.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
    // Truncation matters when a test writes a shorter file over a longer one: without it the old
    // tail would remain.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Tokens made with different fill values differ, so each test can keep its offers apart by one
// small number.
Token marked_token(std::uint8_t fill) {
    Token token;
    token.fill(fill);
    token[15] = 0x42;
    return token;
}

// Success is tested first because error() has a meaning only on failure. The "system: " prefix
// keeps a system failure from passing for a core error with the same wording.
std::string failure_text(const Result<fs::path, DownloadFailure>& saved) {
    if (saved) return "saved";
    if (const auto* core = std::get_if<CoreError>(&saved.error())) return to_text(*core);
    return "system: " + std::get<SystemFailure>(saved.error()).text;
}

class DownloadTest : public net::testing::NetTest {
protected:
    void SetUp() override { clear_transfer_registry(); }
    void TearDown() override {
        clear_transfer_registry();
        // The override replaces the base's teardown, so it has to be called by hand. The folder
        // member goes later still, with the fixture itself.
        NetTest::TearDown();
    }
    TempFolder folder;
};

// The report callback stays unset here; a test that goes through download_file_task sets its own.
// The item number is arbitrary and only has to come back in the outcome.
DownloadRequest request_for(const serve::testing::Served& served, Token token, std::uint64_t size, fs::path to) {
    DownloadRequest request;
    request.endpoint = served.client;
    request.offerer = net::from_p2p_addr(served.server_addr());
    request.token = token;
    request.announced_size = size;
    request.item = 7;
    request.destination = std::move(to);
    return request;
}

// The offer is a snapshot: the file on disk may shrink or change after it
// was offered, and the download still gets what was offered, byte for byte.
TEST_F(DownloadTest, OfferedFileArrivesByteExactWithItsMark) {
    const fs::path source = folder.path() / "original.bin";
    // The odd 17 bytes make the length 3,145,745, which is no multiple of a power-of-two buffer,
    // so the last piece is a partial one.
    const Bytes offered = random_bytes(3 * 1024 * 1024 + 17, 1);
    write_file(source, offered);
    // The registry is handed the bytes, not the path, and this must come before the overwrite
    // below. If the server went back to the disk it would find ten zeros.
    register_offered_file(marked_token(1), read_file(source));
    write_file(source, Bytes(10, 0));

    const fs::path saved_to = folder.path() / "saved.bin";
    // Inputs are passed as parameters because a coroutine frame keeps its parameters, while
    // captures would live in the lambda object. The path reference stays valid since block_on
    // returns only after the coroutine has ended.
    runtime.block_on([](const fs::path& to, std::uint64_t size) -> asio::awaitable<void> {
        auto served = co_await serve::testing::start_served();
        CO_ASSERT(served);
        DownloadRequest request = request_for(*served, marked_token(1), size, to);
        // Empty until the callback runs, which separates a report that never came from one that
        // carries a failure.
        std::optional<DownloadOutcome> outcome;
        request.report = [&outcome](DownloadOutcome o) { outcome = std::move(o); };
        co_await download_file_task(std::move(request));
        CO_ASSERT(outcome.has_value());
        EXPECT_EQ(outcome->item, 7u);
        EXPECT_EQ(failure_text(outcome->saved), "saved");
    }(saved_to, offered.size()));

    EXPECT_EQ(read_file(saved_to), offered);
    struct stat info {};
    ASSERT_EQ(::stat(saved_to.c_str(), &info), 0);
    // The mask covers the execute bits of owner, group and others.
    EXPECT_EQ(info.st_mode & 0111, 0u);

    // The buffer is larger than the 26 bytes expected, so a somewhat longer mark shows as a wrong
    // count and not as a range error. The attribute has no terminating zero, hence the explicit
    // length in the comparison.
    char mark[64];
    const ssize_t n = ::getxattr(saved_to.c_str(), ZONE_ATTRIBUTE, mark, sizeof mark);
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes on this filesystem";
    ASSERT_EQ(n, 26);
    EXPECT_EQ(std::string_view(mark, 26), ZONE_MARK);
}

TEST_F(DownloadTest, RefusedAnswersAndSizesGiveTheirTexts) {
    register_offered_file(marked_token(2), Bytes(1000, 0x5A));
    register_offered_file(marked_token(3), Bytes(50, 0x5B));
    // Drops offers 2 and 3 as a departure from the room would; only token 4, with 1000 bytes, can
    // be found afterwards.
    clear_transfer_registry();
    register_offered_file(marked_token(4), Bytes(1000, 0x5C));
    struct Row {
        const char* name;
        Token token;
        std::uint64_t size;
        std::string text;
    };
    const std::string gone = "that file is no longer available: whoever sent it has left the room";
    // A token that was never offered and one whose offer was dropped must read the same. For token
    // 4 the server answers 1000, so announcing 1001 or 999 fails on either side of the true
    // length.
    const Row rows[] = {
        {"unknown token", marked_token(9), 1000, gone},
        {"left the call", marked_token(2), 1000, gone},
        {"answered length shorter", marked_token(4), 1001, "protocol error: el archivo no es el anunciado"},
        {"answered length longer", marked_token(4), 999, "protocol error: el archivo no es el anunciado"},
        // Refused before anything is sent: the addresses are never dialled.
        {"size zero", marked_token(4), 0, "files can be up to 100 MB"},
        {"one over the limit", marked_token(4), MAX_FILE_BYTES + 1, "files can be up to 100 MB"},
    };
    runtime.block_on([](const Row* begin, const Row* end, fs::path folder) -> asio::awaitable<void> {
        auto served = co_await serve::testing::start_served();
        CO_ASSERT(served);
        for (const Row* row = begin; row != end; ++row) {
            // A scoped trace cannot cross a wait: the task may resume on another thread.
            const fs::path to = folder / row->name;
            // Each row saves under its own name, so a file left behind points to the row that
            // wrote it.
            auto saved = co_await download_file(request_for(*served, row->token, row->size, to));
            EXPECT_EQ(failure_text(saved), row->text) << row->name;
            EXPECT_FALSE(fs::exists(to)) << row->name;
        }
    }(std::begin(rows), std::end(rows), folder.path()));
}

// A server of our own that answers the token with `answer` and finishes.
asio::awaitable<void> scripted_answer(net::NetEndpoint endpoint, Bytes answer) {
    auto accepted = co_await endpoint->accept();
    if (!accepted) co_return;
    p2p::Connection connection = accepted.release_value();
    auto stream = co_await connection.accept_bi();
    if (!stream) co_return;
    // The token is read but not compared, so a request with a default token works. After
    // answering, the task waits for the connection to close, which keeps its connection object
    // alive while the client reads.
    Token token;
    (void)co_await stream->recv.read_exact(token);
    (void)co_await stream->send.write_all(answer);
    (void)co_await stream->send.finish();
    (void)co_await connection.closed();
}

TEST_F(DownloadTest, ShortContentIsAConnectFailureAndNothingIsWritten) {
    runtime.block_on([](fs::path to) -> asio::awaitable<void> {
        auto server = co_await serve::testing::serving_endpoint();
        auto client = co_await serve::testing::serving_endpoint();
        CO_ASSERT(server && client);
        // The first eight bytes are the length in little-endian order, here 100, equal to the
        // announced size. The resize to 107 then adds 99 content bytes, so the length check passes
        // and the content ends one byte early.
        Bytes answer{100, 0, 0, 0, 0, 0, 0, 0};
        answer.resize(8 + 99, 0x33);
        task::TaskSet tasks(co_await asio::this_coro::executor);
        tasks.spawn(scripted_answer(server, answer));
        DownloadRequest request;
        request.endpoint = client;
        request.offerer = net::from_p2p_addr(net::testing::loopback_addr(*server));
        request.announced_size = 100;
        request.destination = to;
        auto saved = co_await download_file(request);
        EXPECT_EQ(failure_text(saved), to_text(CoreError(CoreError::Kind::Connect)));
        EXPECT_FALSE(fs::exists(to));
    }(folder.path() / "short.bin"));
}

TEST_F(DownloadTest, UnwritableDestinationGivesTheSystemText) {
    register_offered_file(marked_token(5), Bytes(64, 1));
    runtime.block_on([](fs::path to) -> asio::awaitable<void> {
        auto served = co_await serve::testing::start_served();
        CO_ASSERT(served);
        // Token and size both match the offer, so the missing parent folder is the one thing left
        // to fail.
        auto saved = co_await download_file(request_for(*served, marked_token(5), 64, to));
        EXPECT_EQ(failure_text(saved),
                  "system: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    }(folder.path() / "missing-folder" / "file.bin"));
}

// A server that takes the connection and never answers: the download gives
// up at its deadline, not before.
TEST_F(DownloadTest, SilentServerEndsAtTheDeadline) {
    auto setup = runtime.block_on([]() -> asio::awaitable<std::optional<net::testing::RoomPair>> {
        net::testing::RoomPair pair;
        pair.host_endpoint = co_await serve::testing::serving_endpoint();
        pair.guest_endpoint = co_await serve::testing::serving_endpoint();
        co_return pair;
    }());
    ASSERT_TRUE(setup && setup->host_endpoint && setup->guest_endpoint);
    auto [tx, rx] = task::make_oneshot<std::string>();
    // Written on a runtime thread and polled by the test thread, hence atomic.
    std::atomic<bool> accepted{false};
    runtime.spawn([](net::NetEndpoint server, std::atomic<bool>& seen) -> asio::awaitable<void> {
        auto connection = co_await server->accept();
        seen = connection.has_value();
        if (connection) (void)co_await connection->closed();
    }(setup->host_endpoint, accepted));
    DownloadRequest request;
    request.endpoint = setup->guest_endpoint;
    request.offerer = net::from_p2p_addr(net::testing::loopback_addr(*setup->host_endpoint));
    request.announced_size = 10;
    request.destination = folder.path() / "never.bin";
    // The request is taken by value, so the copy in the coroutine frame lasts as long as the
    // download that uses it.
    runtime.spawn([](DownloadRequest r, task::OneShotSender<std::string> done) -> asio::awaitable<void> {
        auto saved = co_await download_file(r);
        done.send(failure_text(saved));
    }(request, std::move(tx)));

    // The clock may move only once the download has set its timer and the server has accepted;
    // moved earlier, the advance could miss the deadline or hit the connecting phase. The two
    // advances add up to 1800 s: at 1799 s the channel must still be empty, and the last second
    // brings the failure text.
    clock->wait_for_timers(1);
    while (!accepted) std::this_thread::yield();
    clock->advance(1799s);
    auto early = rx.try_recv();
    EXPECT_TRUE(!early && early.error() == task::RecvError::Empty);
    clock->advance(1s);
    auto text = runtime.block_on(rx.recv());
    EXPECT_EQ(text, std::optional<std::string>("no answer. Is the room still open?"));
}

}  // namespace
}  // namespace tolvenar::transfer
