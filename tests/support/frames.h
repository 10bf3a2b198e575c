#pragma once

#include <vector>

#include "common/types.h"

// A FRAME_WIDTH x FRAME_HEIGHT frame in which every pixel differs from its
// neighbours in all three channels, so that a misplaced, swapped or
// truncated channel shows.
std::vector<Pixel32> varied_frame();
