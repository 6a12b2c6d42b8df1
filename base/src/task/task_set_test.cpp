/*
 * Checks that dropping, replacing or cancelling a TaskSet, or ending its Runtime, unwinds the
 * tasks inside and leaves the primitives they waited on usable. The cancellation tests share a
 * handshake: the task creates a Probe, sets `reached` and starts to wait; the test waits for
 * `reached`, cancels, then waits for `destroyed`, which the Probe sets as the task's frame
 * unwinds. The Runtime tests cover thread names, blocking calls from plain threads, the separate
 * network thread, and shutdown with waits that cannot be cancelled.
 */
#include "task/runtime.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/connect.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>

#include "task/blocking.h"
#include "task/channel.h"
#include "task/sync.h"
#include "task/test_support.h"
#include "task/timer.h"

namespace tolvenar::task {
namespace {

using namespace std::chrono_literals;
using testing::Flag;
using testing::Probe;

// Everything a waiting task may hold, kept alive by the test.
struct Fixture {
    // The test keeps both ends of each pair here. If a sender went away, the receive under test
    // would end by itself and the row would no longer show a cancellation.
    Sender<int> tx;
    Receiver<int> rx;
    Sender<int> other_tx;
    Receiver<int> other_rx;
    // Capacity one and filled before the task starts, so a further send has to wait.
    Sender<int> full_tx;
    Receiver<int> full_rx;
    OneShotSender<int> oneshot_tx;
    OneShotReceiver<int> oneshot_rx;
    WatchSender<int> watch_tx;
    WatchReceiver<int> watch_rx;
    // Starts with no permits, so acquire() has to wait.
    Semaphore semaphore{0};
    Notify notify;
    std::shared_ptr<asio::ip::tcp::socket> socket;
    std::shared_ptr<asio::ip::tcp::socket> peer;
    std::shared_ptr<Flag> gate = std::make_shared<Flag>();  // holds the blocking job
};

// A task that reaches one kind of wait and would mark `after` if it ever
// came back from it.
using WaitBody = std::function<asio::awaitable<void>(Fixture&)>;

// Takes the fixture by reference, which is allowed only because the test waits for `destroyed`
// before the fixture goes. The probe is the first local, so it goes last, after the frame of the
// inner wait.
asio::awaitable<void> waiting_task(WaitBody body, Fixture& fixture, std::shared_ptr<Flag> reached,
                                   std::shared_ptr<Flag> destroyed, std::shared_ptr<std::atomic<bool>> after) {
    Probe probe(std::move(destroyed));
    // Set just before the wait, not inside it, so the cancellation may land on either side of the
    // suspension. Both must unwind the task.
    reached->set();
    co_await body(fixture);
    // Reached only when the wait returns normally; the cancellation exception skips it.
    after->store(true);
}

TEST(TaskSet, DroppingTheSetCancelsEachKindOfWait) {
    // One clock serves all rows and nobody advances it, so its timers cannot fire. Each row can
    // then check that no cancelled timer stayed registered.
    auto clock = std::make_shared<ManualClock>();
    struct Row {
        const char* name;
        bool manual_clock;
        WaitBody body;
    };
    // A row for a new kind of wait must really block on the fixture as the loop prepares it. A
    // body that returns at once sets `after` and fails the row.
    const Row rows[] = {
        {"channel receive", false,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await f.rx.recv(); }},
        {"channel send on a full channel", false,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await f.full_tx.send(7); }},
        {"receive from either of two", false,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await recv_either(f.rx, f.other_rx); }},
        {"one-shot", false,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await f.oneshot_rx.recv(); }},
        {"watch change", false,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await f.watch_rx.changed(); }},
        {"semaphore", false,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await f.semaphore.acquire(); }},
        {"notification", false,
         [](Fixture& f) -> asio::awaitable<void> { co_await f.notify.notified(); }},
        {"timer on the system clock", false,
         [](Fixture&) -> asio::awaitable<void> { co_await sleep_for(1h); }},
        {"timer on the manual clock", true,
         [](Fixture&) -> asio::awaitable<void> { co_await sleep_for(1800s); }},
        {"deadline around a receive", true,
         [](Fixture& f) -> asio::awaitable<void> { (void)co_await with_timeout(900s, f.rx.recv()); }},
        {"blocking job", false,
         [](Fixture& f) -> asio::awaitable<void> {
             // Holds its own reference to the gate, because the job keeps running on its pool
             // thread after the cancelled task's frame is gone.
             auto job = [gate = f.gate] {
                 gate->wait();
                 return 1;
             };
             (void)co_await run_blocking(job);
         }},
        {"stream read", false,
         [](Fixture& f) -> asio::awaitable<void> {
             // The peer never writes, so the 16 bytes asked for never arrive.
             std::array<char, 16> buffer{};
             (void)co_await asio::async_read(*f.socket, asio::buffer(buffer), asio::use_awaitable);
         }},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runtime runtime(testing::options(2, row.manual_clock ? clock : nullptr));
        // Declared after the runtime so that it is destroyed first: the sockets belong to the
        // runtime's context and must not outlive it.
        Fixture fixture;
        std::tie(fixture.tx, fixture.rx) = make_channel<int>(4);
        std::tie(fixture.other_tx, fixture.other_rx) = make_channel<int>(4);
        std::tie(fixture.full_tx, fixture.full_rx) = make_channel<int>(1);
        ASSERT_TRUE(fixture.full_tx.try_send(1).has_value());
        std::tie(fixture.oneshot_tx, fixture.oneshot_rx) = make_oneshot<int>();
        std::tie(fixture.watch_tx, fixture.watch_rx) = make_watch<int>(0);

        asio::ip::tcp::acceptor acceptor(runtime.executor(), {asio::ip::address_v4::loopback(), 0});
        fixture.socket = std::make_shared<asio::ip::tcp::socket>(runtime.executor());
        fixture.peer = std::make_shared<asio::ip::tcp::socket>(runtime.executor());
        // Connecting before accept() works on one thread, because the system completes the
        // connection in the listening socket's queue.
        fixture.socket->connect(acceptor.local_endpoint());
        acceptor.accept(*fixture.peer);

        auto reached = std::make_shared<Flag>();
        auto destroyed = std::make_shared<Flag>();
        auto after = std::make_shared<std::atomic<bool>>(false);
        {
            TaskSet tasks(runtime.executor());
            tasks.spawn(waiting_task(row.body, fixture, reached, destroyed, after));
            reached->wait();
            EXPECT_EQ(tasks.size(), 1u);
        }
        // The unwinding happens on a worker. Only after this wait is `after` final and the fixture
        // free of the task.
        destroyed->wait();
        EXPECT_FALSE(after->load());
        // Opened only now, so the blocking row also shows that the cancelled task did not wait for
        // its job. The job itself is not interrupted and needs the gate to finish.
        fixture.gate->set();

        // The primitives still work for other tasks after a cancelled wait.
        EXPECT_TRUE(fixture.tx.try_send(5).has_value());
        // In the receive rows this also shows that the cancelled receiver left the channel's
        // queue: a stale waiter would have taken the 5.
        EXPECT_EQ(fixture.rx.try_recv().value(), 5);
        EXPECT_EQ(fixture.full_rx.try_recv().value(), 1);
        EXPECT_EQ(fixture.full_rx.try_recv().error(), RecvError::Empty);  // the cancelled send's item is gone
        EXPECT_EQ(clock->pending_timers(), 0u);
    }
}

TEST(TaskSet, CancelledSemaphoreWaitDoesNotSwallowAPermit) {
    Runtime runtime(testing::options(2));
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    ASSERT_TRUE(held.has_value());
    auto reached = std::make_shared<Flag>();
    auto destroyed = std::make_shared<Flag>();
    {
        TaskSet tasks(runtime.executor());
        // The lambda captures nothing and gets everything as parameters, which are copied into the
        // coroutine frame. Captures would live in the temporary lambda, which is gone at the end
        // of this statement while the task still runs.
        tasks.spawn([](Semaphore s, std::shared_ptr<Flag> reached,
                       std::shared_ptr<Flag> destroyed) -> asio::awaitable<void> {
            Probe probe(std::move(destroyed));
            reached->set();
            auto permit = co_await s.acquire();
        }(semaphore, reached, destroyed));
        reached->wait();
    }
    destroyed->wait();
    // The returned permit must be free again, not handed to the cancelled waiter.
    held.reset();
    // The count goes 1, 0 while held, and back to 1. Were the cancelled waiter still queued, it
    // would take the permit and leave 0.
    EXPECT_EQ(semaphore.available(), 1u);
    EXPECT_TRUE(semaphore.try_acquire().has_value());
}

TEST(TaskSet, ReplacingASetCancelsTheOldTasksOnly) {
    Runtime runtime(testing::options(2));
    auto [tx, rx] = make_channel<int>(4);
    auto old_destroyed = std::make_shared<Flag>();
    auto reached = std::make_shared<Flag>();
    auto body = [](Receiver<int> rx, std::shared_ptr<Flag> reached,
                   std::shared_ptr<Flag> destroyed) -> asio::awaitable<void> {
        Probe probe(std::move(destroyed));
        // Parameters outlive all locals of a coroutine, and locals go in reverse order. As a local
        // declared after the probe, the receiver is closed by the time `old_destroyed` is set,
        // which the check on `tx` relies on.
        Receiver<int> mine = std::move(rx);  // goes before the probe reports
        reached->set();
        while (co_await mine.recv()) {
        }
    };
    TaskSet tasks(runtime.executor());
    tasks.spawn(body(std::move(rx), reached, old_destroyed));
    reached->wait();

    auto [tx2, rx2] = make_channel<int>(4);
    auto new_destroyed = std::make_shared<Flag>();
    auto reached2 = std::make_shared<Flag>();
    TaskSet fresh(runtime.executor());
    fresh.spawn(body(std::move(rx2), reached2, new_destroyed));
    reached2->wait();
    // Cancels the task `tasks` held before and takes over the one from `fresh`, which keeps
    // running and is the one counted below.
    tasks = std::move(fresh);
    old_destroyed->wait();
    EXPECT_TRUE(tx.is_closed());  // the old receiver went with its task
    EXPECT_FALSE(tx2.is_closed());
    EXPECT_FALSE(new_destroyed->is_set());
    EXPECT_EQ(tasks.size(), 1u);
}

TEST(TaskSet, TaskThatCatchesTheCancellationStillEnds) {
    // A task body that catches everything at its top and then reports on a
    // channel is stopped at that next wait.
    Runtime runtime(testing::options(2));
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(0).has_value());  // full: the report would wait
    auto reached = std::make_shared<Flag>();
    auto destroyed = std::make_shared<Flag>();
    {
        TaskSet tasks(runtime.executor());
        tasks.spawn([](Sender<int> tx, std::shared_ptr<Flag> reached,
                       std::shared_ptr<Flag> destroyed) -> asio::awaitable<void> {
            Probe probe(std::move(destroyed));
            // The catch swallows the exception from the sleep. The send after it would wait
            // forever on the full channel, so `destroyed` is set only if that second wait is
            // cancelled as well.
            try {
                reached->set();
                co_await sleep_for(1h);
            } catch (...) {
            }
            (void)co_await tx.send(1);
        }(tx, reached, destroyed));
        reached->wait();
    }
    destroyed->wait();
    // Only the 0 from the setup is there: the task's 1 never entered the channel.
    EXPECT_EQ(rx.try_recv().value(), 0);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(TaskSet, ACancelledTaskHasEndedOnlyOnceItUnwinds) {
    // One worker, held busy: the cancellation cannot reach the task yet.
    Runtime runtime(testing::options(1));
    auto reached = std::make_shared<Flag>();
    auto destroyed = std::make_shared<Flag>();
    TaskSet tasks(runtime.executor());
    // A set that has had no tasks counts as ended.
    EXPECT_TRUE(tasks.ended());
    tasks.spawn([](std::shared_ptr<Flag> reached, std::shared_ptr<Flag> destroyed) -> asio::awaitable<void> {
        Probe probe(std::move(destroyed));
        reached->set();
        co_await sleep_for(1h);
    }(reached, destroyed));
    reached->wait();
    EXPECT_FALSE(tasks.ended());
    auto busy = std::make_shared<Flag>();
    auto release = std::make_shared<Flag>();
    // Blocks the only worker inside a plain handler, so nothing else can run there until `release`
    // is set.
    asio::post(runtime.executor(), [busy, release] {
        busy->set();
        release->wait();
    });
    // The worker must already be inside the handler; otherwise the task could unwind before the
    // checks below.
    busy->wait();
    tasks.cancel_all();
    // cancel_all() empties the count at once, while ended() stays false until the frames are gone.
    // Code that frees something the tasks use must therefore ask ended(), not size().
    EXPECT_EQ(tasks.size(), 0u);
    EXPECT_FALSE(tasks.ended());
    release->set();
    destroyed->wait();
    // The probe reports from inside the unwinding, so the set may learn of the end slightly later.
    // Hence the polling, with a limit of 60 seconds so that a failure does not hang the test.
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (!tasks.ended() && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(tasks.ended());
}

TEST(Runtime, ShutdownCancelsTasksOfEverySetAndNamesItsThreads) {
    auto destroyed = std::make_shared<Flag>();
    auto reached = std::make_shared<Flag>();
    std::string worker_name;
    // Lives outside the runtime's block so that its destructor runs after the runtime's.
    std::optional<TaskSet> outliving;
    {
        Runtime runtime(testing::options(3));
        EXPECT_EQ(runtime.worker_count(), 3u);
        worker_name = runtime.block_on([]() -> asio::awaitable<std::string> {
            // Linux limits thread names to 16 bytes including the terminating zero, so this buffer
            // fits any of them.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            co_return std::string(name);
        }());
        auto [tx, rx] = make_channel<int>(1);
        outliving.emplace(runtime.executor());
        outliving->spawn([](Receiver<int> rx, Sender<int> tx, std::shared_ptr<Flag> reached,
                            std::shared_ptr<Flag> destroyed) -> asio::awaitable<void> {
            // Holds both ends of its own channel: only cancellation ends it.
            Probe probe(std::move(destroyed));
            reached->set();
            (void)co_await rx.recv();
            (void)tx;
        }(std::move(rx), tx, reached, destroyed));
        tx.reset();
        reached->wait();
    }
    // Asks is_set() instead of waiting: the runtime's destructor must have seen the task unwind
    // before it returned.
    EXPECT_TRUE(destroyed->is_set());
    // rfind() with position 0 matches only at the start, so this is a prefix test; which worker
    // ran the task is left open.
    EXPECT_EQ(worker_name.rfind("tarea-", 0), 0u) << worker_name;
    outliving.reset();  // a set may outlive its runtime
}

TEST(Runtime, SpawnFromPlainThreadsAndBlockOnResults) {
    Runtime runtime(testing::options(2));
    std::vector<std::thread> threads;
    std::atomic<int> sum = 0;
    // Four callers share two workers, which works because a sleeping task does not occupy its
    // worker. The results are 10, 20, 30 and 40, together 100.
    for (int t = 1; t <= 4; ++t) {
        threads.emplace_back([&runtime, &sum, t] {
            sum += runtime.block_on([](int t) -> asio::awaitable<int> {
                co_await sleep_for(1ms);
                co_return t * 10;
            }(t));
        });
    }
    // The threads refer to `sum` and `runtime` by reference, so they must be joined before either
    // goes.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sum.load(), 100);
}

// A task stuck in a wait that cannot be cancelled outlives the runtime's
// shutdown wait; ending the runtime must still be clean (no use of a freed
// strand under AddressSanitizer).
TEST(RuntimeShutdown, ATaskThatIgnoresCancellationDoesNotOutliveItsContext) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    {
        RuntimeOptions options;
        options.worker_threads = 2;
        // Far shorter than the task's one-hour timer, so shutdown has to give up waiting and tear
        // down the context with the task still suspended.
        options.shutdown_wait = std::chrono::milliseconds(50);
        Runtime runtime(options);
        runtime.spawn([](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            flag->store(true);
            std::error_code ec;
            // The empty slot replaces the one the coroutine would pass on, so no cancellation
            // signal reaches the timer. redirect_error puts a failure into `ec` instead of
            // throwing it.
            co_await timer.async_wait(asio::bind_cancellation_slot(
                asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
        }(started));
        while (!started->load()) std::this_thread::yield();
    }
    EXPECT_TRUE(started->load());
}

// Endpoints run on one thread of the runtime's own, apart from the workers.
// At the end, a handler left in either context may hold a strand of the
// other; ending the runtime must still free nothing twice or early.
TEST(Runtime, NetworkWorkHasAThreadOfItsOwnAndEndsCleanly) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    {
        RuntimeOptions options = testing::options(3);
        options.shutdown_wait = std::chrono::milliseconds(50);
        Runtime runtime(options);
        const auto network = network_executor_of(runtime.executor());
        // Asking again with the network executor gives the same one back, so a caller need not
        // know which of the two it holds.
        EXPECT_EQ(network_executor_of(network), network);

        std::set<std::thread::id> workers;
        // Repeated to collect the ids of as many workers as possible, for the comparison with the
        // network thread below.
        for (int i = 0; i < 50; ++i)
            workers.insert(runtime.block_on([]() -> asio::awaitable<std::thread::id> {
                const auto executor = co_await asio::this_coro::executor;
                co_await asio::post(executor, asio::use_awaitable);  // resumed by a worker
                co_return std::this_thread::get_id();
            }()));
        std::mutex mutex;
        std::set<std::thread::id> seen;
        std::set<std::string> names;
        std::atomic<int> ran = 0;
        // Starts true and is only ever cleared, so a single handler outside a marked thread is
        // enough to fail the check.
        std::atomic<bool> all_marked = true;
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    asio::post(network, [&] {
                        if (!detail::on_runtime_thread()) all_marked = false;
                        char name[16] = {};
                        pthread_getname_np(pthread_self(), name, sizeof name);
                        std::lock_guard lock(mutex);
                        seen.insert(std::this_thread::get_id());
                        names.insert(name);
                        ++ran;
                    });
                }
            });
        }
        // Joining shows only that all handlers were posted. They use these locals by reference, so
        // the loop below also waits until all 4 * 50 = 200 have run before the sets are read.
        for (auto& poster : posters) poster.join();
        while (ran.load() < 200) std::this_thread::yield();
        EXPECT_TRUE(all_marked.load());
        // Handlers posted from four threads at once still ran on one single thread.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(workers.count(*seen.begin()), 0u);
        EXPECT_EQ(names, std::set<std::string>{"paquetes"});

        // A task that never ends, holding a strand of the network thread,
        // and a wait on the network thread holding a worker strand.
        runtime.spawn([](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
            const auto executor = co_await asio::this_coro::executor;
            auto network_strand = asio::make_strand(network_executor_of(executor));
            auto held = std::make_shared<asio::steady_timer>(network_strand, std::chrono::hours(1));
            // The handler owns its timer and so keeps it alive inside the network context,
            // together with a strand of the workers. The task's frame holds the opposite, a
            // network strand on the worker side, so whichever context is torn down first meets
            // something of the other.
            held->async_wait([held, worker_strand = asio::make_strand(executor)](std::error_code) {});
            asio::steady_timer timer(executor, std::chrono::hours(1));
            flag->store(true);
            std::error_code ec;
            // Cut off from cancellation by the empty slot, so the frame is still suspended, with
            // its strand, when the shutdown wait runs out.
            co_await timer.async_wait(asio::bind_cancellation_slot(
                asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
            (void)network_strand;
        }(started));
        while (!started->load()) std::this_thread::yield();
    }
    EXPECT_TRUE(started->load());

    // A context that belongs to no Runtime has no network thread, so its own executor comes back
    // unchanged.
    asio::io_context bare;
    EXPECT_EQ(network_executor_of(bare.get_executor()), asio::any_io_executor(bare.get_executor()));
}

}  // namespace
}  // namespace tolvenar::task
