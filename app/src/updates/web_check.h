// The download page's "version.json": where it lies, what it announces, and
// the check task that records a newer version (a portable copy) or fetches,
// verifies and offers it (the installed copy).
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "errors/core_error.h"
#include "gui/gui_context.h"
#include "result/result.h"
#include "update/release_trailer.h"
#include "update/update_records.h"
#include "util/formats.h"
#include "util/http_client.h"

namespace tolvenar::updates {

inline constexpr std::size_t PAGE_MANIFEST_MAX_BYTES = 262'144;
inline constexpr std::uint64_t RELEASE_DOWNLOAD_MAX_BYTES = 100'663'428;
inline constexpr auto MANIFEST_DEADLINE = std::chrono::seconds(20);
inline constexpr auto CHECK_PERIOD_AFTER_SUCCESS = std::chrono::seconds(600);
inline constexpr auto CHECK_PERIOD_AFTER_FAILURE = std::chrono::seconds(120);
inline constexpr std::string_view WEB_PARTIAL_DOWNLOAD = "descargando-web.tmp";

// "version.json" in the page's folder; none for an address the URL policy
// refuses or that does not parse.
std::optional<std::string> version_json_url(std::string_view page);

struct ManifestFile {
    std::string file;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
};
struct Manifest {
    util::Version version;
    std::optional<ManifestFile> linux_file;
    std::optional<ManifestFile> android_file;
};

// Reads the body; the error is the check's detail text.
Result<Manifest, CoreError> parse_manifest(std::string_view body);
// The entry against the address the manifest came from; none when it does
// not resolve or the URL policy refuses it. A malformed digest is dropped.
std::optional<util::PageFile> resolve_manifest_file(std::string_view base_url, const ManifestFile& entry);

// Downloads this run dropped (no newer than held) or refused (unsigned):
// not fetched again while the page still announces exactly the same.
struct RefusedDownloads {
    std::mutex mutex;
    std::set<std::tuple<std::string, util::Version, std::string>> entries;  // page, version, file URL
};

struct WebCheckInputs {
    std::string page;  // the page address, trimmed
    std::shared_ptr<update::UpdateState> state;
    std::shared_ptr<update::DownloadedVersions> downloaded_versions;
    std::optional<update::ReleaseKey> release_key;
    bool installed_copy = false;
    std::optional<std::filesystem::path> updates_dir;
    std::shared_ptr<RefusedDownloads> refused;
    std::shared_ptr<gui::GuiContext> gui;  // none: the process-wide one
};

// Whether a check may start now for this page: no check running, and none
// remembered for the same page within its period. Sets `check_running`
// when it says yes.
bool claim_web_check(update::UpdateState& state, const std::string& page, task::SteadyTime now);

// The task body; clears `check_running` and records `last_check` at its end.
asio::awaitable<void> check_download_page(WebCheckInputs inputs);

}  // namespace tolvenar::updates
