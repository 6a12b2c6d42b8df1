/*
 * Checks that run_blocking runs jobs on pool threads and brings each value back to its task, and
 * that a running job finishes after its task is gone. Flags and counters are held by shared_ptr,
 * so jobs can outlive the coroutine that posted them.
 */
#include "task/blocking.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "task/channel.h"
#include "task/runtime.h"
#include "task/test_support.h"

namespace tolvenar::task {
namespace {

std::string thread_name() {
    // Linux limits a thread name to 16 bytes, terminating null included.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(BlockingPool, RunsJobsOffTheWorkersAndReturnsTheirValues) {
    RuntimeOptions options = testing::options(2);
    options.blocking_threads = 3;
    Runtime runtime(options);
    auto names = runtime.block_on([]() -> asio::awaitable<std::pair<std::string, std::string>> {
        std::string task_thread = thread_name();
        auto job = [] { return thread_name(); };
        std::string job_thread = co_await run_blocking(job);
        co_return std::pair(task_thread, job_thread);
    }());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(names.first.rfind("tarea-", 0), 0u) << names.first;
    EXPECT_EQ(names.second.rfind("bloqueo-", 0), 0u) << names.second;

    // Many tasks at once, each with its own value; void jobs too.
    auto counter = std::make_shared<std::atomic<int>>(0);
    auto [tx, rx] = make_unbounded_channel<long>();
    {
        TaskSet tasks(runtime.executor());
        for (int i = 0; i < 40; ++i) {
            // State comes in as parameters, which are copied into the coroutine frame; captures
            // would die with the temporary lambda.
            tasks.spawn([](int i, Sender<long> tx, std::shared_ptr<std::atomic<int>> counter) -> asio::awaitable<void> {
                auto square = [i] { return long(i) * i; };
                long value = co_await run_blocking(square);
                auto count = [counter] { ++*counter; };
                co_await run_blocking(count);
                (void)tx.try_send(value);
            }(i, tx, counter));
        }
        // Drops the original sender, so the channel closes once the tasks' copies are gone.
        // Otherwise the loop below would wait forever after the last value.
        tx.reset();
        long sum = 0;
        while (auto value = runtime.block_on(rx.recv())) sum += *value;
        // 39 * 40 * 79 / 6 = 20540.
        EXPECT_EQ(sum, 20540);  // the sum of squares 0..39
    }
    // Each task awaits its count job before sending, so draining the channel means all 40
    // increments are done.
    EXPECT_EQ(counter->load(), 40);
}

TEST(BlockingPool, AbandonedJobFinishesWithoutItsTask) {
    Runtime runtime(testing::options(2));
    auto gate = std::make_shared<testing::Flag>();
    auto finished = std::make_shared<testing::Flag>();
    auto started = std::make_shared<testing::Flag>();
    {
        TaskSet tasks(runtime.executor());
        tasks.spawn([](std::shared_ptr<testing::Flag> gate, std::shared_ptr<testing::Flag> started,
                       std::shared_ptr<testing::Flag> finished) -> asio::awaitable<void> {
            auto job = [gate, started, finished] {
                started->set();
                gate->wait();
                finished->set();
                return std::vector<int>(1000, 1);
            };
            (void)co_await run_blocking(job);
        }(gate, started, finished));
        // Makes sure the job is already running, not just queued, when the TaskSet is destroyed.
        started->wait();
    }
    // The gate opens only after the TaskSet is gone, so `finished` can be set only by a job that
    // outlived it.
    gate->set();
    finished->wait();  // the value is dropped on the pool thread; nothing leaks
}

}  // namespace
}  // namespace tolvenar::task
