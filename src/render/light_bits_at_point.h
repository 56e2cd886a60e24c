#pragma once

// The shadow tests at points: whether a point is lit by a shadow light, read from the light's
// map (light_map.h) at the 2x2 block about the point, or near an id boundary probed on the
// parts the block shows (light_probe.h), and the light bits of a point for every light.

#include "core/vec3.h"
#include "render/pixel_word.h"
#include "render/q_render.h"
#include "render/shadow_block_parts.h"

#include <cstdint>

// The map cell whose 2x2 block the shadow test of the point pointMinusLight (view-space point
// minus the light's position) reads, with the point's u, v and depth in the light's space; -1
// when the point lies behind the face, off the map (its last row and column included) or the
// light has no map view.
std::int32_t ShadowTestCell(const QRender& render, std::int32_t light, const Vec3& pointMinusLight,
                            double& u, double& v, double& depth);

// The shadow test: true when the point pointMinusLight (view-space point minus the light's
// position) of the surface id is lit by shadow light light, reading its working map or, with
// useBackup, its backup A. A point behind the face, outside the map (its last row and column
// included) or without a map is lit. Sets cell to the map cell read, or -1 when none was.
// With memo, the parts of a block are gathered once while the maps stay as they are.
bool IsLitByLight(const QRender& render, PixelWord id, std::int32_t light, bool useBackup,
                  const Vec3& pointMinusLight, std::int32_t& cell, ShadowTestMemo* memo = nullptr);

// The light bits of the surface id at the view-space point p, where its gradient is g: each
// light the surface faces sets its evaluate bit (0x8000 >> light), and its lit bit
// (0x80000000 >> light) too when shadows are off, the light has no map or its shadow test
// (IsLitByLight, with useBackup) finds the point lit.
std::uint32_t LightBitsAtPoint(const QRender& render, PixelWord id, const Vec3& p, const Vec3& g,
                               bool useBackup, ShadowTestMemo* memo = nullptr);
