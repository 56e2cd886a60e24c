#pragma once

// A modeller scene seen from (0, 0, -10) whose lights show their handles in the secondary
// view: a 160 x 120 view sees world (x, y, 0) at pixel (80 + 100 x, 60 + 100 y).

#include "model/q_light.h"
#include "undo_round_trip.h"

#include <memory>
#include <vector>

namespace modeller_test {

struct ShownLight {
    Vec3 position;
    bool isAtObject = false;  // the ball alone, else ball, shaft and arrowhead
};

// Puts the camera in place, replaces the view's lights by lights switched on and shown at
// the given places, and makes the secondary view with their handles drawn.
inline void ShowLightHandles(ModellerScene& scene, const std::vector<ShownLight>& lights) {
    scene.view.viewSettings.camera.Assign(QCamera());
    scene.view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
    scene.view.viewSettings.lights.RemoveAll();
    for (const ShownLight& shown : lights) {
        auto light = std::make_unique<QLight>(&scene.view);
        light->isOn = true;
        light->isAtObject = shown.isAtObject;
        light->SetVisibleInView(true);
        light->position = shown.position;
        scene.view.viewSettings.lights.AddLight(std::move(light));
    }
    scene.view.CreateSecondaryScene(true);
    scene.view.SyncObjectsWithView(true);
}

}  // namespace modeller_test
