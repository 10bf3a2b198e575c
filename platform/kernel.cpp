/*
 * Forwards the kernel calls to the backend in use and supplies its default clock and sleep.
 */
#include "platform/kernel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/backend.h"

uint32_t GetTickCount()
{
    return platform_backend().tick_count();
}

void Sleep(uint32_t milliseconds)
{
    platform_backend().sleep(milliseconds);
}

void ExitProcess(uint32_t exit_code)
{
    PlatformBackend& backend = platform_backend();
    backend.about_to_exit(exit_code);
    // Must come before _Exit, which need not flush buffered output.
    std::fflush(nullptr);
    backend.exit_process(exit_code);
    std::_Exit(static_cast<int>(exit_code));
}

uint32_t PlatformBackend::tick_count()
{
    auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
    // Keeps the low 32 bits: 4294967301 ms reads as 5, and unsigned subtraction of two readings
    // still spans the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(milliseconds));
}

void PlatformBackend::sleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
