/*
 * Gives the arrays static storage; Palette only points at entries held elsewhere.
 */
#include "demo/memory.h"

std::array<Pixel32, FRAME_PIXELS> FrameBuffer;
std::array<uint8_t, FRAME_PIXELS> IndexFrame;
std::array<uint8_t, 2 * TEXTURE_SIZE> IndexedTexture;
const Pixel32* Palette;
