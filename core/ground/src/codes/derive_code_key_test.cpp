/*
 * Runs the asynchronous derivation to its end on a two-worker runtime and compares it with a
 * direct call.
 */
#include "codes/derive_code_key.h"

#include <gtest/gtest.h>


#include <string>
#include "task/runtime.h"

namespace tolvenar::codes {
namespace {

TEST(DeriveCodeKey, GivesTheBlockingResultOnThePool) {
    task::RuntimeOptions options;
    options.worker_threads = 2;
    task::Runtime runtime(options);
    // The direct call may block here, since this is the test's own thread and not a runtime
    // worker.
    CodeKey expected = code_key_from_text("ABC123", CodeMode::Room);
    CodeKey key = runtime.block_on(derive_code_key("ABC123", CodeMode::Room));
    EXPECT_EQ(key.public_key(), expected.public_key());
    EXPECT_TRUE(key.sealing_key() == expected.sealing_key());
}

}  // namespace
}  // namespace tolvenar::codes
