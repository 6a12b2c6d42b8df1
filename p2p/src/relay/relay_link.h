// The byte stream under a relay connection: TCP, with TLS on top for
// relays that are not on this machine. A client checks the server's
// certificate against the system's trust store for the relay's host name.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relay/relay_error.h"
#include "relay/relay_protocol.h"
#include "result/result.h"

namespace tolvenar::p2p::relay {

// A relay server's certificate chain and key, shared by all its sessions.
using ServerCredentials = std::shared_ptr<gnutls_certificate_credentials_st>;

// Reads a PEM certificate chain (the server's own first) and its PEM key.
Result<ServerCredentials, RelayError> load_server_credentials(const std::string& cert_file,
                                                              const std::string& key_file);

// Trusts the CA certificates of a PEM file in addition to the system's store,
// for relay connections started afterwards by this process. Only test
// tooling with a CA of its own sets it; certificates are always verified.
// An empty path trusts the system's store alone again.
void set_extra_trust_anchors(std::string pem_file);

class RelayLink {
public:
    explicit RelayLink(asio::any_io_executor executor);
    // A server's link over an accepted socket.
    explicit RelayLink(asio::ip::tcp::socket socket);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    asio::ip::tcp::socket& socket() { return m_socket; }
    // Runs the client's TLS handshake over the connected socket.
    asio::awaitable<Result<void, RelayError>> start_tls(std::string host);
    // Runs the server's TLS handshake. It waits as long as the client lets
    // it: the caller bounds it by closing the link.
    asio::awaitable<Result<void, RelayError>> accept_tls(ServerCredentials credentials);

    // One reader and one writer may each wait at the same time.
    asio::awaitable<bool> write_all(std::span<const std::uint8_t> bytes);
    // Reads what has arrived, at least one byte and at most into.size();
    // 0 once the connection is gone or the session broke.
    asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into);
    void close();

private:
    static ssize_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static ssize_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);
    asio::awaitable<Result<void, RelayError>> handshake(std::size_t max_received);
    asio::awaitable<bool> flush();
    // Reads what the socket has; 0 once the connection is gone.
    asio::awaitable<std::size_t> fill();

    asio::ip::tcp::socket m_socket;
    gnutls_session_t m_session = nullptr;
    ServerCredentials m_credentials;  // outlives m_session
    std::vector<std::uint8_t> m_cipher_in;  // read from the socket, not yet taken by GnuTLS
    std::size_t m_cipher_head = 0;
    std::vector<std::uint8_t> m_cipher_out;  // written by GnuTLS, not yet sent
    std::vector<std::uint8_t> m_plain;       // decrypted, from m_plain_head to m_plain_end not yet read
    std::size_t m_plain_head = 0;
    std::size_t m_plain_end = 0;
};

// Reads until `reader` holds a whole frame and takes it: one read brings
// what has arrived, so a busy link yields many frames per read. None once
// the connection is gone or the stream cannot be framed.
asio::awaitable<std::optional<FrameView>> read_frame(RelayLink& link, FrameReader& reader);

}  // namespace tolvenar::p2p::relay
