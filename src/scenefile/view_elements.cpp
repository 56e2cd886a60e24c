/*
 * Reads and writes the camera, fog-layer and light elements of a scene XML document, converting
 * lengths between stored units in the file and working units in memory through the scale. Each
 * reader takes an element handle and pulls named values from it. Each writer adds an element at
 * the document's current level and sets its values. The camera keeps the rotation vectors it was
 * read with, so a rotation left unchanged is written back as the same vector rather than one
 * recomputed from the matrix. Lights go through LightValues, which SetLightValues copies into a
 * QLight, and WriteLight adds a nested falloff child.
 */
#include "scenefile/view_elements.h"

#include "core/matrix3.h"
#include "core/matrix4.h"
#include "core/rotation.h"
#include "core/xml_document.h"
#include "model/q_camera.h"
#include "model/q_light.h"
#include "scenefile/scene_names.h"
#include "scenefile/scene_values.h"

#include <cstring>

// Writers use this to turn working lengths into stored ones: (1, 2, 3) with factor 10 gives (10,
// 20, 30).
Vec3 ScaledVector(const Vec3& v, double factor) {
    return Vec3{v.x * factor, v.y * factor, v.z * factor};
}

// The inverse of ScaledVector for a nonzero scale: stored (10, 20, 30) at scale 10 gives (1, 2,
// 3).
Vec3 WorkingLengths(const Vec3& stored, double scale) {
    return Vec3{stored.x / scale, stored.y / scale, stored.z / scale};
}

namespace {

// The rotation a stored rotation vector gives.
Matrix3 StoredRotation(const Vec3& vector) {
    Vec3 axis;
    double angle = 0.0;
    // SceneRotationVector fills axis and angle through its reference parameters before the matrix
    // is built from them.
    SceneRotationVector(vector, axis, angle);
    return Matrix3FromAxisAngle(axis, angle);
}

// The rotation vector to write for r: the one read, while r is still the rotation it gave,
// else r's own.
Vec3 RotationVectorToWrite(const Matrix3& r, bool hasRead, const Vec3& read) {
    if (hasRead) {
        const Matrix3 fromRead = StoredRotation(read);
        // A byte-for-byte match of the two matrices is needed to keep the read vector. Any change
        // to r, however small, makes the vector be recomputed from r.
        if (std::memcmp(fromRead.m.data(), r.m.data(), sizeof r.m) == 0) return read;
    }
    // Reached when nothing was read, or when r no longer equals the rotation the read vector gave.
    return SceneRotationToVector(r);
}

}  // namespace

// Only p and t are lengths, so only they are divided by scale. The rotation vectors r and o are
// kept as read in readVectors, and present is set so WriteCamera can return them unchanged.
void ReadCamera(const XmlDocument& xml, std::int32_t element, double scale, QCamera& camera) {
    camera.position = WorkingLengths(SceneVectorAt(xml, element, "p"), scale);
    camera.readVectors.rotation = SceneVectorAt(xml, element, "r");
    // The transform is built from the rotation first, and the translation goes into elements 3, 7
    // and 11 afterwards, so the build does not overwrite it.
    camera.transform = Matrix4FromMatrix3(StoredRotation(camera.readVectors.rotation));
    const Vec3 t = WorkingLengths(SceneVectorAt(xml, element, "t"), scale);
    camera.transform.m[3] = t.x;
    camera.transform.m[7] = t.y;
    camera.transform.m[11] = t.z;
    camera.readVectors.orientation = SceneVectorAt(xml, element, "o");
    camera.orientation = StoredRotation(camera.readVectors.orientation);
    camera.readVectors.present = true;
    camera.fov = SceneFloatAt(xml, element, "fov");
}

// Writes p, r, o, t and fov in that order. The r vector comes from the 3x3 part of the transform.
void WriteCamera(XmlDocument& xml, const QCamera& camera, double scale) {
    xml.AddElement(CameraElement);
    SceneSetVector(xml, "p", ScaledVector(camera.position, scale));
    SceneSetVector(xml, "r",
                   RotationVectorToWrite(Matrix3FromMatrix4(camera.transform),
                                         camera.readVectors.present, camera.readVectors.rotation));
    SceneSetVector(xml, "o",
                   RotationVectorToWrite(camera.orientation, camera.readVectors.present,
                                         camera.readVectors.orientation));
    // These are the same three elements ReadCamera filled. They are scaled back to stored lengths,
    // so working (1, 2, 3) at scale 10 writes (10, 20, 30).
    const Vec3 translation{camera.transform.m[3], camera.transform.m[7], camera.transform.m[11]};
    SceneSetVector(xml, "t", ScaledVector(translation, scale));
    SceneSetFloat(xml, "fov", camera.fov);
}

// Walks the fog element's layer children with SceneFindChild and SceneNextNamed. The loop stops
// when a handle of 0 comes back.
std::vector<FogLayer> ReadFogLayers(const XmlDocument& xml, std::int32_t fog, double scale) {
    std::vector<FogLayer> layers;
    for (std::int32_t v = SceneFindChild(xml, fog, 0, FogLayerElement); v != 0;
         v = SceneNextNamed(xml, v, FogLayerElement)) {
        FogLayer layer;
        // Any nonzero "on" is stored as flag 1, so a value of 5 reads as 1.
        layer.flag = SceneIntAt(xml, v, "on") != 0 ? 1 : 0;
        // Only h (values[0]) and r (values[4]) are lengths and are divided by scale. The g, a and
        // o values are kept as read.
        layer.values[0] = SceneFloatAt(xml, v, "h") / scale;
        layer.values[1] = SceneFloatAt(xml, v, "g");
        layer.values[2] = SceneFloatAt(xml, v, "a");
        layer.values[3] = SceneFloatAt(xml, v, "o");
        layer.values[4] = SceneFloatAt(xml, v, "r") / scale;
        layers.push_back(layer);
    }
    // An element with no layer children yields the layers of a fresh FogLayerList instead of an
    // empty list.
    if (layers.empty()) layers = FogLayerList().layers;
    return layers;
}

// Writes the attributes in the order a, r, g, h, o. It multiplies h and r by scale to undo
// ReadFogLayers: h = 2 read at scale 10 is held as 0.2 and written back as 2. An empty span writes
// no layers.
void WriteFogLayers(XmlDocument& xml, std::span<const FogLayer> layers, double scale) {
    for (const FogLayer& layer : layers) {
        xml.AddElement(FogLayerElement);
        SceneSetFlag(xml, "on", layer.flag != 0);
        SceneSetFloat(xml, "a", layer.values[2]);
        SceneSetFloat(xml, "r", layer.values[4] * scale);
        SceneSetFloat(xml, "g", layer.values[1]);
        SceneSetFloat(xml, "h", layer.values[0] * scale);
        SceneSetFloat(xml, "o", layer.values[3]);
    }
}

LightValues ReadLight(const XmlDocument& xml, std::int32_t element, double scale,
                      const LightValues& defaults) {
    // The result starts as a copy of defaults. The on, lc, p, i and col values are always read;
    // the shadow and falloff values are read only when present.
    LightValues light = defaults;
    light.on = SceneIntAt(xml, element, "on") != 0;
    light.atObject = SceneIntAt(xml, element, "lc") != 0;
    light.position = WorkingLengths(SceneVectorAt(xml, element, "p"), scale);
    light.brightness = SceneFloatAt(xml, element, "i");
    light.colour = SceneColourAt(xml, element, "col");
    // The presence of si decides for both si and sb, so an sb without an si is ignored.
    if (SceneHasValue(xml, element, "si")) {
        light.shadow = SceneFloatAt(xml, element, "si");
        const Vec3 sb = SceneVectorAt(xml, element, "sb");
        light.shadowTriple = {sb.x, sb.y, sb.z};
    }
    // SceneFindChild gives 0 when there is no falloff child, which skips this block and keeps the
    // falloff values of defaults.
    if (const std::int32_t fo = SceneFindChild(xml, element, 0, FalloffElement)) {
        light.falloffOn = SceneIntAt(xml, fo, "on") != 0;
        // Of the falloff values only the distance n is a length. Slope and tail are kept as read.
        light.falloff = SceneFloatAt(xml, fo, "n") / scale;
        light.slope = SceneFloatAt(xml, fo, "s");
        light.tail = SceneFloatAt(xml, fo, "t");
    }
    return light;
}

// Copies field by field with no scaling, because ReadLight has already converted the lengths.
void SetLightValues(QLight& light, const LightValues& values) {
    light.isOn = values.on;
    light.isAtObject = values.atObject;
    light.position = values.position;
    light.brightness = values.brightness;
    light.colour = values.colour;
    light.shadowFactor = values.shadow;
    light.shadowBlendWeights = values.shadowTriple;
    light.isFalloffOn = values.falloffOn;
    light.falloffDistance = values.falloff;
    light.falloffSlope = values.slope;
    light.falloffTail = values.tail;
}

// Always writes si, sb and an FO child, so a light read without them gains them when saved.
void WriteLight(XmlDocument& xml, const QLight& light, double scale) {
    xml.AddElement(LightElement);
    SceneSetFlag(xml, "on", light.isOn);
    SceneSetFlag(xml, "lc", light.isAtObject);
    SceneSetVector(xml, "p", ScaledVector(light.position, scale));
    SceneSetFloat(xml, "i", light.brightness);
    SceneSetColour(xml, "col", light.colour);
    SceneSetFloat(xml, "si", light.shadowFactor);
    const auto& triple = light.shadowBlendWeights;
    SceneSetVector(xml, "sb", Vec3{triple[0], triple[1], triple[2]});
    // EnterElement makes the newly added L the current level, so FalloffElement is added inside L
    // rather than beside it. LeaveElement then steps back out.
    xml.EnterElement();
    xml.AddElement(FalloffElement);
    SceneSetFlag(xml, "on", light.isFalloffOn);
    SceneSetFloat(xml, "n", light.falloffDistance * scale);
    SceneSetFloat(xml, "s", light.falloffSlope);
    SceneSetFloat(xml, "t", light.falloffTail);
    xml.LeaveElement();
}
