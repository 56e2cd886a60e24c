/*
 * Copies a scene file's view values from SceneSettings into a view. They go first into the
 * ViewSettings every view keeps, then, when the view is a QRenderView, into the draw, sampling and
 * shadow state only a render view holds. Each group is put only when its SceneViewParts flag says
 * the file gave it, so a left-out element leaves the view's values as they were.
 */
#include "scenefile/scene_settings.h"

#include "model/document_view.h"
#include "model/view_settings.h"
#include "view/q_render_view.h"

void PutViewValues(const SceneSettings& s, ViewSettings& v, const SceneViewParts& given) {
    // Fog.
    v.isFogOn = s.fogOn;
    // The fog switches and the volume flag are put whatever given.fog says; only the depths depend
    // on it.
    v.isFogLayers = s.fogTypeFlag;
    v.isVolumeFog = s.volumeFog;
    if (given.fog) {
        v.nearDepth = s.fogNear;
        v.farDepth = s.fogFar;
    }
    if (given.fogColour) v.colours[ViewColourSecond] = s.fogColour;
    // Sky.
    if (given.gradient) {
        v.tailFlags[ViewFlagSkyGradient] = s.gradientOn ? 1 : 0;
        v.viewAngle = s.gradientA;
        v.colours[ViewColourHorizon] = s.gradientHc;
        v.colours[ViewColourZenith] = s.gradientPc;
    }
    // Stars have no SceneViewParts flag and are always replaced, as is the shadows switch at the
    // end.
    v.stars = StarSettings{s.starsOn, s.starCount, s.starSeed, s.starSize, s.starSpread};
    // Filters.
    if (given.inlineFilters) {
        v.isInlineFiltersOn = s.inlineFiltersOn;
        v.viewDoubles[ViewFilterBrightness] = s.inlineB;
        v.viewDoubles[ViewFilterContrast] = s.inlineC;
        v.viewDoubles[ViewFilterSaturation] = s.inlineS;
        v.viewDoubles[ViewFilterHue] = s.inlineH;
    }
    // Display and lines.
    if (given.line) {
        v.viewScale1 = s.lineOw;
        v.viewScale2 = s.lineLw;
        v.colours[ViewColourFlatLine] = s.lineOc;
        v.colours[ViewColourShadedLine] = s.lineLc;
        v.colours[ViewColourFlat] = s.lineLfc;
    }
    if (given.display) {
        v.colours[ViewColourBackground] = s.displayColour;
        v.SetHighlight(s.hilite);
    }
    // Lights and shadows.
    if (given.ambient) v.colours[ViewColourAmbient] = s.ambient;
    v.shadowsOn = s.shadowsOn;
}

void PutViewValues(const SceneSettings& s, DocumentView& view, const SceneViewParts& given) {
    // The shared settings go in before the render-view test, so a view that is not a render view
    // still gets every shared value before the early return.
    PutViewValues(s, view.viewSettings, given);
    auto* render = dynamic_cast<QRenderView*>(&view);
    if (render == nullptr) return;
    if (given.display) {
        render->sampleLevel = s.sample;
        render->drawState.isSketch = s.displaySk;
        render->drawState.isWireframe = s.displayWr;
        // Bit 2 of the GL word is the sustained fast render, which the fast-render flag
        // follows.
        render->isSustainedFastRender = s.sustainedFastRender;
        render->fastRender = s.sustainedFastRender ? 1 : 0;
        if (given.line) render->drawState.lineStyle = s.lineV;
        // Samples per pixel are set last in the display group; a no-memory result throws with the
        // display values above already in the view.
        if (render->SetSamplesPerPixel(s.depthBufferCount) == RenderSizeNoMemory) {
            throw KVOutOfMemoryException();
        }
    }
    // The sphere the light maps cover starts as the file left it.
    if (given.shadows) {
        // Every shadow value is put together under given.shadows, and the radius is marked ready
        // as it is set.
        render->shadowRadiusMode = s.shadowAutoMode;
        render->shadowCentreMode = s.shadowMode;
        render->isShadowAuto = s.shadowAuto;
        render->shadowState.radius = s.shadowCastRadius;
        render->shadowState.isRadiusReady = true;
        render->shadowState.radiusWeight = s.shadowRadiusScale;
        render->frameSettings.lightMapScale = s.shadowDensity;
        render->shadowState.centre = s.shadowPoint;
    }
}
