#include <windows.h>

#include "platform/thread.h"

// The kernel's own: a thread and an auto-reset event, which lets exactly
// one wait through for each time it is set.
struct Win32Thread {
    void (*body)();
    HANDLE signal;
};

static Win32Thread Thread;

static DWORD WINAPI thread_run(LPVOID)
{
    Thread.body();
    return 0;
}

int32_t thread_start(void (*body)())
{
    Thread.body = body;
    Thread.signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!Thread.signal)
        return 0;
    HANDLE thread = CreateThread(nullptr, 0, thread_run, nullptr, 0, nullptr);
    if (!thread) {
        CloseHandle(Thread.signal);
        Thread.signal = nullptr;
        return 0;
    }
    CloseHandle(thread);
    return 1;
}

void thread_signal()
{
    SetEvent(Thread.signal);
}

void thread_wait()
{
    WaitForSingleObject(Thread.signal, INFINITE);
}

void thread_pause()
{
    YieldProcessor();
}
