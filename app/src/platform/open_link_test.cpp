#include "platform/open_link.h"

#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace tolvenar::platform {
namespace {

TEST(OpenLink, RefusesOtherSchemesAndControlCharacters) {
    // C2 85 is valid UTF-8 for the control character 133, while FF alone is not UTF-8. The last
    // entry has an accepted scheme, but not at the start.
    const char* refused[] = {"ftp://a.com", "tolvenar://sala/x", "javascript:alert(1)", "www.a.com",
                             "https://a.com/\x01", "https://a.com/\x7f", "https://a.com/\xc2\x85", "https://a.com/\xff",
                             "", "-https://a.com"};
    for (const char* link : refused) {
        SCOPED_TRACE(link);
        const Result<void> opened = open_link(link);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text, "that link cannot be opened");
    }
}

TEST(OpenLink, HandsTheLinkToXdgOpenAsOneArgument) {
    tolvenar::testing::TempDir folder;
    tolvenar::testing::FakePrograms programs(folder.path());
    programs.add("xdg-open");
    // Quotes, a semicolon and a substitution would each split or run
    // something if a shell read the line.
    const std::string link = "HTTPS://a.com/x?q='1';$(touch boom)\"&y=`id`";
    // The capital HTTPS also shows that the scheme matches in either case and that the link is
    // passed on unchanged.
    ASSERT_TRUE(open_link(link));
    EXPECT_EQ(programs.arguments("xdg-open"), std::vector<std::string>{link});
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "boom"));
}

}  // namespace
}  // namespace tolvenar::platform
