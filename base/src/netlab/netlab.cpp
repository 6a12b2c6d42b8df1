/*
 * Builds network namespaces by running `ip`, joins them with veth pairs and loads nftables rules
 * into them. create() clears leftovers of dead processes first, then adds the namespaces. Methods
 * that act on a namespace look up its local name before running anything, then put the lab's
 * prefix in front to get the system-wide name. Programs get there through `ip -n` or a path in
 * SpawnOptions, while enter() moves the calling thread itself. The destructor deletes what add()
 * recorded in m_names.
 */
#include "netlab/netlab.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace tolvenar::netlab {
namespace {

// create() puts the process id straight after this stem and remove_stale_namespaces() reads it
// back from there, so the two must keep the same layout.
constexpr std::string_view STEM = "tvlab-";
constexpr const char* NETNS_DIR = "/run/netns";

// Gives two labs in one process different prefixes, even when they are made on different threads.
std::atomic<unsigned> g_next_lab{0};

Result<std::string, Error> run_ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return run_command(args);
}

// A test process killed by its time-out never runs its destructors; its
// namespaces are found by the process id in their names.
void remove_stale_namespaces() {
    DIR* dir = ::opendir(NETNS_DIR);
    if (dir == nullptr) return;
    // Names are gathered first and deleted after closedir(), so the directory does not change
    // while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(STEM)) continue;
        const auto rest = name.substr(STEM.size());
        // For "tvlab-4321-0-a" the rest is "4321-0-a" and the dash is at 4, which leaves 4321 as
        // the process id.
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos) continue;
        const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
        // Signal 0 sends nothing and just tests whether the process exists. Only ESRCH means it is
        // gone; EPERM would mean it runs under another user. Zero, which strtol gives for text
        // that is no number, and negative ids are ruled out because kill() takes them as process
        // groups.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : stale) (void)run_ip({"netns", "del", name});
}

// The link number comes before the peer's name so that cutting cannot make two links of a lab
// share a name: link 12 to "longpeername" becomes "v12-longpeernam".
std::string device_name(unsigned link, std::string_view peer) {
    // Linux keeps 15 bytes of an interface name.
    std::string name = "v";
    name += std::to_string(link);
    name += '-';
    name += peer;
    return name.substr(0, 15);
}

}  // namespace

// The source is left with -1, so just one of the two scopes returns the thread and closes the
// descriptor.
NetnsScope::NetnsScope(NetnsScope&& other) noexcept : m_original(std::exchange(other.m_original, -1)) {}

// setns() moves the thread that calls it, so a scope has to be dropped on the thread that entered.
NetnsScope::~NetnsScope() {
    if (m_original < 0) return;
    // Failing to return would leave the thread in a namespace about to vanish.
    if (::setns(m_original, CLONE_NEWNET) != 0) fatal("netlab: cannot return to the original network namespace");
    ::close(m_original);
}

Result<NetLab, Error> NetLab::create(const std::vector<std::string>& names) {
    remove_stale_namespaces();
    NetLab lab;
    lab.m_prefix = std::string(STEM) + std::to_string(::getpid()) + "-" + std::to_string(g_next_lab++) + "-";
    for (const auto& name : names) {
        // find() sees the names added earlier in this loop, so {"a", "a"} fails at the second. On
        // any failure here the local lab's destructor deletes the namespaces already made.
        if (name.empty() || name.find_first_of("/ ") != std::string::npos || lab.find(name) != nullptr) {
            return fail(Error{"bad namespace name: " + name});
        }
        auto added = lab.add(name);
        if (!added) return fail(Error{"network namespaces are not available here (root is needed): " + added.error().text});
    }
    // Listing tables changes no rules but shows now, rather than at the first impair(), whether
    // nft works inside a namespace.
    if (!lab.m_names.empty()) {
        auto filtering = lab.nft(lab.m_names.front(), "list tables\n");
        if (!filtering) return fail(Error{"nftables is not usable here: " + filtering.error().text});
    }
    return lab;
}

// The source must end up without names, or its destructor would delete the namespaces that now
// belong to the new lab.
NetLab::NetLab(NetLab&& other) noexcept
    : m_prefix(std::move(other.m_prefix)), m_names(std::exchange(other.m_names, {})), m_links(other.m_links) {}

NetLab::~NetLab() {
    for (const auto& name : m_names) (void)run_ip({"netns", "del", m_prefix + name});
}

Result<void, Error> NetLab::add(const std::string& name) {
    const std::string full = m_prefix + name;
    auto made = run_ip({"netns", "add", full});
    if (!made) {
        // The first `ip netns add` on a machine sets up /run/netns; two test
        // processes doing it at once can trip over each other.
        made = run_ip({"netns", "add", full});
        if (!made) return fail(made.error());
    }
    // Recorded before the loopback is brought up, so that the destructor still deletes the
    // namespace if that step fails.
    m_names.push_back(name);
    auto up = run_ip({"-n", full, "link", "set", "lo", "up"});
    if (!up) return fail(up.error());
    return {};
}

const std::string* NetLab::find(std::string_view name) const {
    for (const auto& known : m_names) {
        if (known == name) return &known;
    }
    return nullptr;
}

std::string NetLab::netns_name(std::string_view name) const { return m_prefix + std::string(name); }

std::string NetLab::netns_path(std::string_view name) const { return std::string(NETNS_DIR) + "/" + netns_name(name); }

Result<Link, Error> NetLab::connect(std::string_view a, std::string_view b) {
    if (find(a) == nullptr || find(b) == nullptr || a == b) {
        return fail(Error{"cannot join " + std::string(a) + " and " + std::string(b)});
    }
    if (m_links >= 254) return fail(Error{"too many links"});
    const unsigned index = ++m_links;
    Link link;
    // A device is named after the namespace at its far end: link 1 between a and b is "v1-b" in a
    // and "v1-a" in b.
    link.a_device = device_name(index, b);
    link.b_device = device_name(index, a);
    const std::string subnet = "10.200." + std::to_string(index) + ".";
    link.a_address = subnet + "1";
    link.b_address = subnet + "2";
    // One command makes both ends directly inside their namespaces, so neither passes through the
    // caller's.
    auto made = run_ip({"link", "add", link.a_device, "netns", netns_name(a), "type", "veth", "peer", "name",
                        link.b_device, "netns", netns_name(b)});
    if (!made) return fail(made.error());
    struct End {
        std::string_view name;
        const std::string& device;
        const std::string& address;
    };
    for (const End& end : {End{a, link.a_device, link.a_address}, End{b, link.b_device, link.b_address}}) {
        // The /24 gives the kernel a direct route to the other end once the device is up, so no
        // route has to be added.
        auto addressed = ip(end.name, {"addr", "add", end.address + "/24", "dev", end.device});
        if (!addressed) return fail(addressed.error());
        // A socket that sends a run of datagrams as one segmented write
        // hands veth one large packet, which the far end's rules would keep
        // or drop as a whole. Cutting runs into packets as they leave makes
        // the loss rules act on each packet, as loss on a real link does.
        auto one_by_one = ip(end.name, {"link", "set", end.device, "gso_max_segs", "1", "up"});
        if (!one_by_one) return fail(one_by_one.error());
    }
    return link;
}

Result<std::string, Error> NetLab::ip(std::string_view name, const std::vector<std::string>& args) const {
    if (find(name) == nullptr) return fail(Error{"no namespace " + std::string(name)});
    std::vector<std::string> full{"-n", netns_name(name)};
    full.insert(full.end(), args.begin(), args.end());
    return run_ip(std::move(full));
}

Result<void, Error> NetLab::nft(std::string_view name, std::string_view script) const {
    if (find(name) == nullptr) return fail(Error{"no namespace " + std::string(name)});
    SpawnOptions options;
    options.netns_path = netns_path(name);
    auto loaded = run_command({"nft", "-f", "-"}, options, script);
    if (!loaded) return fail(loaded.error());
    return {};
}

Result<void, Error> NetLab::impair(std::string_view name, const Impairment& impairment) const {
    // The same text goes into both chains, but the generators and the limit in it keep separate
    // state in each, so the two directions are counted apart.
    std::string rules;
    const auto rule = [&](const std::string& match) { rules += "    meta l4proto udp " + match + " drop\n"; };
    if (impairment.drop_all) rule("");
    // The generator yields 0 to 99, so 30 matches thirty of a hundred values, and 100 or more
    // drops everything.
    if (impairment.drop_percent > 0) rule("numgen random mod 100 < " + std::to_string(impairment.drop_percent));
    if (impairment.burst_length > 0 && impairment.burst_every > 0) {
        // With length 5 and every 20, counts 0 to 4 are dropped and 5 to 19 pass. The count moves
        // on only for packets the rules above let through.
        rule("numgen inc mod " + std::to_string(impairment.burst_every) + " < " + std::to_string(impairment.burst_length));
    }
    if (impairment.rate_bytes_per_second > 0) {
        // A burst of about ten full packets lets a paced sender through.
        rule("limit rate over " + std::to_string(impairment.rate_bytes_per_second) +
             " bytes/second burst 15000 bytes");
    }
    const auto chain = [&](const char* chain_name, const char* hook) {
        return std::string("  chain ") + chain_name + " {\n    type filter hook " + hook +
               " priority 0; policy accept;\n" + rules + "  }\n";
    };
    using Direction = Impairment::Direction;
    // Declaring then deleting the table replaces it in one transaction,
    // whether or not it existed.
    std::string script = "table inet netlab-impair\ndelete table inet netlab-impair\ntable inet netlab-impair {\n";
    // Each test leaves out just the opposite direction, so Both gets two chains. A default
    // impairment makes them without rules, and they accept everything.
    if (impairment.direction != Direction::Outgoing) script += chain("incoming", "input");
    if (impairment.direction != Direction::Incoming) script += chain("outgoing", "output");
    script += "}\n";
    return nft(name, script);
}

namespace {

// The name is pasted into an nftables script, where a brace, space or line end would change what
// the script says.
bool valid_counter_name(std::string_view counter) {
    if (counter.empty() || counter.size() > 32) return false;
    for (const char c : counter) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Each call appends a rule. Calling again with the same counter and match counts a matching packet
// twice.
Result<void, Error> NetLab::count(std::string_view name, std::string_view counter, std::string_view match) const {
    if (!valid_counter_name(counter)) return fail(Error{"bad counter name: " + std::string(counter)});
    const std::string id(counter);
    // The raw priority runs before the impairment chains, so that packets
    // they drop are counted too. Declaring the table and chain again merges
    // with what earlier counters made.
    const std::string script = "table inet netlab-count {\n  counter " + id +
                               " { }\n  chain outgoing { type filter hook output priority raw; policy accept; }\n}\n"
                               "add rule inet netlab-count outgoing " + std::string(match) + " counter name " + id + "\n";
    return nft(name, script);
}

Result<std::uint64_t, Error> NetLab::counted(std::string_view name, std::string_view counter) const {
    if (find(name) == nullptr) return fail(Error{"no namespace " + std::string(name)});
    if (!valid_counter_name(counter)) return fail(Error{"bad counter name: " + std::string(counter)});
    SpawnOptions options;
    options.netns_path = netns_path(name);
    auto listed = run_command({"nft", "list", "counter", "inet", "netlab-count", std::string(counter)}, options);
    if (!listed) return fail(listed.error());
    static constexpr std::string_view PACKETS_FIELD = "packets ";
    const auto at = listed->find(PACKETS_FIELD);
    if (at == std::string::npos) return fail(Error{"no packet count in: " + *listed});
    const char* first = listed->data() + at + PACKETS_FIELD.size();
    std::uint64_t packets = 0;
    // In "packets 6 bytes 552" parsing starts at the 6 and stops at the space after it.
    const auto [end, ec] = std::from_chars(first, listed->data() + listed->size(), packets);
    if (ec != std::errc() || end == first) return fail(Error{"no packet count in: " + *listed});
    return packets;
}

Result<Child, Error> NetLab::spawn(std::string_view name, const std::vector<std::string>& argv,
                                   SpawnOptions options) const {
    if (find(name) == nullptr) return fail(Error{"no namespace " + std::string(name)});
    options.netns_path = netns_path(name);
    return Child::spawn(argv, options);
}

Result<NetnsScope, Error> NetLab::enter(std::string_view name) const {
    if (find(name) == nullptr) return fail(Error{"no namespace " + std::string(name)});
    // A network namespace belongs to a thread, so this opens the calling thread's own rather than
    // that of the process's main thread.
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) return fail(Error{std::string("cannot open the current namespace: ") + std::strerror(errno)});
    const std::string path = netns_path(name);
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        // The text is taken before close(), which may overwrite errno.
        const std::string why = path + ": " + std::strerror(errno);
        if (target >= 0) ::close(target);
        ::close(original);
        return fail(Error{why});
    }
    ::close(target);
    return NetnsScope(original);
}

}  // namespace tolvenar::netlab
