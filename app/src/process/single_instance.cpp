/*
 * Decides whether a starting process runs in full, and carries its arguments to the copy that
 * already holds the lock. A start goes through check_single_instance, which tries the flock and,
 * if another process has it, encodes the arguments and sends them over the socket. On the other
 * side HandOffServer's thread checks the peer, decodes the frame, answers and then calls the
 * deliver callback. Start the server only while holding the lock, because it removes whatever file
 * is at the socket path. Failures end in a result value or a null pointer, and a start that cannot
 * hand over goes on without the lock.
 */
#include "process/single_instance.h"

#include "platform/data_folder.h"
#include "process/command_line.h"
#include "task/named_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvenar::process {

namespace {

using Clock = std::chrono::steady_clock;

// Least significant byte first, whatever the host's order: 0x5452 goes out as 52 54 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    // The top byte is cast before its shift because, as an int, a value of 0x80 or more would
    // reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // A path as long as sun_path is refused too, since the copy below includes the terminating
    // zero.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Clamped at zero because poll takes a negative time-out as an endless wait.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads exactly size bytes before the deadline; false on time-out, end or error.
bool read_fully(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        // A signal only restarts the wait; the time left is worked out again, so the deadline does
        // not move.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_fully(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        // With MSG_NOSIGNAL a closed peer makes send fail instead of raising SIGPIPE, which would
        // end the process by default.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The lead byte carries the length mark and the top bits, and each later byte carries six bits.
// For ñ, U+00F1, 0xF1 >> 6 is 3 and the low six bits are 0x31, giving C3 B1.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 character at i; invalid input gives U+FFFD and one byte.
char32_t next_utf8(const std::string& s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The bounds check makes a character cut off by the end of the text invalid instead of reading
    // past it.
    auto cont = [&](std::size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) { ++i; return b0; }
    // Zero marks a byte that cannot start a character: continuation bytes, and C0 and C1, which
    // could only begin overlong forms.
    int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    // The test for three bytes above also matches F5 to FF, so those are ruled out here.
    if (b0 >= 0xF5) len = 0;
    for (int k = 1; k < len; ++k)
        if (!cont(i + k)) len = 0;
    if (len == 0) { ++i; return 0xFFFD; }
    // Keeps the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
    char32_t c = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF));
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Only the lead byte is skipped, so the bytes after it are judged again on their own: ED A0
    // 80, an encoded surrogate, gives three U+FFFD.
    if (overlong || surrogate) { ++i; return 0xFFFD; }
    i += static_cast<std::size_t>(len);
    return c;
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Closing the descriptor held so far gives up its lock before the other one is taken over.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

// Leaving early returns the default attempt, Unprotected with no lock, so a folder or file problem
// does not stop the program from starting.
LockAttempt take_instance_lock(const std::optional<std::filesystem::path>& runtime_dir,
                               std::chrono::milliseconds wait) {
    LockAttempt attempt;
    if (!runtime_dir || platform::create_private_dir(*runtime_dir).is_error()) return attempt;
    const auto path = *runtime_dir / LOCK_FILE_NAME;
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, and with it the lock.
    // O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return attempt;
    // From here the descriptor has an owner, so each return that does not move the lock out closes
    // it.
    InstanceLock lock(fd);
    const auto deadline = Clock::now() + wait;
    // The lock is tried before the deadline is looked at, so a wait of zero still makes one
    // attempt.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            attempt.outcome = LockOutcome::Owned;
            attempt.lock = std::move(lock);
            return attempt;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return attempt;
        if (Clock::now() >= deadline) break;
        // flock has no time-out of its own; a short retry keeps the wait bounded.
        ::usleep(50'000);
    }
    attempt.outcome = LockOutcome::HeldElsewhere;
    return attempt;
}

// Characters from U+10000 up become a surrogate pair. For U+1F600 the offset is 0xF600; its upper
// bits, 0x3D, give D83D and its low ten, 0x200, give DE00, stored as 3D D8 00 DE.
std::vector<std::uint8_t> utf8_to_utf16le(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Enough for the worst case: one input byte yields at most one two-byte unit.
    out.reserve(text.size() * 2);
    auto unit = [&](std::uint16_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_utf8(text, i);
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 | v >> 10));
            unit(static_cast<std::uint16_t>(0xDC00 | (v & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t size) {
    std::string out;
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = data[2 * i] | data[2 * i + 1] << 8;
        // A high surrogate in the last unit has no partner to read; it falls through and becomes
        // U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = data[2 * i + 2] | data[2 * i + 3] << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low half, which has been used. When the next unit is no low half,
                // it is left for the next round and decoded by itself.
                ++i;
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    // An empty text is one empty argument, as a second copy started with no
    // arguments sends it.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto lf = text.find('\n', start);
        parts.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) break;
        // After a trailing line feed start equals the text's size, and the next round adds an
        // empty last part.
        start = lf + 1;
    }
    return parts;
}

// No arguments and one empty argument give the same frame, a header with a count of zero, and both
// arrive as one empty argument.
std::vector<std::uint8_t> encode_handoff_frame(const std::vector<std::string>& args) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) joined.push_back('\n');
        joined += args[i];
    }
    const auto body = utf8_to_utf16le(joined);
    std::vector<std::uint8_t> frame;
    frame.reserve(8 + body.size());
    put_u32(frame, HANDOFF_MAGIC);
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

HandOffResult send_hand_off(const std::filesystem::path& socket_path,
                            const std::vector<std::string>& args,
                            std::chrono::milliseconds answer_wait) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a socket counts as no socket.
    if (::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return HandOffResult::NoReceiver;
    sockaddr_un address;
    if (!fill_address(socket_path, address)) return HandOffResult::NoReceiver;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOffResult::NoReceiver;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return HandOffResult::NoReceiver;
    const auto frame = encode_handoff_frame(args);
    // The limit covers the body alone, hence the 8 header bytes taken off. It is the bound serve()
    // applies, so an oversized list is turned down before anything is sent.
    if (frame.size() - 8 > HANDOFF_MAX_BYTES) return HandOffResult::Refused;
    if (!write_fully(fd, frame.data(), frame.size())) return HandOffResult::Refused;
    std::uint8_t answer[4];
    const auto deadline = Clock::now() + answer_wait;
    // A separate poll tells silence from a broken connection, which read_fully reports alike. A
    // closed connection also wakes poll, and the read then fails as Refused.
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, remaining_ms(deadline));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return HandOffResult::TimedOut;
    if (!read_fully(fd, answer, sizeof answer, deadline)) return HandOffResult::Refused;
    return get_u32(answer) == HANDOFF_ACCEPTED ? HandOffResult::Accepted : HandOffResult::Refused;
}

std::unique_ptr<HandOffServer> HandOffServer::start(const std::filesystem::path& socket_path,
                                                    Deliver deliver,
                                                    std::chrono::milliseconds read_wait) {
    sockaddr_un address;
    if (!fill_address(socket_path, address)) return nullptr;
    // On a later failure the destructor cleans up the half-built server: descriptors still at -1
    // and a thread that never started are skipped.
    std::unique_ptr<HandOffServer> server(new HandOffServer());
    server->m_path = socket_path;
    server->m_deliver = std::move(deliver);
    server->m_read_wait = read_wait;
    // Only the lock holder gets here, so an old file is a leftover.
    ::unlink(socket_path.c_str());
    server->m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->m_listen_fd < 0) return nullptr;
    // With this mask bind creates the socket file for the owner alone, with no moment of wider
    // access. The mask belongs to the whole process, so it is put back at once.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(server->m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(server->m_listen_fd, 8) != 0) return nullptr;
    server->m_stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (server->m_stop_fd < 0) return nullptr;
    // Started last, as run() uses both descriptors and the callback. The raw pointer stays valid
    // because the destructor joins the thread before the members go.
    server->m_thread = std::thread([s = server.get()] { s->run(); });
    return server;
}

// Wakes the thread, waits for it, and only then closes the descriptors it polls. A connection
// being served is finished first. In run_main the server is destroyed before the StartCheck
// holding the lock, so no new owner's socket can be the file removed here.
HandOffServer::~HandOffServer() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_stop_fd, &one, sizeof one);
        m_thread.join();
    }
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_path.c_str());
    }
    if (m_stop_fd >= 0) ::close(m_stop_fd);
}

void HandOffServer::run() {
    // The receiving end of the tray thread; it keeps the tray's name.
    task::name_this_thread("bandeja");
    for (;;) {
        pollfd p[2] = {{m_listen_fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Stop is looked at before new connections, so one still queued at shutdown is not served.
        if (ready < 0 || (p[1].revents & POLLIN)) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int connection = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Connections are served one at a time; others wait in the listen queue.
        serve(connection);
        ::close(connection);
    }
}

void HandOffServer::serve(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the check does not rest on anything the peer
    // sends.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid())
        return;
    // One deadline covers header and body together, so a slow sender cannot win fresh time with
    // each part.
    const auto deadline = Clock::now() + m_read_wait;
    std::uint8_t header[8];
    if (!read_fully(connection, header, sizeof header, deadline)) return;
    const std::uint32_t magic = get_u32(header);
    const std::uint32_t count = get_u32(header + 4);
    // The count is checked before anything is allocated for it. An odd count
    // is still read whole; its last byte is no code unit and is left out.
    if (magic != HANDOFF_MAGIC || count > HANDOFF_MAX_BYTES) return;
    std::vector<std::uint8_t> body(count);
    // A count of zero skips the read and still goes on to be answered and delivered.
    if (count && !read_fully(connection, body.data(), count, deadline)) return;
    std::vector<std::uint8_t> answer;
    put_u32(answer, HANDOFF_ACCEPTED);
    // Answered before delivery, so the sender does not wait for the callback. Accepted therefore
    // means received, not acted upon.
    write_fully(connection, answer.data(), answer.size());
    if (m_deliver) m_deliver(split_lines(utf16le_to_utf8(body.data(), body.size())));
}

StartCheck check_single_instance(const std::vector<std::string>& args,
                                 const std::optional<std::filesystem::path>& runtime_dir,
                                 std::chrono::milliseconds answer_wait) {
    StartCheck check;
    // With "--reinicio" the lock is retried for up to 20 seconds, giving its holder time to end;
    // otherwise it is tested once.
    const auto wait = has_arg(args, "--reinicio") ? std::chrono::milliseconds(20'000)
                                                  : std::chrono::milliseconds(0);
    LockAttempt attempt = take_instance_lock(runtime_dir, wait);
    // Owned and Unprotected both run in full. Only Owned brings a held lock, which run_main
    // requires before starting the server.
    if (attempt.outcome != LockOutcome::HeldElsewhere) {
        check.lock = std::move(attempt.lock);
        return check;
    }
    if (has_arg(args, "--bandeja")) {
        check.decision = StartDecision::ExitQuietly;
        return check;
    }
    // The folder is known to be set here: without one, take_instance_lock never reports
    // HeldElsewhere.
    if (send_hand_off(*runtime_dir / HANDOFF_SOCKET_NAME, args, answer_wait) == HandOffResult::Accepted) {
        check.decision = StartDecision::HandedOver;
        return check;
    }
    // The running copy did not answer: this one starts in full, without the lock.
    return check;
}

}  // namespace tolvenar::process
