/*
 * Removes the data folder in three stages: the path is checked, the folder is opened and compared
 * with what was checked, and its contents are deleted before the folder itself. The work after the
 * checks goes through open directory descriptors rather than full paths, so renaming a folder
 * higher up does not redirect it. Deletion stops at the first real error, and what was removed by
 * then stays removed.
 */
#include "platform/remove_data_folder.h"

#include "i18n/i18n.h"
#include "platform/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tolvenar::platform {
namespace {

Failure<Error> errno_failure_text(int error_number) { return fail(Error{system_error_text(error_number)}); }

Failure<Error> refused() { return fail(Error{std::string(tr("the data folder is not a folder Tolvenar made"))}); }

// Empties the open folder `fd` (taken over and closed here): links and
// files are unlinked, folders emptied first, none of them followed.
int empty_folder(int fd) {
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return error;
    }
    // Names are gathered before anything is deleted, because removing entries during readdir can
    // change what it returns.
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    int error = errno;
    for (const std::string& name : names) {
        if (error) break;
        struct stat info {};
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing is already what we want, so it does not
            // count as an error.
            if (errno != ENOENT) error = errno;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry was replaced by a link after fstatat saw
            // a folder.
            const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                error = errno;
                break;
            }
            if ((error = empty_folder(child))) break;
            if (unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) error = errno;
        } else if (unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
            error = errno;
        }
    }
    closedir(dir);
    return error;
}

}  // namespace

Result<void> remove_data_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home) {
    const std::filesystem::path plain = folder.lexically_normal();
    // Normalising first turns /a/x/../Tolvenar into /a/Tolvenar. A trailing slash leaves an empty
    // filename, so that path is refused.
    if (!plain.is_absolute() || plain.filename() != "Tolvenar" || plain == plain.root_path()) return refused();
    struct stat info {};
    if (lstat(plain.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return errno_failure_text(errno);
    }
    if (!S_ISDIR(info.st_mode)) return refused();
    if (home) {
        struct stat home_info {};
        // Device and inode identify the folder itself, so the home folder is recognised even when
        // its path is spelled differently or goes through a link.
        if (stat(home->c_str(), &home_info) == 0 && home_info.st_dev == info.st_dev && home_info.st_ino == info.st_ino)
            return refused();
    }
    if (struct stat root {}; stat("/", &root) == 0 && root.st_dev == info.st_dev && root.st_ino == info.st_ino)
        return refused();

    const int parent = open(plain.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return errno_failure_text(errno);
    const int fd = openat(parent, "Tolvenar", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        close(parent);
        if (error == ELOOP || error == ENOTDIR) return refused();
        return errno_failure_text(error);
    }
    // The folder opened must be the one looked at, not one swapped in since.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
        close(fd);
        close(parent);
        return refused();
    }
    // empty_folder closes fd whatever the outcome, which leaves only parent to close.
    if (const int error = empty_folder(fd)) {
        close(parent);
        return errno_failure_text(error);
    }
    const int removed = unlinkat(parent, "Tolvenar", AT_REMOVEDIR);
    // Saved before close, which may change errno.
    const int error = errno;
    close(parent);
    if (removed != 0 && error != ENOENT) return errno_failure_text(error);
    return {};
}

}  // namespace tolvenar::platform
