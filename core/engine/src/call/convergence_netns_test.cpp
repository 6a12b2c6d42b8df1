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

// A line from `from` reaches every one of `to`.
void expect_chat_reaches(Board& board, Watched& from, const std::vector<Watched*>& to, const std::string& text) {
    ASSERT_TRUE(from.write(text + "\n"));
    const std::string expected = "chat " + from.slot() + " " + text;
    for (const Watched* member : to) {
        if (member == &from) continue;
        EXPECT_TRUE(board.wait([&](const auto& all) { return has_line(all[member->source()], expected); }))
            << member->slot() << " never read \"" << expected << "\"";
    }
}

// A full small room: the host and fifteen guests.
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

}  // namespace
}  // namespace tolvenar::call
