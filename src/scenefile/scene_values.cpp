/*
 * Converts between scene-file attribute text and typed values: decimal integers and doubles,
 * base64 floats, three-attribute vectors, 24-bit colours, element lookup by name and the splitting
 * of rotation vectors. Readers take an element's position; writers set attributes on the
 * document's current element through the shared XML value helpers.
 */
#include "scenefile/scene_values.h"

#include "core/base64.h"
#include "core/byte_order.h"
#include "core/number_text.h"
#include "core/rotation.h"
#include "core/xml_document.h"
#include "core/xml_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

// Space, plus tab through carriage return, the blanks isspace knows in the C locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Base64 characters decoded for one float: eight carry its four bytes; the rest allow for a
// line break inside the group, which the decoder skips.
constexpr std::size_t FloatTextLimit = 12;

}  // namespace

std::int32_t SceneTextToInt(std::string_view text) { return TextToInt32(text); }

double SceneTextToDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    // from_chars takes no leading plus, so it is skipped here; a minus stays for from_chars to
    // read.
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0.0;
    const char* first = text.data() + i;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow; atof gives the infinity of the sign.
        return (i < text.size() && text[i] == '-') ? -HUGE_VAL : HUGE_VAL;
    }
    // A text that starts with no number, such as "abc" or blanks only, gives 0.0; text after a
    // number is ignored, so "1.5x" gives 1.5.
    if (error != std::errc{} || end == first) return 0.0;
    return value;
}

float SceneTextToFloat(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    // Only the first 12 characters reach the decoder; fewer than four decoded bytes, as from an
    // empty or short text, give 0.0.
    const std::string_view head = text.substr(0, std::min(text.size(), FloatTextLimit));
    if (Base64ToBytes(head, bytes.data(), bytes.size(), 4) < 4) return 0.0f;
    // The bytes are read as a little-endian float whatever the host's byte order.
    return LoadF32LE(bytes.data());
}

bool SceneHasValue(const XmlDocument& xml, std::int32_t element, std::string_view name) {
    return !xml.GetAttributeAt(element, name).empty();
}

std::int32_t SceneIntAt(const XmlDocument& xml, std::int32_t element, std::string_view name) {
    return SceneTextToInt(xml.GetAttributeAt(element, name));
}

float SceneFloatAt(const XmlDocument& xml, std::int32_t element, std::string_view name) {
    return SceneTextToFloat(xml.GetAttributeAt(element, name));
}

Vec3 SceneVectorAt(const XmlDocument& xml, std::int32_t element, std::string_view prefix) {
    // One name buffer is reused by swapping its last letter, so the prefix "p" reads "px", "py"
    // and "pz".
    std::string name(prefix);
    name.push_back('x');
    Vec3 v;
    v.x = SceneFloatAt(xml, element, name);
    name.back() = 'y';
    v.y = SceneFloatAt(xml, element, name);
    name.back() = 'z';
    v.z = SceneFloatAt(xml, element, name);
    return v;
}

Colour SceneColourAt(const XmlDocument& xml, std::int32_t element, std::string_view name) {
    // The decimal is read signed and then taken as unsigned, so its bits reach ColourFromRgb24
    // unchanged.
    return ColourFromRgb24(static_cast<std::uint32_t>(SceneIntAt(xml, element, name)));
}

std::optional<std::int32_t> SceneOptionalIntAt(const XmlDocument& xml, std::int32_t element,
                                               std::string_view name) {
    const std::string text = xml.GetAttributeAt(element, name);
    if (text.empty()) return std::nullopt;
    return SceneTextToInt(text);
}

std::optional<float> SceneOptionalFloatAt(const XmlDocument& xml, std::int32_t element,
                                          std::string_view name) {
    const std::string text = xml.GetAttributeAt(element, name);
    if (text.empty()) return std::nullopt;
    return SceneTextToFloat(text);
}

float SceneFloatDataAt(const XmlDocument& xml, std::int32_t element) {
    return SceneTextToFloat(xml.GetDataAt(element));
}

std::int32_t SceneFindChild(const XmlDocument& xml, std::int32_t parent, std::int32_t after,
                            std::string_view name) {
    return xml.FindElementPath(parent, after, name);
}

std::int32_t SceneNextNamed(const XmlDocument& xml, std::int32_t element, std::string_view name) {
    const ElementPosition* record = xml.Element(element);
    // Element 0 or an unknown position gives 0; otherwise the search runs among the parent's
    // children, starting after the element itself.
    if (record == nullptr || element == 0) return 0;
    return xml.FindElementPath(record->parent, element, name);
}

void SceneRotationVector(const Vec3& vector, Vec3& axis, double& angle) {
    angle = std::sqrt(vector.x * vector.x + vector.y * vector.y + vector.z * vector.z);
    // The negated test also catches a NaN length, and an infinite length is refused, so both fall
    // back to the x axis and angle 0.
    if (!(angle > 0.0) || !std::isfinite(angle)) {
        axis = Vec3{1.0, 0.0, 0.0};
        angle = 0.0;
        return;
    }
    // For example, (0, 0, 2) gives angle 2 and axis (0, 0, 1).
    axis = Vec3{vector.x / angle, vector.y / angle, vector.z / angle};
}

// The rotation vector is taken with the sine where the cosine loses precision, so a rotation
// read from a file is written back as the floats it was read from.
Vec3 SceneRotationToVector(const Matrix3& r) { return RotationToVector(r); }

void SceneSetInt(XmlDocument& xml, std::string_view name, std::int32_t value) {
    SetIntAttribute(xml, name, value);
}

void SceneSetFlag(XmlDocument& xml, std::string_view name, bool value) {
    SetIntAttribute(xml, name, value ? 1 : 0);
}

void SceneSetFloat(XmlDocument& xml, std::string_view name, double value) {
    // A double such as 0.1 reads back as the nearest float, not as the double that was written.
    SetFloatAttribute(xml, name, static_cast<float>(value));
}

void SceneSetVector(XmlDocument& xml, std::string_view prefix, const Vec3& value) {
    WriteVectorAttributes(xml, prefix, value);
}

void SceneSetColour(XmlDocument& xml, std::string_view name, const Colour& colour) {
    SetIntAttribute(xml, name, static_cast<std::int32_t>(ColourToRgb24(colour)));
}
