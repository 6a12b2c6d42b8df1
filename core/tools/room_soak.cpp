// A soak of host changes, run by hand: one `room_harness host --large` and
// members-1 `room_harness join` processes, by default in one network
// namespace whose nftables rules drop a share of every UDP packet sent, with
// `tolvenar-servidor` as relay and directory. Chatters write a numbered
// line every --chat-every seconds, talkers send voice, and every
// --kill-every seconds the host of the largest room is killed (SIGKILL, by
// process id). Per kill it prints the time from the kill to one room (every
// survivor names the same host and the same members), the rooms there are
// 20 s after it, the lines lost without a word and those reported
// ("not-sent"), and the voice each stream received against (1 - loss)^2;
// at the end a summary against the targets. Exits 0 when every target
// passed, 1 when one missed, 2 when the run could not start.
//
// room_soak [--members N] [--loss PERCENT] [--talkers N] [--chatters N]
//           [--chat-every S] [--kill-every S] [--duration S] [--no-netns]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "netlab/child.h"
#include "netlab/netlab.h"

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The targets the soak is held to.
constexpr double ONE_ROOM_BOUND_S = 20.0;
constexpr double NOTICE_S = 15.0;
constexpr double VOICE_POINTS = 0.02;
// A line counts as due at a member that is still running this long after
// it was written; lines written later than this before the end are waited for.
constexpr double LINE_DUE_S = 20.0;
// "/voz N" blocks the harness's input while it sends: short rounds keep the
// sent count known to within a round.
constexpr int VOICE_ROUND = 500;
constexpr auto JOIN_GUARD = std::chrono::seconds(90);
constexpr int JOINS_AT_ONCE = 8;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Options {
    int members = 64;
    unsigned loss = 10;
    int talkers = 4;
    int chatters = 6;
    double chat_every = 3.0;
    double kill_every = 300.0;
    double duration = 1800.0;
    bool netns = true;
};

std::optional<double> number(const std::string& text, double low, double high) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || value < low || value > high) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-netns") {
            options.netns = false;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string text = argv[++i];
        std::optional<double> value;
        if (arg == "--members" && (value = number(text, 2, 64))) options.members = static_cast<int>(*value);
        else if (arg == "--loss" && (value = number(text, 0, 50))) options.loss = static_cast<unsigned>(*value);
        else if (arg == "--talkers" && (value = number(text, 0, 63))) options.talkers = static_cast<int>(*value);
        else if (arg == "--chatters" && (value = number(text, 0, 63))) options.chatters = static_cast<int>(*value);
        else if (arg == "--chat-every" && (value = number(text, 0.5, 3600))) options.chat_every = *value;
        else if (arg == "--kill-every" && (value = number(text, 25, 86400))) options.kill_every = *value;
        else if (arg == "--duration" && (value = number(text, 10, 86400))) options.duration = *value;
        else return std::nullopt;
    }
    return options;
}

// One line of a child's output, or its end.
struct Output {
    Clock::time_point at;
    int member = 0;
    std::string line;
    bool ended = false;
};

// Filled by one reader thread per child, drained by the main loop.
class Inbox {
public:
    void push(Output output) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(output));
        }
        m_changed.notify_one();
    }
    std::deque<Output> take(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, wait, [this] { return !m_items.empty(); });
        return std::exchange(m_items, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Output> m_items;
};

// A reader thread reads only the child's output; the main thread only
// writes to it and signals it.
// With ROOM_SOAK_LOGS set to a folder, each member's lines also go to
// m<N>.log there, with the seconds since the member started.
void read_output(netlab::Child* child, int member, Inbox* inbox, const std::atomic<bool>* stop) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, &std::fclose);
    if (const char* folder = std::getenv("ROOM_SOAK_LOGS"))
        log.reset(std::fopen((std::string(folder) + "/m" + std::to_string(member) + ".log").c_str(), "w"));
    const auto started = Clock::now();
    while (!stop->load()) {
        const auto before = Clock::now();
        auto line = child->read_line(std::chrono::milliseconds(500));
        if (line && log && !line->starts_with("voice ")) {
            std::fprintf(log.get(), "%8.3f %s\n", std::chrono::duration<double>(Clock::now() - started).count(),
                         line->c_str());
            std::fflush(log.get());
        }
        if (line) {
            inbox->push(Output{Clock::now(), member, std::move(*line), false});
            continue;
        }
        // A read that gives up early has met the end of the output.
        if (Clock::now() - before < std::chrono::milliseconds(400)) break;
    }
    inbox->push(Output{Clock::now(), member, {}, true});
}

enum class Role : std::uint8_t { Plain, Chatter, Talker };

// Voice sent in one "/voz" round.
struct VoiceRound {
    double start = 0;
    std::optional<double> end;
    int packets = VOICE_ROUND;
};

struct Member {
    int index = 0;
    std::unique_ptr<netlab::Child> process;
    std::thread reader;
    int slot = -1;
    Role role = Role::Plain;
    bool running = true;
    std::optional<double> died;  // killed or ended, seconds into the run
    // The room as this member last told it.
    int host = -1;
    bool reconnecting = false;
    std::set<int> room;
    // Whether the last kill took this member's host, and when it named the next.
    bool lost_host = false;
    std::optional<double> host_after_kill;
    // Chat: the next number to write, when, and what came back.
    int next_line = 0;
    double next_chat_at = 0;
    std::vector<double> written_at;
    std::set<int> reported;
    // Per sender index: how often each number arrived, and out-of-order arrivals.
    std::map<int, std::map<int, int>> received;
    std::map<int, int> highest;
    int out_of_order = 0;
    int unnamed_not_sent = 0;
    // Voice: own rounds, and per sender slot the counts this member printed.
    std::vector<VoiceRound> rounds;
    std::map<int, std::vector<std::pair<double, long>>> heard;
};

struct Kill {
    double at = 0;
    int victim = 0;
    std::size_t survivors = 0;
    std::optional<double> one_room;
    std::optional<double> first_notice;
    std::vector<std::size_t> rooms_at_bound;
    std::size_t homeless_at_bound = 0;
    bool bound_taken = false;
    std::vector<std::size_t> rooms_at_end;
    std::size_t homeless_at_end = 0;
    std::optional<double> slowest_host;
    int hostless = 0;
    int merged = 0;
};

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

std::optional<int> whole(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(text);
}

// "soak <sender> <number>", the chat lines this tool writes.
std::optional<std::pair<int, int>> soak_line(std::string_view text) {
    const auto parts = words(text);
    if (parts.size() != 3 || parts[0] != "soak") return std::nullopt;
    const auto sender = whole(parts[1]);
    const auto number = whole(parts[2]);
    if (!sender || !number) return std::nullopt;
    return std::pair{*sender, *number};
}

// A count at time t, read between the samples around it.
double count_at(const std::vector<std::pair<double, long>>& samples, double t) {
    if (samples.empty() || t <= samples.front().first) return 0;
    auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                  [](double value, const auto& sample) { return value < sample.first; });
    if (after == samples.end()) return static_cast<double>(samples.back().second);
    const auto& [t1, c1] = *after;
    const auto& [t0, c0] = *std::prev(after);
    return static_cast<double>(c0) + static_cast<double>(c1 - c0) * (t - t0) / (t1 - t0);
}

// "3 [51+6x2]": three rooms, one of 51 members and two of 6; sizes largest first.
std::string sizes_text(const std::vector<std::size_t>& sizes, std::size_t homeless) {
    std::string text = std::to_string(sizes.size()) + " [";
    for (std::size_t i = 0; i < sizes.size();) {
        std::size_t same = 1;
        while (i + same < sizes.size() && sizes[i + same] == sizes[i]) ++same;
        text += (i ? "+" : "") + std::to_string(sizes[i]) + (same > 1 ? "x" + std::to_string(same) : std::string());
        i += same;
    }
    text += "]";
    if (homeless) text += format(" %zu without a host", homeless);
    return text;
}

// The rooms as the interval closes: before the next kill, or at the end.
void close_interval(Kill& kill, const std::map<int, std::vector<int>>& rooms,
                    const std::vector<std::unique_ptr<Member>>& members) {
    for (const auto& [host, in] : rooms) {
        if (host < 0) kill.homeless_at_end = in.size();
        else kill.rooms_at_end.push_back(in.size());
    }
    std::sort(kill.rooms_at_end.rbegin(), kill.rooms_at_end.rend());
    for (const auto& member : members) {
        if (!member->running || !member->lost_host) continue;
        if (!member->host_after_kill) ++kill.hostless;
        else kill.slowest_host = std::max(kill.slowest_host.value_or(0), *member->host_after_kill - kill.at);
    }
}

class Soak {
public:
    Soak(Options options, std::optional<netlab::NetLab>& lab) : m_options(options), m_lab(lab) {}
    ~Soak() { stop_all(); }

    int run();

private:
    double now() const { return Seconds(Clock::now() - m_start).count(); }
    double at(Clock::time_point t) const { return Seconds(t - m_start).count(); }

    std::optional<std::unique_ptr<netlab::Child>> spawn(const std::vector<std::string>& argv);
    Member& add_member(std::unique_ptr<netlab::Child> process);
    bool start_server();
    bool start_room();
    void drain(std::chrono::milliseconds wait);
    void apply(const Output& output);
    void drive(double t);
    void kill_host(double t);
    std::map<int, std::vector<int>> rooms() const;
    bool one_room() const;
    void watch_kills(double t);
    void close_current();
    void stop_all();
    bool report();

    Options m_options;
    std::optional<netlab::NetLab>& m_lab;
    Clock::time_point m_start = Clock::now();
    Inbox m_inbox;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<netlab::Child> m_server;
    std::vector<std::string> m_server_options;
    std::vector<std::unique_ptr<Member>> m_members;
    std::map<int, int> m_by_slot;
    std::string m_invite;
    std::vector<Kill> m_kills;
    // Per interval, the host each running member named as it closed.
    std::vector<std::map<int, int>> m_interval_hosts;
    double m_run_start = 0;  // the steady phase: loss on, everyone in
    int m_next_kill = 1;
};

std::optional<std::unique_ptr<netlab::Child>> Soak::spawn(const std::vector<std::string>& argv) {
    netlab::SpawnOptions options;
    options.merge_stderr = true;
    // A sanitized build's quarantine grows to 256 MB a process over a long
    // run; kept small, 64 members fit in a few gigabytes.
    if (!std::getenv("ASAN_OPTIONS")) options.environment.push_back("ASAN_OPTIONS=quarantine_size_mb=16:malloc_context_size=8");
    auto child = m_lab ? m_lab->spawn("soak", argv, options) : netlab::Child::spawn(argv, options);
    if (!child) {
        say("error: cannot start " + argv.front() + ": " + child.error().text);
        return std::nullopt;
    }
    return std::make_unique<netlab::Child>(child.release_value());
}

Member& Soak::add_member(std::unique_ptr<netlab::Child> process) {
    auto member = std::make_unique<Member>();
    member->index = static_cast<int>(m_members.size());
    member->process = std::move(process);
    member->reader = std::thread(read_output, member->process.get(), member->index, &m_inbox, &m_stop);
    m_members.push_back(std::move(member));
    return *m_members.back();
}

bool Soak::start_server() {
    // Every member comes from the one address here: the servers take them all.
    auto server = spawn({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0",
                         "--connections-per-address", "256"});
    if (!server) return false;
    m_server = std::move(*server);
    auto line = m_server->read_until("relay ", std::chrono::seconds(30));
    const auto parts = line ? words(*line) : std::vector<std::string>{};
    if (parts.size() != 4 || parts[0] != "relay" || parts[2] != "directory") {
        say("error: the server printed no addresses");
        return false;
    }
    m_server_options = {"--relay", "http://" + parts[1], "--directory", "http://" + parts[3]};
    return true;
}

// The host, then the members a few at a time; each is in once it printed
// its slot, and the room is whole once the host has seen them all.
bool Soak::start_room() {
    std::vector<std::string> argv{ROOM_HARNESS_PATH, "host", "--large", "--name", "m0"};
    argv.insert(argv.end(), m_server_options.begin(), m_server_options.end());
    auto host = spawn(argv);
    if (!host) return false;
    add_member(std::move(*host));
    const auto guard = Clock::now() + JOIN_GUARD;
    while (m_invite.empty() || m_members[0]->slot < 0) {
        if (Clock::now() > guard || !m_members[0]->running) {
            say("error: the host printed no invite");
            return false;
        }
        drain(std::chrono::milliseconds(100));
    }
    const int talkers_from = m_options.members - m_options.talkers;
    const int chatters_from = talkers_from - m_options.chatters;
    int started = 1;
    auto last_progress = Clock::now();
    std::size_t last_in = 1;
    for (;;) {
        std::size_t in = 0;
        for (const auto& member : m_members) in += member->slot >= 0 ? 1 : 0;
        if (in != last_in) last_progress = Clock::now();
        last_in = in;
        if (static_cast<int>(in) == m_options.members) break;
        if (Clock::now() - last_progress > JOIN_GUARD) {
            say(format("error: only %zu of %d members got in", in, m_options.members));
            return false;
        }
        while (started < m_options.members && started - static_cast<int>(in) < JOINS_AT_ONCE) {
            std::vector<std::string> join{ROOM_HARNESS_PATH, "join", m_invite, "--name", "m" + std::to_string(started)};
            join.insert(join.end(), m_server_options.begin(), m_server_options.end());
            auto child = spawn(join);
            if (!child) return false;
            Member& member = add_member(std::move(*child));
            member.role = started >= talkers_from ? Role::Talker : started >= chatters_from ? Role::Chatter : Role::Plain;
            ++started;
        }
        drain(std::chrono::milliseconds(100));
    }
    const int host_slot = m_members[0]->slot;
    std::set<int> everyone;
    for (const auto& member : m_members) everyone.insert(member->slot);
    while (!std::includes(m_members[0]->room.begin(), m_members[0]->room.end(), everyone.begin(), everyone.end())) {
        if (Clock::now() - last_progress > JOIN_GUARD) {
            say("error: the host never listed every member");
            return false;
        }
        drain(std::chrono::milliseconds(100));
    }
    for (auto& member : m_members) {
        member->host = host_slot;
        member->room = everyone;
    }
    return true;
}

void Soak::drain(std::chrono::milliseconds wait) {
    for (const Output& output : m_inbox.take(wait)) apply(output);
}

void Soak::apply(const Output& output) {
    Member& member = *m_members[static_cast<std::size_t>(output.member)];
    const double t = at(output.at);
    if (output.ended) {
        if (member.running) {
            member.running = false;
            if (!member.died) member.died = t;
            if (member.process && m_run_start > 0) {
                const auto code = member.process->wait(std::chrono::seconds(1));
                if (code != 128 + SIGKILL) say(format("%7.1f s  m%d (slot %d) ended by itself, exit %d", t - m_run_start,
                                                      member.index, member.slot, code.value_or(-1)));
            }
        }
        return;
    }
    const std::string& line = output.line;
    const auto parts = words(line);
    if (parts.empty()) return;
    const std::string& kind = parts[0];
    if (kind == "invite" && parts.size() == 2 && member.index == 0) {
        m_invite = parts[1];
    } else if (kind == "you" && parts.size() == 2 && member.slot < 0) {
        if (auto slot = whole(parts[1])) {
            member.slot = *slot;
            m_by_slot[*slot] = member.index;
            member.room.insert(*slot);
        }
    } else if (kind == "host" && parts.size() == 2) {
        if (auto slot = whole(parts[1])) {
            member.host = *slot;
            member.reconnecting = false;
            if (!member.host_after_kill && !m_kills.empty()) member.host_after_kill = t;
        }
    } else if (kind == "room") {
        member.room.clear();
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (auto slot = whole(parts[i])) member.room.insert(*slot);
    } else if (kind == "joined" && parts.size() >= 2) {
        if (auto slot = whole(parts[1])) member.room.insert(*slot);
    } else if (kind == "left" && parts.size() == 2) {
        if (auto slot = whole(parts[1])) member.room.erase(*slot);
    } else if (kind == "ended") {
        // The call is over while the process runs on: in no room at all.
        member.host = -1;
        member.reconnecting = false;
    } else if (kind == "reconnecting") {
        member.reconnecting = true;
        if (!m_kills.empty()) {
            Kill& kill = m_kills.back();
            if (!kill.first_notice || t - kill.at < *kill.first_notice) kill.first_notice = t - kill.at;
        }
    } else if (kind == "chat" && parts.size() >= 3) {
        const auto text_at = line.find(' ', line.find(' ') + 1);
        if (auto soak = soak_line(std::string_view(line).substr(text_at + 1))) {
            const auto& [sender, number] = *soak;
            ++member.received[sender][number];
            auto& highest = member.highest.try_emplace(sender, -1).first->second;
            if (number < highest) ++member.out_of_order;
            highest = std::max(highest, number);
        }
    } else if (kind == "not-sent") {
        const auto soak = soak_line(std::string_view(line).substr(kind.size()));
        if (soak && soak->first < static_cast<int>(m_members.size()))
            m_members[static_cast<std::size_t>(soak->first)]->reported.insert(soak->second);
    } else if (line == "not sent") {
        ++member.unnamed_not_sent;
    } else if (kind == "voice" && parts.size() == 3 && parts[1] == "sent") {
        if (!member.rounds.empty() && !member.rounds.back().end) member.rounds.back().end = t;
    } else if (kind == "voice" && parts.size() == 3) {
        const auto slot = whole(parts[1]);
        const auto count = whole(parts[2]);
        if (slot && count) member.heard[*slot].emplace_back(t, *count);
    } else if (kind == "merged") {
        if (!m_kills.empty()) ++m_kills.back().merged;
    } else if (kind == "error" || line.find("Sanitizer") != std::string::npos ||
               line.find("runtime error:") != std::string::npos) {
        say(format("%7.1f s  m%d: %s", t - m_run_start, member.index, line.c_str()));
    }
}

// Chat lines when due, a fresh voice round when the last one is done, and
// the next kill when its time has come.
void Soak::drive(double t) {
    for (auto& member : m_members) {
        if (!member->running) continue;
        if (member->role == Role::Chatter && t >= member->next_chat_at) {
            member->process->write(format("soak %d %d\n", member->index, member->next_line++));
            member->written_at.push_back(t);
            member->next_chat_at = std::max(member->next_chat_at + m_options.chat_every, t);
        }
        if (member->role == Role::Talker && (member->rounds.empty() || member->rounds.back().end)) {
            member->process->write(format("/voz %d\n", VOICE_ROUND));
            member->rounds.push_back(VoiceRound{t, std::nullopt, VOICE_ROUND});
        }
    }
    const double kill_at = m_run_start + m_options.kill_every * m_next_kill;
    if (t >= kill_at && kill_at + ONE_ROOM_BOUND_S <= m_run_start + m_options.duration) {
        kill_host(t);
        ++m_next_kill;
    }
}

// The running members by the host they name; -1 holds those without one:
// reconnecting, or naming a host that is gone or names another.
std::map<int, std::vector<int>> Soak::rooms() const {
    const auto hosting = [this](int slot) {
        const auto it = m_by_slot.find(slot);
        if (it == m_by_slot.end()) return false;
        const Member& host = *m_members[static_cast<std::size_t>(it->second)];
        return host.running && !host.reconnecting && host.host == slot;
    };
    std::map<int, std::vector<int>> by_host;
    for (const auto& member : m_members) {
        if (!member->running) continue;
        const bool homeless = member->reconnecting || !hosting(member->host);
        by_host[homeless ? -1 : member->host].push_back(member->index);
    }
    return by_host;
}

// The host of the largest room goes; a kill is only ever of a process id.
void Soak::kill_host(double t) {
    int victim_slot = -1;
    std::size_t largest = 0;
    for (const auto& [host, members] : rooms())
        if (host >= 0 && members.size() > largest && m_by_slot.contains(host)) {
            largest = members.size();
            victim_slot = host;
        }
    if (victim_slot < 0) {
        say(format("%7.1f s  no host to kill", t - m_run_start));
        return;
    }
    Member& victim = *m_members[static_cast<std::size_t>(m_by_slot.at(victim_slot))];
    if (!victim.running) return;
    close_current();
    victim.process->send_signal(SIGKILL);
    victim.died = t;
    victim.running = false;
    Kill kill;
    kill.at = t;
    kill.victim = victim.index;
    for (auto& member : m_members) {
        member->lost_host = member->running && member->host == victim_slot;
        member->host_after_kill.reset();
        kill.survivors += member->running ? 1 : 0;
    }
    m_kills.push_back(kill);
    say(format("%7.1f s  kill %zu: m%d (slot %d), host of %zu, killed; %zu survive", t - m_run_start, m_kills.size(),
               victim.index, victim_slot, largest, kill.survivors));
}

// Every running member names the same running host and the same members,
// all running members among them.
bool Soak::one_room() const {
    const Member* first = nullptr;
    std::set<int> list;
    std::set<int> running;
    for (const auto& member : m_members) {
        if (!member->running) continue;
        running.insert(member->slot);
        if (member->reconnecting || member->host < 0) return false;
        std::set<int> seen = member->room;
        seen.insert(member->slot);
        seen.insert(member->host);
        if (!first) {
            first = member.get();
            list = std::move(seen);
        } else if (member->host != first->host || seen != list) {
            return false;
        }
    }
    if (!first || !m_by_slot.contains(first->host)) return false;
    if (!m_members[static_cast<std::size_t>(m_by_slot.at(first->host))]->running) return false;
    return std::includes(list.begin(), list.end(), running.begin(), running.end());
}

void Soak::watch_kills(double t) {
    if (m_kills.empty()) return;
    Kill& kill = m_kills.back();
    if (!kill.one_room && one_room()) {
        kill.one_room = t - kill.at;
        say(format("%7.1f s  kill %zu: one room after %.1f s (first noticed after %.1f s)", t - m_run_start,
                   m_kills.size(), *kill.one_room, kill.first_notice.value_or(0)));
    }
    if (!kill.bound_taken && t - kill.at >= ONE_ROOM_BOUND_S) {
        kill.bound_taken = true;
        for (const auto& [host, members] : rooms()) {
            if (host < 0) kill.homeless_at_bound = members.size();
            else kill.rooms_at_bound.push_back(members.size());
        }
        std::sort(kill.rooms_at_bound.rbegin(), kill.rooms_at_bound.rend());
        say(format("%7.1f s  kill %zu: rooms at +%.0f s: %s", t - m_run_start, m_kills.size(), ONE_ROOM_BOUND_S,
                   sizes_text(kill.rooms_at_bound, kill.homeless_at_bound).c_str()));
    }
}

void Soak::close_current() {
    std::map<int, int> hosts;
    for (const auto& member : m_members)
        if (member->running && !member->reconnecting) hosts[member->index] = member->host;
    m_interval_hosts.push_back(std::move(hosts));
    if (!m_kills.empty()) close_interval(m_kills.back(), rooms(), m_members);
}

void Soak::stop_all() {
    m_stop = true;
    for (auto& member : m_members)
        if (member->process) member->process->send_signal(SIGKILL);
    for (auto& member : m_members)
        if (member->reader.joinable()) member->reader.join();
    m_members.clear();
    if (m_server) m_server->send_signal(SIGKILL);
    m_server.reset();
}

int Soak::run() {
    if (!start_server() || !start_room()) return 2;
    if (m_lab && m_options.loss > 0) {
        auto impaired = m_lab->impair("soak", {.direction = netlab::Impairment::Direction::Outgoing,
                                               .drop_percent = m_options.loss});
        if (!impaired) {
            say("error: " + impaired.error().text);
            return 2;
        }
    }
    m_run_start = now();
    say(format("%d members joined in %.1f s", m_options.members, m_run_start));
    say(format("%d members in one room (host slot %d), %u %% loss%s, %d talkers, %d chatters every %.1f s, "
               "a kill every %.0f s for %.0f s",
               m_options.members, m_members[0]->slot, m_options.loss, m_lab ? " in a namespace" : "", m_options.talkers,
               m_options.chatters, m_options.chat_every, m_options.kill_every, m_options.duration));
    for (auto& member : m_members) member->next_chat_at = m_run_start;
    const double end = m_run_start + m_options.duration;
    for (;;) {
        drain(std::chrono::milliseconds(20));
        const double t = now();
        if (t >= end + LINE_DUE_S) break;
        if (t < end) drive(t);
        watch_kills(t);
    }
    close_current();
    return report() ? 0 : 1;
}

struct LineFigures {
    int written = 0;
    long due = 0;       // receptions due
    long lost = 0;      // due, not received, not reported
    long reported = 0;  // due, not received, reported to the sender
    long twice = 0;
    long lost_in_notice = 0;  // lost, written before the members noticed the kill
    int lines_reported = 0;
};

struct VoiceFigures {
    int streams = 0;
    int within = 0;
    int over = 0;  // more than the loss lets through: a path the rules do not reach
    double low = 1e9;
    double high = 0;
};

bool Soak::report() {
    const double end = m_run_start + m_options.duration;
    const double target = (1.0 - m_options.loss / 100.0) * (1.0 - m_options.loss / 100.0);
    // Interval 0 runs from the start to the first kill, interval k from kill k on.
    std::vector<double> bounds{m_run_start};
    for (const Kill& kill : m_kills) bounds.push_back(kill.at);
    bounds.push_back(end);
    const std::size_t intervals = bounds.size() - 1;
    const auto interval_of = [&](double t) {
        std::size_t k = 0;
        while (k + 1 < intervals && t >= bounds[k + 1]) ++k;
        return k;
    };
    const auto alive_at = [](const Member& member, double t) { return !member.died || *member.died > t; };

    std::vector<LineFigures> lines(intervals);
    long unnamed = 0;
    for (const auto& receiver : m_members) unnamed += receiver->unnamed_not_sent;
    long out_of_order = 0;
    for (const auto& sender : m_members) {
        for (std::size_t n = 0; n < sender->written_at.size(); ++n) {
            const double t = sender->written_at[n];
            if (!alive_at(*sender, t + LINE_DUE_S)) continue;
            LineFigures& figures = lines[interval_of(t)];
            ++figures.written;
            const bool reported = sender->reported.contains(static_cast<int>(n));
            figures.lines_reported += reported ? 1 : 0;
            for (const auto& receiver : m_members) {
                if (receiver.get() == sender.get() || !alive_at(*receiver, t + LINE_DUE_S)) continue;
                ++figures.due;
                int count = 0;
                if (auto from = receiver->received.find(sender->index); from != receiver->received.end())
                    if (auto it = from->second.find(static_cast<int>(n)); it != from->second.end()) count = it->second;
                if (count == 0) ++(reported ? figures.reported : figures.lost);
                const std::size_t k = interval_of(t);
                if (count == 0 && !reported && k > 0 && t - bounds[k] < NOTICE_S) ++figures.lost_in_notice;
                if (count > 1) figures.twice += count - 1;
            }
        }
    }
    for (const auto& receiver : m_members) out_of_order += receiver->out_of_order;

    // Voice per stream and interval: what arrived against what the talker
    // sent past the notice, for pairs that both ran the whole interval.
    std::vector<VoiceFigures> voice(intervals);
    for (std::size_t k = 0; k < intervals; ++k) {
        const double from = bounds[k];
        const double to = bounds[k + 1];
        const double counted_from = k == 0 ? from : std::min(to, from + NOTICE_S);
        for (const auto& talker : m_members) {
            if (talker->role != Role::Talker || !alive_at(*talker, to)) continue;
            double sent = 0;
            for (const VoiceRound& round : talker->rounds) {
                const double round_end = round.end.value_or(round.start + VOICE_ROUND * 0.02);
                const double overlap = std::min(round_end, to) - std::max(round.start, counted_from);
                if (overlap > 0) sent += round.packets * overlap / (round_end - round.start);
            }
            if (sent < 1) continue;
            for (const auto& receiver : m_members) {
                if (receiver.get() == talker.get() || !alive_at(*receiver, to)) continue;
                const auto heard = receiver->heard.find(talker->slot);
                const double got =
                    heard == receiver->heard.end() ? 0 : count_at(heard->second, to) - count_at(heard->second, from);
                const double ratio = got / sent;
                // A stream to or from the host crosses one lossy hop, not two.
                const auto& hosts = m_interval_hosts[k];
                const auto named = hosts.find(receiver->index);
                const bool one_hop = named != hosts.end() && (named->second == talker->slot || named->second == receiver->slot);
                const double expected = one_hop ? 1.0 - m_options.loss / 100.0 : target;
                VoiceFigures& figures = voice[k];
                ++figures.streams;
                // Packets queued at the talker while the host was silent arrive
                // after the notice, so a short interval may count more than was
                // sent past it: only the shortfall is held against the room.
                figures.within += ratio >= expected - VOICE_POINTS ? 1 : 0;
                figures.over += ratio > expected + VOICE_POINTS ? 1 : 0;
                figures.low = std::min(figures.low, ratio);
                figures.high = std::max(figures.high, ratio);
            }
        }
    }

    say("");
    say(format("per interval (voice target (1 - %.2f)^2 = %.3f, to or from the host 1 - %.2f; within %.0f points):",
               m_options.loss / 100.0, target, m_options.loss / 100.0, VOICE_POINTS * 100));
    constexpr const char* ROW = "  %6s  %6s  %7s  %8s  %7s  %-18s  %-18s  %5s  %5s  %6s  %8s  %5s  %7s  %6s  %4s  %s";
    say("  (slowest: the last member of the killed host's room to name a new host, or how many named none;");
    say("   lines: written by members that ran 20 s on; lost: receptions due at the others, neither received");
    say("   nor reported; notice: those of lines written in the 15 s after the kill; over: voice streams above");
    say("   what the loss lets through, on a path the UDP rules do not reach such as the relay)");
    say(format(ROW, "from", "killed", "survive", "one room", "slowest", "rooms at +20 s", "rooms at end", "lines",
               "lost", "notice", "reported", "twice", "streams", "within", "over", "voice low-high"));
    bool rooms_pass = true;
    bool voice_pass = true;
    long lost_total = 0;
    long reported_total = 0;
    long twice_total = 0;
    for (std::size_t k = 0; k < intervals; ++k) {
        std::string killed = "-", survive = "-", one = "-", slowest = "-", at_bound = "-", at_end = "-";
        if (k > 0) {
            const Kill& kill = m_kills[k - 1];
            rooms_pass = rooms_pass && kill.one_room && *kill.one_room <= ONE_ROOM_BOUND_S;
            killed = format("m%d", kill.victim);
            survive = std::to_string(kill.survivors);
            one = kill.one_room ? format("%.1f s", *kill.one_room) : "never";
            slowest = kill.hostless ? format("%d none", kill.hostless)
                      : kill.slowest_host ? format("%.1f s", *kill.slowest_host) : std::string("-");
            at_bound = sizes_text(kill.rooms_at_bound, kill.homeless_at_bound);
            at_end = sizes_text(kill.rooms_at_end, kill.homeless_at_end);
        }
        const LineFigures& l = lines[k];
        const VoiceFigures& v = voice[k];
        voice_pass = voice_pass && v.within == v.streams;
        lost_total += l.lost;
        reported_total += l.reported;
        twice_total += l.twice;
        const std::string range = v.streams ? format("%.3f-%.3f", v.low, v.high) : std::string("-");
        say(format(ROW, format("%.1f", bounds[k] - m_run_start).c_str(), killed.c_str(), survive.c_str(), one.c_str(),
                   slowest.c_str(), at_bound.c_str(), at_end.c_str(), std::to_string(l.written).c_str(),
                   std::to_string(l.lost).c_str(), std::to_string(l.lost_in_notice).c_str(),
                   std::to_string(l.reported).c_str(), std::to_string(l.twice).c_str(),
                   std::to_string(v.streams).c_str(), std::to_string(v.within).c_str(), std::to_string(v.over).c_str(),
                   range.c_str()));
    }
    say("");
    say(format("lines: %ld receptions lost without a report, %ld missing and reported to the sender, %ld twice, "
               "%ld out of order; %ld unnamed \"not sent\"",
               lost_total, reported_total, twice_total, out_of_order, unnamed));
    int merged = 0;
    for (const Kill& kill : m_kills) merged += kill.merged;
    if (merged) say(format("merges reported: %d", merged));
    const bool lines_pass = lost_total == 0 && twice_total == 0 && out_of_order == 0;
    say(format("one room after every kill within %.0f s: %s", ONE_ROOM_BOUND_S, rooms_pass ? "pass" : "MISS"));
    say(format("no line lost without a report, none twice or out of order: %s", lines_pass ? "pass" : "MISS"));
    say(format("voice per stream past the notice no more than %.0f points under what the loss lets through: %s",
               VOICE_POINTS * 100, voice_pass ? "pass" : "MISS"));
    return rooms_pass && lines_pass && voice_pass;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options || options->chatters + options->talkers > options->members - 1) {
        std::fprintf(stderr,
                     "usage: room_soak [--members 2-64] [--loss PERCENT] [--talkers N] [--chatters N]"
                     " [--chat-every S] [--kill-every S] [--duration S] [--no-netns]\n"
                     "talkers and chatters are distinct guests: at most members - 1 together\n");
        return 2;
    }
    if (!options->netns && options->loss > 0) {
        std::fprintf(stderr, "room_soak: loss needs the namespace; --no-netns runs without loss (--loss 0)\n");
        return 2;
    }
    std::optional<netlab::NetLab> lab;
    if (options->netns) {
        auto made = netlab::NetLab::create({"soak"});
        if (!made) {
            std::fprintf(stderr, "room_soak: no network namespace here (%s); --no-netns --loss 0 runs without one\n",
                         made.error().text.c_str());
            return 2;
        }
        lab.emplace(made.release_value());
    }
    // A broken pipe to a killed member is an error on the write, not the end of the soak.
    std::signal(SIGPIPE, SIG_IGN);
    Soak soak(*options, lab);
    return soak.run();
}
