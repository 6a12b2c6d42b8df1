/*
 * Checks the stamp clock, handle text, version, code and hex formats, and page address rules,
 * mostly through tables of inputs with their expected results. The table loops put the current
 * input in a SCOPED_TRACE, so a failed row names itself. The stamp tests share the process-wide
 * LAST_STAMP, so they derive their clock readings from its current value and do not depend on
 * which test ran before.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "text/handle.h"
#include "util/formats.h"
#include "util/http_client.h"
#include "util/stamp.h"

namespace tolvenar::util {
namespace {

TEST(Stamp, StrictlyIncreasesWhenTheClockStallsOrGoesBack) {
    // The margin puts base above every stamp taken so far, so the first call returns the clock
    // reading itself. A fixed number here could lie below LAST_STAMP and come back as last + 1.
    const std::uint64_t base = LAST_STAMP.load() + 1'000'000;
    EXPECT_EQ(take_stamp(base), base);
    EXPECT_EQ(take_stamp(base), base + 1);           // same second
    EXPECT_EQ(take_stamp(base - 3600), base + 2);    // clock set back an hour
    EXPECT_EQ(take_stamp(0), base + 3);              // clock before 1970 reads 0
    EXPECT_EQ(take_stamp(base + 100), base + 100);   // the clock moves past again
}

TEST(Stamp, ThreadsNeverShareAStamp) {
    // One call can win the exchange from the old value to now. The other 7999 find LAST_STAMP at
    // now or above and count up from there, so the threads together take now to now + 7999.
    const std::uint64_t now = LAST_STAMP.load() + 10;
    constexpr int threads = 4, each = 2000;
    std::vector<std::vector<std::uint64_t>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread appends to its own inner list, and the outer vector has its full size
            // before the threads start, so no lock is needed.
            for (int i = 0; i < each; ++i) got[t].push_back(take_stamp(now));
        });
    for (auto& th : pool) th.join();
    std::set<std::uint64_t> all;
    for (const auto& list : got) {
        // Within one thread the stamps must rise too, not merely differ.
        for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
        all.insert(list.begin(), list.end());
    }
    // The set drops repeats, so it reaches 8000 only when no two calls got the same stamp.
    EXPECT_EQ(all.size(), std::size_t{threads * each});
}

TEST(Stamp, UnixSecondsBefore1970IsZero) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds_at(system_clock::time_point(seconds(-5))), 0u);
    // The 999 milliseconds are floored away, not rounded up to the next second.
    EXPECT_EQ(unix_seconds_at(system_clock::time_point(milliseconds(1'700'000'000'999))), 1'700'000'000u);
    EXPECT_GT(unix_seconds_now(), 1'600'000'000u);
}

TEST(Handle, NormaliseAndCheck) {
    EXPECT_EQ(text::normalize_handle_text("  @@Ana.Bel "), "ana.bel");
    EXPECT_EQ(text::normalize_handle_text("an@a"), "an@a");
    // White space is trimmed before the leading @ signs go, so a space behind the @ survives. The
    // table below shows that such a handle is then refused.
    EXPECT_EQ(text::normalize_handle_text("@ ana"), " ana");
    struct Row {
        const char* handle;
        bool ok;
    };
    // The accepted length runs from 3 to 24 characters. Dots and underscores may stand only
    // between other characters, never two in a row.
    const Row rows[] = {
        {"abc", true},      {"abcdefghijklmnopqrstuvwx", true}, {"a.b_c", true},
        {"ab", false},      {"abcdefghijklmnopqrstuvwxy", false}, {"_abc", false},
        {"abc.", false},    {"a._b", false}, {"a..b", false}, {"Abc", false},
        {"an@a", false},    {" ana", false}, {"añá", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.handle);
        auto result = text::check_handle_format(row.handle);
        EXPECT_EQ(result.has_value(), row.ok);
        if (!row.ok) {
            EXPECT_EQ(result.error().kind(), CoreError::Kind::HandleFormat);
        }
    }
}

TEST(Formats, VersionsReadBackTrimmedWithAnOptionalPlusPerPart) {
    struct Row {
        const char* text;
        std::optional<Version> expected;
    };
    // The bounds of a part are those of 32 bits: 4294967295 is read and 4294967296 is refused.
    // White space is dropped around the whole text but refused beside an inner dot.
    const Row rows[] = {
        {"0.6.8", Version{0, 6, 8}},
        {" 0.6.8\n", Version{0, 6, 8}},
        {"+0.06.8", Version{0, 6, 8}},
        {"+1.+2.+3", Version{1, 2, 3}},
        {"\xc2\xa0\t1.2.3\xe3\x80\x80", Version{1, 2, 3}},  // no-break and ideographic spaces
        {"10.20.30", Version{10, 20, 30}},
        {"4294967295.0.0", Version{4294967295u, 0, 0}},
        {"4294967296.0.0", std::nullopt},
        {"0.6", std::nullopt},
        {"0.6.8.1", std::nullopt},
        {"0.6.8.", std::nullopt},
        {"0..8", std::nullopt},
        {"0.6.-8", std::nullopt},
        {"0. 6.8", std::nullopt},
        {"0.6 .8", std::nullopt},
        {"0.6.8-beta", std::nullopt},
        {"+.6.8", std::nullopt},
        {"++0.6.8", std::nullopt},
        {"\xe2\x80\x8b" "0.6.8", std::nullopt},  // a zero-width space is no white space
        {"", std::nullopt},
        {" \n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_version(row.text), row.expected);
    }
    std::string sink;
    fmt_version({7, 0, 12}, sink);
    EXPECT_EQ(parse_version(sink), (Version{7, 0, 12}));
    // Parts compare as numbers: 9 is below 10, although as text "0.9.10" sorts after "0.10.0".
    EXPECT_LT(*parse_version("0.9.10"), *parse_version("0.10.0"));
}

TEST(Formats, VersionsCodesAndHex) {
    std::string sink;
    fmt_version({0, 6, 8}, sink);
    EXPECT_EQ(sink, "0.6.8");
    sink.clear();
    fmt_short_code("ABCDEF", sink);
    EXPECT_EQ(sink, "ABC-DEF");
    sink.clear();
    fmt_short_code_ref(std::string("ABCDEFGH"), sink);
    EXPECT_EQ(sink, "ABCD-EFGH");

    std::array<std::uint8_t, 32> bytes{};
    // A first byte below 0x10 shows that the leading zero is kept, and the last byte shows that
    // all 32 are written in order.
    bytes[0] = 0x0F;
    bytes[31] = 0xA0;
    const std::string hex = hex32_text(bytes);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 2), "0f");
    EXPECT_EQ(hex.substr(62), "a0");

    std::array<std::uint8_t, 64> a{}, b{};
    a.fill(7);
    b.fill(7);
    EXPECT_TRUE(keys64_equal(a, b));
    // Only the last byte differs, which a comparison that stops early would miss.
    b[63] = 8;
    EXPECT_FALSE(keys64_equal(a, b));
}

TEST(PageUrl, PolicyAndNormalisation) {
    struct Row {
        const char* in;
        const char* out;  // nullptr: DirectoryUnavailable
    };
    const Row rows[] = {
        {"  https://example.com/app?x=1#top ", "https://example.com/app/"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com/a/", "https://example.com/a/"},
        {"HTTPS://Example.com/x", "https://Example.com/x/"},
        {"http://localhost:8080/web", "http://localhost:8080/web/"},
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://[::1]:9/", "http://[::1]:9/"},
        {"http://example.com/", nullptr},
        {"http://127.0.0.2/", nullptr},
        {"ftp://example.com/", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"not a url", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        auto result = normalize_page_url(row.in);
        if (row.out == nullptr) {
            // ASSERT leaves the test here, so error() is not asked of a result that holds a value.
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().kind(), CoreError::Kind::DirectoryUnavailable);
        } else {
            ASSERT_TRUE(result.has_value()) << to_text(result.error());
            EXPECT_EQ((*result)->url(), row.out);
            EXPECT_NE((*result)->client().handle(), nullptr);
        }
    }
}

}  // namespace
}  // namespace tolvenar::util
