#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/screenshot.h"

// An X server of the tests' own (Xvfb, no window manager) and screenshots of
// it, for the tests that need a real screen.

// Xvfb and the other named programs are installed.
bool x_programs_installed(const std::vector<std::string>& more = {});

struct XServer {
    std::string display;  // ":N", for DISPLAY
    StartedProcess process;
};

// Starts Xvfb with one screen of the given size at 24 bits and waits until
// it answers; "" as the display when it never does.
XServer x_start(int width, int height);
void x_stop(const XServer& server);

// Starts a real X server (Xorg with its dummy driver) with two monitors side
// by side: a 1024x768 one at the origin and, to its right, an 800x600 one
// that is the primary monitor. "" as the display when Xorg, its dummy
// driver or xrandr is missing, or it does not start.
XServer x_start_primary_on_the_right();
constexpr int X_PRIMARY_LEFT = 1024;

// The whole screen; empty when it cannot be read.
Screenshot x_screenshot(const std::string& display);

// Calls `draw`, then takes a screenshot, until `good` accepts one or
// timeout_seconds pass; the last one taken.
Screenshot x_wait_for_picture(const std::string& display, double timeout_seconds,
                              const std::function<bool(const Screenshot&)>& good,
                              const std::function<void()>& draw = [] {});
