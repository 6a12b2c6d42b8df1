/*
 * Finds out which version a download page announces and acts on it. claim_web_check marks a check
 * as running; check_download_page then runs run_check as a blocking job, which fetches and parses
 * the manifest. Depending on the kind of copy, the job records the announced version in the shared
 * state or goes on to download, verify, rename and offer the file. A claim belongs before the
 * task, since it sets the flag that the end of the job clears. The shared records are touched
 * under their own mutexes, and no lock is held here during a transfer.
 */
#include "updates/web_check.h"

#include <cstdio>
#include <map>
#include <system_error>

#include "encoding/hex.h"
#include "task/blocking.h"
#include "task/timer.h"
#include "text/text_rules.h"
#include "update/package_version.h"
#include "update/peer_download.h"
#include "update/release_slot.h"
#include "util/strict_json.h"

namespace tolvenar::updates {

namespace fs = std::filesystem;
using util::JsonMember;
using util::JsonValue;

std::optional<std::string> version_json_url(std::string_view page) {
    auto parsed = util::Url::parse(text::trim_white_space(page));
    if (!parsed || !util::url_allowed(*parsed)) return std::nullopt;
    util::Url base = parsed.release_value();
    base.make_folder_base();
    auto joined = base.resolve("version.json");
    if (!joined) return std::nullopt;
    return joined->text();
}

namespace {

CoreError invalid_manifest(std::string_view why) {
    return CoreError::detail("el version.json de la página no vale: " + std::string(why));
}

// The members of an object, each listed key at most once.
Result<std::map<std::string, const JsonValue*>, CoreError> listed_members(const JsonValue& object,
                                                                          std::initializer_list<std::string_view> keys,
                                                                          std::string_view where) {
    // The map points into the object's own members, so the parsed tree must outlive it.
    std::map<std::string, const JsonValue*> found;
    for (const JsonMember& member : object.members) {
        bool listed = false;
        for (std::string_view key : keys) listed |= member.key == key;
        // Unlisted keys are skipped before the duplicate test, so this function accepts them even
        // when repeated.
        if (!listed) continue;
        if (!found.emplace(member.key, &member.value).second)
            return fail(invalid_manifest("the key \"" + member.key + "\" is given twice in " + std::string(where)));
    }
    return found;
}

// An absent key and a null both succeed with an empty entry. Any other value must be an object
// with at least a "file" string, or the whole manifest is refused.
Result<std::optional<ManifestFile>, CoreError> read_file_entry(const JsonValue* value, std::string_view key) {
    if (!value || value->kind == JsonValue::Kind::Null) return std::optional<ManifestFile>();
    const std::string where = "\"" + std::string(key) + "\"";
    if (value->kind != JsonValue::Kind::Object) return fail(invalid_manifest(where + " is not an object"));
    auto members = TRY(listed_members(*value, {"file", "size", "sha256"}, where));
    ManifestFile entry;
    const auto file = members.find("file");
    if (file == members.end()) return fail(invalid_manifest(where + " has no \"file\""));
    if (file->second->kind != JsonValue::Kind::String) return fail(invalid_manifest(where + ".file is not a string"));
    entry.file = file->second->text;
    if (const auto size = members.find("size"); size != members.end() && size->second->kind != JsonValue::Kind::Null) {
        // The parser's kind decides, so -1 is refused here rather than wrapped into a huge size.
        if (size->second->kind != JsonValue::Kind::Unsigned)
            return fail(invalid_manifest(where + ".size is not a non-negative integer"));
        entry.size = size->second->unsigned_value;
    }
    if (const auto sha = members.find("sha256"); sha != members.end() && sha->second->kind != JsonValue::Kind::Null) {
        if (sha->second->kind != JsonValue::Kind::String)
            return fail(invalid_manifest(where + ".sha256 is not a string"));
        // Kept as written; resolve_manifest_file decides later whether it is a usable digest.
        entry.sha256 = sha->second->text;
    }
    return std::optional<ManifestFile>(std::move(entry));
}

}  // namespace

// Checks the shape of every listed member before it reads the version text, so a damaged "linux"
// entry is reported ahead of a malformed version. The result holds copies and does not depend on
// the parsed tree.
Result<Manifest, CoreError> parse_manifest(std::string_view body) {
    auto tree = util::parse_json_tree(body);
    if (!tree) return fail(invalid_manifest(tree.error().text));
    const JsonValue& root = *tree;
    if (root.kind != JsonValue::Kind::Object) return fail(invalid_manifest("it is not an object"));
    auto members = TRY(listed_members(root, {"version", "date", "notes", "linux", "android"}, "the manifest"));
    const auto version = members.find("version");
    if (version == members.end()) return fail(invalid_manifest("there is no \"version\""));
    if (version->second->kind != JsonValue::Kind::String) return fail(invalid_manifest("\"version\" is not a string"));
    // The date and the notes are checked for their kind but not kept. A null date passes, while
    // null notes are refused below.
    if (const auto date = members.find("date"); date != members.end() &&
                                                date->second->kind != JsonValue::Kind::Null &&
                                                date->second->kind != JsonValue::Kind::String)
        return fail(invalid_manifest("\"date\" is not a string"));
    if (const auto notes = members.find("notes"); notes != members.end()) {
        if (notes->second->kind != JsonValue::Kind::Array) return fail(invalid_manifest("\"notes\" is not an array"));
        for (const JsonValue& item : notes->second->items)
            if (item.kind != JsonValue::Kind::String) return fail(invalid_manifest("a note is not a string"));
    }
    // A missing key becomes a null pointer, which read_file_entry takes as "no file".
    const auto entry = [&](std::string_view key) {
        const auto found = members.find(std::string(key));
        return found == members.end() ? nullptr : found->second;
    };
    Manifest manifest;
    manifest.linux_file = TRY(read_file_entry(entry("linux"), "linux"));
    manifest.android_file = TRY(read_file_entry(entry("android"), "android"));
    // "0.6" is a string and passes the kind test above, but fails here with a message of its own.
    const auto parsed = util::parse_version(version->second->text);
    if (!parsed) return fail(CoreError::detail("el version.json de la página no trae una versión válida"));
    manifest.version = *parsed;
    return manifest;
}

std::optional<util::PageFile> resolve_manifest_file(std::string_view base_url, const ManifestFile& entry) {
    auto base = util::Url::parse(base_url);
    if (!base) return std::nullopt;
    auto resolved = base->resolve(text::trim_white_space(entry.file));
    // The policy is applied to the resolved address, because an entry may be absolute and point to
    // another host.
    if (!resolved || !util::url_allowed(*resolved)) return std::nullopt;
    util::PageFile file;
    file.url = resolved->text();
    file.size = entry.size;
    if (entry.sha256) {
        const std::string_view hex = text::trim_white_space(*entry.sha256);
        // 64 hex digits make the 32 bytes of a SHA-256. Any other length or a bad digit leaves the
        // digest empty, and the file is still returned.
        if (hex.size() == 64) {
            auto bytes = encoding::hex_decode(hex, encoding::HexCase::Either);
            if (bytes && bytes->size() == 32) {
                std::array<std::uint8_t, 32> digest{};
                std::copy(bytes->begin(), bytes->end(), digest.begin());
                file.sha256 = digest;
            }
        }
    }
    return file;
}

// The test and the setting of the flag happen under one lock, so two callers cannot both be told
// yes.
bool claim_web_check(update::UpdateState& state, const std::string& page, task::SteadyTime now) {
    std::lock_guard lock(state.mutex);
    if (state.check_running) return false;
    // Only the last page checked is remembered, so changing the page address lifts the wait at
    // once.
    if (state.last_check && state.last_check->page == page) {
        // After a success 599 s are too few and 600 s are enough; after a failure the limit is 120
        // s.
        const auto period = state.last_check->succeeded ? std::chrono::steady_clock::duration(CHECK_PERIOD_AFTER_SUCCESS)
                                                        : std::chrono::steady_clock::duration(CHECK_PERIOD_AFTER_FAILURE);
        // Whole seconds, so a clock that went back waits too.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - state.last_check->at) < period) return false;
    }
    state.check_running = true;
    return true;
}

namespace {

// Returns the manifest with the address it finally came from, which relative file entries are
// resolved against.
Result<std::pair<Manifest, std::string>, CoreError> fetch_manifest(const std::string& page,
                                                                   const util::StopCheck& stop) {
    const auto url = version_json_url(page);
    if (!url) return fail(CoreError::detail("la dirección de la página no es válida"));
    util::HttpClient client = TRY(util::make_page_client());
    std::string body;
    // The callbacks put their reason here before they stop the transfer by returning false.
    std::optional<CoreError> failure;
    util::PageTransfer transfer;
    transfer.url = *url;
    transfer.headers = {"Cache-Control: no-cache"};
    transfer.stop = &stop;
    transfer.limit = MANIFEST_DEADLINE;
    transfer.on_head = [&](long status, std::optional<std::uint64_t>) {
        if (status < 200 || status > 299) {
            failure = util::page_status_error(status);
            return false;
        }
        return true;
    };
    transfer.on_chunk = [&](std::string_view chunk) {
        // Tested before appending, so the body never grows past the limit. A body of exactly
        // 262,144 bytes is accepted and one more byte ends the transfer.
        if (body.size() + chunk.size() > PAGE_MANIFEST_MAX_BYTES) {
            failure = CoreError::detail("el version.json de la página es demasiado grande");
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto status = util::page_transfer(client, transfer);
    // Looked at before the transfer's own status, so that the precise reason wins over the error
    // of a transfer that a callback cut short.
    if (failure) return fail(std::move(*failure));
    if (!status) return fail(util::page_error_text(status.error()));
    Manifest manifest = TRY(parse_manifest(body));
    return std::pair{std::move(manifest), std::move(transfer.final_url)};
}

void set_downloading(update::UpdateState& state, std::optional<util::Version> version) {
    std::lock_guard lock(state.mutex);
    state.downloading = version;
}

// The installed copy's path: fetch, verify, name and offer a newer release.
Result<void, CoreError> fetch_release(const WebCheckInputs& inputs, const Manifest& manifest,
                                      const std::optional<util::PageFile>& file) {
    // The baseline is the higher of the running version and the release already held. Running
    // 0.6.8 while holding 0.7.0, an announced 0.7.0 is not fetched again but 0.7.1 is.
    util::Version baseline = update::own_version();
    if (const auto held = update::release_slot().read(); held && held->trailer.version > baseline)
        baseline = held->trailer.version;
    // Having nothing to fetch counts as a successful check, so the longer waiting period applies.
    if (!inputs.release_key || !file || !inputs.updates_dir || !(manifest.version > baseline)) return {};
    // The key uses the announced version and the resolved URL, so a change in either lets the
    // download be tried again.
    const auto remembered = std::make_tuple(inputs.page, manifest.version, file->url);
    if (inputs.refused) {
        std::lock_guard lock(inputs.refused->mutex);
        if (inputs.refused->entries.contains(remembered)) return {};
    }
    const auto remember = [&] {
        if (!inputs.refused) return;
        std::lock_guard lock(inputs.refused->mutex);
        inputs.refused->entries.insert(remembered);
    };
    std::error_code ec;
    fs::create_directories(*inputs.updates_dir, ec);
    const fs::path partial = *inputs.updates_dir / WEB_PARTIAL_DOWNLOAD;
    set_downloading(*inputs.state, manifest.version);
    std::optional<CoreError> failure;
    std::optional<update::ReleaseTrailer> newer;
    // This transfer is given a size limit but not the check's stop function: the 20 s deadline
    // covers the manifest only.
    auto downloaded = util::download_page_file(*file, partial, RELEASE_DOWNLOAD_MAX_BYTES);
    if (!downloaded) {
        failure = downloaded.error();
    } else {
        const update::ReleaseCheck check = update::verify_release_file(partial, *inputs.release_key);
        // A read error says nothing about the release itself, so it is not remembered and a later
        // check may download it again.
        if (const auto* io = std::get_if<update::ReleaseIoError>(&check)) {
            failure = util::save_download_error(io->error.message());
        } else if (std::holds_alternative<update::ReleaseInvalid>(check)) {
            failure = CoreError::detail("el ejecutable de la página no lleva la firma de quien publica Tolvenar");
            remember();
        } else if (const auto& valid = std::get<update::ReleaseValid>(check); valid.trailer.version > baseline) {
            // The version in the verified trailer decides, not the one the manifest announced. A
            // file announced as 0.8.0 whose trailer says 0.7.0 is dropped when 0.7.0 is already
            // held.
            newer = valid.trailer;
        } else {
            remember();
        }
    }
    if (!newer) fs::remove(partial, ec);
    // Cleared before the returns below, so that a failed or dropped download does not go on
    // showing as running.
    set_downloading(*inputs.state, std::nullopt);
    if (failure) return fail(std::move(*failure));
    if (!newer) return {};
    const fs::path named = *inputs.updates_dir / update::release_file_name(newer->version);
    fs::rename(partial, named, ec);
    if (ec) return {};
    // Offered only after the rename, so the path handed over is the final one and not the partial
    // file's.
    update::offer_release(named, *newer);
    std::lock_guard lock(inputs.downloaded_versions->mutex);
    inputs.downloaded_versions->versions.push_back(newer->version);
    return {};
}

Result<void, CoreError> run_check(const WebCheckInputs& inputs, const util::StopCheck& stop) {
    auto [manifest, final_url] = TRY(fetch_manifest(inputs.page, stop));
    // An entry that does not resolve is treated like a missing one and does not fail the check.
    const std::optional<util::PageFile> file =
        manifest.linux_file ? resolve_manifest_file(final_url, *manifest.linux_file) : std::nullopt;
    // Read and checked, never fetched here.
    if (manifest.android_file) (void)resolve_manifest_file(final_url, *manifest.android_file);
    if (!inputs.installed_copy) {
        std::lock_guard lock(inputs.state->mutex);
        // When the page announces nothing newer than the running version, an earlier record is
        // cleared.
        if (manifest.version > update::own_version())
            inputs.state->page_release = update::PageRelease{inputs.page, manifest.version};
        else
            inputs.state->page_release.reset();
        return {};
    }
    return fetch_release(inputs, manifest, file);
}

}  // namespace

asio::awaitable<void> check_download_page(WebCheckInputs inputs) {
    const task::Clocks clocks = co_await task::current_clocks();
    // Counted from before the job is queued, so time spent waiting for a blocking thread uses up
    // part of the 20 s.
    const task::SteadyTime deadline = clocks.steady->steady_now() + MANIFEST_DEADLINE;
    // The job owns all it reads: it ends and records the check even when
    // the runtime that waits for it goes first.
    auto job = task::run_blocking([inputs = std::move(inputs), steady = clocks.steady, deadline]() {
        const util::StopCheck stop = [steady, deadline] { return steady->steady_now() >= deadline; };
        const Result<void, CoreError> outcome = run_check(inputs, stop);
        if (!outcome) {
            const std::string line = "Tolvenar: no se pudo consultar la página de descargas: " +
                                     std::string(outcome.error().detail_text()) + "\n";
            std::fputs(line.c_str(), stderr);
        }
        {
            // Both fields change under one lock, so claim_web_check cannot see the check finished
            // without also seeing its result and time.
            std::lock_guard lock(inputs.state->mutex);
            inputs.state->check_running = false;
            // The time is taken at the end, so the waiting period does not include the check's own
            // duration.
            inputs.state->last_check = update::LastCheck{inputs.page, steady->steady_now(), !outcome.is_error()};
        }
        if (inputs.gui) inputs.gui->request_repaint();
        else gui::request_repaint();
    });
    // Made apart from the wait: a temporary inside a co_await is not safe here.
    co_await std::move(job);
}

}  // namespace tolvenar::updates
