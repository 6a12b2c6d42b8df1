// The byte stream under a relay connection: TCP, with TLS on top for
// relays that are not on this machine. The server's certificate is checked
// against the system's trust store for the relay's host name.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <gnutls/gnutls.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

namespace tolvenar::relay {

class RelayLink {
public:
    explicit RelayLink(asio::any_io_executor executor);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    asio::ip::tcp::socket& socket() { return m_socket; }
    // Runs the TLS handshake over the connected socket.
    asio::awaitable<Result<void, std::string>> start_tls(std::string host);

    // One reader and one writer may each wait at the same time.
    asio::awaitable<bool> read_exact(std::span<std::uint8_t> into);
    asio::awaitable<bool> write_all(std::span<const std::uint8_t> bytes);
    void close();

private:
    static ssize_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static ssize_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);
    asio::awaitable<bool> flush();
    asio::awaitable<bool> fill();

    asio::ip::tcp::socket m_socket;
    gnutls_session_t m_session = nullptr;
    gnutls_certificate_credentials_t m_credentials = nullptr;
    std::vector<std::uint8_t> m_cipher_in;  // read from the socket, not yet taken by GnuTLS
    std::size_t m_cipher_head = 0;
    std::vector<std::uint8_t> m_cipher_out;  // written by GnuTLS, not yet sent
    std::vector<std::uint8_t> m_plain;       // decrypted, not yet read
    std::size_t m_plain_head = 0;
};

}  // namespace tolvenar::relay
