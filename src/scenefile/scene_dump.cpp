/*
 * Builds two JSON texts: SceneDumpJson writes a scene document and its settings (the given result
 * code, file version, scale, the camera and lights when a view exists, settings, groups, objects
 * and textures), and BotDumpJson writes one bot's fields. Both go through JsonWriter, whose only
 * state besides the text is one flag that decides whether the next item needs a leading comma.
 * Callers must pair each Open with a Close, and inside an object put a Key before each value.
 * Lists of groups, textures and bots are turned into indices by pointer search, so objects refer
 * to them by position.
 */
#include "scenefile/scene_dump.h"

#include "core/byte_order.h"
#include "core/colour.h"
#include "core/crc32.h"
#include "geometry/part_record.h"
#include "model/document_view.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "model/view_settings.h"
#include "scenefile/scene_settings.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "texture/texture_params.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace {

// Appends JSON text; fields are separated by commas within one object or array level.
class JsonWriter {
public:
    std::string text;

    // Open counts as an item of the enclosing level, so it may be preceded by a comma, and then
    // resets the flag so the first item inside gets none.
    void Open(char bracket) {
        Separate();
        text.push_back(bracket);
        first = true;
    }
    // Close sets the flag false, so whatever follows the closed bracket at the outer level is
    // preceded by a comma; no comma is ever written before the bracket itself.
    void Close(char bracket) {
        text.push_back(bracket);
        first = false;
    }
    // Trace of Open('{'), Key("a"), Integer(1), Key("b"): "{" with no comma, then "a": with no
    // comma, then 1 with no comma because Key reset the flag, then a comma before "b".
    void Key(std::string_view key) {
        Separate();
        String(key);
        text.push_back(':');
        first = true;  // the value follows without a comma
    }
    // JSON has no NaN or infinity, so these become null. to_chars without a precision gives the
    // shortest text that reads back to the same double, which fits well inside 32 bytes.
    void Number(double value) {
        Separate();
        if (!std::isfinite(value)) {
            text += "null";
            return;
        }
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        text.append(buffer, result.ptr);
    }
    // 24 bytes hold the longest int64, -9223372036854775808, which is 20 characters.
    void Integer(std::int64_t value) {
        Separate();
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        text.append(buffer, result.ptr);
    }
    void Bool(bool value) {
        Separate();
        text += value ? "true" : "false";
    }
    void Text(std::string_view value) {
        Separate();
        String(value);
    }

    // The comma operator runs Key before the value writer, so each pair lands in order in one
    // statement.
    void Field(std::string_view key, double value) { Key(key), Number(value); }
    void IntField(std::string_view key, std::int64_t value) { Key(key), Integer(value); }
    void BoolField(std::string_view key, bool value) { Key(key), Bool(value); }
    void TextField(std::string_view key, std::string_view value) { Key(key), Text(value); }
    // A colour is written as the single integer ColourToRgb24 returns, not as separate channels.
    void ColourField(std::string_view key, const Colour& colour) {
        IntField(key, ColourToRgb24(colour));
    }
    // Each element is converted to double before writing, so float and double arrays both print
    // through Number.
    template <typename Numbers>
    void NumbersField(std::string_view key, const Numbers& values) {
        Key(key);
        Open('[');
        for (const double value : values) Number(value);
        Close(']');
    }
    void VectorField(std::string_view key, const Vec3& v) {
        Key(key);
        Open('[');
        Number(v.x);
        Number(v.y);
        Number(v.z);
        Close(']');
    }

private:
    void Separate() {
        if (!first) text.push_back(',');
        first = false;
    }
    // Bytes below 0x20, the quote and the backslash are escaped; other bytes pass as they
    // are (the files are single-byte text, so a byte above 0x7F is written as \u00XX).
    void String(std::string_view value) {
        text.push_back('"');
        for (const char ch : value) {
            const auto byte = static_cast<unsigned char>(ch);
            if (ch == '"' || ch == '\\') {
                text.push_back('\\');
                text.push_back(ch);
            } else if (byte < 0x20 || byte >= 0x7F) {
                static constexpr char Hex[] = "0123456789abcdef";
                text += "\\u00";
                text.push_back(Hex[byte >> 4]);
                text.push_back(Hex[byte & 15]);
            } else {
                text.push_back(ch);
            }
        }
        text.push_back('"');
    }

    // True at the start and after each Open or Key, so the first item at a level or a key's value
    // never gets a comma.
    bool first = true;
};

// Position as a three-number array; transform and orientation as flat arrays of their m elements
// in storage order.
void WriteCameraFields(JsonWriter& json, const QCamera& camera) {
    json.VectorField("position", camera.position);
    json.NumbersField("transform", camera.transform.m);
    json.NumbersField("orientation", camera.orientation.m);
    json.Field("fov", camera.fov);
}

void WriteCamera(JsonWriter& json, const QCamera& camera) {
    json.Key("camera");
    json.Open('{');
    WriteCameraFields(json, camera);
    json.Close('}');
}

void WriteLights(JsonWriter& json, const QLights& lights) {
    json.Key("lights");
    json.Open('[');
    // Each light becomes one object in list order. The shadow blend weights go through
    // NumbersField, so they are written as an array of their elements.
    for (const QLight* light : lights.Lights()) {
        json.Open('{');
        json.BoolField("on", light->isOn);
        json.BoolField("local", light->isAtObject);
        json.VectorField("position", light->position);
        json.Field("brightness", light->brightness);
        json.ColourField("colour", light->colour);
        json.Field("shadow", light->shadowFactor);
        json.NumbersField("shadowTriple", light->shadowBlendWeights);
        json.BoolField("falloffOn", light->isFalloffOn);
        json.Field("falloff", light->falloffDistance);
        json.Field("slope", light->falloffSlope);
        json.Field("tail", light->falloffTail);
        json.Close('}');
    }
    json.Close(']');
}

void WriteCameraStack(JsonWriter& json, const SceneSettings& s) {
    json.Key("cameraStack");
    json.Open('[');
    // Entries are pointers and are dereferenced without a null test, so every entry in cameraStack
    // must be set.
    for (const auto& camera : s.cameraStack) {
        json.Open('{');
        WriteCameraFields(json, *camera);
        json.Close('}');
    }
    json.Close(']');
}

void WriteFogLayers(JsonWriter& json, const ViewSettings& v) {
    json.Key("fogLayers");
    json.Open('[');
    for (const FogLayer& layer : v.fogLayers.layers) {
        json.Open('{');
        json.IntField("flag", layer.flag);
        json.NumbersField("values", layer.values);
        json.Close('}');
    }
    json.Close(']');
}

// The view's values where the document has a view, as the writer saves them; the settings
// record's (a new view's values for the rest) where it has none.
void WriteSettings(JsonWriter& json, const QDocumentBase& document, const SceneSettings& s) {
    // render is non-null only when the view is a QRenderView. Fields that come from render fall
    // back to the settings record both when there is no view and when the view is of another kind.
    const DocumentView* view = document.RenderView();
    const auto* render = dynamic_cast<const QRenderView*>(view);
    // The fallback starts as a default-constructed ViewSettings and is filled from the settings
    // only when there is no view, so fields PutViewValues does not set keep a new view's values.
    ViewSettings fallback;
    if (view == nullptr) PutViewValues(s, fallback);
    const ViewSettings& v = view != nullptr ? view->viewSettings : fallback;

    json.Key("settings");
    json.Open('{');
    json.BoolField("fogOn", v.isFogOn);
    json.Field("fogNear", v.nearDepth);
    json.Field("fogFar", v.farDepth);
    json.BoolField("fogSt", s.fogSt);
    json.BoolField("fogType", v.isFogLayers);
    json.ColourField("fogColour", v.colours[ViewColourSecond]);
    json.BoolField("volumeFog", v.isVolumeFog);
    WriteFogLayers(json, v);
    // Any nonzero flag counts as on.
    json.BoolField("gradientOn", v.tailFlags[ViewFlagSkyGradient] != 0);
    json.Field("gradientA", v.viewAngle);
    json.ColourField("gradientHc", v.colours[ViewColourHorizon]);
    json.ColourField("gradientPc", v.colours[ViewColourZenith]);
    json.BoolField("starsOn", v.stars.isOn);
    json.IntField("starCount", v.stars.count);
    json.IntField("starSeed", v.stars.seed);
    json.Field("starSize", v.stars.size);
    json.Field("starSpread", v.stars.spread);
    json.IntField("filterType", s.filterType);
    json.IntField("filterAmount", s.filterAmount);
    json.BoolField("inlineFiltersOn", v.isInlineFiltersOn);
    // The double is rounded to float and then printed as a double, so 0.1 appears as
    // 0.10000000149011612, and values that differ only beyond float precision dump the same.
    json.Field("inlineB", static_cast<float>(v.viewDoubles[ViewFilterBrightness]));
    json.Field("inlineS", static_cast<float>(v.viewDoubles[ViewFilterSaturation]));
    json.Field("inlineC", static_cast<float>(v.viewDoubles[ViewFilterContrast]));
    json.Field("inlineH", static_cast<float>(v.viewDoubles[ViewFilterHue]));
    json.IntField("shadowsOn", render != nullptr ? v.shadowsOn : s.shadowsOn);
    json.IntField("shadowAutoMode",
                  render != nullptr ? render->shadowRadiusMode : s.shadowAutoMode);
    json.IntField("shadowMode", render != nullptr ? render->shadowCentreMode : s.shadowMode);
    json.BoolField("shadowAuto", render != nullptr ? render->isShadowAuto : s.shadowAuto);
    json.Field("shadowCastRadius",
               render != nullptr ? render->shadowState.radius : s.shadowCastRadius);
    json.Field("shadowRadiusScale",
               render != nullptr ? render->shadowState.radiusWeight : s.shadowRadiusScale);
    json.Field("shadowDensity",
               render != nullptr ? render->frameSettings.lightMapScale : s.shadowDensity);
    json.VectorField("shadowPoint", render != nullptr ? render->shadowState.centre : s.shadowPoint);
    json.IntField("sample", render != nullptr ? render->sampleLevel : s.sample);
    json.BoolField("hilite", v.IsHighlightOn());
    json.ColourField("displayColour", v.colours[ViewColourBackground]);
    json.BoolField("sk", render != nullptr ? render->drawState.isSketch : s.displaySk);
    json.BoolField("wr", render != nullptr ? render->drawState.isWireframe : s.displayWr);
    json.IntField("depthBufferCount", s.depthBufferCount);
    // Without a render view, this field repeats the depthBufferCount written just above.
    json.IntField("samples", render != nullptr ? render->SamplesPerPixel() : s.depthBufferCount);
    json.Field("sm", s.displaySm);
    json.BoolField("do", s.displayDo);
    json.IntField("gl", s.glWord);
    json.BoolField("glFirst", s.glFirstSwitch);
    json.BoolField("glSecond", s.glSecondSwitch);
    json.BoolField("sustainedFastRender", s.sustainedFastRender);
    json.IntField("pd", s.displayPd);
    json.BoolField("ler", s.displayLer);
    json.IntField("lineV", render != nullptr ? render->drawState.lineStyle : s.lineV);
    json.Field("lineOw", v.viewScale1);
    json.Field("lineLw", v.viewScale2);
    json.ColourField("lineOc", v.colours[ViewColourFlatLine]);
    json.ColourField("lineLc", v.colours[ViewColourShadedLine]);
    json.ColourField("lineLfc", v.colours[ViewColourFlat]);
    // Unlike the render fields, this needs only some view, not a QRenderView.
    json.IntField("selectedLight", view != nullptr ? view->selectedLight : s.selectedLight);
    json.ColourField("ambient", v.colours[ViewColourAmbient]);
    json.IntField("outputWidth", s.outputWidth);
    json.IntField("outputHeight", s.outputHeight);
    json.BoolField("cropOn", s.cropOn);
    json.Field("cropTop", s.cropTop);
    json.Field("cropLeft", s.cropLeft);
    json.Field("cropWidth", s.cropWidth);
    json.Field("cropHeight", s.cropHeight);
    WriteCameraStack(json, s);
    json.Close('}');
}

// Linear search by pointer identity that returns the first matching position, or -1 when the group
// is not in the collection.
std::int32_t GroupIndex(const QGroups& groups, const QGroup* group) {
    for (std::int32_t i = 0; i < groups.Count(); ++i) {
        if (groups.GetGroup(i) == group) return i;
    }
    return -1;
}

// Compares the stored pointers with entry as addresses. A null entry gives -1 even if the list
// holds a null. For example, an entry equal to list[2] gives 2.
template <typename Entry>
std::int32_t IndexIn(const std::vector<Entry*>& list, const void* entry) {
    const auto found = std::find(list.begin(), list.end(), entry);
    return entry == nullptr || found == list.end()
               ? -1
               : static_cast<std::int32_t>(found - list.begin());
}

// Two lowercase hex digits per byte, high nibble first: {0x0A, 0xFF} becomes "0aff", and an empty
// span becomes "".
void WriteHex(JsonWriter& json, std::string_view key, std::span<const std::uint8_t> bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text.push_back(Hex[byte >> 4]);
        text.push_back(Hex[byte & 15]);
    }
    json.TextField(key, text);
}

void WriteObjects(JsonWriter& json, const QDocumentBase& document) {
    json.Key("objects");
    json.Open('[');
    const QGroups* groups = document.Groups();
    const std::vector<QReferenceObject*> noTextures;
    const std::vector<QReferenceObject*>& textures =
        document.TextureList() != nullptr ? document.TextureList()->Textures() : noTextures;
    const std::vector<QToadObj*> noBots;
    const std::vector<QToadObj*>& bots =
        document.BotList() != nullptr ? document.BotList()->Bots() : noBots;
    for (const QMorvanObject* object : document.Objects()->Objects()) {
        const std::uint8_t* record = object->GetPartRecord();
        // Objects without a part record are skipped, so a position in the array can differ from
        // the collection position; "index" carries the object's own index.
        if (record == nullptr) continue;
        json.Open('{');
        json.IntField("index", object->Index());
        // Header fields are read as little-endian values at fixed record offsets, whatever the
        // host order.
        json.IntField("type", LoadI32LE(record + PartRecordShapeTypeOffset));
        json.IntField("flags", record[PartRecordFlagsOffset]);
        json.IntField("tint", record[PartRecordTintOffset]);
        json.IntField("id", LoadI32LE(record + PartRecordPartIdOffset));
        json.IntField("colour", LoadU32LE(record + PartRecordColourOffset));
        json.IntField("derivedColour", LoadU32LE(record + PartRecordDerivedColourOffset));
        json.IntField("glowColour", LoadU32LE(record + PartRecordGlowColourOffset));
        json.Field("glow", LoadF32LE(record + PartRecordGlowIntensityOffset));
        json.Field("fraction", LoadF32LE(record + PartRecordFractionOffset));
        json.VectorField("position", PartRecordPosition(record));
        json.VectorField("rotation", PartRecordRotation(record));
        json.Key("parameters");
        json.Open('[');
        // The array length is the record's own parameter count, so a record with no parameters
        // gives [].
        const std::int32_t count = PartRecordParamCount(record);
        for (std::int32_t i = 0; i < count; ++i) json.Number(PartRecordParam(record, i));
        json.Close(']');
        // The extension is the stored byte count that follows the record's base part, which
        // PartRecordBaseBytes measures. It is dumped raw, so section blocks compare byte for byte.
        const std::uint32_t extensionBytes = LoadU32LE(record + PartRecordExtensionBytesOffset);
        WriteHex(json, "extension", {record + PartRecordBaseBytes(record), extensionBytes});
        // The seed point's position as numbers (a NaN's sign and payload say nothing), the
        // rest of its stored bytes as they are.
        const SeedPoint& seed = object->seedPoint;
        json.VectorField("seedPosition", Vec3{seed.x, seed.y, seed.z});
        const auto seedBytes = SeedPointToBytes(seed);
        WriteHex(json, "seedPoint",
                 std::span<const std::uint8_t>(seedBytes).subspan(SeedPointParamCountOffset));
        json.IntField("group", groups != nullptr ? GroupIndex(*groups, object->Group()) : -1);
        // The index counts every member of the texture list, while the "textures" array below
        // writes only members that are QTexture.
        json.IntField("texture", IndexIn(textures, object->Texture()));
        json.IntField("bot", IndexIn(bots, object->OwnerBot()));
        json.IntField("an", object->an);
        json.VectorField("mo", object->mo);
        json.TextField("text", object->name);
        json.Close('}');
    }
    json.Close(']');
}

void WriteTextures(JsonWriter& json, const QDocumentBase& document) {
    json.Key("textures");
    json.Open('[');
    if (const QTextureList* list = document.TextureList()) {
        for (const QReferenceObject* member : list->Textures()) {
            // Members that are not a QTexture are skipped without a placeholder.
            const auto* texture = dynamic_cast<const QTexture*>(member);
            if (texture == nullptr) continue;
            const TextureParams& p = *texture->params;
            json.Open('{');
            json.TextField("name", texture->name);
            json.IntField("type", texture->type);
            json.Field("spf", p.spf);
            json.Field("spa", p.spa);
            json.Field("scale", p.scale);
            json.Field("cTiles", p.cTiles);
            json.Field("pCircle", p.pCircle);
            json.Field("ta", p.ta);
            json.Field("taR", p.taR);
            json.IntField("d", p.d);
            json.IntField("bump", p.Bump);
            json.IntField("glowOn", p.on);
            json.Field("glv", p.glv);
            json.IntField("glc", p.glc);
            json.NumbersField("transform", p.transform.m);
            json.BoolField("mapping", p.mapping != nullptr);
            if (const QTextureImage* image = texture->Image()) {
                json.Key("image");
                json.Open('{');
                json.TextField("path", image->imageName);
                json.IntField("forceAlpha", image->forceAlpha);
                json.IntField("colourId", image->colourId);
                json.IntField("bumpId", image->bumpId);
                json.Close('}');
            }
            // Image data kept unread is described by its path, attributes and sizes rather than
            // its bytes.
            if (const auto& unread = texture->unreadImage) {
                json.Key("unreadImage");
                json.Open('{');
                json.TextField("path", unread->path);
                // An absent optional value and an empty one are both written as "".
                json.TextField("forceAlpha", unread->forceAlpha.value_or(""));
                json.TextField("pictureElement", unread->pictureElement);
                json.TextField("pictureWidth", unread->pictureWidth.value_or(""));
                json.TextField("pictureHeight", unread->pictureHeight.value_or(""));
                json.IntField("pictureBytes", static_cast<std::int64_t>(unread->picture.size()));
                // The picture's content is reduced to its CRC-32 and size, and the bump data to
                // its size only, so the text stays small but still changes when the bytes do.
                json.IntField("pictureCrc", Crc32(unread->picture.data(), unread->picture.size()));
                json.IntField("bumpBytes",
                              static_cast<std::int64_t>(unread->bump.value_or("").size()));
                json.Close('}');
            }
            json.Close('}');
        }
    }
    json.Close(']');
}

}  // namespace

std::string SceneDumpJson(const QDocumentBase& document, const SceneSettings& settings,
                          std::int32_t result) {
    JsonWriter json;
    json.Open('{');
    json.IntField("result", result);
    // The given result is echoed as the first field so a dump of a failed load can be recognised.
    json.IntField("version", document.fileVersion);
    json.Field("scale", settings.scale);
    // Camera and lights exist only on a view, so without one these keys are left out. The settings
    // below are written either way.
    if (const DocumentView* view = document.RenderView()) {
        WriteCamera(json, view->viewSettings.camera);
        WriteLights(json, view->viewSettings.lights);
    }
    WriteSettings(json, document, settings);
    json.Key("groups");
    json.Open('[');
    if (const QGroups* groups = document.Groups()) {
        for (std::int32_t i = 0; i < groups->Count(); ++i) {
            const QGroup* group = groups->GetGroup(i);
            json.Open('{');
            // Group order here is the order GroupIndex uses for each object's "group" field.
            json.TextField("name", group->GetName());
            json.TextField("parms", group->GetParms());
            json.Close('}');
        }
    }
    json.Close(']');
    WriteObjects(json, document);
    WriteTextures(json, document);
    json.Close('}');
    // The trailing newline ends the text as a line; it sits outside the JSON value.
    json.text.push_back('\n');
    return json.text;
}

namespace {

// Floats are widened to double by Number, so they print as doubles: 0.1f prints as
// 0.10000000149011612.
void WriteFloats(JsonWriter& json, std::string_view key, std::span<const float> values) {
    json.Key(key);
    json.Open('[');
    for (const float value : values) json.Number(value);
    json.Close(']');
}

// A data block as its size in bytes; -1 for none.
void WriteBlock(JsonWriter& json, std::string_view key, const std::uint8_t* bytes,
                std::uint32_t size) {
    // A present block gives its size even when the size is 0, which keeps it apart from a missing
    // block.
    json.IntField(key, bytes == nullptr ? -1 : std::int64_t{size});
}

// A null record still writes {} so the entry keeps its position in the enclosing array.
void WriteRecordSummary(JsonWriter& json, const std::uint8_t* record) {
    json.Open('{');
    if (record == nullptr) {
        json.Close('}');
        return;
    }
    json.IntField("type", LoadI32LE(record + PartRecordShapeTypeOffset));
    json.IntField("parameters", LoadI32LE(record + PartRecordParamCountOffset));
    json.IntField("bytes", PartRecordBytes(record));
    json.Close('}');
}

}  // namespace

std::string BotDumpJson(const QToadObj& bot) {
    JsonWriter json;
    json.Open('{');
    json.TextField("name", bot.name);
    json.TextField("fileName", bot.fileName);
    json.IntField("kind", bot.kind);
    json.IntField("kindFlag", bot.kindFlag);
    json.IntField("morphHead", bot.morphHead);
    json.BoolField("inMorphChain", bot.IsInMorphChain());
    json.IntField("morphMode", bot.morphMode);
    json.IntField("morphSteps", bot.morphSteps);
    json.Field("morphDuration", bot.morphDuration);
    WriteFloats(json, "morphValues", bot.morphValues);
    json.Key("rows");
    json.Open('[');
    // BotRowCount rows, each an array of whatever Row(r) holds.
    for (std::size_t r = 0; r < BotRowCount; ++r) {
        json.Open('[');
        for (const float value : bot.Row(r)) json.Number(value);
        json.Close(']');
    }
    json.Close(']');
    WriteFloats(json, "shapeValues", bot.kvfValues);
    json.Key("sliders");
    json.Open('[');
    const BotSliderBlock& s = bot.sliderBlock;
    for (std::size_t k = 0; k < BotSliderCount; ++k) {
        json.Open('{');
        // Slider names are fixed arrays of BotSliderNameBytes; strnlen stops at the first zero or
        // at that length, so a name that fills the array is not read past its end.
        json.TextField("name", std::string_view(s.names[k].data(),
                                                strnlen(s.names[k].data(), BotSliderNameBytes)));
        json.IntField("type", s.type[k]);
        json.IntField("line", s.line[k]);
        json.IntField("item", s.item[k]);
        json.Key("values");
        json.Open('[');
        // Eight values per slider, always in this order: min, max, val1, val2, off1, fact, off2,
        // inc.
        for (const float value : {s.min[k], s.max[k], s.val1[k], s.val2[k], s.off1[k], s.fact[k],
                                  s.off2[k], s.inc[k]}) {
            json.Number(value);
        }
        json.Close(']');
        json.Close('}');
    }
    json.Close(']');
    json.Key("customPrimitives");
    json.Open('[');
    // Always two entries, empty objects for missing primitives, so each keeps its slot.
    WriteRecordSummary(json, bot.customPrim0.get());
    WriteRecordSummary(json, bot.customPrim1.get());
    json.Close(']');
    json.Key("containers");
    json.Open('[');
    // No container set writes an empty array.
    if (bot.texContainers) {
        for (std::uint32_t i = 0; i < bot.texContainers->Count(); ++i) {
            WriteRecordSummary(json, bot.texContainers->GetAt(i)->Record());
        }
    }
    json.Close(']');
    json.IntField("objectSource", bot.objSource);
    json.IntField("settingA", bot.settingA);
    json.IntField("settingB", bot.settingB);
    json.IntField("settingC", bot.settingC);
    json.IntField("settingD", bot.settingD);
    json.IntField("settingE", bot.settingE);
    json.IntField("settingF", bot.settingF);
    json.IntField("tint", bot.tint);
    WriteCamera(json, bot.camera);
    json.Key("matrix");
    json.Open('[');
    for (const double value : bot.matrix.m) json.Number(value);
    json.Close(']');
    json.VectorField("origin", bot.origin);
    json.VectorField("viewPoint", bot.viewPoint);
    json.Field("viewScale", bot.viewScale);
    json.Field("fogNear", bot.fogValueA);
    json.Field("fogFar", bot.fogValueB);
    json.Field("sky", bot.skyValue);
    json.Key("fogLayers");
    json.Open('[');
    // Each layer is one array: its values, then its flag as the last element. The scene dump
    // writes the same data as objects with keys.
    for (const FogLayer& layer : bot.fogLayers.layers) {
        json.Open('[');
        for (const double value : layer.values) json.Number(value);
        json.Integer(layer.flag);
        json.Close(']');
    }
    json.Close(']');
    json.Key("viewColours");
    json.Open('[');
    for (const Colour& colour : bot.viewColours) json.Integer(ColourToRgb24(colour));
    json.Close(']');
    WriteLights(json, bot.lights);
    json.Key("points");
    json.Open('[');
    for (const Vec3& p : bot.points) {
        json.Open('[');
        json.Number(p.x);
        json.Number(p.y);
        json.Number(p.z);
        json.Close(']');
    }
    json.Close(']');
    json.Key("texture");
    // -1 when the bot has no texture, no owning document, or a texture not in the owner's list;
    // otherwise its position in that list.
    const std::int32_t textureIndex = [&bot]() -> std::int32_t {
        if (bot.texture == nullptr || bot.ownerDoc == nullptr) return -1;
        const auto& textures = bot.ownerDoc->TextureList()->Textures();
        const auto at = std::find(textures.begin(), textures.end(), bot.texture);
        return at == textures.end() ? -1 : static_cast<std::int32_t>(at - textures.begin());
    }();
    json.Integer(textureIndex);
    // "picture" is bufferB and "scenePicture" is bufferA, each written as its size or -1.
    WriteBlock(json, "picture", bot.bufferB.get(), bot.bufferBSize);
    WriteBlock(json, "scenePicture", bot.bufferA.get(), bot.bufferASize);
    WriteBlock(json, "gradient", bot.bufferC.get(), bot.bufferCSize);
    json.Close('}');
    json.text.push_back('\n');
    return json.text;
}
