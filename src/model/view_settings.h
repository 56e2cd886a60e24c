#pragma once

// ViewSettings is the record of how a scene is seen that a render view, a bot and a modeller
// event carry: the camera, a block of view values, eight colours, the light list, the fog
// layers and the tail values. It is a plain record that owns its members and is copied as a
// whole; the camera and the lights are copied into the objects already there, so the
// target's light objects survive a copy between lists of equal length.
//
// Values that take their defaults from the owning render view (SetDefaults) start at zero.

#include "core/colour.h"
#include "model/fog_layer_list.h"
#include "model/q_camera.h"
#include "model/q_lights.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>

class DocumentView;

// The sky's star field: its switch and what the stars are drawn from (the generator's seed,
// how many, the first star's size in pixels and the spread factor of a cluster).
struct StarSettings {
    bool isOn = false;
    std::int32_t count = 0;
    std::int32_t seed = 0;
    float size = 0.0f;
    float spread = 0.0f;

    friend bool operator==(const StarSettings&, const StarSettings&) = default;
};

// The most stars a sky may hold (24 MB of them): far more than a frame can show apart, and
// the star field is made whole for every view that draws it.
inline constexpr std::int32_t MostStars = 1'000'000;

// The light maps' density: cells across a light map for each pixel across the view. A new
// view's, and the most a scene file or a command may give it. A map holds the square of the
// density in cells for each pixel, 16 at the most, finer than any shadow edge a frame shows,
// while the maps' memory and the time to cast them grow with that square.
inline constexpr double DefaultShadowDensity = 1.25;
inline constexpr double MostShadowDensity = 4.0;

// The density a view takes when asked for asked: asked when it is above 0 and at most
// MostShadowDensity, MostShadowDensity when it is finite and above that, and
// DefaultShadowDensity when it is no number, infinite, negative or 0. Does not fail.
double ShadowDensityTaken(double asked);

// Why a view does not take the density asked, for a person to read: "shadow density 10 is out
// of range (above 0, at most 4)", the value in its shortest decimal text (DecimalText). Throws
// std::bad_alloc.
std::string ShadowDensityOutOfRange(double asked);

// The index of the fog-alpha switch among the view's draw bytes: fog makes surfaces
// transparent (alpha from its weight) instead of painting them opaque in the fog colour.
inline constexpr std::size_t ViewFlagFogAlpha = 0;
// The index of the highlight switch among the view's draw bytes (on by default).
inline constexpr std::size_t ViewFlagHighlight = 4;
// The index of the gradient switch among the tail bytes (the sky gradient; off by default).
inline constexpr std::size_t ViewFlagSkyGradient = 1;
// The index of the second-colour switch among the tail bytes.
inline constexpr std::size_t ViewFlagSecondColour = 0;
// The slots of the view's eight colours (ViewSettings::colours): the background, the second
// colour (the fog's, and a second background), the ambient light, the outline of the flat draw
// styles and of the shaded ones, the flat colour, and the sky gradient's horizon and zenith. A
// bot keeps five of them, numbered its own way (BotViewColourSlots).
inline constexpr std::size_t ViewColourBackground = 0;
inline constexpr std::size_t ViewColourSecond = 1;
inline constexpr std::size_t ViewColourAmbient = 2;
inline constexpr std::size_t ViewColourFlatLine = 3;
inline constexpr std::size_t ViewColourShadedLine = 4;
inline constexpr std::size_t ViewColourFlat = 5;
inline constexpr std::size_t ViewColourHorizon = 6;
inline constexpr std::size_t ViewColourZenith = 7;
// The inline colour filters' values among the view doubles (defaults 0, 1, 1, 0: no change).
inline constexpr std::size_t ViewFilterBrightness = 0;
inline constexpr std::size_t ViewFilterContrast = 1;
inline constexpr std::size_t ViewFilterSaturation = 2;
inline constexpr std::size_t ViewFilterHue = 3;
inline constexpr std::array<double, 4> DefaultViewFilters{0.0, 1.0, 1.0, 0.0};
// A new view's depth-cue range in stored lengths at the default scene scale (its working
// lengths are these divided by the scene scale), and its sky gradient's angle (pi/8).
inline constexpr double DefaultNearDepthStored = 600.0;
inline constexpr double DefaultFarDepthStored = 1400.0;
inline constexpr float DefaultSkyGradientAngle = static_cast<float>(std::numbers::pi / 8.0);

struct ViewSettings {
    // A default camera, black colours, no lights, two default fog layers, everything else 0.
    ViewSettings();

    // A new record that then takes every value of from. Throws KVOutOfMemoryException or
    // std::bad_alloc.
    ViewSettings(const ViewSettings& from);

    // CopyFrom; returns this record.
    ViewSettings& operator=(const ViewSettings& from);

    ~ViewSettings() = default;

    // Copies every value of from: the camera by QCamera::Assign, the lights by
    // QLights::SyncFrom. Throws KVOutOfMemoryException or std::bad_alloc.
    void CopyFrom(const ViewSettings& from);

    // Sets the defaults for view: clears view's frame-valid and defer flags, resets its
    // camera, makes view the lights' view, resets the fog layers and puts in the two default
    // lights, scaled to working lengths, each with a further snapshot. Throws std::bad_alloc.
    void SetDefaults(DocumentView& view);

    std::array<std::uint32_t, 18> headerBlock{};
    QCamera camera;
    std::uint32_t viewWord1 = 0;
    std::uint32_t viewWord2 = 0;
    double nearDepth = 0.0;
    double farDepth = 0.0;
    float viewScale1 = 0.0f;
    float viewScale2 = 0.0f;
    float viewAngle = 0.0f;
    // The inline colour filters' brightness, contrast, saturation and hue angle (radians),
    // indexed by ViewFilterBrightness and the others.
    std::array<double, 4> viewDoubles{};
    // Draw bytes; viewFlags[ViewFlagHighlight] is the highlight switch: while it is off the
    // view draws no selection marks (except for the selection tool, 105).
    std::array<std::uint8_t, 8> viewFlags{};
    bool IsHighlightOn() const { return viewFlags[ViewFlagHighlight] != 0; }
    void SetHighlight(bool on) { viewFlags[ViewFlagHighlight] = on ? 1 : 0; }
    // The shadows switch: non-zero lets the view draw shadows (1 from the defaults).
    std::int32_t shadowsOn = 0;
    // Indexed by ViewColourBackground and the others.
    std::array<Colour, 8> colours{};
    QLights lights;
    FogLayerList fogLayers;
    std::array<std::uint8_t, 2> tailFlags{};
    std::int32_t tailWord = 0;
    float tailValue1 = 0.0f;
    float tailValue2 = 0.0f;
    std::int32_t tailCount = 0;
    std::int32_t tailMode = 0;
    StarSettings stars;
    // The fog switch and its kind: a depth cue between the near and far depths, or
    // (isFogLayers) the fog layers; off by default. With isVolumeFog the fog layers bound
    // the scene's extra surfaces, and the fog's density vanishes at each layer's boundary.
    bool isFogOn = false;
    bool isFogLayers = false;
    bool isVolumeFog = false;
    // The inline colour filters' switch: while it is on the view's colours go through the
    // colour matrix of the filter values (viewDoubles).
    bool isInlineFiltersOn = false;
};
