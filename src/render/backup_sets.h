#pragma once

// BackupSets: what the backups of incremental frames hold. The renderer keeps up to three
// pictures: the working one, the first backup set (the background incremental frames restore
// from) and the second backup set (made with a scene part list). Each carries its own
// PictureValidity, so that which side data describe which picture is read off the picture.

#include "core/matrix4.h"
#include "core/vec3.h"

#include <array>
#include <cstdint>
#include <utility>

inline constexpr std::int32_t BackupLightSlotCount = 16;

// What a picture's side data describe.
struct PictureValidity {
    // The per-light dependency lists (shadow_pass.h) describe this picture. Ticks trust the
    // first backup set's lists only when set and test the whole frame otherwise.
    bool hasShadowLists = false;
    // The light layers (light_layer_resolve.h) hold this picture's words; only then do
    // incremental frames resolve the pixels whose shadows alone changed from them.
    bool hasLayers = false;
    // The eye lies inside a visible part: the picture is opaque black. Incremental frames over
    // a black background stay black, as a whole render of it is, and a set drawn again over
    // black is drawn whole.
    bool isEyeInside = false;
};

// What the backups were made for: the frame's size, level, focal length, centre and view, the
// lights (positions and colours) and the shadow maps' sphere. A frame seen or lit otherwise
// cannot restore from them.
struct BackupView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t level = 0;
    double focal = 0.0;
    double centreX = 0.0;
    double centreY = 0.0;
    Matrix4W viewFromWorld;
    std::array<Vec3, BackupLightSlotCount> lightPositions{};
    std::array<std::array<std::int32_t, 6>, BackupLightSlotCount> lightColours{};
    std::int32_t lightCount = 0;
    std::int32_t shadowLightCount = 0;
    Vec3 shadowCentre{};
    double shadowRadius = 0.0;
};

// True when the backups made for kept can serve a frame seen and lit as now.
bool BackupViewMatches(const BackupView& now, const BackupView& kept);

class BackupSets {
public:
    // True when AllocAuxBuffers made the backups for the buffers of the last SetSize and the
    // view and lights have not changed since.
    bool IsReady() const { return isReady; }
    const BackupView& View() const { return view; }

    // Marks the backups made for view.
    void MarkReady(const BackupView& madeFor) {
        view = madeFor;
        isReady = true;
    }
    void MarkNotReady() { isReady = false; }

    // Exchanges the validity of the two sets as they exchange roles. The light layers are
    // the first set's alone and stay.
    void SwapSets() {
        std::swap(first.hasShadowLists, second.hasShadowLists);
        std::swap(first.isEyeInside, second.isEyeInside);
    }

    PictureValidity first;
    PictureValidity second;

private:
    bool isReady = false;
    BackupView view;
};
