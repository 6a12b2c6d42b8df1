/*
 * Carries bytes over a TCP socket, either plain or through GnuTLS, behind the same read and write
 * calls. GnuTLS does not touch the socket: its pull and push callbacks work on two memory buffers,
 * which the coroutines fill and flush move to and from the network. This lets a library without
 * coroutines run on asio without blocking a thread. A TLS handshake, if wanted, comes after
 * connecting and before the first read or write, since the presence of a session decides which
 * path those take.
 */
#include "relay/relay_link.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tolvenar::p2p::relay {

namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;

// Also the size of the plaintext buffer, which thus holds the largest plaintext a TLS record may
// carry, 2^14 bytes.
constexpr std::size_t READ_CHUNK = 16384;
// GnuTLS buffers a handshake message for as long as its sender goes on,
// up to the 16 MiB its length field allows, so the bytes a peer may send
// before the handshake is done are bounded here. A client sends a hello and
// a finish of a few hundred bytes each; a server adds its certificate chain.
constexpr std::size_t MAX_HANDSHAKE_FROM_CLIENT = 16 * 1024;
constexpr std::size_t MAX_HANDSHAKE_FROM_SERVER = 64 * 1024;

bool is_ip_literal(const std::string& host) {
    std::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

Failure<RelayError> failed(const char* why) { return fail(RelayError{RelayError::Kind::TlsHandshake, why}); }

std::mutex anchors_mutex;
std::string extra_anchors;

// Returns a copy, so the lock is not held while GnuTLS reads the file.
std::string extra_trust_anchors() {
    std::lock_guard lock(anchors_mutex);
    return extra_anchors;
}

// Null when GnuTLS cannot allocate. The shared pointer carries the matching free function, so the
// last holder releases the credentials.
ServerCredentials allocate_credentials() {
    gnutls_certificate_credentials_t raw = nullptr;
    if (gnutls_certificate_allocate_credentials(&raw) != 0) return nullptr;
    return ServerCredentials(raw, gnutls_certificate_free_credentials);
}

}  // namespace

Result<ServerCredentials, RelayError> load_server_credentials(const std::string& cert_file,
                                                              const std::string& key_file) {
    auto credentials = allocate_credentials();
    if (!credentials) return fail(RelayError{RelayError::Kind::TlsSetUp, {}});
    const int rv = gnutls_certificate_set_x509_key_file2(credentials.get(), cert_file.c_str(), key_file.c_str(),
                                                         GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (rv < 0) {
        return fail(RelayError{RelayError::Kind::TlsCredentials,
                               cert_file + " and " + key_file + ": " + gnutls_strerror(rv)});
    }
    return credentials;
}

void set_extra_trust_anchors(std::string pem_file) {
    std::lock_guard lock(anchors_mutex);
    extra_anchors = std::move(pem_file);
}

RelayLink::RelayLink(asio::any_io_executor executor) : m_socket(executor) {}

RelayLink::RelayLink(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

// The session is freed in the destructor's body, before the members are destroyed, so the
// credentials it refers to still exist at that moment.
RelayLink::~RelayLink() {
    if (m_session) gnutls_deinit(m_session);
}

ssize_t RelayLink::pull(gnutls_transport_ptr_t ptr, void* data, std::size_t size) {
    auto& self = *static_cast<RelayLink*>(ptr);
    const std::size_t available = self.m_cipher_in.size() - self.m_cipher_head;
    if (available == 0) {
        // Tells GnuTLS to stop and report GNUTLS_E_AGAIN, which the handshake and read_some answer
        // by awaiting fill and calling again. Returning 0 instead would mean the end of the
        // stream.
        gnutls_transport_set_errno(self.m_session, EAGAIN);
        return -1;
    }
    const std::size_t n = std::min(available, size);
    std::memcpy(data, self.m_cipher_in.data() + self.m_cipher_head, n);
    self.m_cipher_head += n;
    // A partial take moves just the head: 5 of 100 bytes leave the head at 5. Once all is taken
    // the buffer starts over, so it does not grow with the traffic.
    if (self.m_cipher_head == self.m_cipher_in.size()) {
        self.m_cipher_in.clear();
        self.m_cipher_head = 0;
    }
    return static_cast<ssize_t>(n);
}

ssize_t RelayLink::push(gnutls_transport_ptr_t ptr, const void* data, std::size_t size) {
    auto& self = *static_cast<RelayLink*>(ptr);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    self.m_cipher_out.insert(self.m_cipher_out.end(), bytes, bytes + size);
    return static_cast<ssize_t>(size);
}

asio::awaitable<bool> RelayLink::flush() {
    // Goes round again for ciphertext that was added while the write was waiting.
    while (!m_cipher_out.empty()) {
        // Taken out first: the reader may add to it while this write waits.
        std::vector<std::uint8_t> out;
        out.swap(m_cipher_out);
        auto [ec, n] = co_await asio::async_write(m_socket, asio::buffer(out), as_tuple(use_awaitable));
        if (ec) co_return false;
    }
    co_return true;
}

asio::awaitable<std::size_t> RelayLink::fill() {
    // Only called once GnuTLS has taken everything, so this stays one chunk.
    const std::size_t old = m_cipher_in.size();
    m_cipher_in.resize(old + READ_CHUNK);
    auto [ec, n] = co_await m_socket.async_read_some(asio::buffer(m_cipher_in.data() + old, READ_CHUNK),
                                                     as_tuple(use_awaitable));
    // An error, the end of the stream included, counts as no bytes. Cutting the buffer back to
    // what arrived keeps pull from handing out the unused rest of the chunk.
    if (ec) n = 0;
    m_cipher_in.resize(old + n);
    co_return n;
}

asio::awaitable<Result<void, RelayError>> RelayLink::start_tls(std::string host) {
    m_credentials = allocate_credentials();
    if (!m_credentials) co_return fail(RelayError{RelayError::Kind::TlsSetUp, {}});
    gnutls_certificate_credentials_t raw = m_credentials.get();
    // The trust calls return the number of certificates loaded, so 140 is a success. It is turned
    // into 0 because the steps below run only while rv is 0.
    int rv = gnutls_certificate_set_x509_system_trust(raw) < 0 ? -1 : 0;
    if (const std::string anchors = extra_trust_anchors(); rv == 0 && !anchors.empty())
        rv = gnutls_certificate_set_x509_trust_file(raw, anchors.c_str(), GNUTLS_X509_FMT_PEM) < 0 ? -1 : 0;
    if (rv == 0) rv = gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if (rv == 0) rv = gnutls_set_default_priority(m_session);
    if (rv == 0) rv = gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, raw);
    // Server name indication carries DNS names, not addresses, so it is left out for an IP
    // literal. The certificate is still checked against the host.
    if (rv == 0 && !is_ip_literal(host)) rv = gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, host.data(), host.size());
    if (rv != 0) co_return fail(RelayError{RelayError::Kind::TlsSetUp, {}});
    // The certificate must be valid for the host and chain to a trusted root.
    gnutls_session_set_verify_cert(m_session, host.c_str(), 0);
    co_return co_await handshake(MAX_HANDSHAKE_FROM_SERVER);
}

asio::awaitable<Result<void, RelayError>> RelayLink::accept_tls(ServerCredentials credentials) {
    m_credentials = std::move(credentials);
    // Missing credentials take the same path as a failed set-up, so no session is created for
    // them.
    int rv = m_credentials ? gnutls_init(&m_session, GNUTLS_SERVER | GNUTLS_NONBLOCK) : -1;
    if (rv == 0) rv = gnutls_set_default_priority(m_session);
    if (rv == 0) rv = gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials.get());
    if (rv != 0) co_return fail(RelayError{RelayError::Kind::TlsSetUp, {}});
    co_return co_await handshake(MAX_HANDSHAKE_FROM_CLIENT);
}

asio::awaitable<Result<void, RelayError>> RelayLink::handshake(std::size_t max_received) {
    // The session keeps this pointer for its callbacks, so the link must stay at its address; it
    // can be neither copied nor moved.
    gnutls_transport_set_ptr(m_session, this);
    gnutls_transport_set_pull_function(m_session, pull);
    gnutls_transport_set_push_function(m_session, push);
    m_plain.resize(READ_CHUNK);
    std::size_t received = 0;
    for (;;) {
        const int rv = gnutls_handshake(m_session);
        // Alerts are sent too, so the peer learns why.
        const bool sent = co_await flush();
        // If the handshake finished but its last bytes could not be sent, control falls through to
        // the lost connection below, as the peer cannot finish without them.
        if (rv == 0 && sent) co_return Result<void, RelayError>();
        if (rv < 0 && gnutls_error_is_fatal(rv)) co_return failed(gnutls_strerror(rv));
        if (!sent) co_return failed("the connection was lost");
        if (rv != GNUTLS_E_AGAIN) continue;  // a warning alert, or interrupted
        const std::size_t got = co_await fill();
        if (got == 0) co_return failed("the connection was lost");
        received += got;
        // Counts over the whole handshake. With the client's bound of 16,384, reads of 16,000 and
        // 400 make 16,400 and end it.
        if (received > max_received) co_return failed("the handshake is too large");
    }
}

asio::awaitable<std::size_t> RelayLink::read_some(std::span<std::uint8_t> into) {
    // An empty target gives 0 as well, which callers take for a lost connection, so they should
    // pass room for at least one byte.
    if (into.empty()) co_return 0;
    if (!m_session) {
        auto [ec, n] = co_await m_socket.async_read_some(asio::buffer(into.data(), into.size()), as_tuple(use_awaitable));
        co_return ec ? 0 : n;
    }
    for (;;) {
        // Plaintext left from the last record goes first. A record of 1,000 bytes read into 600
        // gives 600 now and 400 on the next call, without touching the socket.
        if (m_plain_head < m_plain_end) {
            const std::size_t n = std::min(m_plain_end - m_plain_head, into.size());
            std::memcpy(into.data(), m_plain.data() + m_plain_head, n);
            m_plain_head += n;
            co_return n;
        }
        const ssize_t n = gnutls_record_recv(m_session, m_plain.data(), m_plain.size());
        if (n > 0) {
            m_plain_head = 0;
            m_plain_end = static_cast<std::size_t>(n);
            continue;
        }
        // Zero from GnuTLS means that the peer ended the session.
        if (n == 0) co_return 0;
        if (n == GNUTLS_E_AGAIN) {
            const std::size_t got = co_await fill();
            if (got == 0) co_return 0;
            continue;
        }
        if (gnutls_error_is_fatal(static_cast<int>(n))) co_return 0;
    }
}

asio::awaitable<bool> RelayLink::write_all(std::span<const std::uint8_t> bytes) {
    if (!m_session) {
        auto [ec, n] = co_await asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), as_tuple(use_awaitable));
        co_return !ec;
    }
    std::size_t sent = 0;
    // One send takes at most one record's worth, so a batch of 64 KiB needs several rounds. The
    // records gather in m_cipher_out and are flushed together at the end.
    while (sent < bytes.size()) {
        // The push function takes everything, so a send never has to wait.
        const ssize_t n = gnutls_record_send(m_session, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) co_return false;
        sent += static_cast<std::size_t>(n);
    }
    co_return co_await flush();
}

asio::awaitable<std::optional<FrameView>> read_frame(RelayLink& link, FrameReader& reader) {
    for (;;) {
        // Frames already buffered are handed out before the socket is read again; otherwise a
        // whole frame could wait for bytes that may not come.
        if (auto frame = reader.next()) co_return frame;
        if (reader.broken()) co_return std::nullopt;
        const std::size_t got = co_await link.read_some(reader.space());
        if (got == 0) co_return std::nullopt;
        reader.commit(got);
    }
}

// Pending reads and writes end with an error, which wakes their coroutines. The session stays
// until the destructor, so a coroutine resumed after this can still use it. Errors are ignored
// because the socket may already be closed.
void RelayLink::close() {
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

}  // namespace tolvenar::p2p::relay
