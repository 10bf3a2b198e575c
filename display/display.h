#pragma once

// The full-screen display: an exclusive mode of the frame's size with a
// page-flipping chain, its window, and one call that shows a frame. There
// is one display per process.

#include <cstdint>

#include "common/types.h"
#include "platform/video.h"

// 1 when the display is ready, 0 when not (display_error says why). title
// names both the window class and the window. On failure what the steps
// before obtained is given back, and the screen saver is left alone.
int32_t display_open(const char* title, int32_t width, int32_t height);

// Empties the window's message queue, then converts the frame (height rows
// of width pixels, top row first, no gaps) into the back buffer and flips.
// 1 when the frame was shown or skipped because the application is
// inactive; 0 when the back buffer could not be locked and the frame was
// dropped. Escape or a close request ends the process inside this call.
int32_t display_present(const Pixel32* pixels);

// What display_present does before any drawing, for a caller that would
// rather not draw a frame nobody sees: empties the window's message queue
// and, while the application is inactive, rests 10 ms and returns 1 (a
// frame handed over would not be shown). 0 while one would be shown.
int32_t display_rest_unseen();

// Releases the chain and the device, gives the desktop its mode back,
// destroys the window, unloads the library and lets the screen saver run.
void display_close();

// The display window's procedure.
intptr_t display_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Why the last display_open failed, in one line.
const char* display_error();
