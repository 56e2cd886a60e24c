#pragma once

// The render benchmarks' scene: fifty spheres, ellipsoids, capped cylinders and boxes, turned
// at random and crowded into the view of an 800 x 600 frame with a 1100-pixel focal length so
// that they overlap. Each shape is kept as plain values too, so a peer renderer can be given
// the same scene.

#include "core/crt_random.h"
#include "core/matrix3.h"
#include "render/q_render.h"
#include "render/span_shade.h"

#include <cstdint>
#include <vector>

namespace fifty_parts {

enum class Kind { Sphere, Ellipsoid, Cylinder, Box };

struct Shape {
    Kind kind = Kind::Sphere;
    Vec3 size{};       // radius (sphere: x), semi-axes, cylinder radius x and half-height y
    Matrix3 rotation;  // view = rotation local + at
    Vec3 at{};
    std::uint32_t colour = 0;
};

// A quadric c + 2 l.p + d.p^2 over (1, x, y, z) with a diagonal quadratic part.
inline Matrix4W DiagonalForm(double c, Vec3 l, Vec3 d) {
    Matrix4W q;
    q.m = {c, l.x, l.y, l.z, l.x, d.x, 0, 0, l.y, 0, d.y, 0, l.z, 0, 0, d.z};
    return q;
}

// The slab |p . axis| <= half as two planes.
inline void AddSlab(std::vector<Matrix4W>& forms, Vec3 axis, double half) {
    const double k = 0.5 / half;
    forms.push_back(DiagonalForm(-1.0, {axis.x * k, axis.y * k, axis.z * k}, {}));
    forms.push_back(DiagonalForm(-1.0, {-axis.x * k, -axis.y * k, -axis.z * k}, {}));
}

inline double Uniform(double lo, double hi) { return lo + (hi - lo) * CrtRand() / 32767.0; }

// The fifty shapes, from the generator's seed 3.
inline std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    CrtSrand(3);
    for (int i = 0; i < 50; ++i) {
        Shape s;
        s.kind = static_cast<Kind>(i % 4);
        s.size = Vec3{Uniform(0.3, 1.2), Uniform(0.3, 1.2), Uniform(0.3, 1.2)};
        Vec3 axis{Uniform(-1, 1), Uniform(-1, 1), Uniform(0.1, 1)};
        Vec3Normalize(axis);
        s.rotation = Matrix3FromMatrix4(MakeRotationAboutAxis(axis, Uniform(0.0, 3.1)));
        s.at = Vec3{Uniform(-2.5, 2.5), Uniform(-2.0, 2.0), Uniform(7.0, 12.0)};
        s.colour = (0x406080u + static_cast<std::uint32_t>(i) * 0x030507u) & 0xFFFFFFu;
        shapes.push_back(s);
    }
    return shapes;
}

// The shape's own frame seen from view space: the inverse of its placement.
inline Matrix4W LocalFromView(const Shape& s) {
    const Matrix3 turn = Matrix3Transpose(s.rotation);
    const Vec3 shift = Matrix3TransformVec3(turn, s.at);
    Matrix4W localFromView = EmbedMatrix3(turn, 0);
    localFromView.m[4] = -shift.x;
    localFromView.m[8] = -shift.y;
    localFromView.m[12] = -shift.z;
    return localFromView;
}

// The shape's surfaces and bound in its own coordinates.
inline void ShapeForms(const Shape& s, std::vector<Matrix4W>& forms, Matrix4W& bound) {
    const Vec3 inverse{1 / (s.size.x * s.size.x), 1 / (s.size.y * s.size.y),
                       1 / (s.size.z * s.size.z)};
    forms.clear();
    switch (s.kind) {
        case Kind::Sphere:
            bound = DiagonalForm(-1.0, {}, {inverse.x, inverse.x, inverse.x});
            forms.push_back(bound);
            break;
        case Kind::Ellipsoid:
            bound = DiagonalForm(-1.0, {}, inverse);
            forms.push_back(bound);
            break;
        case Kind::Cylinder:  // about y, capped
            forms.push_back(DiagonalForm(-1.0, {}, {inverse.x, 0.0, inverse.x}));
            AddSlab(forms, {0, 1, 0}, s.size.y);
            bound = DiagonalForm(-2.0, {}, {inverse.x, inverse.y, inverse.x});
            break;
        case Kind::Box:
            AddSlab(forms, {1, 0, 0}, s.size.x);
            AddSlab(forms, {0, 1, 0}, s.size.y);
            AddSlab(forms, {0, 0, 1}, s.size.z);
            bound = DiagonalForm(-3.0, {}, inverse);
            break;
    }
}

// Sets part index of the renderer to the shape, placed in view space.
inline void PlaceShape(QRender& render, std::int32_t index, const Shape& s) {
    std::vector<Matrix4W> forms;
    Matrix4W bound;
    ShapeForms(s, forms, bound);
    RenderPartsSetFromLocal(render.content.parts, index, forms, bound, LocalFromView(s));
    render.content.parts.Part(index).colour = s.colour;
}

// Adds the shapes to the renderer's parts, in view space.
inline void AddParts(QRender& render, const std::vector<Shape>& shapes) {
    std::vector<Matrix4W> forms;
    Matrix4W bound;
    for (const Shape& s : shapes) {
        ShapeForms(s, forms, bound);
        const std::int32_t index =
            render.content.parts.AddPart(static_cast<std::int32_t>(forms.size()));
        PlaceShape(render, index, s);
    }
}

// The shaded benchmarks' frame: 800 x 600 with a 1100-pixel focal length, a grey background
// and one white point light.
inline constexpr std::int32_t FrameWidth = 800;
inline constexpr std::int32_t FrameHeight = 600;
inline constexpr double FrameFocal = 1100.0;
inline const Vec3 LightInView{-20.0, -30.0, -10.0};

// Sizes the renderer over pixels for that frame, lit by the light, with the fifty parts;
// leaves the renderer unsized when SetSize fails.
inline void SetUpFrame(QRender& render, std::vector<std::uint32_t>& pixels,
                       const std::vector<Shape>& shapes) {
    pixels.assign(static_cast<std::size_t>(FrameWidth * FrameHeight), 0u);
    if (render.SetSize(pixels.data(), FrameWidth, FrameHeight, FrameWidth, false) != RenderSizeOk) {
        return;
    }
    render.frameSettings.centreX = FrameWidth / 2.0;
    render.frameSettings.centreY = FrameHeight / 2.0;
    render.frameSettings.focalScale = FrameFocal / 1000.0;
    render.shade.background.backgroundColour = 0x808080;
    render.SetLightCounts(1, 0);
    RenderLightSlot& light = render.LightSlot(0);
    light.source.isEnabled = true;
    light.source.position = LightInView;
    RenderLightSourceSetColours(light.source, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 1.0);
    AddParts(render, shapes);
}

// Makes the parts shiny (highlight size 0.05 to 0.11, strength 0.8) with broad highlights,
// and with isFogAndSky the depth cue and a sky gradient too.
inline void MakeShiny(QRender& render, bool isFogAndSky) {
    for (std::int32_t i = 0; i < render.content.parts.Count(); ++i) {
        render.content.parts.Part(i).highlightSize = 0.05 + 0.01 * (i % 7);
        render.content.parts.Part(i).highlightStrength = 0.8;
    }
    render.shade.lighting.isCurvatureHighlights = true;
    if (isFogAndSky) {
        render.shade.fog.isFogOn = true;
        render.shade.fog.nearDepth = 7.0;
        render.shade.fog.farDepth = 20.0;
        render.shade.fog.fogColour = 0x203040;
        render.shade.background.isSky = true;
        render.shade.background.isSkyGradient = true;
        render.shade.background.horizonColour = 0x8090A0;
        render.shade.background.zenithColour = 0x102040;
    }
}

// The fifty shapes before a wall that fills the view at z = 13, and the shapes again, smaller,
// scattered behind the wall up to count shapes in all: every part behind the wall is cast
// over pixels already nearer, and the parts seen are the same at every count.
inline std::vector<Shape> HiddenPartsShapes(std::int64_t count) {
    std::vector<Shape> shapes = Shapes();
    Shape wall;
    wall.kind = Kind::Box;
    wall.size = Vec3{20.0, 20.0, 0.5};
    wall.rotation = Matrix3SetDiagonal(1.0);
    wall.at = Vec3{0.0, 0.0, 13.5};
    shapes.push_back(wall);
    const std::vector<Shape> fifty = Shapes();
    for (std::int64_t i = 0; static_cast<std::int64_t>(shapes.size()) < count; ++i) {
        Shape s = fifty[static_cast<std::size_t>(i % 50)];
        s.at = Vec3{-4.0 + 8.0 * static_cast<double>((i * 37) % 100) / 100.0,
                    -3.0 + 6.0 * static_cast<double>((i * 53) % 100) / 100.0,
                    15.0 + 0.5 * static_cast<double>(i % 13)};
        shapes.push_back(s);
    }
    return shapes;
}

// A crowd of small parts: columns x rows balls and boxes (turned at random, from the
// generator's seed 5) in a grid that fills the 800 x 600 view about depth 9.5, each a few
// pixels across and apart from its neighbours, at depths a little apart so that some shadows
// fall on the parts behind.
inline std::vector<Shape> SmallPartsGrid(std::int32_t columns, std::int32_t rows) {
    std::vector<Shape> shapes;
    CrtSrand(5);
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            Shape s;
            const auto i = static_cast<std::uint32_t>(r * columns + c);
            s.kind = (r + c) % 2 == 0 ? Kind::Sphere : Kind::Box;
            s.size = s.kind == Kind::Sphere ? Vec3{0.026, 0.026, 0.026}
                                            : Vec3{Uniform(0.015, 0.025), Uniform(0.015, 0.025),
                                                   Uniform(0.015, 0.025)};
            Vec3 axis{Uniform(-1, 1), Uniform(-1, 1), Uniform(0.1, 1)};
            Vec3Normalize(axis);
            s.rotation = Matrix3FromMatrix4(MakeRotationAboutAxis(axis, Uniform(0.0, 3.1)));
            s.at = Vec3{6.6 * ((c + 0.5) / columns - 0.5), 4.9 * ((r + 0.5) / rows - 0.5),
                        Uniform(9.2, 9.8)};
            s.colour = (0x406080u + i * 0x030507u) & 0xFFFFFFu;
            shapes.push_back(s);
        }
    }
    return shapes;
}

// The shaded frame of the shapes lit by the given number of shadow lights (0 to 3), every map
// covering the sphere about the parts; false when the frame cannot be sized.
inline bool SetUpShadowFrame(QRender& render, std::vector<std::uint32_t>& pixels,
                             const std::vector<Shape>& shapes, std::int32_t shadowLights) {
    static const Vec3 Lights[3] = {LightInView, {18.0, -25.0, 2.0}, {-4.0, -8.0, 30.0}};
    render.options.shadows = shadowLights > 0;
    render.options.perLightDependents = shadowLights > 0;
    SetUpFrame(render, pixels, shapes);
    if (!render.BuffersReady()) return false;
    const std::int32_t lights = shadowLights > 0 ? shadowLights : 1;
    if (render.SetLightCounts(lights, shadowLights) != RenderSizeOk) return false;
    for (std::int32_t i = 0; i < lights; ++i) {
        RenderLightSlot& light = render.LightSlot(i);
        light.source.isEnabled = true;
        light.source.position = Lights[i];
        RenderLightSourceSetColours(light.source, {0.6, 0.6, 0.6}, {0.1, 0.1, 0.15}, 1.0);
    }
    render.shadowState.centre = Vec3{0.0, 0.0, 9.5};
    render.shadowState.radius = 5.0;
    render.shadowState.isRadiusReady = true;
    return true;
}

}  // namespace fifty_parts
