/*
 * Checks that the process-wide slot starts empty and that a slot keeps only strictly newer offers.
 * The first test needs that slot untouched by earlier tests in the process; the second builds its
 * own.
 */
#include "update/release_slot.h"

#include <gtest/gtest.h>

namespace tolvenar::update {
namespace {

TEST(ReleaseSlot, HoldsNothingUntilAReleaseIsOffered) {
    EXPECT_FALSE(release_slot().read().has_value());
    EXPECT_EQ(&release_slot(), &release_slot());
}

TEST(ReleaseSlot, OnlyAStrictlyNewerVersionReplacesWhatItHolds) {
    // A slot of its own: the process-wide one is shared by every test here.
    ReleaseSlot slot;
    const auto release = [](const char* path, std::uint32_t patch) {
        LocalRelease r;
        r.path = path;
        r.trailer.version = {0, 6, patch};
        return r;
    };
    struct Row {
        LocalRelease offered;
        const char* held_after;
    };
    // The rows build on each other and keep this order: the equal 0.6.8 leaves the first path,
    // 0.6.9 replaces it, and 0.6.7 then meets a newer release.
    const Row rows[] = {{release("/a/first-0.6.8", 8), "/a/first-0.6.8"},
                        {release("/a/second-0.6.8", 8), "/a/first-0.6.8"},
                        {release("/a/0.6.9", 9), "/a/0.6.9"},
                        {release("/a/0.6.7", 7), "/a/0.6.9"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered.path.string());
        slot.offer(row.offered);
        ASSERT_TRUE(slot.read().has_value());
        EXPECT_EQ(slot.read()->path, row.held_after);
    }
}

}  // namespace
}  // namespace tolvenar::update
