#include "update/release_slot.h"

#include <gtest/gtest.h>

namespace tolvenar::update {
namespace {

TEST(ReleaseSlot, HoldsNothingUntilAReleaseIsOffered) {
    EXPECT_FALSE(release_slot().read().has_value());
    EXPECT_EQ(&release_slot(), &release_slot());
}

}  // namespace
}  // namespace tolvenar::update
