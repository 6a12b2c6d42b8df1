/*
 * Replaces an installed copy with the newest valid release waiting in the updates folder.
 * install_update drives the steps: it clears the previous executable, refreshes the uninstall
 * entry, lets scan_updates pick a release and has install_release put it in place. The copy is
 * staged and checked under a temporary name before two renames swap it in, so a failed copy leaves
 * the running program untouched. The outcome is sent before the executable is offered and the link
 * handler registered, so neither holds it up.
 */
#include "updates/install_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "update/package_version.h"
#include "updates/link_handler.h"
#include "updates/registry_store.h"
#include "updates/update_paths.h"
#include "util/page_links.h"

namespace tolvenar::updates {

namespace fs = std::filesystem;
using update::UpdateOutcome;

namespace {

std::string version_text(const util::Version& version) {
    std::string text;
    util::fmt_version(version, text);
    return text;
}

void repaint(const InstallInputs& inputs) {
    if (inputs.gui) inputs.gui->request_repaint();
    else gui::request_repaint();
}

// Without a status object the call does nothing, not even a repaint. The fallback branch releases
// the mutex before it asks for one.
void set_status(const InstallInputs& inputs, std::string text) {
    if (!inputs.status) return;
    if (inputs.gui) {
        set_update_status_text(*inputs.status, *inputs.gui, std::move(text));
        return;
    }
    {
        std::lock_guard lock(inputs.status->mutex);
        inputs.status->text = std::move(text);
    }
    gui::request_repaint();
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    // A first match guarantees a last one. For "  ab\n" they are 2 and 3, and the length 3 - 2 + 1
    // keeps "ab".
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

// Written only when DisplayVersion differs from the running version; every
// write is attempted, whatever the others did.
void write_uninstall_entry(const RegistryStore& store, const fs::path& executable) {
    const std::string quoted = quoted_path(executable);
    std::error_code ec;
    const auto size = fs::file_size(executable, ec);
    // Whole KiB rounded down, so 5000 bytes give 4; a size that cannot be read is written as 0.
    const auto kib = static_cast<std::uint32_t>(ec ? 0 : size / 1024);
    store.write_string(UNINSTALL_KEY, "DisplayName", "Tolvenar");
    store.write_string(UNINSTALL_KEY, "DisplayVersion", update::PACKAGE_VERSION);
    store.write_string(UNINSTALL_KEY, "Publisher", "Tolvenar");
    store.write_string(UNINSTALL_KEY, "DisplayIcon", quoted + ",0");
    store.write_string(UNINSTALL_KEY, "InstallLocation", executable.parent_path().string());
    store.write_string(UNINSTALL_KEY, "UninstallString", quoted + " --desinstalar");
    store.write_dword(UNINSTALL_KEY, "EstimatedSize", kib);
    store.write_dword(UNINSTALL_KEY, "NoModify", 1);
    store.write_dword(UNINSTALL_KEY, "NoRepair", 1);
    const std::string site = trimmed(util::built_in_page_base_url());
    if (!site.empty()) store.write_string(UNINSTALL_KEY, "URLInfoAbout", site);
}

struct Candidate {
    fs::path path;
    update::ReleaseTrailer trailer;
};

// Leaves at most one valid release newer than the running version, the
// first of equals in listing order. A file the system could not read this
// time stays for the next start: only a file shown invalid is deleted.
std::optional<Candidate> scan_updates(const fs::path& folder, const update::ReleaseKey& key) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const util::Version own = update::own_version();
    std::optional<Candidate> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_release_file_name(path.filename())) continue;
        const update::ReleaseCheck check = update::verify_release_file(path, key);
        if (std::holds_alternative<update::ReleaseIoError>(check)) continue;
        const auto* valid = std::get_if<update::ReleaseValid>(&check);
        // An equal version fails this test too: a running 0.6.8 deletes a signed 0.6.8 and keeps a
        // 0.6.9 as a candidate.
        if (!valid || !(own < valid->trailer.version)) {
            remove_quietly(path);
            continue;
        }
        if (!best) {
            best = Candidate{path, valid->trailer};
        } else if (best->trailer.version < valid->trailer.version) {
            // The beaten candidate goes at once. With 0.6.9 and then two 0.7.0 files, 0.6.9 is
            // deleted here and the second 0.7.0 below, as it is not strictly newer.
            remove_quietly(best->path);
            best = Candidate{path, valid->trailer};
        } else {
            remove_quietly(path);
        }
    }
    return best;
}

// Must run directly after the failing call, before another call, such as a close, can change
// errno.
std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

std::error_code copy_loop(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        if (got == 0) return {};
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
            // write may take less than asked: if 40000 of 65536 bytes go out, the next pass starts
            // at offset 40000 with 25536 left.
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno_code();
            }
            done += static_cast<std::size_t>(put);
        }
    }
}

// The release copied whole beside the executable and checked again, so
// that the executable's own name only ever holds a complete program.
struct StagedCopy {
    fs::path path;
    std::error_code error;
};
StagedCopy stage_release(const InstallInputs& inputs, const Candidate& release, const fs::path& executable,
                         const update::ReleaseKey& key) {
    StagedCopy staged;
    const int from = ::open(release.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        staged.error = errno_code();
        return staged;
    }
    std::string pattern = (executable.parent_path() / ".tolvenar-nuevo-XXXXXX").string();
    // mkostemp puts the name it created into pattern, which is why the path is read from there
    // afterwards. Staying in the executable's folder lets the later rename swap names without
    // copying data.
    const int to = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_EXCL, in the executable's folder
    if (to < 0) {
        staged.error = errno_code();
        ::close(from);
        return staged;
    }
    staged.path = pattern;
    std::error_code error = inputs.copy_bytes ? inputs.copy_bytes(from, to) : copy_loop(from, to);
    ::close(from);
    // Flushed before the rename, so that the executable's name is not given to contents still
    // waiting to reach the disk.
    if (!error && ::fsync(to) != 0) error = errno_code();
    if (::close(to) != 0 && !error) error = errno_code();
    // Reads the copy back by its path, which catches one that came out short or a release damaged
    // since the scan.
    if (!error && !std::holds_alternative<update::ReleaseValid>(update::verify_release_file(staged.path, key)))
        error = std::make_error_code(std::errc::io_error);
    // mkostemp creates the file with mode 0600, which could not be executed.
    if (!error && ::chmod(staged.path.c_str(), 0755) != 0) error = errno_code();
    if (error) {
        remove_quietly(staged.path);
        staged.path.clear();
    }
    staged.error = error;
    return staged;
}

// Flushing the folder makes the renames themselves durable. A failure is ignored, because the swap
// is already done by then.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

UpdateOutcome install_release(const InstallInputs& inputs, const Candidate& release, const fs::path& executable,
                              const update::ReleaseKey& key) {
    const std::string version = version_text(release.trailer.version);
    set_status(inputs, i18n::tr_format("Installing version {version}…", {{"version", version}}));
    const fs::path old = old_executable_path(executable);
    // A folder with entries in this place survives the removal and makes the first rename below
    // fail.
    remove_quietly(old);
    const auto copy_failed = [&](const std::error_code& error) {
        return UpdateOutcome{UpdateOutcome::Kind::Failed,
                             i18n::tr_format("the new version could not be copied: {error}", {{"error", error.message()}}),
                             {}};
    };
    const StagedCopy staged = stage_release(inputs, release, executable, key);
    if (staged.error) return copy_failed(staged.error);
    std::error_code ec;
    // Moving the running file aside keeps it for the undo below. If this fails, the executable has
    // not moved and only the staged copy needs removing.
    fs::rename(executable, old, ec);
    if (ec) {
        remove_quietly(staged.path);
        return UpdateOutcome{
            UpdateOutcome::Kind::Failed,
            i18n::tr_format("the current version could not be moved aside: {error}", {{"error", ec.message()}}),
            {}};
    }
    fs::rename(staged.path, executable, ec);
    if (ec) {
        std::error_code ignored;
        // Puts the running version back under its own name. An error of the undo is dropped; the
        // outcome reports what stopped the swap.
        fs::rename(old, executable, ignored);
        remove_quietly(staged.path);
        return copy_failed(ec);
    }
    sync_folder(executable.parent_path());
    // Removed only after the swap has succeeded; a release that failed to install stays for
    // another try at the next start.
    remove_quietly(release.path);
    return UpdateOutcome{UpdateOutcome::Kind::Installed, {}, release.trailer.version};
}

}  // namespace

void install_update(InstallInputs inputs, update::OutcomeSender sender) {
    if (!inputs.executable) {
        sender.send(UpdateOutcome{UpdateOutcome::Kind::Failed, std::generic_category().message(ENOENT), {}});
        repaint(inputs);
    } else {
        const fs::path executable = *inputs.executable;
        remove_quietly(old_executable_path(executable));
        const bool installed = is_installed_copy(executable);
        std::optional<RegistryStore> store;
        if (inputs.data_dir) store.emplace(*inputs.data_dir);
        // An entry not yet written has no DisplayVersion, which also counts as different, so the
        // first start of an installed copy creates it.
        if (installed && store &&
            store->read_string(UNINSTALL_KEY, "DisplayVersion") != std::string(update::PACKAGE_VERSION))
            write_uninstall_entry(*store, executable);

        UpdateOutcome outcome;
        if (inputs.release_key && installed) {
            const auto updates = updates_dir();
            if (updates) {
                remove_quietly(*updates / "descargando.tmp");
                remove_quietly(*updates / "descargando-web.tmp");
            }
            set_status(inputs, std::string(i18n::tr("Checking for updates…")));
            if (updates) {
                if (auto best = scan_updates(*updates, *inputs.release_key))
                    outcome = install_release(inputs, *best, executable, *inputs.release_key);
            }
        }
        const bool nothing = outcome.kind == UpdateOutcome::Kind::Nothing;
        sender.send(std::move(outcome));
        repaint(inputs);

        if (nothing && inputs.release_key) {
            // After an install this path holds the new version, hence the test for an outcome of
            // Nothing. The file must itself be a valid release of the running version, so an
            // unsigned build is not offered.
            const auto check = update::verify_release_file(executable, *inputs.release_key);
            if (const auto* valid = std::get_if<update::ReleaseValid>(&check);
                valid && valid->trailer.version == update::own_version())
                update::offer_release(executable, valid->trailer);
        }
    }
    // Reached whatever the outcome was, and by copies that are not installed too; the link handler
    // does not depend on a release key.
    if (is_packaged_app() || !inputs.executable || !inputs.data_dir) return;
    register_link_handler(RegistryStore(*inputs.data_dir), *inputs.executable);
}

bool start_install_update(InstallInputs inputs, std::shared_ptr<update::UpdateOutcomeChannel> channel) {
    try {
        // The detached thread outlives this call, so the lambda owns its inputs and sender. The
        // catch covers creating the thread, not what the body does later.
        std::thread([inputs = std::move(inputs), sender = update::OutcomeSender(std::move(channel))]() mutable {
            install_update(std::move(inputs), std::move(sender));
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tolvenar::updates
