/*
 * Runs child processes and labs against the real kernel; the lab tests skip themselves where the
 * first create() fails. Tests of packet rules share one scheme: a Socket in a sends numbered
 * datagrams to a Socket in b, the rules are cleared, and MARKER follows. The numbers received
 * before the marker show which packets got through, so the scheme leans on packets arriving in the
 * order they were sent.
 */
#include "netlab/netlab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace tolvenar::netlab {
namespace {

using std::chrono::seconds;

TEST(Child, TalksThroughPipesAndReportsItsExit) {
    // The shell blocks in `read` until the test writes a line, and merged stderr puts "oops" in
    // the same stream, between the two pieces of standard output.
    auto child = Child::spawn({"sh", "-c", "read x; echo \"got $x\"; echo oops >&2; printf tail; exit 3"},
                              SpawnOptions{.merge_stderr = true});
    ASSERT_TRUE(child.has_value()) << child.error().text;
    EXPECT_TRUE(child->write("hello\n"));
    EXPECT_EQ(child->read_line(seconds(10)), std::optional<std::string>("got hello"));
    EXPECT_EQ(child->read_line(seconds(10)), std::optional<std::string>("oops"));
    EXPECT_EQ(child->read_line(seconds(10)), std::optional<std::string>("tail"));  // no line end, output ended
    EXPECT_EQ(child->read_line(seconds(10)), std::nullopt);
    EXPECT_EQ(child->wait(seconds(10)), std::optional<int>(3));
}

TEST(Child, MissingProgramAndKilledProgramAreToldApart) {
    // A program that cannot be started is an error of spawn() itself, not a child with a failing
    // exit code.
    auto missing = Child::spawn({"tolvenar-no-such-program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text.find("tolvenar-no-such-program"), std::string::npos);

    auto sleeper = Child::spawn({"sleep", "600"});
    ASSERT_TRUE(sleeper.has_value());
    sleeper->send_signal(SIGTERM);
    // Death by a signal is reported as 128 plus its number, as shells do: SIGTERM is 15, so 143.
    EXPECT_EQ(sleeper->wait(seconds(10)), std::optional<int>(128 + SIGTERM));

    // run_command() turns a non-zero exit into an error whose text carries the code and the
    // output.
    auto failing = run_command({"sh", "-c", "echo why; exit 2"});
    ASSERT_FALSE(failing.has_value());
    EXPECT_NE(failing.error().text.find("exit 2: why"), std::string::npos) << failing.error().text;
}

// A UDP socket made inside a namespace, with room for a long burst.
class Socket {
public:
    explicit Socket(const NetLab& lab, std::string_view ns, const std::string& address) {
        // The scope ends with the constructor and takes the thread back, so one thread can hold
        // sockets in several namespaces. If entering fails, m_fd stays -1 and valid() tells the
        // test.
        auto scope = lab.enter(ns);
        if (!scope) return;
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // 8 MiB, set with the forcing option because the plain one is capped by a system limit.
        // Packets wait in this buffer until receive_until() runs, and any lost for want of room
        // would look like drops by the rules.
        const int size = 8 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        // Port 0 lets the kernel pick a free one, which getsockname() then reads back for port().
        sockaddr_in at = sockaddr_of(address, 0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    static sockaddr_in sockaddr_of(const std::string& address, std::uint16_t port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        return at;
    }
    void send(const std::string& address, std::uint16_t port, std::uint32_t value, std::size_t size = 64) {
        std::vector<char> packet(size, 0);
        // `size` must be at least 4 to hold the number. It goes in host byte order, which is
        // enough as both ends are on one machine.
        std::memcpy(packet.data(), &value, sizeof value);
        const sockaddr_in to = sockaddr_of(address, port);
        ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // `count` datagrams of `size` bytes, numbered from `first`, in one
    // segmented write, as a batching sender makes them.
    void send_run(const std::string& address, std::uint16_t port, std::uint32_t first, std::size_t count,
                  std::size_t size) {
        // Each stretch of `size` bytes begins with its own number, so a run of 10 from 30 with
        // size 100 is 1000 bytes holding 30 to 39 at offsets 0, 100 and so on.
        std::vector<char> run(count * size, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t value = first + static_cast<std::uint32_t>(i);
            std::memcpy(run.data() + i * size, &value, sizeof value);
        }
        // Tells the kernel to cut one write into datagrams of this size.
        const int segment = static_cast<int>(size);
        ::setsockopt(m_fd, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment);
        const sockaddr_in to = sockaddr_of(address, port);
        ::sendto(m_fd, run.data(), run.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Zero turns segmenting off again; otherwise a later send() larger than the segment would
        // be cut up too.
        const int off = 0;
        ::setsockopt(m_fd, SOL_UDP, UDP_SEGMENT, &off, sizeof off);
    }
    // Values received before `marker`.
    std::vector<std::uint32_t> receive_until(std::uint32_t marker) {
        std::vector<std::uint32_t> values;
        // Limits each recv() to 30 seconds, so a lost marker ends the loop with what has come so
        // far instead of hanging the test.
        timeval guard{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        char buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Covers both the -1 of a time-out and a datagram too short to hold a number.
            if (n < 4) break;
            std::uint32_t value;
            std::memcpy(&value, buffer, sizeof value);
            if (value == marker) break;
            values.push_back(value);
        }
        return values;
    }
    bool valid() const { return m_fd >= 0; }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Lies outside the numbers the tests send, which stay below 2000.
constexpr std::uint32_t MARKER = 0xffffffff;

TEST(NetLab, NamespacesAreJoinedAndGoneAfterTheLab) {
    // Kept outside the block so that the path can be checked after the lab is destroyed.
    std::string path_a;
    {
        auto lab = NetLab::create({"a", "b"});
        if (!lab) GTEST_SKIP() << lab.error().text;
        auto link = lab->connect("a", "b");
        ASSERT_TRUE(link.has_value()) << link.error().text;
        path_a = lab->netns_path("a");
        EXPECT_TRUE(std::filesystem::exists(path_a));

        // A program started in "a" sees a's address and not b's.
        auto shown = lab->spawn("a", {"ip", "-o", "-4", "addr", "show"});
        ASSERT_TRUE(shown.has_value()) << shown.error().text;
        const std::string addresses = shown->read_all(seconds(10));
        EXPECT_NE(addresses.find(link->a_address + "/24"), std::string::npos) << addresses;
        EXPECT_EQ(addresses.find(link->b_address), std::string::npos) << addresses;

        // The thread goes back where it was when the scope ends.
        struct stat before{}, inside{}, after{};
        ::stat("/proc/thread-self/ns/net", &before);
        {
            auto scope = lab->enter("b");
            ASSERT_TRUE(scope.has_value()) << scope.error().text;
            ::stat("/proc/thread-self/ns/net", &inside);
        }
        ::stat("/proc/thread-self/ns/net", &after);
        // Each namespace has its own inode number, so comparing them shows where the thread was.
        EXPECT_NE(before.st_ino, inside.st_ino);
        EXPECT_EQ(before.st_ino, after.st_ino);

        // Declared after the lab, so the sockets close before the namespaces are deleted.
        Socket from(*lab, "a", link->a_address), to(*lab, "b", link->b_address);
        ASSERT_TRUE(from.valid() && to.valid());
        from.send(link->b_address, to.port(), 7);
        from.send(link->b_address, to.port(), MARKER);
        EXPECT_EQ(to.receive_until(MARKER), std::vector<std::uint32_t>{7});
    }
    EXPECT_FALSE(std::filesystem::exists(path_a));
}

TEST(NetLab, NamespacesOfADeadTestProcessAreRemovedByTheNextLab) {
    auto probe = NetLab::create({"probe"});
    if (!probe) GTEST_SKIP() << probe.error().text;
    // wait() below reaps this process, after which its id belongs to nobody. Unreaped, it would
    // still answer signal 0 and its namespace would be spared.
    auto gone = Child::spawn({"true"});
    ASSERT_TRUE(gone.has_value());
    const pid_t dead = gone->pid();
    ASSERT_EQ(gone->wait(seconds(10)), std::optional<int>(0));
    const std::string stale = "tvlab-" + std::to_string(dead) + "-0-a";
    // Carries this running process's id, so the cleanup must leave it. The lab number 999 keeps it
    // clear of the labs made here.
    const std::string alive = "tvlab-" + std::to_string(::getpid()) + "-999-a";
    ASSERT_TRUE(run_command({"ip", "netns", "add", stale}).has_value());
    ASSERT_TRUE(run_command({"ip", "netns", "add", alive}).has_value());
    auto lab = NetLab::create({"a"});
    ASSERT_TRUE(lab.has_value()) << lab.error().text;
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + stale));
    EXPECT_TRUE(std::filesystem::exists("/run/netns/" + alive));
    (void)run_command({"ip", "netns", "del", alive});
    (void)run_command({"ip", "netns", "del", stale});
}

TEST(NetLab, ImpairmentRulesDropWhatTheySay) {
    auto lab = NetLab::create({"a", "b"});
    if (!lab) GTEST_SKIP() << lab.error().text;
    auto link = lab->connect("a", "b");
    ASSERT_TRUE(link.has_value()) << link.error().text;
    Socket from(*lab, "a", link->a_address), to(*lab, "b", link->b_address);
    ASSERT_TRUE(from.valid() && to.valid());
    using Direction = Impairment::Direction;

    // Each row sends `count` packets into b, then clears the rules and sends
    // a marker: what arrived before the marker is what the rules let through.
    struct Row {
        const char* name;
        Impairment impairment;
        std::size_t count;
        std::size_t packet_size;
        // Both bounds are inclusive and count the packets that arrive.
        std::size_t least, most;
    };
    // At 30% loss 1400 of 2000 should arrive, with a standard deviation near 20, so 1200 to 1600
    // leaves ample room. For bursts, 100 packets hold five groups of 20 that lose 5 each, leaving
    // 75. For the rate, 15000 bytes hold about 12 packets of 1228 bytes with headers, and the
    // limit of 30 allows for what 10000 bytes a second adds while sending.
    const Row rows[] = {
        {"drop all", {.direction = Direction::Incoming, .drop_all = true}, 50, 64, 0, 0},
        {"random 30%", {.drop_percent = 30}, 2000, 64, 1200, 1600},
        // Outgoing rules in b leave packets into b alone.
        {"outgoing only", {.direction = Direction::Outgoing, .drop_all = true}, 50, 64, 50, 50},
        {"bursts", {.burst_length = 5, .burst_every = 20}, 100, 64, 75, 75},
        // 100 packets of 1200 bytes leave at once; about 15000 bytes of burst pass.
        {"rate", {.rate_bytes_per_second = 10000}, 100, 1200, 1, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto impaired = lab->impair("b", row.impairment);
        ASSERT_TRUE(impaired.has_value()) << impaired.error().text;
        for (std::uint32_t i = 0; i < row.count; ++i) from.send(link->b_address, to.port(), i, row.packet_size);
        // The rules must go before the marker is sent, or they could drop it as well.
        ASSERT_TRUE(lab->impair("b", {}).has_value());
        from.send(link->b_address, to.port(), MARKER);
        const auto got = to.receive_until(MARKER);
        EXPECT_GE(got.size(), row.least);
        EXPECT_LE(got.size(), row.most);
        if (std::string_view(row.name) == "bursts") {
            // impair() made a fresh table for this row, so the generator started at 0 and packet i
            // met count i mod 20. The dropped ones are those with remainders 0 to 4.
            for (const auto value : got) EXPECT_GE(value % 20, 5u) << value;
        }
    }
}

TEST(NetLab, RandomLossTakesSegmentedRunsApartPacketByPacket) {
    auto lab = NetLab::create({"a", "b"});
    if (!lab) GTEST_SKIP() << lab.error().text;
    auto link = lab->connect("a", "b");
    ASSERT_TRUE(link.has_value()) << link.error().text;
    Socket from(*lab, "a", link->a_address), to(*lab, "b", link->b_address);
    ASSERT_TRUE(from.valid() && to.valid());
    // 200 packets in all, of which 30% loss should leave about 140; the bounds of 100 and 180
    // below lie some six standard deviations away.
    constexpr std::uint32_t RUNS = 20, PER_RUN = 10;
    ASSERT_TRUE(lab->impair("b", {.direction = Impairment::Direction::Incoming, .drop_percent = 30}).has_value());
    for (std::uint32_t run = 0; run < RUNS; ++run) from.send_run(link->b_address, to.port(), run * PER_RUN, PER_RUN, 100);
    ASSERT_TRUE(lab->impair("b", {}).has_value());
    from.send(link->b_address, to.port(), MARKER);
    const auto got = to.receive_until(MARKER);
    // Kept or dropped as whole runs, every run would arrive complete or not at all.
    std::vector<std::uint32_t> per_run(RUNS, 0);
    for (const auto value : got) {
        // Keeps the index into per_run below in range; 37, for example, belongs to run 3.
        ASSERT_LT(value, RUNS * PER_RUN);
        ++per_run[value / PER_RUN];
    }
    // A run of 10 arrives complete with a chance of 0.7 to the tenth power, about 3%, so when
    // packets are judged singly nearly every run is partial.
    const auto partial = std::count_if(per_run.begin(), per_run.end(), [](std::uint32_t n) { return n > 0 && n < PER_RUN; });
    EXPECT_GT(partial, 0);
    EXPECT_GE(got.size(), 100u);
    EXPECT_LE(got.size(), 180u);
}

TEST(NetLab, CountersSeePacketsThatImpairmentDrops) {
    auto lab = NetLab::create({"a", "b"});
    if (!lab) GTEST_SKIP() << lab.error().text;
    auto link = lab->connect("a", "b");
    ASSERT_TRUE(link.has_value()) << link.error().text;
    Socket from(*lab, "a", link->a_address), to(*lab, "b", link->b_address);
    ASSERT_TRUE(from.valid() && to.valid());
    auto made = lab->count("a", "udp_to_b", "meta l4proto udp ip daddr " + link->b_address);
    ASSERT_TRUE(made.has_value()) << made.error().text;
    // A second counter in the same table, which should stay at zero while UDP flows, shows that
    // counters do not disturb each other.
    ASSERT_TRUE(lab->count("a", "tcp_out", "meta l4proto tcp").has_value());
    // The fallback of 99 makes a failed read fail the comparison instead of passing for zero.
    EXPECT_EQ(lab->counted("a", "udp_to_b").value_or(99), 0u);

    // Dropped on the way out, yet counted on the way to the drop.
    ASSERT_TRUE(lab->impair("a", {.direction = Impairment::Direction::Outgoing, .drop_all = true}).has_value());
    for (std::uint32_t i = 0; i < 5; ++i) from.send(link->b_address, to.port(), i);
    ASSERT_TRUE(lab->impair("a", {}).has_value());
    from.send(link->b_address, to.port(), MARKER);
    EXPECT_TRUE(to.receive_until(MARKER).empty());
    // Five dropped packets plus the marker, which also matches the expression.
    EXPECT_EQ(lab->counted("a", "udp_to_b").value_or(99), 6u);
    EXPECT_EQ(lab->counted("a", "tcp_out").value_or(99), 0u);

    // Names go into an nftables script, so only plain ones are taken.
    EXPECT_FALSE(lab->count("a", "x }\nflush ruleset", "meta l4proto udp").has_value());
    // The name is well formed but was not made by count(), so it is nft that refuses it.
    EXPECT_FALSE(lab->counted("a", "missing").has_value());
}

}  // namespace
}  // namespace tolvenar::netlab
