#pragma once

// SceneSettings holds what a scene file says about how its scene is seen and output (fog,
// sky, filters, shadows, display and line settings, the ambient colour, the output size and crop,
// the camera stack), with the file's scale and version. The scene reader fills it beside the
// document and hands the values a view keeps to the view through PutViewValues; from then
// on the view's copy is the one the renderer draws and the writer saves.
//
// Lengths are working lengths (the file's stored lengths divided by its scale). A field the
// file does not give keeps the value of a new document.

#include "core/colour.h"
#include "core/vec3.h"
#include "model/q_camera.h"
#include "model/q_document_base.h"
#include "model/view_settings.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SceneSettings {
    double scale = SceneScale;     // View_0_Scale of the file; 100.0 when absent or 0
    std::int32_t fileVersion = 0;  // version x 100

    // Fog.
    bool fogOn = false;
    double fogNear = 0.0;
    double fogFar = 0.0;
    bool fogSt = false;
    bool fogTypeFlag = false;  // false: the fog colour follows the display colour
    Colour fogColour{};
    bool volumeFog = false;

    // Sky.
    bool gradientOn = false;
    float gradientA = 0.0f;
    Colour gradientHc{};
    Colour gradientPc{};
    bool starsOn = false;
    std::int32_t starCount = 0;
    std::int32_t starSeed = 0;
    float starSize = 0.0f;
    float starSpread = 0.0f;

    // Filters.
    std::int32_t filterType = 0;
    std::int32_t filterAmount = 50;
    bool inlineFiltersOn = false;
    // A new view's values: no change to the colours.
    float inlineB = static_cast<float>(DefaultViewFilters[ViewFilterBrightness]);
    float inlineS = static_cast<float>(DefaultViewFilters[ViewFilterSaturation]);
    float inlineC = static_cast<float>(DefaultViewFilters[ViewFilterContrast]);
    float inlineH = static_cast<float>(DefaultViewFilters[ViewFilterHue]);

    // Shadows.
    std::int32_t shadowsOn = 1;
    std::int32_t shadowAutoMode = 0;  // rm
    std::int32_t shadowMode = 0;      // cm
    bool shadowAuto = false;
    double shadowCastRadius = 1000.0 / SceneScale;
    float shadowRadiusScale = 1.0f;
    float shadowDensity = 1.25f;
    Vec3 shadowPoint{};  // cp

    // Display.
    std::int32_t sample = 0;
    bool hilite = false;
    Colour displayColour{};
    bool displaySk = false;
    bool displayWr = false;
    std::int32_t depthBufferCount = 1;  // dz: 1 or 2
    float displaySm = 0.0f;
    bool displayDo = false;
    std::int32_t glWord = 0;
    bool glFirstSwitch = true;         // set when bit 0 of the GL word is clear
    bool glSecondSwitch = false;       // bit 1
    bool sustainedFastRender = false;  // bit 2
    std::int32_t displayPd = 0;
    bool displayLer = false;

    // Lines (AALine).
    std::int32_t lineV = 0;
    float lineOw = 0.0f;
    float lineLw = 0.0f;
    Colour lineOc{};
    Colour lineLc{};
    Colour lineLfc{};

    // Lights.
    std::int32_t selectedLight = 0;
    Colour ambient{};

    // Output.
    std::int32_t outputWidth = 0;
    std::int32_t outputHeight = 0;
    bool cropOn = false;
    double cropTop = 0.0;
    double cropLeft = 0.0;
    double cropWidth = 0.0;
    double cropHeight = 0.0;

    // The view's camera stack, in stack order.
    std::vector<std::unique_ptr<QCamera>> cameraStack;
};

// The elements of a scene file's view that gave values. A value whose element the file left
// out keeps what the view had; a settings record made whole (a document without a view, a
// modeller command) gives every part.
struct SceneViewParts {
    bool fog = true;            // "Fog": its depths (the switches always come)
    bool fogColour = true;      // the fog's colour, its own or the display's
    bool gradient = true;       // "Gradient" of "Sky"
    bool inlineFilters = true;  // "InlineFilters"
    bool display = true;        // "Display": its colour, highlight and the render view's draw
    bool line = true;           // "Line" of "Display"
    bool ambient = true;        // the lights' ambient colour
    bool shadows = true;        // "Shadows": the render view's shadow bounds
};

// The one way from a scene file's view values to the view: puts the values of s that a view
// keeps (the fog switches, depths and colour, the sky gradient and stars, the inline
// filters, the display and line colours and widths, the highlight, the ambient colour and
// the shadows switch) into v. The writer saves these values from the view, so it writes
// back what this put there. Does not fail.
void PutViewValues(const SceneSettings& s, ViewSettings& v, const SceneViewParts& given = {});

// PutViewValues into view's settings, then the values only a render view holds when view is
// one: its draw state, sample level, samples per pixel and sustained fast render (display),
// and its shadow bounds (shadows). Throws KVOutOfMemoryException when the samples per pixel
// cannot be had.
void PutViewValues(const SceneSettings& s, DocumentView& view, const SceneViewParts& given = {});
