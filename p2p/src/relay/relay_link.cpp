#include "relay/relay_link.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <cstring>

namespace tolvenar::relay {

namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;

constexpr std::size_t kReadChunk = 16384;

bool is_ip_literal(const std::string& host) {
    std::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

RelayLink::RelayLink(asio::any_io_executor executor) : m_socket(executor) {}

RelayLink::~RelayLink() {
    if (m_session) gnutls_deinit(m_session);
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
}

ssize_t RelayLink::pull(gnutls_transport_ptr_t ptr, void* data, std::size_t size) {
    auto& self = *static_cast<RelayLink*>(ptr);
    const std::size_t available = self.m_cipher_in.size() - self.m_cipher_head;
    if (available == 0) {
        gnutls_transport_set_errno(self.m_session, EAGAIN);
        return -1;
    }
    const std::size_t n = std::min(available, size);
    std::memcpy(data, self.m_cipher_in.data() + self.m_cipher_head, n);
    self.m_cipher_head += n;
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
    while (!m_cipher_out.empty()) {
        // Taken out first: the reader may add to it while this write waits.
        std::vector<std::uint8_t> out;
        out.swap(m_cipher_out);
        auto [ec, n] = co_await asio::async_write(m_socket, asio::buffer(out), as_tuple(use_awaitable));
        if (ec) co_return false;
    }
    co_return true;
}

asio::awaitable<bool> RelayLink::fill() {
    std::vector<std::uint8_t> chunk(kReadChunk);
    auto [ec, n] = co_await m_socket.async_read_some(asio::buffer(chunk), as_tuple(use_awaitable));
    if (ec || n == 0) co_return false;
    m_cipher_in.insert(m_cipher_in.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    co_return true;
}

asio::awaitable<Result<void, std::string>> RelayLink::start_tls(std::string host) {
    int rv = gnutls_certificate_allocate_credentials(&m_credentials);
    if (rv == 0) rv = gnutls_certificate_set_x509_system_trust(m_credentials) < 0 ? -1 : 0;
    if (rv == 0) rv = gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if (rv == 0) rv = gnutls_set_default_priority(m_session);
    if (rv == 0) rv = gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    if (rv == 0 && !is_ip_literal(host)) rv = gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, host.data(), host.size());
    if (rv != 0) co_return fail(std::string("could not set up TLS"));
    // The certificate must be valid for the host and chain to a trusted root.
    gnutls_session_set_verify_cert(m_session, host.c_str(), 0);
    gnutls_transport_set_ptr(m_session, this);
    gnutls_transport_set_pull_function(m_session, pull);
    gnutls_transport_set_push_function(m_session, push);
    for (;;) {
        rv = gnutls_handshake(m_session);
        const bool sent = co_await flush();
        if (!sent) co_return fail(std::string("connection lost during the TLS handshake"));
        if (rv == 0) co_return Result<void, std::string>();
        if (rv != GNUTLS_E_AGAIN && rv != GNUTLS_E_INTERRUPTED) {
            if (gnutls_error_is_fatal(rv)) co_return fail(std::string("TLS: ") + gnutls_strerror(rv));
            continue;
        }
        const bool got = co_await fill();
        if (!got) co_return fail(std::string("connection lost during the TLS handshake"));
    }
}

asio::awaitable<bool> RelayLink::read_exact(std::span<std::uint8_t> into) {
    if (!m_session) {
        auto [ec, n] = co_await asio::async_read(m_socket, asio::buffer(into.data(), into.size()), as_tuple(use_awaitable));
        co_return !ec;
    }
    std::size_t filled = 0;
    std::vector<std::uint8_t> record(kReadChunk);
    while (filled < into.size()) {
        if (m_plain_head < m_plain.size()) {
            const std::size_t n = std::min(m_plain.size() - m_plain_head, into.size() - filled);
            std::memcpy(into.data() + filled, m_plain.data() + m_plain_head, n);
            m_plain_head += n;
            filled += n;
            continue;
        }
        const ssize_t n = gnutls_record_recv(m_session, record.data(), record.size());
        if (n > 0) {
            m_plain.assign(record.begin(), record.begin() + n);
            m_plain_head = 0;
            continue;
        }
        if (n == 0) co_return false;  // the relay closed the session
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            const bool got = co_await fill();
            if (!got) co_return false;
            continue;
        }
        if (gnutls_error_is_fatal(static_cast<int>(n))) co_return false;
    }
    co_return true;
}

asio::awaitable<bool> RelayLink::write_all(std::span<const std::uint8_t> bytes) {
    if (!m_session) {
        auto [ec, n] = co_await asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), as_tuple(use_awaitable));
        co_return !ec;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The push function takes everything, so a send never has to wait.
        const ssize_t n = gnutls_record_send(m_session, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) co_return false;
        sent += static_cast<std::size_t>(n);
    }
    co_return co_await flush();
}

void RelayLink::close() {
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

}  // namespace tolvenar::relay
