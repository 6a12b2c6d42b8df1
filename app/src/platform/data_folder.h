// The per-user data folder and the file operations every store in it uses:
// private folders (0700) and files (0600), whole-file reads, atomic
// replacement, and setting a file aside under a name that says why.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::platform {

// $XDG_CONFIG_HOME/Tolvenar, else $HOME/.config/Tolvenar, else none. Only an
// absolute XDG_CONFIG_HOME counts. Computed afresh from the environment on
// every call; nothing is created, checked or cached.
std::optional<std::filesystem::path> data_dir();

// Creates the folder and every missing parent; folders made here are 0700.
// An existing folder is no error.
Result<void> create_private_dir(const std::filesystem::path& folder);

// The operating system's text for an errno value.
std::string system_error_text(int error_number);

struct ReadError {
    int error_number = 0;  // EPERM: owned by another user
    std::string text;
    // Nothing by that name: the normal first start.
    bool missing() const { return error_number == ENOENT; }
};

// Reads a whole regular file (links followed) of at most max_bytes. The open
// never blocks; anything but a regular file gives EINVAL (EISDIR for a
// folder), a larger file EFBIG and a file that grows while it is read EAGAIN.
Result<std::vector<std::uint8_t>, ReadError> read_whole_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// Reads a file that holds a secret into zeroing storage. A file owned by
// another user is refused: someone else could have planted it.
Result<SecureBytes, ReadError> read_secret_file(const std::filesystem::path& path, std::size_t max_bytes);

enum class Replace : std::uint8_t { Yes, No };

// File: the content is on disk before the rename, so that a crash leaves the
// old file or the new one, never a truncated one. FileAndFolder also flushes
// the rename itself, for files whose loss after a power failure would cost
// more than one more flush (the identity key).
enum class Flush : std::uint8_t { File, FileAndFolder };

// Writes the bytes to a fresh temporary file (O_EXCL, 0600) in the same
// folder, flushes it to disk and renames it over the target, so that an
// interrupted write never leaves a truncated file. With Replace::No an
// existing target is kept and the write fails with EEXIST.
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               Replace replace = Replace::Yes, Flush flush = Flush::File);

// The two halves of write_file_atomic, apart so that a test can stop between
// them. A staged file that is never committed removes its temporary file.
class StagedFile {
public:
    static Result<StagedFile> stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::filesystem::path& temporary_path() const { return m_temporary; }
    Result<void> commit(Replace replace = Replace::Yes, Flush flush = Flush::File);

private:
    StagedFile(std::filesystem::path target, std::filesystem::path temporary)
        : m_target(std::move(target)), m_temporary(std::move(temporary)) {}

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
};

// Renames "<stem><ext>" to "<stem>.<label><ext>", or "<stem>.<label>-2<ext>"
// and so on when that name is taken; never replaces an existing file.
// Gives the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::string_view label);

}  // namespace tolvenar::platform
