/*
 * Builds each shadow light's view and map. SetupLightView picks the cube face from the direction
 * between the light and the shadow centre, fits the map window to the shadow sphere through
 * LightFrustumSlopes, and sets the depth scale and the far-light origin. It then carries the parts
 * into the light's space through TransformPartsToLight. RenderLightMaps runs that setup for each
 * light, casts the whole map, and marks two-sample slopes, small parts and flat cells over the
 * result. The sizing helpers count bytes per cell and shrink the map side to the budget.
 */
#include "render/light_map.h"

#include "core/check.h"
#include "core/number_text.h"
#include "core/quadric.h"
#include "core/vec3.h"
#include "render/cast_frame_pass.h"
#include "render/light_extra_ids.h"
#include "render/light_map_cast.h"
#include "render/light_map_internal.h"
#include "render/light_origin.h"
#include "render/part_order.h"
#include "render/q_render.h"
#include "render/small_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// The rows of lightFromView for each axis code: the face looks along +z of the light's space.
constexpr double FaceRows[6][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},    // 0: z-
    {-1, 0, 0, 0, 1, 0, 0, 0, -1},  // 1: z+
    {0, 0, -1, 0, 1, 0, 1, 0, 0},   // 2: x-
    {0, 0, 1, 0, 1, 0, -1, 0, 0},   // 3: x+
    {1, 0, 0, 0, 0, -1, 0, 1, 0},   // 4: y-
    {1, 0, 0, 0, 0, 1, 0, -1, 0},   // 5: y+
};

// The largest squared component wins, with ties going to x and then to y; a negative component
// gives the even code. Example: d = (1, -3, 2) has y2 = 9 largest and d.y < 0, so the code is 4
// (y-).
std::int32_t AxisCodeOf(const Vec3& d) {
    const double x2 = d.x * d.x, y2 = d.y * d.y, z2 = d.z * d.z;
    if (x2 >= y2 && x2 >= z2) return d.x < 0.0 ? 2 : 3;
    if (y2 >= x2 && y2 >= z2) return d.y < 0.0 ? 4 : 5;
    return d.z < 0.0 ? 0 : 1;
}

// The light's space about its origin seen from view space: p = at + lightFromView^T p', as a
// w-first affine matrix over (1, p'), at the light or, for parts kept about the shadow centre,
// the centre.
Matrix4W ViewFromLight(const RenderLightSlot& slot, const Vec3& at) {
    Matrix4W a;
    a.m[0] = 1.0;
    const double l[3] = {at.x, at.y, at.z};
    for (std::size_t i = 0; i < 3; ++i) {
        a.m[4 * (i + 1)] = l[i];
        // Row 0 is (1, 0, 0, 0), and row i + 1 holds at[i] then column i of lightFromView, so the
        // 3x3 block is the transpose of lightFromView. Each FaceRows matrix is a signed
        // permutation, so that transpose undoes it.
        for (std::size_t k = 0; k < 3; ++k)
            a.m[4 * (i + 1) + k + 1] = slot.shadow.view.lightFromView[3 * k + i];
    }
    return a;
}

void TransformPart(const RenderParts& parts, RenderParts& lightParts, std::int32_t index,
                   const Matrix4W& viewFromLight) {
    const RenderPart& part = parts.Part(index);
    RenderPart& lightPart = lightParts.Part(index);
    lightPart.visible = part.visible;
    const auto surfaces = parts.Surfaces(index);
    std::array<Matrix4W, RenderPartMaxSurfaces> forms;
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        Matrix4W form = surfaces[s];
        // The plane marker is no quadratic term; the light's form is conditioned again.
        if (IsPlaneForm(form)) form.m[15] = 0.0;
        forms[s] = QuadricTransform(form, viewFromLight);
    }
    lightParts.SetViewForms(index, std::span<const Matrix4W>(forms.data(), surfaces.size()),
                            QuadricTransform(part.bound, viewFromLight));
}

}  // namespace

std::size_t LightMapCellBytes(std::int32_t samples, bool withDependents) {
    // Samples outside 1..2 are clamped. With one sample, a cell comes to 2 x sizeof(LightMapCell)
    // for the working and backup cells, plus 4 for the dependency head when asked, 12 for the
    // chain heads, 8 for the further-id heads and 1 for the mark. With two samples, each map set
    // takes two cells and two int32 heads.
    const auto sampleCount = static_cast<std::size_t>(std::clamp(samples, 1, 2));
    const std::size_t head = sizeof(std::int32_t);
    const std::size_t mapSet =
        sampleCount * sizeof(LightMapCell) + (sampleCount > 1 ? sampleCount * head : 0);
    const std::size_t chainHeads = 3 * head;
    const std::size_t furtherIdHeads = 2 * head;
    const std::size_t changeMark = sizeof(std::uint8_t);
    return 2 * mapSet + (withDependents ? head : 0) + chainHeads + furtherIdHeads + changeMark;
}

std::int32_t LightMapSideWithinBudget(std::int32_t askedSide, std::size_t cellBytes,
                                      std::int32_t lights) {
    // The cells each light may have. A cellBytes or a light count below 1 counts as 1, so the
    // division stays defined.
    const std::size_t cellsPerLight =
        LightMapBudgetBytes /
        (std::max<std::size_t>(cellBytes, 1) * static_cast<std::size_t>(std::max(lights, 1)));
    const auto asked = static_cast<std::size_t>(std::max(askedSide, 0));
    if (asked * asked <= cellsPerLight) return askedSide;
    // Example: 704 MiB with 41-byte cells and 3 lights gives 6001605 cells a light, so an asked
    // side of 10240 does not fit. The sqrt gives 2449, and the loops confirm it (2449 x 2449 =
    // 5997601, 2450 x 2450 = 6002500), correcting any rounding of the floating sqrt.
    auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(cellsPerLight)));
    while (side * side > cellsPerLight) --side;
    while ((side + 1) * (side + 1) <= cellsPerLight) ++side;
    // At least 4 even if that passes the budget, and otherwise no more than the asked side.
    return std::max(4, static_cast<std::int32_t>(std::min(side, asked)));
}

std::optional<std::string> TakeLightMapBudgetNotice(QRender& render) {
    LightMapBudgetCut& cut = render.lightMapBudget;
    // Returns nothing when no cut was recorded or it was already told; setting isTold below makes
    // the notice appear once.
    if (!cut.isCut || cut.isTold) return std::nullopt;
    const std::string asked = std::to_string(cut.askedSide);
    const std::string held = std::to_string(cut.heldSide);
    // The held density is heldSide / width to 3 decimals, and the budget is printed in MiB through
    // >> 20.
    std::string notice = "light maps of " + asked + " x " + asked + " cells (shadow density " +
                         DecimalText(cut.density) + " on a frame " + std::to_string(cut.width) +
                         " pixels wide) for " + std::to_string(cut.shadowLights) +
                         (cut.shadowLights == 1 ? " shadow light" : " shadow lights") +
                         " would pass the light-map budget of " +
                         std::to_string(LightMapBudgetBytes >> 20) + " MiB; they are cast at " +
                         held + " x " + held + " cells (density " +
                         DecimalText(static_cast<double>(cut.heldSide) / cut.width, 3) + ")";
    cut.isTold = true;
    return notice;
}

bool LightFrustumSlopes(double a, double b, double r, double& upper, double& lower) {
    // k is the distance squared less r squared, so it is positive only with the light outside the
    // sphere. s is the slope toward the centre and t the tangent of the half-cone, so upper and
    // lower follow the tangent addition formulas.
    const double k = a * a + b * b - r * r;
    if (k > 0.0) {
        const double s = -b / a;
        const double t = r / std::sqrt(k);
        // Keeps the tangent of the outer edge below 3.73 with a positive denominator. Example: a =
        // 10, b = 0, r = 5 gives k = 75, s = 0 and t about 0.577, so upper is 0.577 and lower is
        // -0.577.
        if (std::fabs(s) + t < (1.0 - std::fabs(s) * t) * 3.73) {
            upper = (t + s) / (1.0 - s * t);
            lower = (s - t) / (1.0 + s * t);
            return true;
        }
    }
    // Fallback: the sphere's extent across the axis divided by the distance along it. Example: a =
    // 1, b = 0, r = 2 gives k = -3, so the slopes are 2 and -2.
    upper = (r - b) / a;
    lower = -(b + r) / a;
    return false;
}

void SetupLightView(QRender& render, std::int32_t light) {
    RenderLightSlot& slot = render.LightSlot(light);
    const Vec3& l = slot.source.position;
    const Vec3& c = render.shadowState.centre;
    const Vec3 d{l.x - c.x, l.y - c.y, l.z - c.z};
    slot.shadow.view.axisCode = AxisCodeOf(d);
    std::copy(std::begin(FaceRows[slot.shadow.view.axisCode]),
              std::end(FaceRows[slot.shadow.view.axisCode]),
              slot.shadow.view.lightFromView.begin());
    // The centre in the light's space lies on +z at a = |d| along the depth axis.
    const Vec3 centre =
        light_map_internal::ApplyRows(slot.shadow.view.lightFromView, Vec3{-d.x, -d.y, -d.z});
    const double r = render.shadowState.radius;
    double upperU = 0.0, lowerU = 0.0, upperV = 0.0, lowerV = 0.0;
    // v takes the light-space y and u takes the x, each with the centre's offset negated as b, so
    // s = centre.y / centre.z for v.
    LightFrustumSlopes(centre.z, -centre.y, r, upperV, lowerV);
    LightFrustumSlopes(centre.z, -centre.x, r, upperU, lowerU);
    const double last = render.LightMapSide() - 1;
    // The larger span fills the N - 1 cell steps, leaving margin on the other axis, and the
    // offsets put the middle of each span at the map's middle.
    const double range = std::max(upperV - lowerV, upperU - lowerU);
    slot.shadow.view.scale = last / range;
    slot.shadow.view.u = last / 2.0 - slot.shadow.view.scale * (lowerU + upperU) / 2.0;
    slot.shadow.view.v = last / 2.0 - slot.shadow.view.scale * (lowerV + upperV) / 2.0;
    slot.shadow.view.isDefined =
        std::isfinite(slot.shadow.view.scale) && slot.shadow.view.scale > 0.0 &&
        std::isfinite(slot.shadow.view.u) && std::isfinite(slot.shadow.view.v);
    // Depth words reach 2^30 at the sphere's near side; a nearer hit that would pass 31 bits
    // halves the scale (CastLightMapPass).
    const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Example: a distance of 10 and r = 2 give nearest = 8 and depthScale = 8 x 2^30. A light
    // within 2r of the centre uses r / 1000 instead, with r taken as at least 1e-9.
    const double nearest = distance > 2.0 * r ? distance - r : std::max(r, 1e-9) * 1e-3;
    slot.shadow.view.depthScale = std::ldexp(nearest, 30);
    // Lights beyond LightFarRadii radii keep their parts about the centre's light-space position;
    // nearer lights use the zero vector.
    slot.shadow.view.origin = distance > LightFarRadii * r ? centre : Vec3{};

    RenderParts& lightParts = slot.shadow.parts;
    const RenderParts& parts = render.content.parts;
    // The light's part table is rebuilt only when the part count or some part's surface room
    // differs. Otherwise its storage is reused and only the forms are overwritten.
    bool isSameLayout = lightParts.Count() == parts.Count();
    for (std::int32_t i = 0; isSameLayout && i < parts.Count(); ++i) {
        isSameLayout = lightParts.Part(i).surfaceRoom == parts.Part(i).surfaceRoom;
    }
    if (!isSameLayout) {
        lightParts.Clear();
        lightParts.Reserve(parts.Count(), parts.SurfaceRooms());
        for (std::int32_t i = 0; i < parts.Count(); ++i)
            lightParts.AddPart(parts.Part(i).surfaceRoom);
    }
    TransformPartsToLight(render, light, nullptr);
}

void TransformPartsToLight(QRender& render, std::int32_t light, const std::int32_t* partList) {
    RenderLightSlot& slot = render.LightSlot(light);
    // The origin in view space: the light, or the light moved by lightFromView^T origin.
    const auto& r = slot.shadow.view.lightFromView;
    const Vec3& o = slot.shadow.view.origin;
    const Vec3& l = slot.source.position;
    const Vec3 at = IsKeptAbout(o) ? Vec3{l.x + (r[0] * o.x + r[3] * o.y + r[6] * o.z),
                                          l.y + (r[1] * o.x + r[4] * o.y + r[7] * o.z),
                                          l.z + (r[2] * o.x + r[5] * o.y + r[8] * o.z)}
                                   : l;
    const Matrix4W viewFromLight = ViewFromLight(slot, at);
    const RenderParts& parts = render.content.parts;
    // SetupLightView must already have sized shadow.parts to the scene's parts.
    ORBELLE_CHECK(slot.shadow.parts.Count() == parts.Count());
    if (partList == nullptr) {
        for (std::int32_t i = 0; i < parts.Count(); ++i) {
            TransformPart(parts, slot.shadow.parts, i, viewFromLight);
        }
        return;
    }
    // Indices outside the part table are skipped.
    for (const std::int32_t i : ListEntries(partList)) {
        if (i >= 0 && i < parts.Count()) TransformPart(parts, slot.shadow.parts, i, viewFromLight);
    }
}

bool ShadowsActive(const QRender& render) {
    // Only slot 0's map is checked here; RenderLightMaps checks each slot's own map.
    return render.options.shadows && !render.options.flatPreview && render.ShadowLightCount() > 0 &&
           render.LightSlot(0).shadow.working.map != nullptr;
}

void RenderLightMaps(QRender& render) {
    if (!ShadowsActive(render)) return;
    const std::int32_t side = render.LightMapSide();
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        if (!slot.shadow.working.map || !slot.shadow.changeCells) continue;
        SetupLightView(render, i);
        SpanRegion& region = *slot.shadow.changeCells;
        RegionSetRect(region, 0, 0, side, side);
        // The lists are emptied before the cast, so the pass fills empty lists.
        ResetExtraIds(slot.shadow.working.extraIds);
        if (CastLightMapPass(render, i, region, nullptr, false) == CastEyeInside) {
            // The light is shut inside a part: it reaches nothing.
            std::memset(static_cast<void*>(slot.shadow.working.map.get()), 0,
                        static_cast<std::size_t>(side) * static_cast<std::size_t>(side) *
                            sizeof(LightMapCell));
            // Emptied again, since the zeroed cells keep none of the ids the pass listed.
            ResetExtraIds(slot.shadow.working.extraIds);
        }
        if (IsTwoSampleMap(render, slot.shadow)) {
            FillTileSlopes(side, RegionRect{0, 0, side, side}, slot.shadow.working.map.get(),
                           slot.shadow.working.idPlane.get());
        }
        // Chains are reset on every map and marked again only when small-part marking is on.
        ResetChains(slot.shadow.working.smallParts);
        if (IsMarkingSmallPartsInLightMaps(render, slot.shadow)) {
            MarkSmallPartsInLightMap(render, i, nullptr, false);
        }
        // Flat marking runs last, over the cells as every step above left them.
        MarkLightMapFlat(render, slot.shadow, slot.shadow.working.map.get(),
                         slot.shadow.working.idPlane.get(), region);
    }
}
