#pragma once

// What the worker (worker.h) needs of the platform: one more thread, a
// signal each way between it and its caller, and a pause for a processor
// that spins.

#include <cstdint>

// Runs body on a new thread that lives until the process ends: 1, or 0
// where the platform has no second thread to give.
int32_t thread_start(void (*body)());

// The signals: thread_signal(s) lets a thread_wait(s) return, the one
// waiting now or else the next.
enum ThreadSignal : int32_t {
    SIGNAL_TO_WORKER,
    SIGNAL_TO_CALLER,
    THREAD_SIGNALS,
};

void thread_signal(ThreadSignal signal);
void thread_wait(ThreadSignal signal);

// Tells the processor that the caller spins on a value another thread will
// change.
void thread_pause();
