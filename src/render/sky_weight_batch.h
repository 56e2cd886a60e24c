#pragma once

// The sky gradient's weights of eight neighbouring pixels of a run, worked out in the lanes of
// vectors. Each pixel waits on two divisions, which take the same time at any width of
// vector, so the sky behind the parts costs a fraction of what it costs pixel by pixel. Every
// lane operation is the IEEE operation of SkyGradientWeight's, in the same order, so the
// weights are the same integers.

#include "render/shade_settings.h"
#include "render/surface_batch.h"

#include <cstdint>

// Writes SkyGradientWeight(background, x + k step, y) for k = first, ..., first + 7 to
// weights[0..7]. Cannot fail.
using SkyWeightBatchFunction = void (*)(const BackgroundSettings& background, double x, double step,
                                        std::int32_t first, double y, std::int32_t* weights);

// The batch at the given width (Widest: the widest the processor runs); pixel by pixel for
// None or where lanes are not built. Never null.
SkyWeightBatchFunction SkyWeightBatchFor(ShadeLanes lanes);
