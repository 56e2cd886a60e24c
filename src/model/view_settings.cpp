/*
 * Copies, defaults and clamps the values of a view record. CopyFrom assigns each value in turn,
 * copying the camera and the lights into the objects already held instead of replacing them, and
 * both the copy constructor and assignment go through it. SetDefaults writes a new view's values
 * and also resets the given DocumentView, which becomes the lights' view. Two free functions
 * choose the shadow density a view takes and phrase the refusal.
 */
#include "model/view_settings.h"

#include "core/number_text.h"
#include "model/document_view.h"
#include "model/q_document_base.h"

#include <algorithm>
#include <cmath>
#include <string>

ViewSettings::ViewSettings() = default;

// Members are default-built first, so Assign and SyncFrom copy into fresh objects.
ViewSettings::ViewSettings(const ViewSettings& from) { CopyFrom(from); }

ViewSettings& ViewSettings::operator=(const ViewSettings& from) {
    if (this != &from) CopyFrom(from);
    return *this;
}

void ViewSettings::CopyFrom(const ViewSettings& from) {
    headerBlock = from.headerBlock;
    camera.Assign(from.camera);
    viewWord1 = from.viewWord1;
    viewWord2 = from.viewWord2;
    nearDepth = from.nearDepth;
    farDepth = from.farDepth;
    viewScale1 = from.viewScale1;
    viewScale2 = from.viewScale2;
    viewAngle = from.viewAngle;
    viewDoubles = from.viewDoubles;
    viewFlags = from.viewFlags;
    shadowsOn = from.shadowsOn;
    colours = from.colours;
    lights.SyncFrom(from.lights);
    fogLayers.layers = from.fogLayers.layers;
    tailFlags = from.tailFlags;
    tailWord = from.tailWord;
    tailValue1 = from.tailValue1;
    tailValue2 = from.tailValue2;
    tailCount = from.tailCount;
    tailMode = from.tailMode;
    stars = from.stars;
    isFogOn = from.isFogOn;
    isFogLayers = from.isFogLayers;
    isVolumeFog = from.isVolumeFog;
    isInlineFiltersOn = from.isInlineFiltersOn;
}

void ViewSettings::SetDefaults(DocumentView& view) {
    // A thousand stored lengths back along z, turned into working lengths like the depths below.
    camera.position = Vec3{0.0, 0.0, -1000.0 / SceneScale};
    camera.fov = 1.0;
    viewWord1 = 0;
    viewWord2 = 0;
    nearDepth = DefaultNearDepthStored / SceneScale;
    farDepth = DefaultFarDepthStored / SceneScale;
    viewScale1 = 1.0f;
    viewScale2 = 1.0f;
    viewAngle = DefaultSkyGradientAngle;
    viewDoubles = DefaultViewFilters;
    viewFlags = {0, 0, 0, 0, 1, 1, 1, 0};
    shadowsOn = 1;
    colours = {ColourFromBytes(128, 128, 128), ColourFromBytes(128, 128, 128),
               ColourFromBytes(10, 10, 10),    ColourFromBytes(0, 0, 0),
               ColourFromBytes(0, 0, 0),       ColourFromBytes(255, 255, 255),
               ColourFromBytes(0, 0, 0),       ColourFromBytes(0, 0, 64)};
    view.ClearRenderFlags();
    view.ResetCamera();
    // The lights learn their view before the default lights are put in.
    lights.view = &view;
    fogLayers.ResetDefaults();
    lights.SetDefaultLights();
    // The default lights are placed in stored lengths; working lengths are those divided by
    // the scene scale.
    for (QLight* light : lights.Lights()) {
        light->position = Vec3Divide(light->position, SceneScale);
        light->falloffDistance /= SceneScale;
        // The snapshot is taken after scaling, so it records the working-length values.
        light->PushSnapshot();
    }
    tailFlags = {0, 0};
    tailWord = 0;
    tailValue1 = 2.5f;
    tailValue2 = 0.5f;
    tailCount = 10000;
    tailMode = 1;
    isFogOn = false;
    isFogLayers = false;
    isVolumeFog = false;
    isInlineFiltersOn = false;
}

double ShadowDensityTaken(double asked) {
    // Example: 10 gives 4, 2 gives 2, and 0, -1, NaN or infinity give 1.25.
    if (!std::isfinite(asked) || !(asked > 0.0)) return DefaultShadowDensity;
    return std::min(asked, MostShadowDensity);
}

std::string ShadowDensityOutOfRange(double asked) {
    return "shadow density " + DecimalText(asked) + " is out of range (above 0, at most " +
           DecimalText(MostShadowDensity) + ")";
}
