/*
 * Checks thread names, stack sizes and handle ownership by letting the started thread describe
 * itself. look_around reads the calling thread's own attributes, and a promise carries the result
 * back to the test thread.
 */
#include "task/named_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <string>

namespace tolvenar::task {
namespace {

struct Seen {
    std::string kernel_name;
    std::string whole_name;
    std::size_t stack_bytes = 0;
};

Seen look_around() {
    Seen seen;
    // Holds the 15 bytes the kernel keeps plus the terminating zero.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.kernel_name = name;
    seen.whole_name = std::string(this_thread_name());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack_bytes);
        pthread_attr_destroy(&attr);
    }
    return seen;
}

TEST(NamedThread, CutsTheKernelNameKeepsTheWholeOneAndTakesTheStackAsked) {
    struct Row {
        const char* name;
        std::size_t stack;
        const char* kernel;
        std::size_t stack_below;  // 0: no bound (the C library may reuse a larger cached stack)
    } rows[] = {
        {"audio", 2 * 1024 * 1024, "audio", 0},
        {"empezar-a-compartir", 256 * 1024, "empezar-a-compa", 1024 * 1024},
        {"exactly-15-byte", 0, "exactly-15-byte", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::promise<Seen> seen;
        auto result = seen.get_future();
        // The body refers to the local promise. `thread` is declared after it and so is destroyed
        // first, joining before the promise goes away.
        auto thread = start_thread(row.name, row.stack, [&seen] { seen.set_value(look_around()); });
        ASSERT_TRUE(thread) << thread.error().text;
        const Seen got = result.get();
        EXPECT_EQ(got.kernel_name, row.kernel);
        EXPECT_EQ(got.whole_name, row.name);
        // For the row that asks for 0, the system's default, this holds trivially.
        EXPECT_GE(got.stack_bytes, row.stack);
        if (row.stack_below > 0) {
            EXPECT_LT(got.stack_bytes, row.stack_below);
        }
    }
}

TEST(NamedThread, DroppingTheHandleWaitsForTheBodyAndMovesCarryIt) {
    // A plain bool is enough: it is read only after the join at the end of the block, which orders
    // the body's write before the read.
    bool ran = false;
    {
        auto started = start_thread("corto", 0, [&ran] { ran = true; });
        ASSERT_TRUE(started);
        NamedThread moved = started.release_value();
        EXPECT_TRUE(moved.joinable());
        NamedThread other;
        // From here the join at scope end goes through `other`.
        other = std::move(moved);
        EXPECT_FALSE(moved.joinable());
        EXPECT_TRUE(other.joinable());
    }
    EXPECT_TRUE(ran);
}

TEST(NamedThread, NamingTheCallingThreadCutsForTheKernelOnly) {
    std::promise<Seen> seen;
    auto result = seen.get_future();
    // A std::thread starts without a name from start_thread, so both names seen come from the call
    // inside. The first 15 of its 20 bytes end just after "tema-".
    std::thread plain([&seen] {
        name_this_thread("fondo-del-tema-largo");
        seen.set_value(look_around());
    });
    const Seen got = result.get();
    plain.join();
    EXPECT_EQ(got.kernel_name, "fondo-del-tema-");
    EXPECT_EQ(got.whole_name, "fondo-del-tema-largo");
}

}  // namespace
}  // namespace tolvenar::task
