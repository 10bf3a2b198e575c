#include <windows.h>

#include <array>

#include "platform/thread.h"

// The kernel's own: a thread and auto-reset events, each of which lets
// exactly one wait through for each time it is set.
struct Win32Thread {
    void (*body)();
    std::array<HANDLE, THREAD_SIGNALS> signals;
};

static Win32Thread Thread;

static DWORD WINAPI thread_run(LPVOID)
{
    Thread.body();
    return 0;
}

// Gives back what a start that failed part of the way had made.
static int32_t start_failed()
{
    for (HANDLE& signal : Thread.signals) {
        if (signal)
            CloseHandle(signal);
        signal = nullptr;
    }
    return 0;
}

int32_t thread_start(void (*body)())
{
    Thread.body = body;
    for (HANDLE& signal : Thread.signals) {
        signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!signal)
            return start_failed();
    }
    HANDLE thread = CreateThread(nullptr, 0, thread_run, nullptr, 0, nullptr);
    if (!thread)
        return start_failed();
    CloseHandle(thread);
    return 1;
}

void thread_signal(ThreadSignal signal)
{
    SetEvent(Thread.signals[signal]);
}

void thread_wait(ThreadSignal signal)
{
    WaitForSingleObject(Thread.signals[signal], INFINITE);
}

void thread_pause()
{
    YieldProcessor();
}
