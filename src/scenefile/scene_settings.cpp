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
    v.stars = StarSettings{s.starsOn, s.starCount, s.starSeed, s.starSize, s.starSpread};
}
