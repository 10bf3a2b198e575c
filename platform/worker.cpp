#include "platform/worker.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/thread.h"

// A job's way from the caller to whoever runs it.
enum JobState : uint32_t {
    JOB_NONE,     // nothing offered
    JOB_OFFERED,  // for whoever comes first
    JOB_TAKEN,    // running, on the worker or on the caller
    JOB_DONE,     // run by the worker
};

enum WorkerThread : int32_t {
    THREAD_NOT_STARTED,
    THREAD_RUNNING,
    THREAD_NONE,  // the platform has none to give
};

struct Worker {
    std::atomic<uint32_t> state;
    std::atomic<bool> worker_asleep;  // waits for SIGNAL_TO_WORKER
    std::atomic<bool> caller_asleep;  // waits for SIGNAL_TO_CALLER
    WorkerJob job;
    int32_t thread;
};

static Worker Work;

// How long each side spins for the state it waits for before it sleeps on
// its signal. The worker spins just long enough to catch the next job of a
// burst (a frame offers its grid rows and then its cell rows, a few
// microseconds apart); between frames it sleeps, since a spin as long as
// the gap between pictures would cost a core's share for nothing, and a
// job offered to a sleeping worker is often done by the caller before the
// worker is awake. The caller, whose wait for a job the worker has taken is
// short unless something else has the worker's core, spins about as long
// as the worker takes for a job here, then gives up its own core, so that
// the system can run the worker there.
static constexpr auto WORKER_SPIN_TIME = std::chrono::microseconds(50);
static constexpr auto CALLER_SPIN_TIME = std::chrono::microseconds(50);
static constexpr int32_t SPINS_PER_CLOCK_READ = 64;

static bool worker_take()
{
    uint32_t offered = JOB_OFFERED;
    return Work.state.compare_exchange_strong(offered, JOB_TAKEN, std::memory_order_acquire);
}

// Sleeps on signal unless the state is `awaited` already. The other side
// sets the state, then signals if it finds the flag set, taking it: either
// that comes after the flag here and wakes this side, or this side sees the
// state and does not sleep (and takes in the signal if one was sent).
static void sleep_unless(uint32_t awaited, std::atomic<bool>& asleep, ThreadSignal signal)
{
    asleep.store(true);
    if (Work.state.load() != awaited || !asleep.exchange(false))
        thread_wait(signal);
}

static void wake(std::atomic<bool>& asleep, ThreadSignal signal)
{
    if (asleep.exchange(false))
        thread_signal(signal);
}

static void wait_for(uint32_t awaited, std::chrono::microseconds spin_time, std::atomic<bool>& asleep,
                     ThreadSignal signal)
{
    auto sleep_at = std::chrono::steady_clock::now() + spin_time;
    for (int32_t spins = 1; Work.state.load(std::memory_order_acquire) != awaited; spins++) {
        thread_pause();
        if (spins % SPINS_PER_CLOCK_READ == 0 && std::chrono::steady_clock::now() >= sleep_at) {
            sleep_unless(awaited, asleep, signal);
            sleep_at = std::chrono::steady_clock::now() + spin_time;
        }
    }
}

static void worker_run()
{
    for (;;) {
        wait_for(JOB_OFFERED, WORKER_SPIN_TIME, Work.worker_asleep, SIGNAL_TO_WORKER);
        if (worker_take()) {
            Work.job();
            Work.state.store(JOB_DONE);
            wake(Work.caller_asleep, SIGNAL_TO_CALLER);
        }
    }
}

void worker_offer(WorkerJob job)
{
    if (Work.thread == THREAD_NOT_STARTED)
        Work.thread = thread_start(worker_run) ? THREAD_RUNNING : THREAD_NONE;
    Work.job = job;
    Work.state.store(JOB_OFFERED);
    wake(Work.worker_asleep, SIGNAL_TO_WORKER);
}

void worker_finish()
{
    if (Work.thread != THREAD_RUNNING || worker_take()) {
        Work.job();
    } else {
        wait_for(JOB_DONE, CALLER_SPIN_TIME, Work.caller_asleep, SIGNAL_TO_CALLER);
    }
    Work.state.store(JOB_NONE, std::memory_order_relaxed);
}

bool worker_present()
{
    return Work.thread == THREAD_RUNNING;
}

void worker_share(WorkerJob here, WorkerJob there)
{
    worker_offer(there);
    here();
    uint32_t offered = JOB_OFFERED;
    if (!Work.state.compare_exchange_strong(offered, JOB_NONE))
        wait_for(JOB_DONE, CALLER_SPIN_TIME, Work.caller_asleep, SIGNAL_TO_CALLER);
    Work.state.store(JOB_NONE, std::memory_order_relaxed);
}
