// The task runtime in one include. Index:
//   runtime.h   Runtime (workers "tarea-N", blocking pool "bloqueo-N"), TaskSet
//   channel.h   make_channel / make_unbounded_channel, Sender, Receiver, recv_either
//   sync.h      make_oneshot, make_watch, Semaphore + Permit, Notify
//   timer.h     sleep_for, sleep_until, steady_now, with_timeout, with_deadline
//   clock.h     SteadyClock, WallClock, RealClock, ManualClock (tests)
//   blocking.h  run_blocking
//
// Two rules for task code:
// - Cancellation arrives as an exception at a wait; let it pass (no
//   catch (...) that goes on waiting), and keep what a task uses alive by
//   value or shared ownership, never by reference to a caller's frame.
// - g++ 12 destroys a lambda temporary twice when it appears inside a
//   co_await expression (`co_await run_blocking([k] {...})`). Name the
//   lambda first: `auto job = [k] {...}; co_await run_blocking(job);`.
#pragma once

#include "task/blocking.h"
#include "task/channel.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "task/sync.h"
#include "task/timer.h"
