// Network namespaces for tests: private namespaces joined by veth pairs,
// packet loss and rate limits from nftables rules inside them (for kernels
// without netem), and programs or the calling thread run inside them.
// Needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN), `ip` and `nft`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netlab/child.h"
#include "result/result.h"

namespace tolvenar::netlab {

// One veth pair between two namespaces, with an IPv4 address at each end.
struct Link {
    std::string a_device;
    std::string b_device;
    std::string a_address;  // e.g. "10.200.1.1", no prefix length
    std::string b_address;
};

// What the nftables rules of `NetLab::impair` do to UDP packets to and from
// the namespace's own sockets; the rules run in this order and a packet
// dropped by one is gone. Delay needs netem, which not every kernel has.
// Packets coming in over a link are judged one by one, even when the far end
// sent them as one segmented write; an outgoing rule sees such a write
// before the kernel cuts it up, and keeps or drops it whole.
struct Impairment {
    enum class Direction : std::uint8_t { Both, Incoming, Outgoing };
    Direction direction = Direction::Both;
    bool drop_all = false;
    unsigned drop_percent = 0;  // a random share, per packet
    // Bursts: the first `burst_length` of every `burst_every` packets.
    unsigned burst_length = 0;
    unsigned burst_every = 0;
    // Packets beyond this rate are dropped; 0 for no limit.
    std::uint64_t rate_bytes_per_second = 0;
};

// The calling thread inside a namespace until this is dropped. Sockets made
// meanwhile stay in that namespace for their whole life, whichever thread
// uses them later; only the thread itself moves.
class NetnsScope {
public:
    NetnsScope(NetnsScope&& other) noexcept;
    NetnsScope& operator=(NetnsScope&&) = delete;
    NetnsScope(const NetnsScope&) = delete;
    ~NetnsScope();

private:
    friend class NetLab;
    explicit NetnsScope(int original) : m_original(original) {}
    int m_original = -1;
};

// Owns the namespaces it made; dropping it deletes them, and with them their
// devices and rules. Declare a lab before the children and scopes that use
// it. System-wide names carry the process id and a counter, so parallel test
// processes never meet; namespaces left by a killed test process are removed
// by the next lab.
class NetLab {
public:
    // Makes one namespace per name (short local names such as "a", "b"),
    // each with its loopback up. The error says why namespaces cannot be
    // made or filtered here (not root, no CAP_NET_ADMIN, no `ip` or `nft`),
    // for GTEST_SKIP.
    static Result<NetLab, Error> create(const std::vector<std::string>& names);

    NetLab(NetLab&& other) noexcept;
    NetLab& operator=(NetLab&&) = delete;
    NetLab(const NetLab&) = delete;
    ~NetLab();

    // Joins two namespaces by a veth pair in a subnet of its own.
    Result<Link, Error> connect(std::string_view a, std::string_view b);

    // The system-wide name, for `ip netns exec` and `ip -n`.
    std::string netns_name(std::string_view name) const;
    // /var/run/netns/<system-wide name>.
    std::string netns_path(std::string_view name) const;

    // Runs `ip -n <namespace> args...` and returns its output.
    Result<std::string, Error> ip(std::string_view name, const std::vector<std::string>& args) const;
    // Loads an nftables script into the namespace.
    Result<void, Error> nft(std::string_view name, std::string_view script) const;
    // Replaces the namespace's impairment rules; a default Impairment clears them.
    Result<void, Error> impair(std::string_view name, const Impairment& impairment) const;
    // Counts the packets leaving the namespace that match an nftables
    // expression (such as "meta l4proto udp ip daddr 10.200.1.2"), before
    // any impairment drops them. `counter` is a name of the caller's
    // choosing: letters, digits and underscores.
    Result<void, Error> count(std::string_view name, std::string_view counter, std::string_view match) const;
    // The packets a counter made by count() has seen so far.
    Result<std::uint64_t, Error> counted(std::string_view name, std::string_view counter) const;

    // Starts a program inside the namespace.
    Result<Child, Error> spawn(std::string_view name, const std::vector<std::string>& argv,
                               SpawnOptions options = {}) const;
    // Moves the calling thread into the namespace.
    Result<NetnsScope, Error> enter(std::string_view name) const;

private:
    NetLab() = default;
    Result<void, Error> add(const std::string& name);
    const std::string* find(std::string_view name) const;

    std::string m_prefix;
    std::vector<std::string> m_names;  // local names; system-wide is m_prefix + name
    unsigned m_links = 0;
};

}  // namespace tolvenar::netlab
