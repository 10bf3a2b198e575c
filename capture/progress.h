#pragma once

// The capture's progress on standard error: pictures done of how many, the
// speed in pictures a second and against real time, and the time left. On a
// terminal a bar redrawn in place about ten times a second; otherwise a
// plain line at every tenth of the way, for logs.

#include <cstdint>

void progress_start(int64_t total, int32_t fps);
void progress_update(int64_t done);

// Ends the bar's line.
void progress_finish();

double progress_seconds();  // since progress_start
