// The presence task's rules: its pace, how it reads the service's answer
// and the crash marker, the system's label, and what a report carries.
#include "presence/presence.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "identity/id_text.h"
#include "testing/temp_dir.h"
#include "util/strict_json.h"

namespace tolvenar::presence {
namespace {

using std::chrono::seconds;

// Pins the exact seconds that presence_interval returns for a stored wait and two flags. The rows
// fix an order of precedence: a stored pace wins over a change, a change wins over the wait after
// a failure, and being in a room shortens the wait when there is neither pace nor change.
TEST(Presence, ThePaceTable) {
    struct Row {
        const char* name;
        StoredWait wait;
        bool changed, in_room;
        seconds interval;
    };
    // A pace is clamped to 10 to 60 seconds, so 5 becomes 10, 90 becomes 60 and 30 stays 30, even
    // with a change. Without a pace, a change gives 10 whether the stored wait is NoPace or
    // AfterFailure.
    const std::vector<Row> rows{
        {"no pace, out of a room", NoPace{}, false, false, seconds(600)},
        {"no pace, in a room", NoPace{}, false, true, seconds(300)},
        {"no pace, a change", NoPace{}, true, true, seconds(10)},
        {"a pace below its bounds", PaceSeconds{5}, false, false, seconds(10)},
        {"a pace inside them", PaceSeconds{30}, false, true, seconds(30)},
        {"a pace above them", PaceSeconds{90}, false, false, seconds(60)},
        {"a pace holds through a change", PaceSeconds{30}, true, false, seconds(30)},
        {"after a failure", AfterFailure{}, false, true, seconds(60)},
        {"after a failure, a change", AfterFailure{}, true, false, seconds(10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(presence_interval(row.wait, row.changed, row.in_room), row.interval);
    }
}

// Checks which faults make read_seen refuse a whole body and which cost only the handle. A
// missing, mistyped or out-of-range field refuses everything, while a well-formed arroba whose
// name breaks the naming rules just leaves the handle empty.
TEST(Presence, TheServicesAnswer) {
    struct Row {
        const char* name;
        std::string body;
        // Empty means that read_seen must refuse the body.
        std::optional<Seen> seen;
    };
    const web::HeldHandle ana{"ana_b", false};
    // A handle object without a name is a different answer from no handle at all: a null usuario
    // yields this value, a null arroba yields nullopt.
    const web::HeldHandle none{std::nullopt, true};
    // An absent espera reads as pace 0 and the unknown key x is ignored. The array form gives the
    // fields by position, so [3,4,5,null] is usage 3, new items 4, pace 5 and no handle.
    // 4294967296 is 2 to the 32nd, one more than 32 bits can hold.
    const std::vector<Row> rows{
        {"the two required", R"({"sala":7200,"nuevas":0})", Seen{7200, 0, 0, std::nullopt}},
        {"everything", R"({"sala":1,"nuevas":2,"espera":30,"arroba":{"usuario":"ana_b","visible":false},"x":[]})",
         Seen{1, 2, 30, ana}},
        {"no name held", R"({"sala":1,"nuevas":0,"arroba":{"usuario":null,"visible":true}})", Seen{1, 0, 0, none}},
        {"arroba null", R"({"sala":1,"nuevas":0,"arroba":null})", Seen{1, 0, 0, std::nullopt}},
        {"a name too short", R"({"sala":1,"nuevas":0,"arroba":{"usuario":"a","visible":true}})",
         Seen{1, 0, 0, std::nullopt}},
        {"a name with upper case", R"({"sala":1,"nuevas":0,"arroba":{"usuario":"Ana","visible":true}})",
         Seen{1, 0, 0, std::nullopt}},
        {"the array form", R"([3,4,5,null])", Seen{3, 4, 5, std::nullopt}},
        {"no nuevas", R"({"sala":1})", std::nullopt},
        {"sala as text", R"({"sala":"1","nuevas":0})", std::nullopt},
        {"sala below zero", R"({"sala":-1,"nuevas":0})", std::nullopt},
        {"sala as a fraction", R"({"sala":1.5,"nuevas":0})", std::nullopt},
        {"nuevas past 32 bits", R"({"sala":1,"nuevas":4294967296})", std::nullopt},
        {"espera as text", R"({"sala":1,"nuevas":0,"espera":"5"})", std::nullopt},
        {"a broken arroba", R"({"sala":1,"nuevas":0,"arroba":{"usuario":"ana"}})", std::nullopt},
        {"given twice", R"({"sala":1,"sala":2,"nuevas":0})", std::nullopt},
        {"an array too short", R"([1])", std::nullopt},
        {"text after it", R"({"sala":1,"nuevas":0}{})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto seen = read_seen(row.body);
        // This has to be an ASSERT: if a body were accepted against expectation, the comparisons
        // below would dereference an empty row.seen.
        ASSERT_EQ(seen.has_value(), row.seen.has_value());
        if (!seen) continue;
        EXPECT_EQ(seen->usage_seconds, row.seen->usage_seconds);
        EXPECT_EQ(seen->new_items, row.seen->new_items);
        EXPECT_EQ(seen->pace, row.seen->pace);
        EXPECT_EQ(seen->handle, row.seen->handle);
    }
}

// The marker is read as time, version and place on a line each, with everything after them taken
// as the message. These rows fix the trimming, the joining of message lines, the removal of
// control characters and the length limits.
TEST(Presence, TheCrashMarkerIsReadCleanedAndCut) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<CrashReport> report;
    };
    // Both texts exceed their limits, so the 200 bytes of place must come back as 160 and the 500
    // of message as 400.
    const std::string long_place(200, 'p');
    const std::string long_message(500, 'm');
    // In the CR LF row each of the two break characters turns into its own " · ", which is why two
    // dots stand between uno and dos, while the final newline leaves nothing behind. The time may
    // carry blanks and a plus sign, so " +17 " reads as 17, but a minus sign refuses the marker.
    const std::vector<Row> rows{
        {"as the hook writes it", "1700000000\n0.4.1\napp.cpp:12\nboom", CrashReport{1700000000, "0.4.1", "app.cpp:12", "boom"}},
        {"a CR LF break in the message", " +17 \r\n 0.4.1 \r\n a.cpp:1 \r\nuno\r\ndos\n",
         CrashReport{17, "0.4.1", "a.cpp:1", "uno ·  · dos"}},
        {"a message over several lines", "5\nv\nlugar\nuno\ndos\ntres", CrashReport{5, "v", "lugar", "uno · dos · tres"}},
        {"control characters go", "5\nv\nlu\tgar\nuno\x01", CrashReport{5, "v", "lugar", "uno"}},
        {"cut to their lengths", "5\nv\n" + long_place + "\n" + long_message,
         CrashReport{5, "v", std::string(160, 'p'), std::string(400, 'm')}},
        {"the first line is no number", "ayer\nv\nlugar\nboom", std::nullopt},
        {"a negative time", "-5\nv\nlugar\nboom", std::nullopt},
        {"no message", "5\nv\nlugar", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto report = read_crash_marker(row.text);
        // Stops the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(report.has_value(), row.report.has_value());
        if (!report) continue;
        EXPECT_EQ(report->when, row.report->when);
        EXPECT_EQ(report->version, row.report->version);
        EXPECT_EQ(report->place, row.report->place);
        EXPECT_EQ(report->message, row.report->message);
    }
}

// Covers PRETTY_NAME with and without quotes, the fallback when the key or the file is missing,
// and the Windows label worked out from a build number.
TEST(Presence, TheSystemsLabel) {
    tolvenar::testing::TempDir dir;
    struct Row {
        const char* name;
        const char* file;
        // Empty marks a row that must reach the fallback. That text depends on the machine running
        // the test, so it is checked only for being non-empty and containing a space.
        std::string label;
    };
    const std::vector<Row> rows{
        {"quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"bare", "PRETTY_NAME=Arch\n", "Arch"},
        {"none in it", "NAME=x\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = dir.path() / "os-release";
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before os_label opens it. Each row overwrites the previous one.
        std::ofstream(path, std::ios::trunc) << row.file;
        const std::string label = os_label(path);
        if (row.label.empty()) {
            EXPECT_FALSE(label.empty());  // the kernel's name and release
            EXPECT_NE(label.find(' '), std::string::npos);
        } else {
            EXPECT_EQ(label, row.label);
        }
    }
    EXPECT_FALSE(os_label(dir.path() / "missing").empty());

    struct Build {
        std::optional<std::string_view> number;
        const char* label;
    };
    // The label changes at build 22000: 21999 still gives Windows 10. Blanks and a plus sign
    // around the number are accepted, and a value that is no number, empty or absent gives plain
    // "Windows".
    for (const Build& build : std::vector<Build>{{"21999", "Windows 10 (21999)"},
                                                {" +22000 ", "Windows 11 (22000)"},
                                                {"22631", "Windows 11 (22631)"},
                                                {"x1", "Windows"},
                                                {"", "Windows"},
                                                {std::nullopt, "Windows"}}) {
        SCOPED_TRACE(build.label);
        EXPECT_EQ(windows_label_from_build(build.number), build.label);
    }
}

}  // namespace
}  // namespace tolvenar::presence
