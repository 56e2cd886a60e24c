#pragma once

// Shadow rays against the parts themselves, for the accuracy reference: whether the segment
// from a point to a light meets the inside of a drawn part, worked out in doubles from the
// parts' surfaces (a part is the intersection of the insides, form <= 0, of its surfaces),
// never through the light maps. Along the ray p + t d each surface is a quadratic in t; the
// ray is inside the part on an interval between consecutive crossings where every surface is
// negative at its middle. The parts are found through a tree of boxes about their bounds (the
// bound quadric and every ellipsoid surface hold the part); a part none of whose forms is an
// ellipsoid (a slab, a half-space) is tried by every ray.

#include "core/vec3.h"
#include "render/q_render.h"
#include "render/render_parts.h"

#include <array>
#include <cstdint>
#include <vector>

class ShadowRayCaster {
public:
    // Takes the drawn parts (visible, with surfaces) of parts as they stand; the caster keeps a
    // reference to parts, which must outlive it and stay unchanged.
    explicit ShadowRayCaster(const RenderParts& parts);

    // True when the segment from p to light meets the inside of a part further than a
    // millionth of p's distance from the eye (and of a unit) from p: the point's own surface,
    // which it leaves towards a light it faces, does not shadow it there.
    bool IsShadowed(const Vec3& p, const Vec3& light) const;

private:
    struct Box {
        std::array<double, 3> lo{};
        std::array<double, 3> hi{};
    };
    struct Node {
        Box box;
        std::int32_t first = 0;  // a leaf's first entry in order, or an inner node's left child
        std::int32_t count = 0;  // the leaf's parts; 0 for an inner node (its right child next)
    };

    bool MeetsPart(std::int32_t part, const Vec3& p, const Vec3& d, double tMin, double tMax) const;
    std::int32_t Build(std::vector<Box>& boxes, std::int32_t first, std::int32_t count);

    const RenderParts& parts;
    std::vector<Node> nodes;
    std::vector<std::int32_t> order;      // the bounded parts, leaf by leaf
    std::vector<std::int32_t> unbounded;  // the parts every ray tries
};

// The box about the ellipsoid form <= 0 of a quadric (constant e0, linear terms e1..e3, the
// quadratic block positive definite); false when the form is no ellipsoid or holds no point.
bool EllipsoidBox(const Matrix4W& form, std::array<double, 3>& lo, std::array<double, 3>& hi);

// The view-space point a sample cell of the current level shows at pixel (column, row): the
// crossing of the pixel centre's ray with the cell's surface nearest the depth its word gives
// (that depth's point when the ray misses the surface there).
Vec3 CellSurfacePoint(const QRender& render, const SampleCell& cell, std::int32_t column,
                      std::int32_t row);

// Sets the lit bits (0x80000000 >> i) of every shadow light i in the current level's covered
// cells of sample buffer 0 by the caster's shadow ray from the point each cell shows to the
// light: set where the cell faces the light and the ray meets no part. The lit bits of lights
// without shadows stay. Nothing when shadows are not drawn.
void CastShadowRaysIntoCells(QRender& render, const ShadowRayCaster& caster);
