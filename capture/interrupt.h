#pragma once

// Ctrl-C (SIGINT) and SIGTERM during a capture: the signal is only noted,
// and the capture's loops look at the note and stop, so that the program
// can end ffmpeg, remove what it had written and say so before it exits.

#include <cstdint>

// From now on the two signals are noted instead of ending the program.
void interrupt_catch();

// The signal noted, or 0 while none has come.
int32_t interrupt_signal();

// The exit code for an end by that signal: 128 plus its number (130 for
// SIGINT, 143 for SIGTERM), as a shell reports it.
int32_t interrupt_exit_code(int32_t signal);

// "Ctrl-C (SIGINT)" or "SIGTERM": the signal's name as the user knows it.
const char* interrupt_name(int32_t signal);
