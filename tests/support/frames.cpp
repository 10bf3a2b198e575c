/*
 * Hashes each pixel's index into 24 repeatable bits, leaving the top byte zero.
 */
#include "support/frames.h"

std::vector<Pixel32> varied_frame()
{
    std::vector<Pixel32> frame(FRAME_PIXELS);
    for (int32_t i = 0; i < FRAME_PIXELS; i++)
        frame[i] = (static_cast<uint32_t>(i) * 2654435761u) >> 8;
    return frame;
}
