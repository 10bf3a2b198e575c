#pragma once

// The three kernel calls the demo makes, under the names it knows them by.

#include <cstdint>

// Milliseconds on a clock that never goes back, modulo 2^32.
uint32_t GetTickCount();

// Waits at least the given time; 0 gives up the rest of the time slice.
void Sleep(uint32_t milliseconds);

// Ends the process at once with exit_code. Standard output and error are
// flushed; no destructor or exit handler runs, so nothing is torn down
// under a thread that is still playing.
[[noreturn]] void ExitProcess(uint32_t exit_code);
