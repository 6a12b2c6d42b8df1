#include "netlab/loopback_forward.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <future>

namespace tolvenar::netlab {
namespace {

using asio::ip::tcp;
// Completions come back as tuples with the error first, so a socket error ends a loop instead of
// being thrown.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<std::uint8_t, 16384> buf;
    for (;;) {
        auto [read_error, n] = co_await from->async_read_some(asio::buffer(buf), as_tuple);
        if (read_error) break;
        // A read may return less than the buffer holds: with n = 100, exactly those 100 bytes are
        // written in full before the next read.
        auto [write_error, written] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), as_tuple);
        if (write_error) break;
    }
    std::error_code ignored;
    // Closing both sockets makes the opposite pump's pending call fail, so the end of one
    // direction ends both.
    from->close(ignored);
    to->close(ignored);
}

asio::awaitable<void> forward_one(tcp::socket accepted, tcp::endpoint target) {
    auto executor = co_await asio::this_coro::executor;
    auto inside = std::make_shared<tcp::socket>(std::move(accepted));
    // Not opened yet: async_connect opens it with the target's protocol, IPv4 or IPv6.
    auto outside = std::make_shared<tcp::socket>(executor);
    auto [error] = co_await outside->async_connect(target, as_tuple);
    // Both sockets go with this frame, so the client sees its connection close.
    if (error) co_return;
    asio::co_spawn(executor, pump(inside, outside), asio::detached);
    asio::co_spawn(executor, pump(outside, inside), asio::detached);
}

asio::awaitable<void> forward_loop(std::shared_ptr<tcp::acceptor> acceptor, tcp::endpoint target) {
    for (;;) {
        auto [error, socket] = co_await acceptor->async_accept(as_tuple);
        if (error) co_return;
        // Spawned rather than awaited, so a slow connect does not hold up the next accept.
        asio::co_spawn(acceptor->get_executor(), forward_one(std::move(socket), target), asio::detached);
    }
}

#pragma GCC diagnostic pop

}  // namespace

LoopbackForward::LoopbackForward(std::unique_ptr<NamespaceThread> thread) : m_thread(std::move(thread)) {}

// Stopping the thread's context and then destroying it closes every socket
// its coroutines hold.
LoopbackForward::~LoopbackForward() = default;

Result<std::unique_ptr<LoopbackForward>, Error> LoopbackForward::start(const NetLab& lab, std::string_view name,
                                                                       const std::string& address,
                                                                       const std::vector<std::uint16_t>& ports) {
    std::error_code parse_error;
    const auto target = asio::ip::make_address(address, parse_error);
    if (parse_error) return fail(Error{"not an address: " + address});
    // Nothing needs a moment to shut down here.
    auto thread = std::make_unique<NamespaceThread>(lab, std::string(name), std::chrono::milliseconds(0));
    if (!thread->error().empty()) return fail(Error{thread->error()});
    // The thread lives in the namespace, so its listeners are made there and
    // its connections to the target leave from there.
    std::promise<std::string> listening;
    auto outcome = listening.get_future();
    // The captured references stay valid because start() waits in outcome.get() until the set-up
    // has reported.
    asio::post(thread->executor(), [executor = thread->executor(), target, &ports, &listening, &name] {
        try {
            for (const auto port : ports) {
                // The constructor binds and listens, or throws. Clients can connect as soon as
                // start() returns, even if the accept loops have not run yet.
                auto acceptor = std::make_shared<tcp::acceptor>(
                    executor, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
                asio::co_spawn(executor, forward_loop(acceptor, tcp::endpoint(target, port)), asio::detached);
            }
            listening.set_value({});
        } catch (const std::system_error& error) {
            listening.set_value("cannot listen in " + std::string(name) + ": " + error.what());
        }
    });
    const std::string error = outcome.get();
    // A later port may fail after earlier ones were opened; dropping thread here takes those
    // listeners down too.
    if (!error.empty()) return fail(Error{error});
    return std::unique_ptr<LoopbackForward>(new LoopbackForward(std::move(thread)));
}

}  // namespace tolvenar::netlab
