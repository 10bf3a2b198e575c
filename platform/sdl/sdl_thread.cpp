#include <SDL.h>

#include <array>

#include "platform/thread.h"

// SDL's threads and semaphores, which need no SDL_Init.
struct SdlThread {
    void (*body)();
    std::array<SDL_sem*, THREAD_SIGNALS> signals;
};

static SdlThread Thread;

static int thread_run(void*)
{
    Thread.body();
    return 0;
}

// Gives back what a start that failed part of the way had made.
static int32_t start_failed()
{
    for (SDL_sem*& signal : Thread.signals) {
        if (signal)
            SDL_DestroySemaphore(signal);
        signal = nullptr;
    }
    return 0;
}

int32_t thread_start(void (*body)())
{
    Thread.body = body;
    for (SDL_sem*& signal : Thread.signals) {
        signal = SDL_CreateSemaphore(0);
        if (!signal)
            return start_failed();
    }
    SDL_Thread* thread = SDL_CreateThread(thread_run, "tunnel worker", nullptr);
    if (!thread)
        return start_failed();
    SDL_DetachThread(thread);
    return 1;
}

void thread_signal(ThreadSignal signal)
{
    SDL_SemPost(Thread.signals[signal]);
}

void thread_wait(ThreadSignal signal)
{
    SDL_SemWait(Thread.signals[signal]);
}

void thread_pause()
{
    SDL_CPUPauseInstruction();
}
