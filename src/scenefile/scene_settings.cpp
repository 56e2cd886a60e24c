#include "scenefile/scene_settings.h"

#include "model/view_settings.h"

void PutViewValues(const SceneSettings& s, ViewSettings& v) {
    v.nearDepth = s.fogNear;
    v.farDepth = s.fogFar;
    v.colours[0] = s.displayColour;
    v.SetHighlight(s.hilite);
    v.colours[1] = s.fogColour;
    v.colours[2] = s.ambient;
    v.colours[6] = s.gradientHc;
    v.colours[7] = s.gradientPc;
    v.colours[3] = s.lineOc;
    v.colours[4] = s.lineLc;
    v.colours[5] = s.lineLfc;
    v.viewScale1 = s.lineOw;
    v.viewScale2 = s.lineLw;
    v.viewAngle = s.gradientA;
    v.tailFlags[ViewFlagSkyGradient] = s.gradientOn ? 1 : 0;
    v.isFogOn = s.fogOn;
    v.isFogLayers = s.fogTypeFlag;
    v.isInlineFiltersOn = s.inlineFiltersOn;
    v.viewDoubles = {s.inlineB, s.inlineC, s.inlineS, s.inlineH};
    v.stars = StarSettings{s.starsOn, s.starCount, s.starSeed, s.starSize, s.starSpread};
}
