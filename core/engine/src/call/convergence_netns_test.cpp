// Rooms between harness processes that lose their host while packets are
// dropped or while part of the room cannot reach the first in line: however
// the succession splits them for a moment, the survivors end in one room
// under one host, and members moved by a merge say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call/harness_test_support.h"
#include "netlab/netlab.h"

namespace tolvenar::call {
namespace {

using namespace harness;
using netlab::NetLab;
using Clock = std::chrono::steady_clock;

// Every line of every watched process, read as it comes.
class Board {
public:
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    std::size_t add_source() {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back();
        return m_lines.size() - 1;
    }
    void push(std::size_t source, std::string text) {
        {
            std::lock_guard lock(m_mutex);
            m_lines[source].push_back(Line{Clock::now(), std::move(text)});
        }
        m_changed.notify_all();
    }
    // Waits until `holds` is true of the lines; false when the guard passes first.
    bool wait(const std::function<bool(const std::vector<std::vector<Line>>&)>& holds,
              std::chrono::milliseconds guard = GUARD) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, guard, [&] { return holds(m_lines); });
    }
    std::vector<Line> lines(std::size_t source) {
        std::lock_guard lock(m_mutex);
        return m_lines[source];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<Line>> m_lines;
};

// One harness process whose output a thread of its own copies to the board.
class Watched {
public:
    Watched(Member member, Board& board) : m_member(std::move(member)), m_board(board), m_source(board.add_source()) {
        m_reader = std::thread([this] {
            while (!m_stop) {
                auto line = m_member.process.read_line(std::chrono::milliseconds(250));
                if (line) m_board.push(m_source, std::move(*line));
            }
        });
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        m_stop = true;
        m_reader.join();
    }

    const std::string& slot() const { return m_member.slot; }
    std::size_t source() const { return m_source; }
    bool write(const std::string& text) { return m_member.process.write(text); }
    void kill() {
        m_member.process.send_signal(SIGKILL);
        EXPECT_EQ(m_member.process.wait(GUARD), 128 + SIGKILL);
    }
    void leave() {
        m_member.process.close_stdin();
        EXPECT_EQ(m_member.process.wait(GUARD), 0) << m_member.slot;
    }

private:
    Member m_member;
    Board& m_board;
    std::size_t m_source;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

using Lines = std::vector<Board::Line>;

// The last line that starts with `prefix`, or none.
const Board::Line* last_with(const Lines& lines, std::string_view prefix) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->text.rfind(prefix, 0) == 0) return &*it;
    return nullptr;
}

bool has_line(const Lines& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const Board::Line& line) { return line.text == text; });
}

// Whether every one of `members` last named `host` as its host and lists the
// same room as `host` does: one room, one member list.
bool one_room(const std::vector<Lines>& all, const std::vector<Watched*>& members, const Watched& host) {
    const Board::Line* room = last_with(all[host.source()], "room");
    if (!room) return false;
    for (const Watched* member : members) {
        const Lines& lines = all[member->source()];
        const Board::Line* named = last_with(lines, "host ");
        const Board::Line* listed = last_with(lines, "room");
        if (!named || named->text != "host " + host.slot() || !listed || listed->text != room->text) return false;
    }
    return true;
}

// The moment the last of `members` named its host as it now stands.
Clock::time_point settled_at(Board& board, const std::vector<Watched*>& members) {
    Clock::time_point latest{};
    for (const Watched* member : members) {
        const Lines lines = board.lines(member->source());
        if (const Board::Line* named = last_with(lines, "host ")) latest = std::max(latest, named->at);
    }
    return latest;
}

std::string order_line(const std::vector<std::unique_ptr<Watched>>& members) {
    std::string order = "succession";
    for (const auto& member : members) order += " " + member->slot();
    return order;
}

std::vector<Watched*> pointers(const std::vector<std::unique_ptr<Watched>>& members) {
    std::vector<Watched*> all;
    for (const auto& member : members) all.push_back(member.get());
    return all;
}

// A line from `from` reaches every one of `to`, once: a second line, sent
// after it on the same ordered stream, marks where counting ends.
void expect_chat_reaches(Board& board, Watched& from, const std::vector<Watched*>& to, const std::string& text) {
    ASSERT_TRUE(from.write(text + "\n"));
    ASSERT_TRUE(from.write(text + " fin\n"));
    const std::string expected = "chat " + from.slot() + " " + text;
    for (const Watched* member : to) {
        if (member == &from) continue;
        const bool read = board.wait([&](const auto& all) { return has_line(all[member->source()], expected + " fin"); });
        EXPECT_TRUE(read) << member->slot() << " never read \"" << expected << "\"";
        const Lines lines = board.lines(member->source());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const Board::Line& line) { return line.text == expected; }), 1)
            << member->slot();
    }
}

constexpr int KILL_GUESTS = 15;
constexpr int KILL_ROUNDS = 5;
constexpr unsigned KILL_LOSS_PERCENT = 10;

// Host and members share one namespace whose sockets lose a tenth of what
// they send (loopback crosses the outgoing rule once). The host is killed
// without a word; every survivor must end in the first in line's room.
TEST(RoomHarnessConvergence, AKilledHostUnderLossLeavesOneRoomEveryTime) {
    auto made = NetLab::create({"n"});
    if (!made) GTEST_SKIP() << made.error().text;
    NetLab lab = made.release_value();

    for (int round = 0; round < KILL_ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(lab.impair("n", {}));
        Board board;
        auto spawned = lab.spawn("n", {ROOM_HARNESS_PATH, "host"});
        ASSERT_TRUE(spawned) << spawned.error().text;
        netlab::Child host = spawned.release_value();
        auto invite = host_invite_and_slot(host);
        ASSERT_TRUE(invite);
        const auto& [link, host_slot] = *invite;

        std::vector<std::unique_ptr<Watched>> members;
        for (int i = 0; i < KILL_GUESTS; ++i) {
            auto child = lab.spawn("n", {ROOM_HARNESS_PATH, "join", link, "M" + std::to_string(i)});
            ASSERT_TRUE(child) << child.error().text;
            auto member = joined(child.release_value());
            ASSERT_TRUE(member) << "member " << i;
            members.push_back(std::make_unique<Watched>(std::move(*member), board));
        }
        const std::vector<Watched*> all = pointers(members);
        ASSERT_TRUE(read_line_equal(host, order_line(members)));
        ASSERT_TRUE(lab.impair("n", {.direction = netlab::Impairment::Direction::Outgoing,
                                     .drop_percent = KILL_LOSS_PERCENT}));
        // The last thing the host sends before it dies: its last packets are
        // about when every member has read it.
        ASSERT_TRUE(host.write("ultimo\n"));
        for (const Watched* member : all)
            ASSERT_TRUE(board.wait([&](const auto& lines) {
                return has_line(lines[member->source()], "chat " + host_slot + " ultimo");
            })) << member->slot();
        const Clock::time_point killed_at = Clock::now();
        host.send_signal(SIGKILL);
        EXPECT_EQ(host.wait(GUARD), 128 + SIGKILL);

        Watched& first = *members.front();
        const bool one = board.wait([&](const auto& lines) { return one_room(lines, all, first); });
        EXPECT_TRUE(one) << "the survivors never came together under slot " << first.slot();
        const auto settled = settled_at(board, all);
        long long longest_silence = 0;
        int merged = 0;
        for (const Watched* member : all) {
            const Lines lines = board.lines(member->source());
            if (const Board::Line* silent = last_with(lines, "host-silent "))
                longest_silence = std::max(longest_silence, std::stoll(silent->text.substr(12)));
            if (last_with(lines, "merged ")) ++merged;
        }
        std::printf("round %d: one room %lld ms after the kill (longest silence at notice %lld ms), %d moved by a merge\n",
                    round, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(settled - killed_at).count()),
                    longest_silence, merged);
        if (!one) {
            for (const Watched* member : all) {
                std::string text;
                for (const auto& line : board.lines(member->source())) text += line.text + "\n";
                ADD_FAILURE() << "slot " << member->slot() << ":\n" << text;
            }
            return;
        }
        expect_chat_reaches(board, *members.back(), all, "todos en una");
        expect_chat_reaches(board, first, all, "la misma sala");
        ASSERT_TRUE(lab.impair("n", {}));
        for (auto it = members.rbegin(); it != members.rend(); ++it) (*it)->leave();
    }
}

constexpr int CROWD_GUESTS = 63;
constexpr int CROWD_PROCESSES = 4;  // besides the first in line, which has its own

// Lines that start with `prefix`, counted from the first line `after` on.
std::size_t count_prefixed(const Lines& lines, std::string_view prefix, std::string_view after = {}) {
    auto from = lines.begin();
    if (!after.empty())
        from = std::find_if(lines.begin(), lines.end(), [&](const Board::Line& line) { return line.text == after; });
    return static_cast<std::size_t>(std::count_if(from, lines.end(), [&](const Board::Line& line) {
        return line.text.rfind(prefix, 0) == 0;
    }));
}

// A large room whose host says goodbye while a tenth of the packets are
// lost: all 62 others try the first in line at once, far more than its 8
// handshakes and 8 admissions at a time. Each must be let in there, not
// pass it by for busy and host a room of its own. The guests after the
// first share four processes, whose first guests print their host.
TEST(RoomHarnessConvergence, SixtyTwoMembersResumingAtOnceAreAllLetInByTheFirstInLine) {
    auto made = NetLab::create({"n"});
    if (!made) GTEST_SKIP() << made.error().text;
    NetLab lab = made.release_value();
    Board board;
    auto spawned = lab.spawn("n", {ROOM_HARNESS_PATH, "host", "--large"});
    ASSERT_TRUE(spawned) << spawned.error().text;
    netlab::Child host = spawned.release_value();
    auto invite = host_invite_and_slot(host);
    ASSERT_TRUE(invite);
    const std::string link = invite->first;

    auto first_child = lab.spawn("n", {ROOM_HARNESS_PATH, "join", link, "Primera"});
    ASSERT_TRUE(first_child) << first_child.error().text;
    auto first_member = joined(first_child.release_value());
    ASSERT_TRUE(first_member);
    Watched first(std::move(*first_member), board);

    std::vector<std::unique_ptr<Watched>> crowds;
    std::vector<int> sizes;
    int left = CROWD_GUESTS - 1;
    for (int i = 0; i < CROWD_PROCESSES; ++i) {
        const int size = left / (CROWD_PROCESSES - i);
        left -= size;
        auto child = lab.spawn("n", {ROOM_HARNESS_PATH, "join", link, "Grupo" + std::to_string(i), "--count",
                                     std::to_string(size)});
        ASSERT_TRUE(child) << child.error().text;
        auto member = joined(child.release_value());
        ASSERT_TRUE(member);
        crowds.push_back(std::make_unique<Watched>(std::move(*member), board));
        sizes.push_back(size);
        // The rest of the process's guests print their slots as they get in.
        Watched& crowd = *crowds.back();
        ASSERT_TRUE(board.wait([&](const auto& all) {
            return count_prefixed(all[crowd.source()], "you ") + 1 >= static_cast<std::size_t>(size);
        })) << "process " << i << " did not get all its guests in";
    }
    // Every guest's address is on the list once the host's own member has
    // seen a list of all of them.
    std::string order = "succession";
    for (int slot = 2; slot <= CROWD_GUESTS + 1; ++slot) order += " " + std::to_string(slot);
    ASSERT_TRUE(read_line_equal(host, order));

    ASSERT_TRUE(lab.impair("n", {.direction = netlab::Impairment::Direction::Outgoing, .drop_percent = 10}));
    const Clock::time_point left_at = Clock::now();
    ASSERT_TRUE(host.write("/salir\n"));
    const std::string taken = "host " + first.slot();
    ASSERT_TRUE(board.wait([&](const auto& all) { return has_line(all[first.source()], taken); }));
    const bool all_in = board.wait([&](const auto& all) {
        return count_prefixed(all[first.source()], "joined ", taken) >= static_cast<std::size_t>(CROWD_GUESTS - 1);
    });
    const Lines seen = board.lines(first.source());
    EXPECT_TRUE(all_in) << count_prefixed(seen, "joined ", taken) << " came back";
    Clock::time_point taken_at{};
    Clock::time_point last_in{};
    for (const auto& line : seen) {
        if (line.text == taken && taken_at == Clock::time_point{}) taken_at = line.at;
        if (taken_at != Clock::time_point{} && line.text.rfind("joined ", 0) == 0) last_in = line.at;
    }
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("%d resumed: hosting %lld ms after the goodbye, the last let in %lld ms after that\n",
                CROWD_GUESTS - 1, ms(taken_at - left_at), ms(last_in - taken_at));
    EXPECT_EQ(host.wait(GUARD), 0);
    // A member whose goodbye was lost to the loss notices only at the idle
    // time-out and may host a moment before it finds the first in line, and
    // merges; members passing a busy first in line by would be many more.
    std::size_t merges = 0;
    for (const auto& crowd : crowds) {
        EXPECT_TRUE(board.wait([&](const auto& all) {
            const Board::Line* named = last_with(all[crowd->source()], "host ");
            return named && named->text == taken;
        })) << crowd->slot();
        for (const auto& line : board.lines(crowd->source()))
            if (line.text.rfind("merged ", 0) == 0) ++merges;
    }
    EXPECT_LE(merges, 2u);
    if (!all_in) return;
    ASSERT_TRUE(lab.impair("n", {}));
    expect_chat_reaches(board, first, pointers(crowds), "todos dentro");
    for (auto& crowd : crowds) crowd->leave();
    first.leave();
}

// Drops every UDP packet through one device of a namespace, both ways.
Result<void, Error> cut(const NetLab& lab, std::string_view name, const std::string& device) {
    return lab.nft(name, "table inet cut\ndelete table inet cut\ntable inet cut {\n"
                         "  chain incoming { type filter hook input priority 0; policy accept;\n"
                         "    iifname \"" + device + "\" meta l4proto udp drop\n  }\n"
                         "  chain outgoing { type filter hook output priority 0; policy accept;\n"
                         "    oifname \"" + device + "\" meta l4proto udp drop\n  }\n}\n");
}
Result<void, Error> heal(const NetLab& lab, std::string_view name) {
    return lab.nft(name, "table inet cut\ndelete table inet cut\n");
}

constexpr int HALF = 4;
constexpr std::chrono::seconds PARTITION{10};

// The first in line sits in a namespace of its own, which loses its link to
// one half of the room just before the host says goodbye: the other half
// follows it, the cut-off half follows the first of its own, and there are
// two rooms. Once the link is back the later host finds the first in line
// hosting the same room and hands its half over; everyone it moved says
// so, and a line from either half reaches the other.
TEST(RoomHarnessConvergence, TwoRoomsOfAPartitionBecomeOneOnceItHeals) {
    auto made = NetLab::create({"x", "s", "y"});
    if (!made) GTEST_SKIP() << made.error().text;
    NetLab lab = made.release_value();
    auto x_s = lab.connect("x", "s");
    ASSERT_TRUE(x_s) << x_s.error().text;
    auto x_y = lab.connect("x", "y");
    ASSERT_TRUE(x_y) << x_y.error().text;
    auto s_y = lab.connect("s", "y");
    ASSERT_TRUE(s_y) << s_y.error().text;

    auto spawned = lab.spawn("x", {ROOM_HARNESS_PATH, "host"});
    ASSERT_TRUE(spawned) << spawned.error().text;
    netlab::Child host = spawned.release_value();
    auto invite = host_invite_and_slot(host);
    ASSERT_TRUE(invite);
    const std::string link = invite->first;

    Board board;
    auto join_in = [&](const char* name, const std::string& who) -> std::unique_ptr<Watched> {
        auto child = lab.spawn(name, {ROOM_HARNESS_PATH, "join", link, who});
        if (!child) {
            ADD_FAILURE() << child.error().text;
            return nullptr;
        }
        auto member = joined(child.release_value());
        if (!member) return nullptr;
        return std::make_unique<Watched>(std::move(*member), board);
    };
    // Slots follow the joins: the first in line, then the halves in turn,
    // so that the cut-off half has the second place in line.
    std::vector<std::unique_ptr<Watched>> members;
    std::vector<Watched*> near;  // the first in line's half
    std::vector<Watched*> cut_off;
    members.push_back(join_in("s", "Primera"));
    ASSERT_TRUE(members.back());
    near.push_back(members.back().get());
    for (int i = 0; i < HALF; ++i) {
        members.push_back(join_in("y", "Lejos" + std::to_string(i)));
        ASSERT_TRUE(members.back());
        cut_off.push_back(members.back().get());
        members.push_back(join_in("x", "Cerca" + std::to_string(i)));
        ASSERT_TRUE(members.back());
        near.push_back(members.back().get());
    }
    ASSERT_TRUE(read_line_equal(host, order_line(members)));
    Watched& first = *near.front();
    Watched& second = *cut_off.front();

    ASSERT_TRUE(cut(lab, "s", s_y->a_device));
    const Clock::time_point cut_at = Clock::now();
    ASSERT_TRUE(host.write("/salir\n"));
    EXPECT_EQ(host.wait(GUARD), 0);

    // Two rooms, each under the first in line that its half can reach.
    EXPECT_TRUE(board.wait([&](const auto& all) { return one_room(all, near, first); }));
    EXPECT_TRUE(board.wait([&](const auto& all) { return one_room(all, cut_off, second); }));
    const Clock::time_point split_seen = Clock::now();
    std::this_thread::sleep_until(cut_at + PARTITION);
    ASSERT_TRUE(heal(lab, "s"));
    const Clock::time_point healed_at = Clock::now();

    const std::vector<Watched*> all = pointers(members);
    const bool one = board.wait([&](const auto& lines) { return one_room(lines, all, first); });
    EXPECT_TRUE(one) << "the two rooms never became one under slot " << first.slot();
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("two rooms %lld ms after the goodbye; one room %lld ms after the link came back\n",
                ms(split_seen - cut_at), ms(settled_at(board, all) - healed_at));
    for (const Watched* member : cut_off)
        EXPECT_TRUE(board.wait([&](const auto& lines) {
            return has_line(lines[member->source()], "merged " + first.slot());
        })) << member->slot() << " was not told it was moved";
    for (const Watched* member : near) {
        const Lines lines = board.lines(member->source());
        EXPECT_FALSE(last_with(lines, "merged ")) << member->slot() << " never moved";
    }
    if (!one) return;
    expect_chat_reaches(board, *cut_off.back(), all, "desde lejos");
    expect_chat_reaches(board, *near.back(), all, "desde cerca");
    for (auto it = members.rbegin(); it != members.rend(); ++it) (*it)->leave();
}

}  // namespace
}  // namespace tolvenar::call
