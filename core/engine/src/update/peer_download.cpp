/*
 * Looks for a newer release among the candidate peers, one after another, and stores what it
 * accepts in the updates directory. For each peer it connects, greets, reads the release trailer
 * and decides on it before any content is sent. The content is then hashed while it goes to a
 * partial file, which gets its final name only when complete. The outcome settles the bookkeeping:
 * a finished or empty-handed peer is done at once, a failing one after repeated failures. These
 * records are shared, each behind its own mutex.
 */
#include "update/peer_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/blake3_modes.h"
#include "task/task.h"
#include "update/package_version.h"

namespace tolvenar::update {

namespace fs = std::filesystem;

namespace {


// NoRelease means that the peer had nothing acceptable. It is kept apart from Failed because it
// retires the peer at once instead of adding to its failure count.
enum class Exchange : std::uint8_t { Downloaded, NoRelease, Failed };

// Starts as Failed, so an early return counts as a failure unless the code has set another kind.
// The trailer is filled in only for Downloaded.
struct ExchangeResult {
    Exchange kind = Exchange::Failed;
    bool connected = false;
    std::string failure;  // stays inside the task
    ReleaseTrailer trailer;
};

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// The higher of the running version and the release already held: with 3 running and 5 held, the
// floor is 5. It is read anew for each peer, so a release that arrives in between raises the bar.
util::Version version_floor() {
    const util::Version own = own_version();
    const auto held = release_slot().read();
    return held && own < held->trailer.version ? held->trailer.version : own;
}

// An open partial file, closed on every path.
class PartialFile {
public:
    // Truncation discards whatever an earlier peer left under the same name.
    explicit PartialFile(const fs::path& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~PartialFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    bool is_open() const { return m_fd >= 0; }
    bool write_all(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    }
    // Closes even when the sync fails, and clears the descriptor so that the destructor does not
    // close it again. Syncing first lets a write error show before the file is accepted.
    bool flush_and_close() {
        const bool synced = ::fsync(m_fd) == 0;
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        return synced && closed;
    }

private:
    int m_fd;
};

// The stream, path and trailer are references, so they must outlive this coroutine; the caller
// keeps them in its own frame while it waits.
asio::awaitable<ExchangeResult> receive_content(p2p::QuicRecvStream& recv, const fs::path& partial,
                                                const ReleaseTrailer& trailer) {
    ExchangeResult result;
    result.connected = true;
    PartialFile file(partial);
    if (!file.is_open()) {
        result.failure = errno_text();
        co_return result;
    }
    crypto::Blake3Hasher hasher;
    std::vector<std::uint8_t> buffer(PEER_READ_BYTES);
    std::uint64_t left = trailer.content_length;
    while (left > 0) {
        // The last read is clipped to what is still owed, so bytes beyond the announced length are
        // never taken as content.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        auto got = co_await recv.read_some(std::span<std::uint8_t>(buffer.data(), want));
        if (!got) {
            result.failure = "la descarga se cortó";
            co_return result;
        }
        // Zero bytes means that the stream ended early. Without this exit the remaining count
        // would never fall and the loop would not end.
        if (got.value() == 0) {
            result.failure = "la descarga se cortó";
            co_return result;
        }
        const std::span<const std::uint8_t> bytes(buffer.data(), got.value());
        hasher.update(bytes);
        if (!file.write_all(bytes)) {
            result.failure = errno_text();
            co_return result;
        }
        left -= got.value();
    }
    // The trailer was accepted before the content arrived; this comparison ties the received bytes
    // to it.
    if (hasher.finalize() != trailer.digest) {
        result.failure = "el contenido no coincide con la firma";
        co_return result;
    }
    // The trailer goes after the content and outside the hash, so the stored file is the content
    // followed by its trailer.
    const TrailerBytes tail = encode_release_trailer(trailer);
    if (!file.write_all(tail) || !file.flush_and_close()) {
        result.failure = errno_text();
        co_return result;
    }
    // Set only after the data has been synced and closed, so Downloaded implies a complete file.
    result.kind = Exchange::Downloaded;
    result.trailer = trailer;
    co_return result;
}

asio::awaitable<ExchangeResult> exchange_with(const PeerDownloadInputs& inputs, const p2p::EndpointAddr& peer,
                                              const fs::path& partial) {
    ExchangeResult result;
    const util::Version floor = version_floor();
    auto connected = co_await task::with_timeout(PEER_STEP_LIMIT, inputs.endpoint->connect(peer, std::string(UPDATE_ALPN)));
    if (!connected || !connected.value()) {
        result.failure = "sin conexión";
        co_return result;
    }
    p2p::Connection connection = connected.value().release_value();
    result.connected = true;
    // Exits after this point go through here, so the connection is closed and the result still
    // says that it had been made.
    const auto closing = [&](ExchangeResult r) {
        connection.close(0, "fin");
        r.connected = true;
        return r;
    };
    auto opened = co_await connection.open_bi();
    if (!opened) {
        result.failure = "sin flujo";
        co_return closing(std::move(result));
    }
    p2p::BiStream stream = opened.release_value();
    if (!co_await stream.send.write_all(UPDATE_GREETING)) {
        result.failure = "sin saludo";
        co_return closing(std::move(result));
    }
    std::array<std::uint8_t, 1> answer{};
    auto answered = co_await task::with_timeout(PEER_STEP_LIMIT, stream.recv.read_exact(answer));
    if (!answered || !answered.value()) {
        result.failure = "sin respuesta";
        co_return closing(std::move(result));
    }
    if (answer[0] != 1) {
        result.kind = Exchange::NoRelease;
        co_return closing(std::move(result));
    }
    TrailerBytes bytes{};
    auto got_trailer = co_await task::with_timeout(PEER_STEP_LIMIT, stream.recv.read_exact(bytes));
    if (!got_trailer || !got_trailer.value()) {
        result.failure = "sin trailer";
        co_return closing(std::move(result));
    }
    const ReleaseTrailer trailer = decode_release_trailer(bytes);
    // The version must be strictly newer, so an equal one is refused. The signature comes last and
    // is checked only when the cheaper tests have passed.
    const bool acceptable = has_release_magic(bytes) && floor < trailer.version &&
                            trailer.content_length <= RELEASE_MAX_CONTENT &&
                            verify_release_signature(trailer, inputs.release_key);
    // Sent for a refusal too, so the peer learns whether content is wanted.
    const std::array<std::uint8_t, 1> decision{static_cast<std::uint8_t>(acceptable ? 1 : 0)};
    if (!co_await stream.send.write_all(decision)) {
        result.failure = "sin decisión";
        co_return closing(std::move(result));
    }
    (void)co_await stream.send.finish();
    if (!acceptable) {
        result.kind = Exchange::NoRelease;
        co_return closing(std::move(result));
    }
    // Allows one second for every 32,768 bytes on top of the base: 104,857,600 bytes add 3,200
    // seconds.
    const auto deadline = co_await task::steady_now() + PEER_CONTENT_BASE +
                          std::chrono::seconds(trailer.content_length >> 15);
    auto received = co_await task::with_deadline(deadline, receive_content(stream.recv, partial, trailer));
    if (!received) {
        result.failure = "la descarga tardó demasiado";
        co_return closing(std::move(result));
    }
    co_return closing(received.release_value());
}

void count_failure(const PeerDownloadRecords& records, const EndpointId& id) {
    std::lock_guard failures(records.peer_failures->mutex);
    std::uint8_t& count = records.peer_failures->counts[id];
    count = static_cast<std::uint8_t>(count + 1);
    if (count >= PEER_FAILURES_MAX) {
        // Taken while the failure lock is still held. Code that needs both must lock in this
        // order, or two tasks could block each other.
        std::lock_guard done(records.peers_done->mutex);
        records.peers_done->ids.insert(id);
    }
}

void mark_done(const PeerDownloadRecords& records, const EndpointId& id) {
    std::lock_guard done(records.peers_done->mutex);
    records.peers_done->ids.insert(id);
}

}  // namespace

// Keeps the order of the succession and returns copies, so the caller can walk the list without
// holding the lock.
std::vector<p2p::EndpointAddr> next_update_peers(const std::vector<p2p::EndpointAddr>& succession,
                                                 const EndpointId& own_id, UpdatePeersDone& done) {
    std::vector<p2p::EndpointAddr> left;
    std::lock_guard lock(done.mutex);
    for (const p2p::EndpointAddr& entry : succession)
        if (entry.id != own_id && !done.ids.contains(entry.id)) left.push_back(entry);
    return left;
}

std::string release_file_name(const util::Version& version) {
    std::string name = "Tolvenar-";
    util::fmt_version(version, name);
    return name + ".exe";
}

// The inputs are taken by value because the coroutine outlives the call that starts it. Peers must
// be tried in turn, since they all use the same partial file.
asio::awaitable<void> download_update_from_peer(PeerDownloadInputs inputs) {
    std::error_code ec;
    fs::create_directories(inputs.updates_dir, ec);
    const fs::path partial = inputs.updates_dir / PARTIAL_DOWNLOAD;
    for (const p2p::EndpointAddr& peer : inputs.candidates) {
        ExchangeResult result;
        try {
            result = co_await exchange_with(inputs, peer, partial);
        } catch (...) {
            // The fresh result reads as Failed, so an exception costs the peer one failure and the
            // loop goes on.
            result = ExchangeResult{};
        }
        switch (result.kind) {
        case Exchange::Failed:
            if (result.connected) fs::remove(partial, ec);
            count_failure(inputs.records, peer.id);
            break;
        case Exchange::Downloaded: {
            const fs::path final_path = inputs.updates_dir / release_file_name(result.trailer.version);
            // Both names are in the same directory, so the rename makes the whole file appear at
            // once. The release is offered only if this succeeds.
            fs::rename(partial, final_path, ec);
            if (!ec) {
                offer_release(final_path, result.trailer);
                std::lock_guard lock(inputs.records.downloaded_versions->mutex);
                inputs.records.downloaded_versions->versions.push_back(result.trailer.version);
            }
            mark_done(inputs.records, peer.id);
            break;
        }
        case Exchange::NoRelease: mark_done(inputs.records, peer.id); break;
        }
    }
    // Cleared after the last candidate, so the flag stays set while the partial file may still be
    // in use.
    std::lock_guard lock(inputs.records.running->mutex);
    inputs.records.running->running = false;
}

}  // namespace tolvenar::update
