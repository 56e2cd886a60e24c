#pragma once

// A renderer with one shadow light whose map the tests of the light maps' flat marks and shadow
// tests write by hand.

#include "core/matrix4.h"
#include "core/vec3.h"
#include "render/q_render.h"
#include "support/quadric_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace hand_light_map {

// looking along +z (axis code 0), cell centres at 10 u + 4 = column + 1/2 on a side of 8.
struct HandMap {
    HandMap() : pixels(64 * 64) {
        render.options.shadows = true;
        render.frameSettings.lightMapScale = 0.125;
        render.SetLightCounts(1, 1);
        EXPECT_EQ(render.SetSize(pixels.data(), 64, 64, 64, false), RenderSizeOk);
        EXPECT_EQ(render.LightMapSide(), 8);
        RenderLightSlot& slot = render.LightSlot(0);
        slot.shadow.view.isDefined = true;
        slot.shadow.view.axisCode = 0;
        slot.shadow.view.lightFromView = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        slot.shadow.view.scale = 10.0;
        slot.shadow.view.u = 4.0;
        slot.shadow.view.v = 4.0;
        // Part 0 is a sphere of radius 1 at depth 10 seen from the light.
        slot.shadow.parts.AddPart(1);
        const Matrix4W sphere = quadric_parts::SphereForm(Vec3{0, 0, 10}, 1.0);
        slot.shadow.parts.SetViewForms(0, std::span<const Matrix4W>(&sphere, 1), sphere);
    }
    LightMapCell& Cell(std::int32_t column, std::int32_t row) {
        return render.LightSlot(0).shadow.working.map.get()[row * 8 + column];
    }
    std::vector<std::uint32_t> pixels;
    QRender render;
};

}  // namespace hand_light_map
