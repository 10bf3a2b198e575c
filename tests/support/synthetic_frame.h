#pragma once

#include "common/types.h"

// A deterministic texture, palette and logo in place of the real assets,
// with every table built: enough to draw whole frames whose every pixel is
// known in advance. The logo belongs to the support library.
const Image32* prepare_synthetic_frame_inputs();
