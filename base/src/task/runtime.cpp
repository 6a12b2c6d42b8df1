/*
 * Runs coroutine tasks on a worker io_context, beside a context for blocking work and a
 * single-threaded one for the network, and cancels the tasks at shutdown. RuntimeCore owns the
 * contexts, clocks and registry, and a service installed in each context leads from an executor
 * back to that core. TaskSet::spawn gives a task a strand and a cancellation signal and records it
 * in both the set and the registry; its completion handler removes it from both. Shutdown depends
 * on order: tasks are cancelled while the threads still run, the workers are joined before the
 * network thread, and leftover tasks are released last.
 */
#include "task/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/system_error.hpp>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "task/named_thread.h"

namespace tolvenar::task {

namespace detail {

namespace {
// Set at the start of each thread a Runtime creates, the network thread included. block_on reads
// it to refuse a wait that could hold up the very thread its task needs.
thread_local bool t_runtime_thread = false;
// The cores this process may run on: a program pinned to two cores gains
// nothing from eight workers but their wake-ups.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
    // May return 0 when the count is unknown; the clamp in Runtime's constructor raises that to 2.
    return std::thread::hardware_concurrency();
}
}  // namespace

bool on_runtime_thread() { return t_runtime_thread; }

void mark_runtime_thread() { t_runtime_thread = true; }

namespace {
// An io_context whose handlers can be destroyed before any of its services.
class Context final : public asio::io_context {
public:
    using asio::io_context::io_context;
    // shutdown() is protected in Asio's execution_context. It shuts the services down, dropping
    // their pending handlers, but leaves the service objects in place until the base destructor
    // deletes them.
    void destroy_handlers() { shutdown(); }
};
}  // namespace

// Clocks and registry come first: handlers destroyed with the io_contexts
// may still refer to them.
struct RuntimeCore : std::enable_shared_from_this<RuntimeCore> {
    Clocks clocks;
    std::shared_ptr<TaskRegistry> registry = std::make_shared<TaskRegistry>();
    Context io;
    Context blocking_io;
    // One thread: a post from its own handlers takes no lock and wakes nobody.
    Context network_io{1};

    // A handler left in one context may hold a strand or work of another:
    // every context drops its handlers before any context's services go.
    ~RuntimeCore() {
        network_io.destroy_handlers();
        blocking_io.destroy_handlers();
        io.destroy_handlers();
    }
};

namespace {

// Lets code that holds only an executor find its runtime.
class RuntimeService final : public asio::execution_context::service {
public:
    using key_type = RuntimeService;
    // Asio finds a service by its key_type and this id, so has_service, use_service and
    // make_service all have to name the same type.
    static inline asio::execution_context::id id;

    // use_service needs a constructor that takes only the context, to create a service that is
    // absent. One made that way has no core; core_of avoids this by asking has_service first.
    explicit RuntimeService(asio::execution_context& context) : RuntimeService(context, nullptr) {}
    RuntimeService(asio::execution_context& context, RuntimeCore* core)
        : asio::execution_context::service(context), m_core(core) {}
    RuntimeCore* core() const { return m_core; }

private:
    void shutdown() override {}
    // Not owning: the contexts that hold this service are members of the core, so a shared_ptr
    // here would keep the core alive forever.
    RuntimeCore* m_core;
};

const Clocks& real_clocks() {
    // Built once, on first use, and shared by all callers. A single RealClock serves as both the
    // steady and the wall clock.
    static const Clocks clocks = [] {
        auto clock = std::make_shared<RealClock>();
        return Clocks{clock, clock};
    }();
    return clocks;
}

// An exception_ptr can only be examined by rethrowing it, so the catch clauses do the sorting. For
// multiple_exceptions the first one decides, by a recursive call.
bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const asio::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (const asio::multiple_exceptions& e) {
        // Both sides of a deadline race were cancelled together.
        return is_cancellation(e.first_exception());
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void TaskControl::cancel(const std::shared_ptr<TaskControl>& self) {
    // Emitting on the strand keeps the signal from racing with the task's own code, because a
    // cancellation_signal is not thread-safe. The captured `self` keeps the signal alive until the
    // posted handler has run. `all` includes terminal cancellation, the kind a co_spawned
    // coroutine accepts by default.
    asio::post(strand, [self] { self->signal.emit(asio::cancellation_type::all); });
}

bool TaskRegistry::add(const std::shared_ptr<TaskControl>& task) {
    std::lock_guard lock(m_mutex);
    // Inserted even when shutdown has begun, so that shut_down also waits for this late task to
    // end.
    m_tasks.insert(task);
    return !m_shutting_down;
}

void TaskRegistry::remove(const std::shared_ptr<TaskControl>& task) {
    std::lock_guard lock(m_mutex);
    m_tasks.erase(task);
    if (m_tasks.empty()) m_empty.notify_all();
}

void TaskRegistry::shut_down(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Set under the mutex that add() takes, so no task slips through: either it is already in
    // m_tasks and the loop below cancels it, or add() returns false and spawn cancels it.
    m_shutting_down = true;
    // cancel() only posts, so no task unwinds inside this loop and calls remove() while m_mutex is
    // held here.
    for (const auto& task : m_tasks) task->cancel(task);
    // wait_for releases the mutex while it waits, which lets remove() empty the set. With no tasks
    // it returns at once.
    if (!m_empty.wait_for(lock, limit, [&] { return m_tasks.empty(); })) {
        std::fprintf(stderr, "task runtime: %zu tasks ignored cancellation at shutdown\n",
                     m_tasks.size());
    }
}

void TaskRegistry::forget_remaining() {
    // Declared outside the locked block, so the controls are released after the mutex is.
    std::unordered_set<std::shared_ptr<TaskControl>> remaining;
    {
        std::lock_guard lock(m_mutex);
        remaining.swap(m_tasks);
    }
}

RuntimeCore* core_of(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    // Without this check use_service would add a service with a null core to a bare context.
    if (!asio::has_service<RuntimeService>(context)) return nullptr;
    return asio::use_service<RuntimeService>(context).core();
}

std::shared_ptr<RuntimeCore> shared_core_of(const asio::any_io_executor& executor) {
    auto* core = core_of(executor);
    // The core must still be owned by a shared_ptr here, since shared_from_this throws otherwise.
    return core ? core->shared_from_this() : nullptr;
}

const Clocks& clocks_of(const asio::any_io_executor& executor) {
    auto* core = core_of(executor);
    // The reference points into the core and is valid only as long as the core lives; the fallback
    // clocks are static.
    return core ? core->clocks : real_clocks();
}

asio::any_io_executor blocking_executor_of(const asio::any_io_executor& executor) {
    auto* core = core_of(executor);
    if (!core) fatal("blocking work needs a task Runtime");
    return core->blocking_io.get_executor();
}

}  // namespace detail

asio::any_io_executor network_executor_of(const asio::any_io_executor& executor) {
    if (auto* core = detail::core_of(executor)) return core->network_io.get_executor();
    return executor;
}

namespace {

asio::io_context::executor_type io_executor_of(const asio::any_io_executor& executor) {
    // An executor of any of the three contexts leads to the worker context, so a TaskSet made on
    // the network thread still runs its tasks on the workers.
    if (auto* core = detail::core_of(executor)) return core->io.get_executor();
    using IoExecutor = asio::io_context::executor_type;
    if (auto* io = executor.target<IoExecutor>()) return *io;
    // The strand is unwrapped because spawn makes a fresh one for each task; keeping it would
    // serialise the whole set.
    if (auto* strand = executor.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
    fatal("TaskSet needs an io_context executor");
}

}  // namespace

TaskSet::TaskSet(const asio::any_io_executor& executor)
    : m_executor(io_executor_of(executor)),
      m_core(detail::shared_core_of(executor)),
      m_state(std::make_shared<detail::TaskSetState>()) {}

TaskSet::TaskSet(TaskSet&& other) noexcept
    : m_executor(other.m_executor),
      m_core(std::move(other.m_core)),
      m_state(std::exchange(other.m_state, std::make_shared<detail::TaskSetState>())) {}

TaskSet& TaskSet::operator=(TaskSet&& other) noexcept {
    if (this != &other) {
        cancel_all();
        m_executor = other.m_executor;
        m_core = other.m_core;
        m_state = std::exchange(other.m_state, std::make_shared<detail::TaskSetState>());
    }
    return *this;
}

TaskSet::~TaskSet() { cancel_all(); }

void TaskSet::spawn(asio::awaitable<void> task) {
    auto control = std::make_shared<detail::TaskControl>(asio::make_strand(m_executor));
    std::shared_ptr<detail::TaskRegistry> registry = m_core ? m_core->registry : nullptr;
    {
        // Recorded before co_spawn, since the task may finish on another thread before co_spawn
        // returns. Its handler would then erase nothing, and a later insert would leave a finished
        // task in the set.
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.insert(control);
    }
    const bool accepted = registry ? registry->add(control) : true;
    // Weak, so that running tasks do not keep the state of a dropped set alive; the handler then
    // updates only the registry.
    std::weak_ptr<detail::TaskSetState> weak_state = m_state;
    asio::co_spawn(
        control->strand, std::move(task),
        asio::bind_cancellation_slot(
            control->signal.slot(),
            [control, weak_state, registry](std::exception_ptr error) {
                if (auto state = weak_state.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->tasks.erase(control);
                    state->stopping.erase(control);
                }
                if (registry) registry->remove(control);
                // A null error means the task returned normally.
                if (error && !detail::is_cancellation(error)) {
                    std::string text = "exception left a task: " + detail::describe(error);
                    fatal(text.c_str());
                }
            }));
    // Comes after co_spawn because the slot has a handler only from then on; an earlier emit could
    // reach nothing and be lost.
    if (!accepted) control->cancel(control);
}

void TaskSet::cancel_all() {
    std::unordered_set<std::shared_ptr<detail::TaskControl>> tasks;
    {
        std::lock_guard lock(m_state->mutex);
        tasks.swap(m_state->tasks);
        // Kept in `stopping` until the completion handler erases them. After three running tasks
        // are cancelled, size() is 0 at once, but ended() stays false until all three have
        // unwound.
        m_state->stopping.insert(tasks.begin(), tasks.end());
    }
    for (const auto& task : tasks) task->cancel(task);
}

bool TaskSet::ended() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->tasks.empty() && m_state->stopping.empty();
}

std::size_t TaskSet::size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->tasks.size();
}

Runtime::Runtime(RuntimeOptions options)
    : m_core(std::make_shared<detail::RuntimeCore>()), m_shutdown_wait(options.shutdown_wait) {
    const auto& real = detail::real_clocks();
    m_core->clocks.steady = options.steady_clock ? options.steady_clock : real.steady;
    m_core->clocks.wall = options.wall_clock ? options.wall_clock : real.wall;
    // The services go in before any thread starts and before m_root is built, as the TaskSet
    // constructor finds its core through them.
    asio::make_service<detail::RuntimeService>(m_core->io, m_core.get());
    asio::make_service<detail::RuntimeService>(m_core->blocking_io, m_core.get());
    asio::make_service<detail::RuntimeService>(m_core->network_io, m_core.get());

    std::size_t workers = options.worker_threads;
    // One usable core gives 2 workers, six give 6 and 32 give 8. A count set in the options is
    // taken as it is.
    if (workers == 0) workers = std::clamp<std::size_t>(detail::usable_cores(), 2, 8);
    const std::size_t blocking = std::max<std::size_t>(options.blocking_threads, 1);

    auto run = [](asio::io_context& io, std::string name) {
        detail::mark_runtime_thread();
        name_this_thread(name);
        // Keeps run() from returning while the context has nothing to do, so the thread lasts
        // until the context is stopped.
        auto work = asio::make_work_guard(io);
        try {
            io.run();
        } catch (const std::exception& e) {
            std::string text = "exception left a runtime handler: " + std::string(e.what());
            fatal(text.c_str());
        }
    };
    for (std::size_t i = 0; i < workers; ++i)
        m_workers.emplace_back(run, std::ref(m_core->io),
                               options.worker_name.empty() ? "tarea-" + std::to_string(i + 1) : options.worker_name);
    for (std::size_t i = 0; i < blocking; ++i)
        m_blocking.emplace_back(run, std::ref(m_core->blocking_io), "bloqueo-" + std::to_string(i + 1));
    // Named as the workers are when they carry a name, so that whoever
    // counts a runtime's threads counts its network thread too.
    m_network = std::thread(run, std::ref(m_core->network_io),
                            options.worker_name.empty() ? std::string("paquetes") : options.worker_name);
    m_root.emplace(m_core->io.get_executor());
}

Runtime::~Runtime() {
    // Must come before the stops below: cancellations are posted handlers, and they need running
    // threads to unwind the tasks.
    m_core->registry->shut_down(m_shutdown_wait);
    m_root.reset();
    m_core->io.stop();
    m_core->blocking_io.stop();
    // stop() leaves queued handlers unrun but does not interrupt one that is executing, so a long
    // blocking call delays these joins beyond m_shutdown_wait.
    for (auto& thread : m_workers) thread.join();
    for (auto& thread : m_blocking) thread.join();
    // Last, so that tasks unwinding from an endpoint's wait still find it running.
    m_core->network_io.stop();
    m_network.join();
    // A task that ignored cancellation still holds its strand; the strand
    // must go before the io_context it belongs to.
    m_core->registry->forget_remaining();
}

asio::any_io_executor Runtime::executor() const { return m_core->io.get_executor(); }

const Clocks& Runtime::clocks() const { return m_core->clocks; }

void Runtime::spawn(asio::awaitable<void> task) { m_root->spawn(std::move(task)); }

}  // namespace tolvenar::task
