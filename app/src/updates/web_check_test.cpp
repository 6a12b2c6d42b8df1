// The download page's check task against a loopback stand-in of the page.
#include "updates/web_check.h"

#include <gtest/gtest.h>

#include <future>

#include "crypto/ed25519.h"
#include "platform/temp_home_for_tests.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "update/release_signing.h"
#include "update/release_slot.h"
#include "web/testing/maker_service_stub.h"

namespace tolvenar::updates {
namespace {

namespace fs = std::filesystem;
using web::testing::MakerServiceStub;

// Builds the bytes of a release whose trailer carries the given version, signed with the given key
// pair. Passing a different signer yields a file that the fixture's key refuses.
std::string signed_release(const std::string& content, util::Version version, const crypto::Ed25519KeyPair& signer) {
    const auto bytes = update::make_release_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), version,
        signer);
    return std::string(bytes.begin(), bytes.end());
}

TEST(WebCheckAddress, VersionJsonLiesInThePagesFolder) {
    struct Row {
        const char* name;
        const char* page;
        std::optional<std::string> expected;
    };
    // The rows cover the folder step, the trimming, the dropping of query and fragment, and the
    // URL policy, which lets plain http through for loopback only.
    const Row rows[] = {
        {"a folder without its slash", "https://example.org/descargas", "https://example.org/descargas/version.json"},
        {"a folder", " https://example.org/descargas/ ", "https://example.org/descargas/version.json"},
        {"a page in it", "https://example.org/descargas/index.html", "https://example.org/descargas/version.json"},
        {"a query and a fragment", "https://example.org/descargas/index.html?a=1#b",
         "https://example.org/descargas/version.json"},
        {"a folder with a query", "https://example.org/descargas?x#y", "https://example.org/descargas/version.json"},
        {"the root", "https://example.org", "https://example.org/version.json"},
        {"loopback over http with a port", "http://127.0.0.1:8080/dl", "http://127.0.0.1:8080/dl/version.json"},
        {"plain http elsewhere", "http://example.org/descargas", std::nullopt},
        {"not an address", "descargas", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(version_json_url(row.page), row.expected);
    }
}

TEST(WebCheckManifest, TheReadersFaultsAndItsDigest) {
    struct Row {
        const char* name;
        const char* body;
        // None means the manifest must parse; otherwise the error has to begin with this text.
        std::optional<std::string> error_start;
    };
    const Row rows[] = {
        {"the version alone", R"({"version":"0.6.9"})", std::nullopt},
        {"a further key and every field", R"( {"version":"0.6.9","date":null,"notes":["a"],"otro":1,
           "linux":{"file":"a","size":3,"sha256":null},"android":null} )",
         std::nullopt},
        {"null notes", R"({"version":"0.6.9","notes":null})", "el version.json de la página no vale: "},
        {"a key twice", R"({"version":"0.6.9","version":"0.7.0"})", "el version.json de la página no vale: "},
        {"no version", R"({"notes":[]})", "el version.json de la página no vale: "},
        {"text after it", R"({"version":"0.6.9"} x)", "el version.json de la página no vale: "},
        {"a negative size", R"({"version":"0.6.9","linux":{"file":"a","size":-1}})",
         "el version.json de la página no vale: "},
        {"two parts", R"({"version":"0.6"})", "el version.json de la página no trae una versión válida"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto manifest = parse_manifest(row.body);
        if (!row.error_start) {
            // The streamed error is evaluated only when the expectation fails, so it is not asked
            // of a good result.
            EXPECT_TRUE(manifest.has_value()) << manifest.error().detail_text();
            continue;
        }
        ASSERT_TRUE(manifest.is_error());
        const std::string text(manifest.error().detail_text());
        EXPECT_EQ(text.rfind(*row.error_start, 0), 0u) << text;
        // A start that ends in ": " is only a prefix, so a reason has to follow it. The version
        // message is a whole sentence and needs nothing more.
        if (std::string_view(*row.error_start).ends_with(": ")) {
            EXPECT_GT(text.size(), row.error_start->size());
        }
    }

    // Upper-case hex and surrounding spaces are accepted: 64 letters A decode to 32 bytes of 0xAA.
    // The file name is trimmed too, and takes the place of "version.json" in the address.
    const std::string upper(64, 'A');
    const auto digest = resolve_manifest_file("https://example.org/d/version.json", {" a.bin ", 7, " " + upper + " "});
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->url, "https://example.org/d/a.bin");
    EXPECT_EQ(digest->size, 7u);
    ASSERT_TRUE(digest->sha256);
    EXPECT_EQ((*digest->sha256)[0], 0xAA);
    // A malformed digest must cost only the digest, not the entry.
    const auto malformed = resolve_manifest_file("https://example.org/d/version.json", {"a.bin", {}, "xyz"});
    ASSERT_TRUE(malformed);
    EXPECT_FALSE(malformed->sha256);
}

// Runs the real task against the stub page with a manual clock. Call inputs() before each run,
// since it makes a fresh state for succeeded() to read; the refused downloads are shared by all
// runs of one test.
class WebCheckTask : public tolvenar::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // The slot is process-wide. A release left by another test would raise the baseline in
        // fetch_release and make it skip the download, so it is cleared both before and after.
        update::release_slot().clear_for_testing();
        // Only the path is set; fetch_release creates the folder when it first needs it.
        updates = root() / "actualizaciones";
    }
    void TearDown() override {
        update::release_slot().clear_for_testing();
        TempHome::TearDown();
    }
    WebCheckInputs inputs(const std::string& page, bool installed) {
        state = std::make_shared<update::UpdateState>();
        downloaded = std::make_shared<update::DownloadedVersions>();
        {
            std::lock_guard lock(state->mutex);
            // Stands for the claim that normally comes before the task, so that succeeded() can
            // prove the task cleared the flag.
            state->check_running = true;
        }
        return WebCheckInputs{page,     state,   downloaded, signer.public_key(), installed, updates, refused,
                              context};
    }
    // Runs one check and gives what it wrote on standard error.
    std::string run(WebCheckInputs in) {
        ::testing::internal::CaptureStderr();
        runtime.block_on(check_download_page(std::move(in)));
        return ::testing::internal::GetCapturedStderr();
    }
    // Gives the recorded outcome, or none when no check was recorded. Along the way it expects
    // that neither the running flag nor the downloading version was left set.
    std::optional<bool> succeeded() {
        std::lock_guard lock(state->mutex);
        EXPECT_FALSE(state->check_running);
        EXPECT_FALSE(state->downloading);
        if (!state->last_check) return std::nullopt;
        return state->last_check->succeeded;
    }

    crypto::Ed25519KeyPair signer = crypto::Ed25519KeyPair::generate();
    MakerServiceStub stub;
    // Declared before the runtime, whose initializer uses it. Time stands still unless a test
    // advances it, so no deadline passes by accident.
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    task::Runtime runtime{task::RuntimeOptions{0, 2, clock, clock, {}}};
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::shared_ptr<update::UpdateState> state;
    std::shared_ptr<update::DownloadedVersions> downloaded;
    std::shared_ptr<RefusedDownloads> refused = std::make_shared<RefusedDownloads>();
    fs::path updates;
};

// The announced file is fetched from where the manifest's entry points,
// read against the address the manifest finally came from.
TEST_F(WebCheckTask, ManifestEntriesResolveAgainstTheFinalAddress) {
    const std::string port = stub.base_url().substr(17, stub.base_url().size() - 18);
    struct Row {
        const char* name;
        std::string page;        // under the stub
        std::string file;        // the entry's "file"
        // None when the entry must not be requested at all.
        std::optional<std::string> fetched;  // the path requested for it
        bool redirect = false;   // "/r/version.json" sends on to "/descargas/version.json"
    };
    const std::vector<Row> rows = {
        {"a bare name", "descargas/", "Tolvenar-0.7.0.bin", "/descargas/Tolvenar-0.7.0.bin"},
        {"an absolute address", "descargas/index.html", "http://127.0.0.1:" + port + "/otros/t.bin", "/otros/t.bin"},
        {"plain http to another host", "descargas", "http://elsewhere.example/t.bin", std::nullopt},
        {"after a redirect", "r/", "sub/t.bin", "/descargas/sub/t.bin", true},
    };
    // Each row announces a higher version, from 0.7.0 to 0.10.0, so a release held from an earlier
    // row cannot make fetch_release skip this one.
    std::uint32_t minor = 7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const util::Version version{0, minor++, 0};
        std::string version_text;
        util::fmt_version(version, version_text);
        stub.answer_path("/descargas/version.json", 200,
                         R"({"version":")" + version_text + R"(","linux":{"file":")" + row.file + R"("}})");
        if (row.redirect) stub.redirect_path("/r/version.json", "/descargas/version.json");
        if (row.fetched) stub.answer_path(*row.fetched, 200, signed_release("new", version, signer));
        // The stub's log keeps growing over the rows, so only the requests after this point belong
        // to the current one.
        const std::size_t before = stub.log().size();
        EXPECT_EQ(run(inputs(stub.base_url() + row.page, true)), "");
        // The refused address also counts as a success, because an entry that cannot be resolved
        // only means there is nothing to download.
        EXPECT_EQ(succeeded(), true);
        const auto log = stub.log();
        std::vector<std::string> asked;
        for (std::size_t i = before; i < log.size(); ++i) asked.push_back(log[i].target);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(log[before].cache_control, "no-cache");
        // The name on disk comes from the version in the signed trailer, whatever the file is
        // called on the page.
        const std::string name = "Tolvenar-" + version_text + ".exe";
        if (row.fetched) {
            EXPECT_EQ(asked.back(), *row.fetched);
            EXPECT_TRUE(fs::exists(updates / name));
            std::lock_guard lock(downloaded->mutex);
            EXPECT_EQ(downloaded->versions, std::vector<util::Version>{version});
        } else {
            // With no file to fetch, the manifest has to be the last thing requested.
            EXPECT_EQ(asked.back(), row.redirect ? "/descargas/version.json" : "/" + std::string(row.page) + "/version.json");
            EXPECT_FALSE(fs::exists(updates / name));
        }
    }
}

// Each fault ends the check with its one line on standard error and a
// failed check remembered.
TEST_F(WebCheckTask, ManifestFaultsWriteOneLineAndRecordTheFailure) {
    const std::string prefix = "Tolvenar: no se pudo consultar la página de descargas: ";
    stub.answer_path("/falta/version.json", 404, "no");
    stub.answer_path("/texto/version.json", 200, "<html>");
    // One byte over the limit, 262,145 in all. The size check stops the transfer before the blanks
    // reach the parser.
    stub.answer_path("/grande/version.json", 200, std::string(PAGE_MANIFEST_MAX_BYTES + 1, ' '));
    // The JSON text is 19 characters long, so the padding brings the body to exactly 262,144
    // bytes, and trailing blanks are valid JSON.
    stub.answer_path("/justo/version.json", 200,
                     R"({"version":"0.6.8"})" + std::string(PAGE_MANIFEST_MAX_BYTES - 19, ' '));
    stub.answer_path("/firma/version.json", 200, R"({"version":"0.7.0","linux":{"file":"t.bin"}})");
    // These bytes are signed, but by a key pair made on the spot. The download therefore succeeds
    // and the verification with the fixture's key fails.
    stub.answer_path("/firma/t.bin", 200, signed_release("new", {0, 7, 0}, crypto::Ed25519KeyPair::generate()));
    // The redirect is not followed, so the task sees the 302 itself and reports it as a bad
    // status.
    stub.redirect_path("/lejos/version.json", "http://elsewhere.example/version.json");
    struct Row {
        const char* name;
        const char* folder;
        // None: only the start of the parser's message is compared. Empty: the check must succeed
        // in silence. Otherwise the whole line has to match.
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {"not found", "falta", "la página de descargas respondió 404 Not Found"},
        {"not JSON", "texto", std::nullopt},
        {"one byte too many", "grande", "el version.json de la página es demasiado grande"},
        {"exactly the limit", "justo", ""},
        {"an unsigned release", "firma", "el ejecutable de la página no lleva la firma de quien publica Tolvenar"},
        {"a redirect the policy refuses", "lejos", "la página de descargas respondió 302 Found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string err = run(inputs(stub.base_url() + row.folder + "/", true));
        if (row.error && row.error->empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(succeeded(), true);
            continue;
        }
        if (row.error) {
            EXPECT_EQ(err, prefix + *row.error + "\n");
        } else {
            EXPECT_EQ(err.rfind(prefix + "el version.json de la página no vale: ", 0), 0u) << err;
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_EQ(succeeded(), false);
    }
    // The release with the foreign signature was downloaded in full, so its partial file must have
    // been removed, and it must not have received its final name.
    EXPECT_FALSE(fs::exists(updates / WEB_PARTIAL_DOWNLOAD));
    EXPECT_FALSE(fs::exists(updates / "Tolvenar-0.7.0.exe"));
}

// A page that sends its head and then nothing ends at 20 s of the
// runtime's clock.
TEST_F(WebCheckTask, AStalledManifestEndsAtItsDeadline) {
    stub.stall("/lento/version.json", true);
    ::testing::internal::CaptureStderr();
    auto done = std::async(std::launch::async,
                           [&, in = inputs(stub.base_url() + "lento/", false)]() mutable {
                               runtime.block_on(check_download_page(std::move(in)));
                           });
    // The clock may move only once the request has arrived. Advanced earlier, it could also shift
    // the deadline, which is reckoned from the clock's time when the task starts, and the wait
    // would not end.
    stub.wait_for_path("/lento/version.json", 1);
    // Exactly 20 s are enough, since the stop function fires as soon as the time reaches the
    // deadline.
    clock->advance(std::chrono::seconds(20));
    done.get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tolvenar: no se pudo consultar la página de descargas: la página de descargas no respondió a tiempo\n");
    // Read after done.get(), when the job has already recorded its result.
    EXPECT_EQ(succeeded(), false);
    stub.stall("/lento/version.json", false);
}

}  // namespace
}  // namespace tolvenar::updates
