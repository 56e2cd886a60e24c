#pragma once

// The view elements that scene files and bot elements both carry: the camera, the fog
// layers of a fog element and the lights of a lights element. Lengths are stored lengths in
// the file and working lengths in memory: the readers divide by the scale, the writers
// multiply by it.

#include "core/colour.h"
#include "core/vec3.h"
#include "model/fog_layer_list.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class QCamera;
class QLight;
class XmlDocument;

// v times factor, component by component.
Vec3 ScaledVector(const Vec3& v, double factor);
// A stored length as a working length: divided by the file's scale, component by component.
Vec3 WorkingLengths(const Vec3& stored, double scale);

// "Camera": position "p", the transform's rotation "r" and translation "t", the orientation
// "o" (rotations as axis times angle) and the field of view "fov".
void ReadCamera(const XmlDocument& xml, std::int32_t element, double scale, QCamera& camera);
// Adds "Camera" at the document's current level.
void WriteCamera(XmlDocument& xml, const QCamera& camera, double scale);

// The "VolF" children of the fog element, in order; a fog element without any gives the two
// default layers, the first flagged.
std::vector<FogLayer> ReadFogLayers(const XmlDocument& xml, std::int32_t fog, double scale);
// Adds one "VolF" a layer at the document's current level (the writer is inside the fog
// element).
void WriteFogLayers(XmlDocument& xml, std::span<const FogLayer> layers, double scale);

// One "L" element: what a light reads from a file, before the light is made.
struct LightValues {
    bool on = false;
    bool atObject = false;
    Vec3 position{};
    double brightness = 0.0;
    Colour colour{};
    double shadow = 0.0;
    std::array<double, 3> shadowTriple{0.0, -0.0, -0.0};
    bool falloffOn = false;
    double falloff = 0.0;
    double slope = 0.0;
    double tail = 0.0;
};

// The light of an "L" element. Without a shadow value ("si") the shadow values keep those of
// defaults; without "FO" the falloff values do.
LightValues ReadLight(const XmlDocument& xml, std::int32_t element, double scale,
                      const LightValues& defaults = {});
// Puts the values read into a light.
void SetLightValues(QLight& light, const LightValues& values);
// Adds "L" with its "FO" child at the document's current level.
void WriteLight(XmlDocument& xml, const QLight& light, double scale);
