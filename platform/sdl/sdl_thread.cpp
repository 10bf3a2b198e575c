#include <SDL.h>

#include "platform/thread.h"

// SDL's threads and a semaphore, which needs no SDL_Init.
struct SdlThread {
    void (*body)();
    SDL_sem* signal;
};

static SdlThread Thread;

static int thread_run(void*)
{
    Thread.body();
    return 0;
}

int32_t thread_start(void (*body)())
{
    Thread.body = body;
    Thread.signal = SDL_CreateSemaphore(0);
    if (!Thread.signal)
        return 0;
    SDL_Thread* thread = SDL_CreateThread(thread_run, "tunnel worker", nullptr);
    if (!thread) {
        SDL_DestroySemaphore(Thread.signal);
        Thread.signal = nullptr;
        return 0;
    }
    SDL_DetachThread(thread);
    return 1;
}

void thread_signal()
{
    SDL_SemPost(Thread.signal);
}

void thread_wait()
{
    SDL_SemWait(Thread.signal);
}

void thread_pause()
{
    SDL_CPUPauseInstruction();
}
