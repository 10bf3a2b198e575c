#include "platform/worker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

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
    std::atomic<bool> asleep;  // waits for the signal
    WorkerJob job;
    int32_t thread;
};

static Worker Work;

// How long the worker spins for its next job before it sleeps: long enough
// to catch the next frame of a program that draws them one after another,
// short enough that a demo at 60 frames a second leaves the core idle most
// of the time. A job offered to a sleeping worker is often done by the
// caller before the worker is awake.
static constexpr auto SPIN_TIME = std::chrono::microseconds(500);
static constexpr int32_t SPINS_PER_CLOCK_READ = 64;

// How long the caller spins for a job the worker is running before it lets
// other threads have its core: the worker may be waiting for it.
static constexpr int32_t SPINS_BEFORE_YIELD = 4096;

static bool worker_take()
{
    uint32_t offered = JOB_OFFERED;
    return Work.state.compare_exchange_strong(offered, JOB_TAKEN, std::memory_order_acquire);
}

static void worker_sleep()
{
    // Either the caller's offer comes after this flag and wakes the worker,
    // or the worker sees the offer here and does not sleep.
    Work.asleep.store(true);
    if (Work.state.load() != JOB_OFFERED || !Work.asleep.exchange(false))
        thread_wait();
}

static void worker_wait_for_offer()
{
    auto sleep_at = std::chrono::steady_clock::now() + SPIN_TIME;
    for (int32_t spins = 1; Work.state.load(std::memory_order_relaxed) != JOB_OFFERED; spins++) {
        thread_pause();
        if (spins % SPINS_PER_CLOCK_READ == 0 && std::chrono::steady_clock::now() >= sleep_at) {
            worker_sleep();
            sleep_at = std::chrono::steady_clock::now() + SPIN_TIME;
        }
    }
}

static void worker_run()
{
    for (;;) {
        worker_wait_for_offer();
        if (worker_take()) {
            Work.job();
            Work.state.store(JOB_DONE, std::memory_order_release);
        }
    }
}

void worker_offer(WorkerJob job)
{
    if (Work.thread == THREAD_NOT_STARTED)
        Work.thread = thread_start(worker_run) ? THREAD_RUNNING : THREAD_NONE;
    Work.job = job;
    Work.state.store(JOB_OFFERED);
    if (Work.asleep.exchange(false))
        thread_signal();
}

void worker_finish()
{
    if (Work.thread != THREAD_RUNNING || worker_take()) {
        Work.job();
        Work.state.store(JOB_NONE, std::memory_order_relaxed);
        return;
    }
    for (int32_t spins = 1; Work.state.load(std::memory_order_acquire) != JOB_DONE; spins++) {
        thread_pause();
        if (spins % SPINS_BEFORE_YIELD == 0)
            std::this_thread::yield();
    }
    Work.state.store(JOB_NONE, std::memory_order_relaxed);
}
