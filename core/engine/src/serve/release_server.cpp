#include "serve/release_server.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "serve/limits.h"
#include "task/task.h"


// g++ 12 warns when it inlines both Asio's coroutine-frame allocation and
// its class-specific release into one function: the two do match (Asio's
// recycling allocator), the warning is a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace tolvenar::serve {
namespace {


// An open release file, shared with the blocking job that reads it so a
// cancelled exchange cannot close it under a read in progress.
class ReleaseFile {
public:
    explicit ReleaseFile(int fd) : m_fd(fd) {}
    ReleaseFile(const ReleaseFile&) = delete;
    ReleaseFile& operator=(const ReleaseFile&) = delete;
    ~ReleaseFile() { ::close(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

using SharedFile = std::shared_ptr<ReleaseFile>;
using SharedBuffer = std::shared_ptr<std::vector<std::uint8_t>>;

Result<SharedFile, std::error_code> open_release(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead of the chunks
    return std::make_shared<ReleaseFile>(fd);
}

Result<std::size_t, std::error_code> read_at(const ReleaseFile& file, std::uint8_t* into, std::size_t count,
                                             std::uint64_t at) {
    for (;;) {
        const ssize_t n = ::pread(file.fd(), into, count, static_cast<off_t>(at));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(std::error_code(errno, std::generic_category()));
    }
}

// What the page cache already holds, read on the task's own thread without
// waiting for the disk; none when the read would wait (or the system cannot
// read without waiting), and then the blocking pool reads it.
std::optional<Result<std::size_t, std::error_code>> read_cached(const ReleaseFile& file, std::uint8_t* into,
                                                                std::size_t count, std::uint64_t at) {
    iovec part{into, count};
    for (;;) {
        const ssize_t n = ::preadv2(file.fd(), &part, 1, static_cast<off_t>(at), RWF_NOWAIT);
        // Nothing at all may mean the end or a page not yet read: the pool
        // tells them apart.
        if (n > 0) return Result<std::size_t, std::error_code>(static_cast<std::size_t>(n));
        if (n == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            return std::nullopt;
        return Result<std::size_t, std::error_code>(fail(std::error_code(errno, std::generic_category())));
    }
}

template <class T>
asio::awaitable<Result<T, ServeError>> within_step(asio::awaitable<Result<T, io::StreamError>> step) {
    auto timed = co_await task::with_timeout(STEP_TIMEOUT, std::move(step));
    if (!timed) co_return fail(ServeError(task::TimedOut{}));
    auto done = timed.release_value();
    if (!done) co_return fail(ServeError(done.error()));
    if constexpr (std::is_void_v<T>)
        co_return Result<void, ServeError>{};
    else
        co_return done.release_value();
}

asio::awaitable<Result<p2p::BiStream, ServeError>> accept_stream(p2p::Connection& connection) {
    auto timed = co_await task::with_timeout(STEP_TIMEOUT, connection.accept_bi());
    if (!timed) co_return fail(ServeError(task::TimedOut{}));
    auto accepted = timed.release_value();
    if (!accepted) co_return fail(ServeError(accepted.error()));
    co_return accepted.release_value();
}

// Reads the file in chunks and writes each, pausing after every one.
asio::awaitable<ServeResult> send_content(p2p::QuicSendStream& stream, const update::LocalRelease& release) {
    auto open_job = [path = release.path] { return open_release(path); };
    auto opened = transfer_error_text(co_await task::run_blocking(open_job));
    if (!opened) co_return fail(ServeError(opened.error()));
    SharedFile file = opened.release_value();
    SharedBuffer buffer = std::make_shared<std::vector<std::uint8_t>>(new_chunk_buffer());

    std::uint64_t remainder = release.trailer.content_length;
    std::uint64_t at = 0;
    while (remainder > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remainder, RELEASE_CHUNK));
        // The pool's hand-over costs two thread wake-ups a chunk; a chunk
        // already in memory is read here.
        auto cached = read_cached(*file, buffer->data(), want, at);
        if (!cached) {
            auto read_job = [file, buffer, want, at] { return read_at(*file, buffer->data(), want, at); };
            cached.emplace(co_await task::run_blocking(read_job));
        }
        auto got = transfer_error_text(std::move(*cached));
        if (!got) co_return fail(ServeError(got.error()));
        const std::size_t count = *got;
        // A file shorter than its trailer says: the client sees the early end.
        if (count == 0) break;
        remainder -= count;
        at += count;
        auto wrote = co_await write(stream, std::span(buffer->data(), count));
        if (!wrote) co_return wrote;
        co_await task::sleep_for(RELEASE_CHUNK_PAUSE);
    }
    auto finished = co_await stream.finish();
    if (!finished) co_return fail(ServeError(CoreError::protocol("closed stream")));
    (void)co_await stream.stopped();
    co_return ServeResult{};
}

}  // namespace

task::Semaphore& release_send_permits() {
    static task::Semaphore permits(RELEASE_SEND_PERMITS);
    return permits;
}

std::optional<update::LocalRelease> clone_local_release(const update::ReleaseSlot& slot) { return slot.read(); }

Result<task::Permit, CoreError> too_many_sends_error(std::optional<task::Permit> permit) {
    if (!permit) return fail(CoreError::protocol("demasiados envíos a la vez"));
    return std::move(*permit);
}

std::vector<std::uint8_t> new_chunk_buffer() { return std::vector<std::uint8_t>(RELEASE_CHUNK, 0); }

asio::awaitable<ServeResult> serve_release(p2p::Connection connection, ReleaseSource source) {
    auto accepted = co_await accept_stream(connection);
    if (!accepted) co_return fail(accepted.error());
    p2p::BiStream stream = accepted.release_value();

    std::array<std::uint8_t, 4> greeting{};
    auto greeted = co_await within_step<void>(stream.recv.read_exact(greeting));
    if (!greeted) co_return greeted;
    if (greeting != UPDATE_GREETING) co_return fail(ServeError(CoreError::protocol("saludo de actualización desconocido")));

    const std::optional<update::LocalRelease> release = source();
    if (!release) {
        const std::uint8_t none[1]{0};
        auto wrote = co_await write(stream.send, none);
        if (!wrote) co_return wrote;
        (void)co_await stream.send.finish();
        co_return ServeResult{};
    }

    const std::uint8_t offer[1]{1};
    auto wrote = co_await write(stream.send, offer);
    if (!wrote) co_return wrote;
    const auto trailer = encode_release_trailer(release->trailer);
    wrote = co_await write(stream.send, trailer);
    if (!wrote) co_return wrote;

    std::array<std::uint8_t, 1> decision{};
    auto decided = co_await within_step<void>(stream.recv.read_exact(decision));
    if (!decided) co_return decided;
    if (decision[0] != 1) {
        (void)co_await stream.send.finish();
        co_return ServeResult{};
    }

    auto permit = too_many_sends_error(release_send_permits().try_acquire());
    if (!permit) co_return fail(ServeError(permit.error()));
    co_return co_await send_content(stream.send, *release);
}

}  // namespace tolvenar::serve
