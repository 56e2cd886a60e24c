#pragma once

// What the stroke measures share with their tests: the six directions the view snap chooses
// among, the direction a heading and pitch grow in, and the projection of an engine point
// through the engine's view value.
//
// The snap places one probe point from the seed position along each direction and takes the
// one whose image lies nearest the pointer. Its reach L is the larger of the snap distance and
// the pointer's distance from the seed's image, in pixels. A probe lies L x depth / focal
// engine units from the seed, so a probe across the line of sight shows L pixels from the
// seed's image whatever the zoom; only probes within L pixels of the pointer count, which keeps
// a snap to directions within about 60 degrees of the stroke on screen.

#include "bots/sproutling_engine.h"
#include "core/vec3.h"

#include <array>
#include <cstdint>
#include <optional>

// The view snap's candidates, as (heading, pitch) in thousandths of a degree: +z, +x, -z, -x,
// +y and -y in engine axes.
inline constexpr std::array<std::array<double, 2>, 6> SnapCandidates{{{0.0, 90000.0},
                                                                      {90000.0, 90000.0},
                                                                      {180000.0, 90000.0},
                                                                      {270000.0, 90000.0},
                                                                      {0.0, 180000.0},
                                                                      {0.0, 0.0}}};

// The unit direction a part grows in at heading h and pitch p (thousandths of a degree):
// (sin p sin h, -cos p, sin p cos h), the direction of the growth step's part offset.
Vec3 GrowthDirection(double heading, double pitch);

// The point's pixel in the view: world-to-view with the translation scaled by sceneScale (engine
// units are scene units times the scene scale), then focal x / z + width / 2 and
// focal y / z + height / 2. Empty for a point at or behind the eye or a view without a focal
// length.
std::optional<std::array<double, 2>> ProjectEnginePoint(const EngineView& view, double sceneScale,
                                                        const Vec3& point);

// The candidate (0..5) whose probe from the engine's seed position lies nearest the pixel
// (pointerX, pointerY), within the reach: the larger of minimumReach and the pointer's
// distance from the seed's image. The first of equally near candidates wins; -1 when the seed
// has no image or no probe lies within reach.
std::int32_t PickSnapCandidate(const SproutlingEngine& engine, double pointerX, double pointerY,
                               double minimumReach);
