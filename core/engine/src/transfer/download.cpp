/*
 * Fetches one offered file from its offerer, holds it whole in memory, then writes and marks it on
 * a blocking thread. The announced size is checked first, because it later sets the size of the
 * buffer. The network exchange runs under one deadline, and the disk work starts only after the
 * last byte has arrived, so a broken transfer never touches the destination. The task wrapper owns
 * the request for the whole run and hands over the outcome at the end.
 */
#include "transfer/download.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/facts.h"
#include "task/task.h"

namespace tolvenar::transfer {
namespace {

// Covers everything from connecting to the last content byte, but not the disk write. A file of
// 104,857,600 bytes needs about 58 kB per second to make it.
constexpr std::chrono::seconds DOWNLOAD_LIMIT{1800};

using Bytes = std::vector<std::uint8_t>;
using Exchange = Result<std::shared_ptr<Bytes>, CoreError>;

CoreError connect_error() { return CoreError(CoreError::Kind::Connect); }

// Starts at the last byte, the most significant one, so the result does not depend on the
// machine's byte order: 00 01 followed by six zeros gives 256.
std::uint64_t read_u64_le(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Steps on the wire; the file's bytes come back in a buffer of the
// announced size, allocated only once the server has confirmed that size.
asio::awaitable<Exchange> exchange(net::NetEndpoint endpoint, p2p::EndpointAddr offerer, Token token,
                                   std::uint64_t announced_size) {
    auto connected = co_await endpoint->connect(std::move(offerer), std::string(FILE_ALPN));
    if (!connected) co_return fail(connect_error());
    p2p::Connection connection = connected.release_value();
    auto opened = co_await connection.open_bi();
    if (!opened) co_return fail(connect_error());
    p2p::BiStream stream = opened.release_value();
    auto wrote = co_await stream.send.write_all(token);
    if (!wrote) co_return fail(connect_error());
    auto finished = co_await stream.send.finish();
    if (!finished) co_return fail(connect_error());

    std::uint8_t length_bytes[8];
    auto got_length = co_await stream.recv.read_exact(length_bytes);
    if (!got_length) co_return fail(connect_error());
    const std::uint64_t length = read_u64_le(length_bytes);
    // The missing-file value travels in the length field, so it is tested before the size
    // comparison, which would otherwise report it as a protocol error.
    if (length == protocol::NO_SUCH_FILE) co_return fail(CoreError(CoreError::Kind::FileGone));
    if (length != announced_size) co_return fail(CoreError::protocol("el archivo no es el anunciado"));

    auto content = std::make_shared<Bytes>(announced_size);
    auto got_content = co_await stream.recv.read_exact(*content);
    if (!got_content) co_return fail(connect_error());
    connection.close(0, "");
    co_return content;
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Creates or truncates the file; new files never carry the exec bit.
Result<void, SystemFailure> write_whole_file(const std::filesystem::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(SystemFailure{system_text(errno)});
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail(SystemFailure{system_text(error)});
        }
        // A write may take fewer bytes than asked, so the loop resumes from the new offset.
        done += static_cast<std::size_t>(n);
    }
    // A full disk may only show itself when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) return fail(SystemFailure{system_text(errno)});
    return {};
}

}  // namespace

void write_zone_mark(const std::filesystem::path& path) {
    (void)::setxattr(path.c_str(), ZONE_ATTRIBUTE, ZONE_MARK.data(), ZONE_MARK.size(), 0);
}

asio::awaitable<Result<std::filesystem::path, DownloadFailure>> download_file(const DownloadRequest& request) {
    if (request.announced_size == 0 || request.announced_size > MAX_FILE_BYTES)
        co_return fail(DownloadFailure(CoreError(CoreError::Kind::FileTooLarge)));

    // The request is held by reference across suspensions, so the caller must keep it alive until
    // this coroutine ends.
    auto timed = co_await task::with_timeout(
        DOWNLOAD_LIMIT,
        exchange(request.endpoint, net::to_p2p_addr(request.offerer), request.token, request.announced_size));
    // The outer result tells whether the deadline passed; the inner one carries the exchange's own
    // error.
    if (!timed) co_return fail(DownloadFailure(CoreError(CoreError::Kind::NoAnswer)));
    Exchange exchanged = timed.release_value();
    if (!exchanged) co_return fail(DownloadFailure(exchanged.error()));

    std::shared_ptr<Bytes> content = exchanged.release_value();
    std::filesystem::path destination = request.destination;
    // The closure holds its own reference to the buffer and its own copy of the path, so it does
    // not depend on the request.
    auto save = [content, destination]() -> Result<void, SystemFailure> {
        auto written = write_whole_file(destination, *content);
        if (written) write_zone_mark(destination);
        return written;
    };
    auto saved = co_await task::run_blocking(save);
    if (!saved) co_return fail(DownloadFailure(saved.error()));
    co_return destination;
}

asio::awaitable<void> download_file_task(DownloadRequest request) {
    auto saved = co_await download_file(request);
    if (request.report) request.report(DownloadOutcome{request.item, std::move(saved)});
}

}  // namespace tolvenar::transfer
