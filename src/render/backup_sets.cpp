/*
 * Decides whether backups kept for one view can serve another. The frame geometry, view matrix,
 * light colours, counts and positions, and the shadow sphere must all match exactly, with points
 * compared coordinate by coordinate.
 */
#include "render/backup_sets.h"

#include <cstddef>

namespace {

bool SamePoint(const Vec3& p, const Vec3& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }

}  // namespace

bool BackupViewMatches(const BackupView& now, const BackupView& kept) {
    if (now.width != kept.width || now.height != kept.height || now.level != kept.level ||
        now.focal != kept.focal || now.centreX != kept.centreX || now.centreY != kept.centreY ||
        now.viewFromWorld.m != kept.viewFromWorld.m) {
        return false;
    }
    if (now.lightColours != kept.lightColours || now.lightCount != kept.lightCount ||
        now.shadowLightCount != kept.shadowLightCount) {
        return false;
    }
    // The loop compares all slots, including those past lightCount.
    for (std::size_t i = 0; i < now.lightPositions.size(); ++i) {
        if (!SamePoint(now.lightPositions[i], kept.lightPositions[i])) return false;
    }
    return SamePoint(now.shadowCentre, kept.shadowCentre) && now.shadowRadius == kept.shadowRadius;
}
