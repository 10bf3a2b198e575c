#include "platform/thread.h"

// The page runs on one thread: the program is built without WebAssembly
// threads, which a page has only when its server isolates it from other
// sites. With no thread started there is nothing to signal or wait for.

int32_t thread_start(void (*)())
{
    return 0;
}

void thread_signal(ThreadSignal) {}

void thread_wait(ThreadSignal) {}

void thread_pause() {}
