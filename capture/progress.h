#pragma once

// The capture's progress on standard error: pictures done of how many, the
// speed in pictures a second and against real time, and, once the pace has
// settled, the time left. On a terminal a bar redrawn in place about ten
// times a second; otherwise a plain line at every tenth of the way, for
// logs.

#include <cstdint>

void progress_start(int64_t total, int32_t fps);
void progress_update(int64_t done);

// Ends the bar's line.
void progress_finish();

double progress_seconds();  // since progress_start

// The seconds left at the pace of the last few seconds, or -1 while that
// pace is not yet known: the first seconds are not measured (the encoder
// takes in its first pictures faster than it goes on), and then a few
// seconds and pictures are.
double progress_seconds_left();

// The clock read, in seconds on any steady scale; null for the system's
// steady clock. For tests.
void progress_use_clock(double (*clock)());
