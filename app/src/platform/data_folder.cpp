/*
 * Does the file work with POSIX calls and reports failures as results built from errno. A write
 * goes through StagedFile: stage fills and flushes a temporary file beside the target, commit
 * renames it into place, and the destructor unlinks it if no commit succeeded. Both readers share
 * one template and differ in buffer type and owner check. set_aside and a non-replacing commit
 * share a rename that refuses an existing target.
 */
#include "platform/data_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvenar::platform {
namespace fs = std::filesystem;

namespace {

// The process's umask can take bits away from these modes but never add any.
constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;

// Takes the number as an argument so that errno is read before building the text can change it.
Failure<Error> errno_failure(int error_number) { return fail(Error{system_error_text(error_number)}); }

// Sole owner of a descriptor, with a negative number meaning none. A copy would close the same
// number twice, and by then it could belong to another file.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now so that a failing close (delayed write errors) is seen.
    int close_now() {
        // Forgotten even when close fails: Linux has released the number by then, and a second
        // close could hit a descriptor opened since.
        int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// write may take fewer bytes than offered: if 6 of 10 go out, the next call starts at byte 6 with
// 4 left. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Flushes the folder entry of a rename; a failure only weakens durability.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// 8 random bytes become 16 hex digits; the array has one more place for the closing zero.
std::string random_suffix() {
    std::uint8_t bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    char text[sizeof bytes * 2 + 1];
    sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
    return text;
}

// The kernel tests for the target and renames in one step. A separate existence check would leave
// a gap in which another process could create the file.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// The checks run from the file's type to its owner to its size, and all come before the buffer is
// allocated, so a huge file costs no memory.
template <class Buffer>
Result<Buffer, ReadError> read_file_into(const fs::path& path, std::size_t max_bytes, bool own_only) {
    auto failure = [](int error_number) {
        return fail(ReadError{error_number, system_error_text(error_number)});
    };
    // Non-blocking, so that a named pipe or a device in the file's place
    // cannot hold the caller up: it is refused below as not a regular file.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return failure(errno);
    struct stat info {};
    // Asks about the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return failure(errno);
    if (S_ISDIR(info.st_mode)) return failure(EISDIR);
    if (!S_ISREG(info.st_mode)) return failure(EINVAL);
    if (own_only && info.st_uid != ::geteuid()) return failure(EPERM);
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return failure(EFBIG);

    // The size may change under us: read to the end, never past the limit.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    // Has room for one byte more than the reported size. A 5-byte file gets 6: after 5 bytes the
    // next read returns 0 and ends the loop, while a sixth byte would show that the file grew.
    Buffer buffer = [&] {
        if constexpr (std::is_same_v<Buffer, SecureBytes>) {
            return SecureBytes(capacity);
        } else {
            return std::vector<std::uint8_t>(capacity);
        }
    }();
    std::size_t done = 0;
    for (;;) {
        if (done == capacity) {
            // True only when the reported size was exactly max_bytes; the extra byte then proves
            // the file is over the limit.
            if (capacity > max_bytes) return failure(EFBIG);
            return failure(EAGAIN);  // the file grew while it was read
        }
        ssize_t got = ::read(fd.get(), buffer.data() + done, capacity - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Drops the spare byte, and more if the file shrank during the read.
    if constexpr (std::is_same_v<Buffer, SecureBytes>) {
        buffer.truncate(done);
    } else {
        buffer.resize(done);
    }
    return buffer;
}

}  // namespace

std::optional<fs::path> data_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return fs::path(config) / "Tolvenar";
    const char* home = std::getenv("HOME");
    // HOME only has to be non-empty; unlike XDG_CONFIG_HOME it is not required to be absolute.
    if (home != nullptr && home[0] != '\0') return fs::path(home) / ".config" / "Tolvenar";
    return std::nullopt;
}

std::string system_error_text(int error_number) {
    return std::generic_category().message(error_number);
}

// Recurses up to the nearest existing folder, then creates the missing ones from the top down.
// stat follows links, so a link to a folder counts as one.
Result<void> create_private_dir(const fs::path& folder) {
    if (folder.empty()) return errno_failure(ENOENT);
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return errno_failure(ENOTDIR);
    }
    if (errno != ENOENT) return errno_failure(errno);
    fs::path parent = folder.parent_path();
    // The root is its own parent and a bare relative name has an empty one; both end the
    // recursion.
    if (!parent.empty() && parent != folder) TRY(create_private_dir(parent));
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) return errno_failure(errno);
    return {};
}

Result<std::vector<std::uint8_t>, ReadError> read_whole_file(const fs::path& path, std::size_t max_bytes) {
    return read_file_into<std::vector<std::uint8_t>>(path, max_bytes, false);
}

Result<SecureBytes, ReadError> read_secret_file(const fs::path& path, std::size_t max_bytes) {
    return read_file_into<SecureBytes>(path, max_bytes, true);
}

// The temporary file shares the target's folder because rename cannot cross file systems.
Result<StagedFile> StagedFile::stage(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::string name = ".";
    name += path.filename().string();
    name += '.';
    name += random_suffix();
    name += ".tmp";
    fs::path temporary = path.parent_path() / name;
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, FILE_MODE));
    if (fd.get() < 0) return errno_failure(errno);
    // Built only once the open has succeeded, so every later return removes the temporary file,
    // and a failed open never unlinks a file that was not created here.
    StagedFile staged(path, temporary);
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) return errno_failure(errno);
    if (fd.close_now() != 0) return errno_failure(errno);
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)) {
    // A moved-from path need not be empty; left set, the old object's destructor would unlink the
    // file the new one now owns.
    other.m_temporary.clear();
}

StagedFile::~StagedFile() {
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
}

// Works once: after a success the temporary path is empty and a further call gives EINVAL. After a
// failed rename the path stays set, so the caller can try again or let the destructor clean up.
Result<void> StagedFile::commit(Replace replace, Flush flush) {
    if (m_temporary.empty()) return errno_failure(EINVAL);
    int result = replace == Replace::Yes ? ::rename(m_temporary.c_str(), m_target.c_str())
                                         : rename_no_replace(m_temporary, m_target);
    if (result != 0) return errno_failure(errno);
    m_temporary.clear();
    if (flush == Flush::FileAndFolder) sync_folder(m_target.parent_path());
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, Replace replace,
                               Flush flush) {
    // If commit fails, staged goes out of scope on return and takes its temporary file with it.
    StagedFile staged = TRY(StagedFile::stage(path, bytes));
    return staged.commit(replace, flush);
}

Result<fs::path> set_aside(const fs::path& path, std::string_view label) {
    std::string stem = path.stem().string();
    std::string extension = path.extension().string();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string name = stem;
        name += '.';
        name += label;
        if (attempt > 1) {
            name += '-';
            name += std::to_string(attempt);
        }
        name += extension;
        fs::path target = path.parent_path() / name;
        if (rename_no_replace(path, target) == 0) {
            sync_folder(path.parent_path());
            return target;
        }
        // Only a taken name is worth another attempt; an error such as a missing source would
        // recur with every name.
        if (errno != EEXIST) return errno_failure(errno);
    }
    return errno_failure(EEXIST);
}

}  // namespace tolvenar::platform
