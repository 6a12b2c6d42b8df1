// A loopback DHT of its own for the tests of programs that do not link
// libtorrent: "loopback_dht N" runs N nodes on 127.0.0.1 ports, joined to
// each other, and prints "dht NODE,NODE,NODE" (nodes to join through, as
// --dht takes them) once they have joined; then "took N", N the items its
// nodes have taken in all, each time that grows (a put reaches several
// nodes at once). It ends when its standard input closes.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dht/loopback_dht_test_support.h"

int main(int argc, char** argv) {
    const long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (count < 2 || count > 64) {
        std::fprintf(stderr, "usage: loopback_dht N (2 to 64 nodes)\n");
        return 2;
    }
    tolvenar::dht::testing::LoopbackDht net(static_cast<std::size_t>(count));
    if (!net.wait_joined()) {
        std::fprintf(stderr, "loopback_dht: the nodes did not join each other\n");
        return 1;
    }
    std::printf("dht %s\n", net.bootstrap().c_str());
    std::fflush(stdout);

    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        int told = 0;
        while (!stop) {
            // The bound only lets the thread see `stop`; a put wakes it at once.
            if (!net.wait_items(told + 1, std::chrono::milliseconds(200))) continue;
            told = net.items_put();
            std::printf("took %d\n", told);
            std::fflush(stdout);
        }
    });
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    stop = true;
    reporter.join();
    return 0;
}
