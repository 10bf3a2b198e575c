#pragma once

// What the worker (worker.h) needs of the platform: one more thread, a
// signal that wakes it, and a pause for a processor that spins.

#include <cstdint>

// Runs body on a new thread that lives until the process ends: 1, or 0
// where the platform has no second thread to give.
int32_t thread_start(void (*body)());

// One signal: thread_signal lets a thread_wait return, the one waiting now
// or else the next.
void thread_signal();
void thread_wait();

// Tells the processor that the caller spins on a value another thread will
// change.
void thread_pause();
