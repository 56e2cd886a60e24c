#pragma once

// The drag benchmarks' scene: 200 balls of radius 0.016 in a 20 x 10 grid filling the view ten
// units ahead, a little apart in depth, seen with the view's two default lights (shadows on).

#include "core/colour.h"
#include "model/q_morvan_objects.h"
#include "view/q_render_view.h"

#include <cstdint>

namespace drag_balls {

// Aims the view at the grid.
inline void AimView(QRenderView& view) {
    view.viewSettings.camera.Assign(QCamera());
    view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
    view.viewSettings.nearDepth = 9.9;
    view.viewSettings.farDepth = 10.4;
}

// Adds the 200 balls, row by row.
inline void AddBalls(QMorvanObjects& objects) {
    for (std::int32_t i = 0; i < 200; ++i) {
        const std::int32_t column = i % 20;
        const std::int32_t row = i / 20;
        objects.AddShapeType1(
            0.016, ColourFromBytes(80 + 8 * column, 220 - 12 * row, 120),
            Vec3{-0.38 + 0.04 * column, -0.18 + 0.04 * row, 0.01 * ((column + row) % 5)});
    }
}

}  // namespace drag_balls
