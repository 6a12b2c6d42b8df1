/*
 * Exercises the lock, the hand-off and the start decision with real processes, sockets and
 * temporary folders. Locks are contested across fork, since the kernel's release at process end is
 * part of what is tested. Hand-off tests run a HandOffServer whose thread fills a Received, and
 * the test thread waits on its condition variable, because the sender gets its answer before the
 * arguments are delivered. Malformed frames bypass send_hand_off and go through raw_exchange. In
 * each such test the server is declared after the folder and the Received it uses, so it is
 * destroyed, and its thread joined, first.
 */
#include "process/single_instance.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tolvenar::process {
namespace {

using namespace std::chrono_literals;

// Collects what the server delivers, for the test thread to wait on.
struct Received {
    // Guards lists, which the server's thread writes and the test thread reads and clears.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> lists;

    void add(std::vector<std::string> args) {
        std::lock_guard lock(mutex);
        lists.push_back(std::move(args));
        changed.notify_all();
    }
};

int exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit code can equal, so a crash cannot pass for
    // an expected result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes raw bytes to the socket and answers what came back (empty on none).
std::vector<std::uint8_t> raw_exchange(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // Ends the sending half only. The server sees the end of a short body at once instead of
    // waiting for its deadline, and its answer can still come back.
    shutdown(fd, SHUT_WR);
    // Larger than the four bytes expected, so surplus answer bytes would show up in a comparison.
    std::vector<std::uint8_t> answer(16);
    const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
    answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    close(fd);
    return answer;
}

TEST(SingleInstance, SecondProcessFindsTheLockTakenAndAKilledHolderFreesIt) {
    tolvenar::testing::TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // The child opens the lock file itself after the fork, so parent and child compete as two
        // separate programs would.
        auto attempt = take_instance_lock(dir.path(), 0ms);
        const char ok = attempt.outcome == LockOutcome::Owned ? 'y' : 'n';
        [[maybe_unused]] auto w = write(ready[1], &ok, 1);
        // Keeps the lock held until the kill. SIGKILL runs no destructor, so only the kernel can
        // release it.
        pause();
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has made its attempt; without this the parent could take the lock
    // first.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(take_instance_lock(dir.path(), 0ms).outcome, LockOutcome::HeldElsewhere);

    kill(holder, SIGKILL);
    // Waits until the holder is really gone, as kill returns before the process has ended and its
    // descriptors are closed.
    waitpid(holder, nullptr, 0);
    auto after = take_instance_lock(dir.path(), 0ms);
    EXPECT_EQ(after.outcome, LockOutcome::Owned);
    EXPECT_TRUE(after.lock.held());
    close(ready[0]);
    close(ready[1]);
}

// Without a folder there is no file to lock, and the attempt keeps its default outcome.
TEST(SingleInstance, NoRuntimeFolderRunsUnprotected) {
    EXPECT_EQ(take_instance_lock(std::nullopt, 0ms).outcome, LockOutcome::Unprotected);
}

TEST(HandOff, FramesRoundTripThroughTheServer) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        // No bytes are no lines: the empty text is one empty argument.
        {"empty list", {}, {""}},
        {"one empty argument", {""}, {""}},
        {"a link", {"tolvenar://sala/abc"}, {"tolvenar://sala/abc"}},
        {"several with non-ASCII and emoji", {"--unirse", "tolvenar://sala/ñandú", "😀"},
         {"--unirse", "tolvenar://sala/ñandú", "😀"}},
    };
    tolvenar::testing::TempDir dir;
    Received received;
    auto server = HandOffServer::start(dir.path() / HANDOFF_SOCKET_NAME,
                                       [&](std::vector<std::string> args) { received.add(std::move(args)); });
    ASSERT_TRUE(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send_hand_off(dir.path() / HANDOFF_SOCKET_NAME, c.args), HandOffResult::Accepted);
        std::unique_lock lock(received.mutex);
        // Accepted can arrive before the callback has run, so the list is waited for. The
        // predicate also covers a delivery that came before the wait began.
        ASSERT_TRUE(received.changed.wait_for(lock, 10s, [&] { return !received.lists.empty(); }));
        EXPECT_EQ(received.lists.front(), c.delivered);
        // Emptied so that the next round's wait cannot be met by this round's list.
        received.lists.clear();
    }
}

// "ab" and "c" join to four code units, a, b, line feed and c, so the count is 8. The magic 0x5452
// appears as 52 54 because the low byte comes first. An empty list leaves just the 8 header bytes.
TEST(HandOff, FrameLayoutIsMagicCountAndUtf16) {
    const auto frame = encode_handoff_frame({"ab", "c"});
    const std::vector<std::uint8_t> expected = {0x52, 0x54, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, '\n', 0, 'c', 0};
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(encode_handoff_frame({}).size(), 8u);
}

TEST(HandOff, BadFramesAreRefusedWithoutAnAnswer) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The second case announces 0x00100002, or 1,048,578 bytes, two more than the limit, and is
    // turned away on the header alone. The third announces 8 bytes and sends 2, so the body read
    // meets the end of the stream.
    const Case cases[] = {
        {"wrong magic", {0x53, 0x54, 0, 0, 2, 0, 0, 0, 'a', 0}},
        {"over 1 MiB announced", {0x52, 0x54, 0, 0, 0x02, 0x00, 0x10, 0x00}},
        {"body shorter than announced", {0x52, 0x54, 0, 0, 8, 0, 0, 0, 'a', 0}},
    };
    tolvenar::testing::TempDir dir;
    Received received;
    auto server = HandOffServer::start(dir.path() / HANDOFF_SOCKET_NAME,
                                       [&](std::vector<std::string> args) { received.add(std::move(args)); },
                                       200ms);
    ASSERT_TRUE(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(raw_exchange(dir.path() / HANDOFF_SOCKET_NAME, c.bytes).empty());
    }
    // The server still works after them.
    EXPECT_EQ(send_hand_off(dir.path() / HANDOFF_SOCKET_NAME, {"x"}), HandOffResult::Accepted);
    std::unique_lock lock(received.mutex);
    ASSERT_TRUE(received.changed.wait_for(lock, 10s, [&] { return !received.lists.empty(); }));
    // Connections are served in order, so anything delivered from the bad frames would already
    // stand before "x"; a single entry shows that none was.
    ASSERT_EQ(received.lists.size(), 1u);
    EXPECT_EQ(received.lists[0], std::vector<std::string>{"x"});
}

// A stray last byte is no reason to make the sender start a second copy
// without the lock: the whole code units are taken and the answer is 1.
TEST(HandOff, AnOddByteCountIsTakenAsItsWholeCodeUnits) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> delivered;
    };
    // Half the count, rounded down, is the number of units: 3 bytes give one, 1 byte gives none
    // and so one empty argument, and 7 bytes give three, the line feed among them, hence two
    // arguments.
    const Case cases[] = {
        {"one unit and a stray byte", {0x52, 0x54, 0, 0, 3, 0, 0, 0, 'a', 0, 'b'}, {"a"}},
        {"a lone byte", {0x52, 0x54, 0, 0, 1, 0, 0, 0, 'a'}, {""}},
        {"two arguments and a stray byte", {0x52, 0x54, 0, 0, 7, 0, 0, 0, 'a', 0, '\n', 0, 'b', 0, 'c'}, {"a", "b"}},
    };
    tolvenar::testing::TempDir dir;
    Received received;
    auto server = HandOffServer::start(dir.path() / HANDOFF_SOCKET_NAME,
                                       [&](std::vector<std::string> args) { received.add(std::move(args)); });
    ASSERT_TRUE(server);
    // HANDOFF_ACCEPTED as it travels, low byte first.
    const std::vector<std::uint8_t> accepted = {1, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(raw_exchange(dir.path() / HANDOFF_SOCKET_NAME, c.bytes), accepted);
        std::unique_lock lock(received.mutex);
        ASSERT_TRUE(received.changed.wait_for(lock, 10s, [&] { return !received.lists.empty(); }));
        EXPECT_EQ(received.lists.front(), c.delivered);
        received.lists.clear();
    }
}

// A listening socket that is never accepted from still lets connect and the small send succeed, so
// the sender gets as far as waiting for the answer and runs out its 50 ms.
TEST(HandOff, SilentServerTimesOut) {
    tolvenar::testing::TempDir dir;
    const auto path = dir.path() / HANDOFF_SOCKET_NAME;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // Accepted by the kernel's backlog, never answered.
    EXPECT_EQ(send_hand_off(path, {"tolvenar://x"}, 50ms), HandOffResult::TimedOut);
    close(fd);
}

TEST(HandOff, ReceiverMustBeASocket) {
    tolvenar::testing::TempDir dir;
    const auto path = dir.path() / HANDOFF_SOCKET_NAME;
    // Nothing exists at the path yet, so lstat fails; the second call finds an ordinary file,
    // which the socket test turns away.
    EXPECT_EQ(send_hand_off(path, {}), HandOffResult::NoReceiver);
    { FILE* f = fopen(path.c_str(), "w"); fclose(f); }
    EXPECT_EQ(send_hand_off(path, {}), HandOffResult::NoReceiver);
}

TEST(HandOff, PeerOfAnotherUserIsNotHeard) {
    // Only root can switch to another uid, so the test is skipped for ordinary users.
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch users";
    tolvenar::testing::TempDir dir;
    Received received;
    auto server = HandOffServer::start(dir.path() / HANDOFF_SOCKET_NAME,
                                       [&](std::vector<std::string> args) { received.add(std::move(args)); },
                                       200ms);
    ASSERT_TRUE(server);
    // Folder and socket are opened to everyone so that the connection gets through and the
    // server's uid check, not the file mode, is what stops it.
    chmod(dir.path().c_str(), 0755);
    chmod((dir.path() / HANDOFF_SOCKET_NAME).c_str(), 0777);
    const pid_t child = fork();
    if (child == 0) {
        // The exit codes tell the failures apart: 3 for no switch of user, 4 for no connection, 1
        // for an answer received. Zero means the connection ended without one.
        if (setuid(65534) != 0) _exit(3);
        // lstat would refuse a socket of another owner, so speak raw bytes.
        const auto frame = encode_handoff_frame({"tolvenar://x"});
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (dir.path() / HANDOFF_SOCKET_NAME).c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        [[maybe_unused]] auto n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        std::uint8_t answer[4];
        _exit(recv(fd, answer, 4, 0) == 4 ? 1 : 0);
    }
    EXPECT_EQ(exit_status(child), 0);
    // No wait is needed: a peer with another uid is dropped before its frame is read, and the
    // child has already seen the connection end.
    std::lock_guard lock(received.mutex);
    EXPECT_TRUE(received.lists.empty());
}

TEST(StartCheck, SecondCopyHandsOverOrEndsQuietly) {
    tolvenar::testing::TempDir dir;
    auto own = take_instance_lock(dir.path(), 0ms);
    ASSERT_EQ(own.outcome, LockOutcome::Owned);
    Received received;
    auto server = HandOffServer::start(dir.path() / HANDOFF_SOCKET_NAME,
                                       [&](std::vector<std::string> args) { received.add(std::move(args)); });
    ASSERT_TRUE(server);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        StartDecision decision;
    };
    const Case cases[] = {
        {"a link is handed over", {"tolvenar://sala/abc"}, StartDecision::HandedOver},
        {"--bandeja ends quietly", {"--bandeja"}, StartDecision::ExitQuietly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        // The decision travels back as the exit code. _exit skips destructors, so the child does
        // not tear down its copy of the parent's server, whose thread does not exist there and
        // whose socket file is still in use.
        if (child == 0) _exit(static_cast<int>(check_single_instance(c.args, dir.path()).decision));
        EXPECT_EQ(exit_status(child), static_cast<int>(c.decision));
    }
    std::unique_lock lock(received.mutex);
    ASSERT_TRUE(received.changed.wait_for(lock, 10s, [&] { return !received.lists.empty(); }));
    // Two children ran but one list came, so "--bandeja" sent nothing.
    ASSERT_EQ(received.lists.size(), 1u);
    EXPECT_EQ(received.lists[0], std::vector<std::string>{"tolvenar://sala/abc"});
}

// The program's own entry, in a child process, while this process holds
// the lock and the hand-off socket of the runtime folder.
TEST(StartCheck, SecondProgramEndsWithZeroAfterHandingItsLinkOver) {
    tolvenar::testing::TempDir dir;
    // The same subfolder that runtime_dir() derives from XDG_RUNTIME_DIR, so the program started
    // below meets this lock and socket.
    const auto run_dir = dir.path() / "tolvenar";
    ASSERT_TRUE(std::filesystem::create_directory(run_dir));
    std::filesystem::permissions(run_dir, std::filesystem::perms::owner_all);
    auto own = take_instance_lock(run_dir, 0ms);
    ASSERT_EQ(own.outcome, LockOutcome::Owned);
    Received received;
    auto server = HandOffServer::start(run_dir / HANDOFF_SOCKET_NAME,
                                       [&](std::vector<std::string> args) { received.add(std::move(args)); });
    ASSERT_TRUE(server);
    // The second program is the real executable: a forked copy of this
    // process could inherit a lock the server's thread held mid-fork.
    std::vector<std::string> environment;
    // The inherited entry is dropped, 16 being the length of the name with its equals sign, so
    // that the one added below is the only one.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) environment.emplace_back(*e);
    environment.push_back("XDG_RUNTIME_DIR=" + dir.path().string());
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, which must not change from here until
    // the last execve.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const char* arg : {"--bandeja", "tolvenar://sala/abc"}) {
        SCOPED_TRACE(arg);
        const char* argv[] = {"tolvenar", arg, nullptr};
        const pid_t child = fork();
        if (child == 0) {
            ::execve(TOLVENAR_PATH, const_cast<char**>(argv), envp.data());
            // Reached only if execve fails; 127 then fails the check for zero below.
            _exit(127);
        }
        EXPECT_EQ(exit_status(child), 0);
    }
    // Only the link came over; "--bandeja" alone ends quietly.
    std::unique_lock lock(received.mutex);
    ASSERT_TRUE(received.changed.wait_for(lock, 10s, [&] { return !received.lists.empty(); }));
    EXPECT_EQ(received.lists, std::vector<std::vector<std::string>>{{"tolvenar://sala/abc"}});
}

TEST(Utf16, InvalidInputBecomesReplacementCharacters) {
    // The literal is split because "\xffb" would be read as one hex escape. The lone FF becomes a
    // single U+FFFD between a and b: three units, hence 6 bytes.
    EXPECT_EQ(utf16le_to_utf8(utf8_to_utf16le("a\xff" "b").data(), 6), "a\xEF\xBF\xBD" "b");
    // The first unit is 0xD800, a high surrogate. The x after it is no low half, so only the
    // surrogate is replaced and x survives.
    const std::uint8_t lone_surrogate[] = {0x00, 0xD8, 'x', 0};
    EXPECT_EQ(utf16le_to_utf8(lone_surrogate, 4), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(split_lines(""), std::vector<std::string>{""});
    // Two line feeds in a row keep the empty argument between them.
    EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace tolvenar::process
