#include "capture/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

// Written by the handler, read by every thread of the capture.
std::atomic<int32_t> Noted{0};
static_assert(std::atomic<int32_t>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void note_signal(int signal)
{
    Noted.store(signal);
}

}  // namespace

void interrupt_catch()
{
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART the wait for ffmpeg to finish returns early, so
    // that it can end ffmpeg at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int32_t interrupt_signal()
{
    return Noted.load();
}

int32_t interrupt_exit_code(int32_t signal)
{
    return 128 + signal;
}

const char* interrupt_name(int32_t signal)
{
    return signal == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM";
}
