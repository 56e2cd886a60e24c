#include "scenefile/scene_file_reader.h"

#include "bots/sproutling_engine.h"
#include "core/base64.h"
#include "core/byte_order.h"
#include "core/check.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "core/matrix4.h"
#include "core/message_text.h"
#include "core/number_text.h"
#include "core/private_block.h"
#include "core/private_heap.h"
#include "core/rotation.h"
#include "core/xml_document.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/document_view.h"
#include "model/fog_layer_list.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "model/view_settings.h"
#include "platform/file_bytes.h"
#include "platform/file_system.h"
#include "scenefile/bot_xml.h"
#include "scenefile/object_records.h"
#include "scenefile/scene_names.h"
#include "scenefile/scene_settings.h"
#include "scenefile/scene_values.h"
#include "scenefile/view_elements.h"
#include "texture/q_texture.h"
#include "texture/texture_xml.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The reader's pieces live in a namespace of their own rather than an anonymous one: what a
// file is read into outlives the call in a SceneFileAside.
namespace scene_file_reading {

// Progress stage the document announces while a scene loads.
constexpr std::int32_t LoadProgressStage = 32;

// A texture whose image could not be read: its name, the image's path ("iName", empty when
// the file names none) and why.
struct UnreadImage {
    std::string textureName;
    std::string imagePath;
    std::string reason;
};

struct ObjEntry {
    PrivateBlockPtr<std::uint8_t> record;
    std::int32_t textureIndex = -1;
    std::int32_t groupIndex = 0;
    std::int32_t botIndex = -1;
    std::int32_t toadOp = 0;  // element position, 0 for none
    std::string text;
    std::optional<std::uint8_t> an;  // kept by the object as it was when absent
    Vec3 mo;
};

struct MorphEntry {
    std::optional<std::int32_t> prev;
    std::optional<std::int32_t> next;
    bool second = false;
};

// Everything a scene file says, read aside before the document changes.
struct SceneContents {
    SceneSettings settings;
    bool hasView = false;
    bool hasCamera = false;
    QCamera camera;
    bool hasFog = false;
    std::vector<FogLayer> fogLayers;
    bool hasGradient = false;
    bool hasInlineFilters = false;
    bool hasDisplay = false;
    bool hasShadows = false;
    bool hasLine = false;
    bool hasFogColour = false;  // the fog colour was given, or taken from the display's
    bool hasAmbient = false;
    std::vector<LightValues> lights;
    std::optional<std::string> defaultGroupParms;             // the writer's own "[Default]" group
    std::vector<std::pair<std::string, std::string>> groups;  // name, parms
    std::uint16_t blockVersion = 0;
    std::uint32_t blockIdSpan = 0;
    std::uint8_t blockFlags = 0;
    std::uint64_t recordBytes = 0;
    std::vector<ObjEntry> objects;
    std::vector<std::unique_ptr<QTexture>> textures;
    std::vector<std::int32_t> bots;  // element positions of the "Toad" elements
    std::vector<MorphEntry> morphs;
    std::vector<UnreadImage> unreadImages;
    // Values read in place of the file's, each why, in words that follow the file's path.
    std::vector<std::string> boundValues;
};

// Raised inside the reader with the result it ends with and why, in words that follow the
// file's path.
struct SceneReadFailure {
    std::int16_t code;
    std::string reason;
};

void Announce(QDocumentBase& document, std::int32_t percent) {
    if (IsCurrentDocument(document)) document.AnnounceProgress(LoadProgressStage, percent);
}

// ---- reading aside ----------------------------------------------------------------------

void ReadFog(const XmlDocument& xml, std::int32_t fog, SceneContents& c) {
    SceneSettings& s = c.settings;
    s.fogOn = SceneIntAt(xml, fog, "on") != 0;
    // A distance the element leaves out keeps a new view's, not 0.0, which would put every
    // surface beyond the fog's far end.
    const auto depth = [&](std::string_view key, double defaultStored) {
        const std::optional<float> stored = SceneOptionalFloatAt(xml, fog, key);
        return stored ? *stored / s.scale : defaultStored / SceneScale;
    };
    s.fogNear = depth("n", DefaultNearDepthStored);
    s.fogFar = depth("f", DefaultFarDepthStored);
    s.fogSt = SceneIntAt(xml, fog, "st") != 0;
    if (const auto type = SceneOptionalIntAt(xml, fog, "type")) s.fogTypeFlag = *type == 1;
    if (SceneHasValue(xml, fog, "c")) {
        s.fogColour = SceneColourAt(xml, fog, "c");
        c.hasFogColour = true;
    }
    if (const auto vf = SceneOptionalIntAt(xml, fog, "vf")) s.volumeFog = *vf != 0;
    c.hasFog = true;
    c.fogLayers = ReadFogLayers(xml, fog, s.scale);
}

void ReadSky(const XmlDocument& xml, std::int32_t sky, SceneContents& c) {
    SceneSettings& s = c.settings;
    if (const std::int32_t grad = SceneFindChild(xml, sky, 0, GradientElement)) {
        c.hasGradient = true;
        s.gradientOn = SceneIntAt(xml, grad, "on") != 0;
        // Left out, the angle is a new view's: 0.0 would give the zenith colour everywhere.
        s.gradientA = SceneOptionalFloatAt(xml, grad, "a").value_or(DefaultSkyGradientAngle);
        s.gradientHc = SceneColourAt(xml, grad, "hc");
        s.gradientPc = SceneColourAt(xml, grad, "pc");
    }
    if (const std::int32_t stars = SceneFindChild(xml, sky, 0, StarsElement)) {
        s.starsOn = SceneIntAt(xml, stars, "on") != 0;
        // The count sizes the star field's block: one past the bound is read as the bound,
        // and the person loading the scene is told, rather than the field taking gigabytes.
        const std::int32_t count = SceneIntAt(xml, stars, "n");
        s.starCount = std::clamp(count, 0, MostStars);
        if (s.starCount != count) {
            c.boundValues.push_back("its star count " + std::to_string(count) +
                                    " is out of range (0 to " + CountText(MostStars) +
                                    "); it is read as " + CountText(s.starCount));
        }
        s.starSeed = SceneIntAt(xml, stars, "sd");
        s.starSize = SceneFloatAt(xml, stars, "sz");
        s.starSpread = SceneFloatAt(xml, stars, "c");
    }
}

void ReadShadows(const XmlDocument& xml, std::int32_t shadows, SceneContents& c) {
    SceneSettings& s = c.settings;
    s.shadowsOn = SceneIntAt(xml, shadows, "on") != 0 ? 1 : 0;
    s.shadowAutoMode = SceneIntAt(xml, shadows, "rm");
    s.shadowMode = SceneIntAt(xml, shadows, "cm");
    s.shadowAuto = SceneIntAt(xml, shadows, "auto") != 0;
    // Zero stands for "never set": the defaults 1000, 1 and 1.25 take its place.
    const float cast = SceneFloatAt(xml, shadows, "cast");
    s.shadowCastRadius = (cast == 0.0f ? 1000.0 : static_cast<double>(cast)) / s.scale;
    const float rs = SceneFloatAt(xml, shadows, "rs");
    s.shadowRadiusScale = rs == 0.0f ? 1.0f : rs;
    // The density sizes the light maps with its square: one that is no density, or one past
    // the most a view takes, is read as the command would set it, and told.
    const float sd = SceneFloatAt(xml, shadows, "sd");
    s.shadowDensity = static_cast<float>(ShadowDensityTaken(sd));
    if (sd != 0.0f && s.shadowDensity != sd) {
        c.boundValues.push_back("its " + ShadowDensityOutOfRange(sd) + "; it is read as " +
                                DecimalText(s.shadowDensity));
    }
    s.shadowPoint = SceneVectorAt(xml, shadows, "cp");
}

void ReadDisplay(const XmlDocument& xml, std::int32_t display, SceneContents& c) {
    SceneSettings& s = c.settings;
    c.hasDisplay = true;
    s.sample = SceneIntAt(xml, display, "sample");
    s.hilite = SceneIntAt(xml, display, "hilite") != 0;
    s.displayColour = SceneColourAt(xml, display, "col");
    if (!s.fogTypeFlag) {
        s.fogColour = s.displayColour;
        c.hasFogColour = true;
    }
    s.displaySk = SceneIntAt(xml, display, "sk") != 0;
    s.displayWr = SceneIntAt(xml, display, "wr") != 0;
    s.depthBufferCount = SceneIntAt(xml, display, "dz");
    if (SceneHasValue(xml, display, "sm")) s.displaySm = SceneFloatAt(xml, display, "sm");
    if (s.depthBufferCount == 0) s.depthBufferCount = 1;
    if (const auto v = SceneOptionalIntAt(xml, display, "do")) s.displayDo = *v != 0;
    if (const auto v = SceneOptionalIntAt(xml, display, "gl")) s.glWord = *v;
    if (const auto v = SceneOptionalIntAt(xml, display, "pd")) s.displayPd = *v;
    if (const auto v = SceneOptionalIntAt(xml, display, "ler")) s.displayLer = *v != 0;
    s.glFirstSwitch = (s.glWord & 1) == 0;
    s.glSecondSwitch = (s.glWord & 2) != 0;
    s.sustainedFastRender = (s.glWord & 4) != 0;
    if (const std::int32_t line = SceneFindChild(xml, display, 0, LineElement)) {
        c.hasLine = true;
        s.lineV = SceneIntAt(xml, line, "v");
        s.lineOw = SceneFloatAt(xml, line, "ow");
        s.lineLw = SceneFloatAt(xml, line, "lw");
        s.lineOc = SceneColourAt(xml, line, "oc");
        s.lineLc = SceneColourAt(xml, line, "lc");
        s.lineLfc = SceneColourAt(xml, line, "lfc");
    }
}

void ReadLights(const XmlDocument& xml, std::int32_t lights, SceneContents& c) {
    SceneSettings& s = c.settings;
    s.selectedLight = SceneIntAt(xml, lights, "sel");
    if (SceneHasValue(xml, lights, "amb")) {
        s.ambient = SceneColourAt(xml, lights, "amb");
        c.hasAmbient = true;
    }
    for (std::int32_t l = SceneFindChild(xml, lights, 0, LightElement); l != 0;
         l = SceneNextNamed(xml, l, LightElement)) {
        const LightValues light = ReadLight(xml, l, s.scale);
        c.lights.push_back(light);
    }
}

void ReadOutput(const XmlDocument& xml, std::int32_t output, SceneSettings& s) {
    s.outputWidth = SceneIntAt(xml, output, "x");
    s.outputHeight = SceneIntAt(xml, output, "y");
    // Old files carry whole-number "Crop"; "CropRect" wins when both are there.
    if (const std::int32_t crop = SceneFindChild(xml, output, 0, OldCropElement)) {
        s.cropOn = SceneIntAt(xml, crop, "on") != 0;
        s.cropTop = SceneIntAt(xml, crop, "ct");
        s.cropLeft = SceneIntAt(xml, crop, "cl");
        s.cropWidth = SceneIntAt(xml, crop, "cw");
        s.cropHeight = SceneIntAt(xml, crop, "ch");
    }
    if (const std::int32_t crop = SceneFindChild(xml, output, 0, CropRectElement)) {
        s.cropOn = SceneIntAt(xml, crop, "on") != 0;
        s.cropTop = SceneFloatAt(xml, crop, "ct");
        s.cropLeft = SceneFloatAt(xml, crop, "cl");
        s.cropWidth = SceneFloatAt(xml, crop, "cw");
        s.cropHeight = SceneFloatAt(xml, crop, "ch");
    }
}

// The objects' block version as written: a whole number of at most five digits, so that "1e308"
// or "3.5" is refused for what it is rather than read as its leading digits. Absent, it is 0.
std::uint16_t ReadBlockVersion(const XmlDocument& xml, std::int32_t kvr) {
    const std::string text = xml.GetAttributeAt(kvr, "version");
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string_view digits = first == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(text).substr(first, last + 1 - first);
    std::uint32_t version = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (!digits.empty() && (digits.size() > 5 || parsed.ec != std::errc() ||
                            parsed.ptr != digits.data() + digits.size() || version > UINT16_MAX)) {
        throw SceneReadFailure{SceneUnreadable, "its objects' version \"" + MessageQuote(text) +
                                                    "\" is not a small whole number"};
    }
    return static_cast<std::uint16_t>(version);
}

void ReadObjects(const XmlDocument& xml, std::int32_t kvr, SceneContents& c) {
    c.blockVersion = ReadBlockVersion(xml, kvr);
    c.blockIdSpan = static_cast<std::uint32_t>(SceneIntAt(xml, kvr, "numGroups"));
    const auto fileFlags = static_cast<std::uint8_t>(SceneIntAt(xml, kvr, "flags"));
    // The records are converted from legacy units and axes as they are read (ReadObjRecord),
    // so the block they make is marked converted and the geometry takes them as they are.
    c.blockFlags = fileFlags | PartBlockFlagScaled | PartBlockFlagOriented;
    for (std::int32_t obj = SceneFindChild(xml, kvr, 0, ObjElement); obj != 0;
         obj = SceneNextNamed(xml, obj, ObjElement)) {
        ObjEntry entry;
        entry.record = ReadObjRecord(xml, obj, ObjKeys::Scene, c.settings.scale, fileFlags);
        if (!entry.record) {
            throw SceneReadFailure{SceneUnreadable,
                                   "object " + CountText(c.objects.size() + 1) +
                                       " has a parameter or section count out of range"};
        }
        c.recordBytes += PartRecordBytes(entry.record.get());
        if (c.recordBytes > ObjRecordBytesLimit(xml.Text().size())) {
            throw SceneReadFailure{SceneUnreadable,
                                   "its objects claim more parameters than the file holds"};
        }
        if (const auto ti = SceneOptionalIntAt(xml, obj, "ti")) entry.textureIndex = *ti;
        entry.groupIndex = SceneIntAt(xml, obj, "gi");
        if (const auto tb = SceneOptionalIntAt(xml, obj, "tb")) entry.botIndex = *tb;
        entry.toadOp = SceneFindChild(xml, obj, 0, SeedPointElement);
        entry.text = xml.GetAttributeAt(obj, "t");
        if (const auto an = SceneOptionalIntAt(xml, obj, "an")) {
            entry.an = static_cast<std::uint8_t>(*an);
        }
        entry.mo = SceneVectorAt(xml, obj, "mo");
        c.objects.push_back(std::move(entry));
    }
}

void ReadGroups(const XmlDocument& xml, std::int32_t groups, SceneContents& c) {
    for (std::int32_t g = SceneFindChild(xml, groups, 0, GroupElement); g != 0;
         g = SceneNextNamed(xml, g, GroupElement)) {
        std::string name = xml.GetAttributeAt(g, "name");
        std::string parms = xml.GetAttributeAt(g, "parms");
        // The writer writes the document's default group first; it is that group again,
        // not a second one, so every group index of the objects stays what it was.
        if (c.groups.empty() && !c.defaultGroupParms && name == DefaultGroupName) {
            c.defaultGroupParms = std::move(parms);
            continue;
        }
        c.groups.emplace_back(std::move(name), std::move(parms));
    }
}

// The object records a bot element carries: refused here, before the document changes, so
// that reading the bots later cannot fail half-way.
void CheckBotRecords(const XmlDocument& xml, std::int32_t toad) {
    for (std::int32_t child = xml.Element(toad)->firstChild; child != 0;
         child = xml.Element(child)->nextSibling) {
        const std::string name = xml.GetElementName(child);
        if (name != BotCustomObjectsElement && name != BotCustomObjectListElement) continue;
        if (const std::int32_t kvr = SceneFindChild(xml, child, 0, KvrElement)) {
            PartRecordList records;
            if (ReadKvrAt(records, xml, kvr, ObjKeys::Scene) != QSectLoaded) {
                throw SceneReadFailure{SceneUnreadable, "a bot's custom objects are refused"};
            }
        }
    }
}

void ReadBots(const XmlDocument& xml, std::int32_t toads, SceneContents& c) {
    for (std::int32_t t = SceneFindChild(xml, toads, 0, BotElement); t != 0;
         t = SceneNextNamed(xml, t, BotElement)) {
        if (const std::string refusal = BotElementRefusal(xml, t); !refusal.empty()) {
            throw SceneReadFailure{SceneUnreadable,
                                   "bot " + CountText(c.bots.size() + 1) + ": " + refusal};
        }
        CheckBotRecords(xml, t);
        c.bots.push_back(t);
    }
    for (std::int32_t m = SceneFindChild(xml, toads, 0, MorphLinkElement); m != 0;
         m = SceneNextNamed(xml, m, MorphLinkElement)) {
        MorphEntry morph;
        morph.prev = SceneOptionalIntAt(xml, m, "prev");
        morph.next = SceneOptionalIntAt(xml, m, "next");
        morph.second = SceneIntAt(xml, m, "sm") != 0;
        c.morphs.push_back(morph);
    }
}

// The elements that QCamera and the texture reader read from the document's current
// element, reached by navigation: the camera stack and the textures.
void ReadNavigated(XmlDocument& xml, QDocumentBase& document, SceneContents& c) {
    const std::int32_t root = xml.CurrentPosition();
    if (!xml.EnterElement() || !xml.FindElement(ViewElement)) return;
    if (xml.EnterElement() && xml.FindElement(CameraStackElement) && xml.EnterElement()) {
        while (xml.FindElement(CameraElement)) {
            auto camera = std::make_unique<QCamera>();
            camera->ReadXml(xml);
            c.settings.cameraStack.push_back(std::move(camera));
        }
        xml.LeaveElement();
    }
    while (xml.CurrentPosition() != root && xml.LeaveElement()) {
    }
    if (xml.EnterElement() && xml.FindElement(TexturesElement) && xml.EnterElement()) {
        while (xml.FindElement(TextureElement)) {
            auto texture = std::make_unique<QTexture>(&document);
            const std::int32_t element = xml.CurrentPosition();
            std::string failure;
            // The scene reads each texture element once, so a picture's text is given back
            // as it is decoded.
            const std::int16_t read =
                ReadTextureXml(&document, xml, *texture, false, true, &failure, true);
            // A texture whose picture is missing or unreadable keeps what its file said, to be
            // saved back, and the person loading the scene is told.
            if ((read == TextureXmlImageFailed || texture->Image() == nullptr) &&
                KeepUnreadTextureImage(xml, element, *texture)) {
                if (read != TextureXmlImageFailed) failure = "the file holds no picture of it";
                c.unreadImages.push_back(
                    {texture->name, texture->unreadImage->path, std::move(failure)});
            }
            NarrowToStoredValues(*texture);
            c.textures.push_back(std::move(texture));
        }
        xml.LeaveElement();
    }
    while (xml.CurrentPosition() != root && xml.LeaveElement()) {
    }
}

void ReadScene(XmlDocument& xml, QDocumentBase& document, std::int32_t root, SceneContents& c) {
    SceneSettings& s = c.settings;
    const std::int32_t view = SceneFindChild(xml, root, 0, ViewElement);
    c.hasView = view != 0;
    const std::int32_t container = view != 0 ? view : root;
    if (view != 0) {
        const float scale = SceneFloatAt(xml, view, ViewScaleKey);
        // A scale that is not a positive finite number would turn every length into
        // infinities or NaNs; such a file is read at the default scale.
        if (scale > 0.0f && std::isfinite(scale)) s.scale = scale;
        if (const std::int32_t camera = SceneFindChild(xml, view, 0, CameraElement)) {
            c.hasCamera = true;
            ReadCamera(xml, camera, s.scale, c.camera);
        }
        if (const std::int32_t fog = SceneFindChild(xml, view, 0, FogElement)) ReadFog(xml, fog, c);
        if (const std::int32_t sky = SceneFindChild(xml, view, 0, SkyElement)) ReadSky(xml, sky, c);
        if (const std::int32_t filter = SceneFindChild(xml, view, 0, FilterElement)) {
            s.filterType = SceneIntAt(xml, filter, "t");
            s.filterAmount = SceneIntAt(xml, filter, "a");
        }
        if (const std::int32_t filters = SceneFindChild(xml, view, 0, InlineFiltersElement)) {
            c.hasInlineFilters = true;
            s.inlineFiltersOn = SceneIntAt(xml, filters, "on") != 0;
            // A value left out is the filter's "no change" (contrast and saturation 1), not
            // 0.0, which would turn every pixel into one grey; a 0 given is 0.
            const auto filter = [&](std::string_view key, std::size_t index) {
                return SceneOptionalFloatAt(xml, filters, key)
                    .value_or(static_cast<float>(DefaultViewFilters[index]));
            };
            s.inlineS = filter("s", ViewFilterSaturation);
            s.inlineC = filter("c", ViewFilterContrast);
            s.inlineH = filter("h", ViewFilterHue);
            s.inlineB = filter("b", ViewFilterBrightness);
        }
        if (const std::int32_t shadows = SceneFindChild(xml, view, 0, ShadowsElement)) {
            ReadShadows(xml, shadows, c);
            c.hasShadows = true;
        }
        if (const std::int32_t display = SceneFindChild(xml, view, 0, DisplayElement)) {
            ReadDisplay(xml, display, c);
        }
        if (const std::int32_t groups = SceneFindChild(xml, view, 0, GroupsElement)) {
            ReadGroups(xml, groups, c);
        }
    }

    const std::int32_t kvr = SceneFindChild(xml, container, 0, KvrElement);
    if (kvr == 0) throw SceneReadFailure{SceneInvalid, "holds no scene"};
    ReadObjects(xml, kvr, c);
    // The geometry takes blocks of its own version only.
    if (c.blockVersion != PartBlockVersion) {
        throw SceneReadFailure{SceneUnreadable, "its objects are of version " +
                                                    std::to_string(c.blockVersion) + ", not " +
                                                    std::to_string(PartBlockVersion)};
    }

    if (const std::int32_t lights = SceneFindChild(xml, container, 0, LightsElement)) {
        ReadLights(xml, lights, c);
    }
    // Without "View_0" the root-level elements are not looked for: such a file holds objects
    // and lights only.
    if (view == 0) return;
    if (const std::int32_t output = SceneFindChild(xml, root, 0, OutputElement)) {
        ReadOutput(xml, output, s);
    }
    if (const std::int32_t toads = SceneFindChild(xml, root, 0, BotsElement))
        ReadBots(xml, toads, c);
    ReadNavigated(xml, document, c);
}

// ---- applying ---------------------------------------------------------------------------

// Replaces the document's part block by the records read and builds the geometry. Returns
// 0, 1 when the geometry refuses the block or 4 when memory runs out while the block or the
// geometry is built; the document then holds no objects.
std::int16_t ApplyObjects(QDocumentBase& document, SceneContents& c) {
    QMorvanObjects& objects = *document.Objects();
    objects.ClearAll();
    std::uint8_t* block = objects.Block();
    StoreU16LE(block + PartBlockVersionOffset, c.blockVersion);
    StoreU16LE(block + PartBlockMarkerOffset, PartBlockNativeMarker);
    StoreU32LE(block + PartBlockIdSpanOffset, c.blockIdSpan);
    block[PartBlockFlagsOffset] = c.blockFlags;

    std::int32_t loaded = PartBlockRejected;
    try {
        // The block grows once, to hold every record.
        objects.batching = true;
        objects.reserveStep = static_cast<std::uint32_t>(c.recordBytes);
        for (ObjEntry& entry : c.objects) {
            objects.InsertPartRecord(entry.record.get(), PartInsertOptions{}, nullptr);
            entry.record.reset();
        }
        objects.batching = false;
        objects.reserveStep = 0;
        loaded = LoadPartBlock(*document.Geometry(), objects.Block(),
                               PartBlockHeaderBytes + objects.RecordBytes(), true, nullptr,
                               PartIdHandling::OffsetByIdBase);
    } catch (const KVOutOfMemoryException&) {
        objects.batching = false;
        objects.reserveStep = 0;
        objects.ClearAll();
        return SceneOutOfMemory;
    }
    if (loaded == PartBlockRejected) {
        objects.ClearAll();
        return SceneUnreadable;
    }
    return SceneLoaded;
}

std::string LowerCase(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Gives a new name to every group whose name equals that of the group before it but for
// case. Each group is compared with the name its neighbour had before this pass, so a run of
// three or more alike names is renamed whole in one pass. Returns whether a name changed.
bool RenameAlikeGroups(QGroups& groups) {
    bool renamed = false;
    std::string previous = groups.Count() > 1 ? LowerCase(groups.GetGroup(1)->GetName()) : "";
    for (std::int32_t i = 2; i < groups.Count(); ++i) {
        QGroup* group = groups.GetGroup(i);
        std::string lower = LowerCase(group->GetName());
        if (lower == previous) {
            group->SetName(groups.MakeUniqueLoadedGroupName(nullptr, group->GetName()));
            renamed = true;
        }
        previous = std::move(lower);
    }
    return renamed;
}

void ApplyGroups(QDocumentBase& document, const SceneContents& c) {
    QGroups& groups = *document.Groups();
    if (c.defaultGroupParms) groups.GetGroup(0)->SetParms(*c.defaultGroupParms);
    for (const auto& [name, parms] : c.groups) {
        auto group = std::make_unique<QGroup>(name);
        group->SetParms(parms);
        groups.AddGroup(std::move(group), false);
    }
    // Group indices refer to the list as the document keeps it: the default group, then the
    // file's groups in name order (alike names in file order). An index outside it leaves the
    // object in the default group.
    groups.SortByName();
    const std::vector<QMorvanObject*>& objects = document.Objects()->Objects();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::int32_t index = c.objects[i].groupIndex;
        if (index == 0) continue;
        if (QGroup* group = groups.GetGroup(index)) objects[i]->SetGroup(group);
    }
    // Names alike but for case are made unique until none is left, so the names a load gives
    // are the names the next load of the saved scene keeps. A new name may meet another
    // group's name but for case; the passes are bounded all the same.
    for (std::int32_t pass = 0; pass < groups.Count() && RenameAlikeGroups(groups); ++pass) {
        groups.SortByName();
    }
}

// A vector as a scene file stores it, each value narrowed to single precision.
Vec3 Narrowed(const Vec3& v) {
    return Vec3{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The camera as a scene file carries it at the scale: what saving it and reading it back
// gives. A view whose file gives no camera keeps the new view's camera so, and the scene
// read from its saved file is the scene it was.
void NarrowAsStored(QCamera& camera, double scale) {
    const auto stored = [scale](const Vec3& working) {
        return WorkingLengths(Narrowed(Vec3Scale(working, scale)), scale);
    };
    const Vec3 translation =
        stored(Vec3{camera.transform.m[3], camera.transform.m[7], camera.transform.m[11]});
    camera.position = stored(camera.position);
    Vec3 axis;
    double angle = 0.0;
    SceneRotationVector(Narrowed(SceneRotationToVector(Matrix3FromMatrix4(camera.transform))), axis,
                        angle);
    camera.transform = Matrix4FromAxisAngle(axis, angle);
    camera.transform.m[3] = translation.x;
    camera.transform.m[7] = translation.y;
    camera.transform.m[11] = translation.z;
    SceneRotationVector(Narrowed(SceneRotationToVector(camera.orientation)), axis, angle);
    camera.orientation = Matrix3FromAxisAngle(axis, angle);
    camera.fov = static_cast<float>(camera.fov);
}

void ApplyView(DocumentView& view, SceneContents& c) {
    ViewSettings& v = view.viewSettings;
    if (c.hasCamera) {
        v.camera.position = c.camera.position;
        v.camera.transform = c.camera.transform;
        v.camera.orientation = c.camera.orientation;
        v.camera.readVectors = c.camera.readVectors;
        v.camera.fov = c.camera.fov;
    } else {
        NarrowAsStored(v.camera, c.settings.scale);
    }
    if (c.hasFog) v.fogLayers.layers = c.fogLayers;
    PutViewValues(c.settings, view,
                  SceneViewParts{.fog = c.hasFog,
                                 .fogColour = c.hasFogColour,
                                 .gradient = c.hasGradient,
                                 .inlineFilters = c.hasInlineFilters,
                                 .display = c.hasDisplay,
                                 .line = c.hasLine,
                                 .ambient = c.hasAmbient,
                                 .shadows = c.hasShadows});
    for (const LightValues& entry : c.lights) {
        auto light = std::make_unique<QLight>(&view);
        SetLightValues(*light, entry);
        v.lights.AddLight(std::move(light));
    }
    for (QLight* light : v.lights.Lights()) light->PushSnapshot();
    // A selected index outside the list selects the first light.
    const std::int32_t count = v.lights.Count();
    const std::int32_t selected = c.settings.selectedLight;
    view.selectedLight = selected >= 0 && selected < count ? selected : 0;
}

void ApplyTextures(QDocumentBase& document, SceneContents& c) {
    std::vector<QReferenceObject*> added;
    for (std::unique_ptr<QTexture>& texture : c.textures) {
        added.push_back(texture.get());
        document.TextureList()->AddTexture(std::move(texture));
    }
    if (added.empty()) return;
    const std::vector<QMorvanObject*>& objects = document.Objects()->Objects();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::int32_t index = c.objects[i].textureIndex;
        // An index that names no texture of the file binds none.
        if (index >= 0 && static_cast<std::size_t>(index) < added.size()) {
            objects[i]->SetTexture(added[static_cast<std::size_t>(index)], true);
        }
        objects[i]->PushUndoChunk();
    }
}

void ApplyBots(QDocumentBase& document, XmlDocument& xml, SceneContents& c) {
    std::vector<QToadObj*> bots;
    for (const std::int32_t element : c.bots) {
        auto bot = std::make_unique<QToadObj>(&document);
        xml.MoveToElement(element);
        // The records were checked while the file was read aside.
        ReadXml(xml, *bot, true);
        bots.push_back(bot.get());
        // Names are made unique and the list sorted as each bot joins.
        document.BotList()->AddBot(std::move(bot), true);
    }
    auto botAt = [&bots](std::optional<std::int32_t> index) -> QToadObj* {
        if (!index || *index < 0 || static_cast<std::size_t>(*index) >= bots.size()) {
            return nullptr;
        }
        return bots[static_cast<std::size_t>(*index)];
    };
    // Links read from a file are made into simple chains: a link joins two bots only while
    // the first has no successor, the second no predecessor and the link closes no cycle.
    // A bot leaving its chain mends its neighbours' links, which holds only for such chains;
    // a one-sided or circular link would leave a neighbour pointing at a destroyed bot.
    auto link = [](QToadObj* from, QToadObj* to) {
        if (from == nullptr || to == nullptr || from == to) return;
        if (from->morphNext != nullptr || to->morphPrev != nullptr) return;
        for (const QToadObj* bot = to; bot != nullptr; bot = bot->morphNext) {
            if (bot == from) return;
        }
        from->morphNext = to;
        to->morphPrev = from;
    };
    // The k-th "Morph" belongs to the k-th bot of the file; extra ones have no bot.
    for (std::size_t k = 0; k < c.morphs.size() && k < bots.size(); ++k) {
        const MorphEntry& morph = c.morphs[k];
        link(bots[k], botAt(morph.next));
        link(botAt(morph.prev), bots[k]);
        if (morph.second) document.SetSecondBot(bots[k]);
    }
    const std::vector<QMorvanObject*>& objects = document.Objects()->Objects();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (QToadObj* bot = botAt(c.objects[i].botIndex)) objects[i]->SetOwnerBot(bot);
    }
    // The selected bot's morph length, in whole seconds (at least one), goes to every bot
    // after it along its chain (the chains have no cycle; the walk still stops at a bot it
    // has reached before). Morph lengths are seconds throughout, as the animation settings
    // and a new bot's length take them.
    if (QToadObj* selected = document.BotList()->GetFirstSelectedBot()) {
        const double seconds = std::max(1.0, std::trunc(double{selected->morphDuration}));
        std::vector<const QToadObj*> seen{selected};
        for (QToadObj* bot = selected->morphNext;
             bot != nullptr && std::find(seen.begin(), seen.end(), bot) == seen.end();
             bot = bot->morphNext) {
            bot->morphDuration = static_cast<float>(seconds);
            seen.push_back(bot);
        }
    }
}

void ApplyObjectFields(QDocumentBase& document, const XmlDocument& xml, SceneContents& c) {
    const std::vector<QMorvanObject*>& objects = document.Objects()->Objects();
    // The current document's link-id counter starts past every link id the scene holds, so
    // the ids a paste hands out are new to it.
    std::int64_t idCounter = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        QMorvanObject& object = *objects[i];
        const std::uint8_t* record = object.GetPartRecord();
        if (record != nullptr) {
            idCounter = std::max<std::int64_t>(
                idCounter, std::int64_t{LoadI32LE(record + PartRecordPartIdOffset)} - 0x8000);
        }
        if (c.objects[i].toadOp != 0) {
            object.seedPoint = SeedPointFromElement(xml, c.objects[i].toadOp, record);
        } else {
            document.Engine()->MakeSeedPoint(object.seedPoint, record);
        }
        object.name = std::move(c.objects[i].text);
        if (c.objects[i].an) object.an = *c.objects[i].an;
        object.mo = c.objects[i].mo;
    }
    if (IsCurrentDocument(document)) {
        document.Engine()->idCounter = static_cast<std::int32_t>(idCounter);
    }
}

std::string RootNotClosedText(std::size_t byteCount) {
    return std::string(XmlRootNotClosedText) + " (" + CountText(byteCount) + " bytes)";
}

// Why a text that did not parse is no scene: empty, cut short before its root element closes
// (a save or a copy that did not finish), or the parser's first message.
std::string NotSceneText(const XmlDocument& xml, std::size_t byteCount) {
    if (byteCount == 0) return "is empty";
    const ElementPosition* root = xml.Element(xml.Element(0)->firstChild);
    if (root != nullptr && root != xml.Element(0) && (root->flags & ElementNotEnded) != 0) {
        return RootNotClosedText(byteCount);
    }
    return "not a scene file (" + xml.ResultText() + ")";
}

// What the start of a file tells of it before the rest is parsed.
struct SceneStart {
    // Why it shows that the file is no scene; empty when it fits a scene, or when a file
    // shorter than FileStartBytes ends before it can tell, and the parse then decides.
    std::string refusal;
    // The root's name as the file spells it, when the root's start tag ends within the bytes
    // looked at and opens an element with content, which closes only at its end tag
    // "</" + name; empty otherwise.
    std::string openRoot;
};

// A scene's text begins, after a byte-order mark, blanks, the XML declaration, comments and a
// document type declaration, with the root's start tag "<KVXMLFile". Files of up to
// MaxSceneFileBytes are read, and parsing a large one takes seconds and several times its size
// in memory, so a file that cannot be a scene is refused from its start: one that does not
// begin so, and one whose first FileStartBytes do not get as far as the end of the root's start
// tag (only blanks, a comment or declaration that does not end, a start tag that goes on). A
// file shorter than that which ends first is left to the parse, which tells where it ends.
// The same start is asked of other XML files, with their root and their kind in the reason.
SceneStart ReadSceneStart(std::span<const std::uint8_t> bytes, std::string_view root = RootElement,
                          std::string_view kind = "scene") {
    std::string text;
    std::uint32_t flags = 0;
    std::string line;
    const bool isWindowFull = bytes.size() >= FileStartBytes;
    XmlDocument::DecodeText(bytes.first(std::min(bytes.size(), FileStartBytes)), text, flags, line);
    const auto notThisKind = [&](const std::string& why) -> SceneStart {
        return {"not a " + std::string(kind) + " file (" + why + ")", {}};
    };
    // What the bytes looked at leave open: refused when they are the whole window.
    const auto undecided = [&](const std::string& what) -> SceneStart {
        if (!isWindowFull) return {};
        return notThisKind(what + " within its first " + CountText(FileStartBytes) + " bytes");
    };
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && isBlank(text[at])) ++at;
        const std::string_view rest = std::string_view(text).substr(at);
        if (rest.empty()) {
            return undecided("no element starts");
        }
        if (rest[0] != '<') return notThisKind("it does not begin with an XML element");
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<?")) {
            if (const std::size_t found = rest.find("?>"); found != std::string_view::npos) {
                end = found + 2;
            }
        } else if (rest.starts_with("<!--")) {
            if (const std::size_t found = rest.find("-->", 4); found != std::string_view::npos) {
                end = found + 3;
            }
        } else if (rest.starts_with("<!D")) {
            end = XmlDoctypeEnd(rest, 0);
        } else if (rest.starts_with("<!")) {
            // Another declaration (a CDATA section) has no place before the root.
            return notThisKind("it does not begin with an XML element");
        } else {
            break;
        }
        if (end == std::string_view::npos) {
            return undecided(rest[1] == '?'   ? "a processing instruction does not end"
                             : rest[2] == '-' ? "a comment does not end"
                                              : "the document type declaration does not end");
        }
        at += end;
    }
    const std::string_view tag = std::string_view(text).substr(at + 1);
    std::size_t nameLength = 0;
    while (nameLength < tag.size() && !isBlank(tag[nameLength]) && tag[nameLength] != '>' &&
           tag[nameLength] != '/') {
        ++nameLength;
    }
    // A name cut off by the end of what is looked at may still be the root's.
    if (nameLength == tag.size()) return undecided("the first element's name does not end");
    const std::string_view name = tag.substr(0, nameLength);
    const bool isRoot = name.size() == root.size() &&
                        std::equal(name.begin(), name.end(), root.begin(), [](char a, char b) {
                            return std::tolower(static_cast<unsigned char>(a)) ==
                                   std::tolower(static_cast<unsigned char>(b));
                        });
    if (!isRoot) {
        return notThisKind("its first element is <" + MessageQuote(name) + ">, not <" +
                           std::string(root) + ">");
    }
    const XmlStartTag start = ReadXmlStartTag(text, at);
    if (!start.ended) return undecided("the start tag <" + std::string(root) + "> does not end");
    if (start.empty) return {};
    return {{}, std::string(name)};
}

// Whether the bytes hold the end tag of the open root `name` ("</" + name), in the file's own
// coding (UTF-16LE after its mark, else bytes as they are). Without it the root never closes,
// so the parse could only end in that refusal: the file near the size limit that starts as a
// scene and never ends as one (padding, a copy cut short) is refused without its text being
// copied and parsed.
bool HoldsEndTag(std::span<const std::uint8_t> bytes, std::string_view name) {
    std::string pattern = "</" + std::string(name);
    std::span<const std::uint8_t> text = bytes;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // The name is ASCII (it matched the root's): each character one unit. A match at an
        // odd offset is no character of the text, but only lets the parse decide.
        std::string units;
        for (const char c : pattern) units += {c, '\0'};
        pattern = std::move(units);
        text = bytes.subspan(2);
    }
    const std::string_view haystack(reinterpret_cast<const char*>(text.data()), text.size());
    return haystack.find(pattern) != std::string_view::npos;
}

// Why the file's bytes, read whole, show it is no scene before they are parsed: its start,
// or a root that opens and has no end tag anywhere. Empty when the parse must decide.
std::string SceneBytesRefusal(std::span<const std::uint8_t> bytes) {
    SceneStart start = ReadSceneStart(bytes);
    if (!start.refusal.empty()) return std::move(start.refusal);
    if (!start.openRoot.empty() && !HoldsEndTag(bytes, start.openRoot)) {
        return RootNotClosedText(bytes.size());
    }
    return {};
}

// Why a file's first bytes show it is neither a scene nor, where the binary fallback would
// read this same file, a part block; empty when it may be either.
std::string SceneHeadRefusal(std::span<const std::uint8_t> head, bool mayBeBlock) {
    SceneStart start = ReadSceneStart(head);
    if (start.refusal.empty() || (mayBeBlock && PartBlockHeadFits(head))) return {};
    return std::move(start.refusal);
}

// ---- binary part blocks -----------------------------------------------------------------

// A binary part block checked aside: its bytes in our order and units, and where its records
// end.
struct BinaryAside {
    PrivateBlockPtr<std::uint8_t> block;
    std::uint32_t length = 0;
    std::uint32_t recordsEnd = 0;
};

// The bytes of the file a scene read works on, read once. Files of up to MaxSceneFileBytes
// are read, so neither kind is copied whole: a part block's bytes are read straight into the
// private-heap block that keeps them, a scene's become the document's text.
struct SceneFileBytes {
    FileBytes file;
    PrivateBlockPtr<std::uint8_t> block;  // the file's bytes, when read as a part block
    bool isTaken = false;                 // the bytes went to the XML parse
};

// The private-heap block a file of byteCount bytes is read into, kept by `block`; throws
// KVOutOfMemoryException when the heap refuses it.
std::uint8_t* PlaceInPrivateBlock(PrivateBlockPtr<std::uint8_t>& block, std::size_t byteCount) {
    ORBELLE_CHECK(byteCount <= UINT32_MAX);  // reads are bounded by MaxSceneFileBytes
    block = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(byteCount));
    return block.get();
}

// The binary fallback reads binaryPath, the document's own file, never the path it was asked
// to read: a document without one (the player's) takes only scene files. The bytes already
// read serve when binaryPath is that path; another file, or this one when its bytes went to
// the XML parse, is read now. The block is tried on geometries of its own, so nothing of the
// document changes here.
std::int16_t ReadBinaryAside(std::string_view path, std::string_view binaryPath,
                             SceneFileBytes& read, std::string& reason, BinaryAside& aside) {
    if (binaryPath.empty()) return SceneUnreadable;
    FileBytes& file = read.file;
    if (ResolveWritePath(binaryPath) != ResolveWritePath(path) || read.isTaken) {
        read.block.reset();
        if (file.Read(binaryPath, MaxSceneFileBytes, 0, {}, [&](std::size_t byteCount) {
                return PlaceInPrivateBlock(read.block, byteCount);
            }) != FileOpenError::None) {
            reason = MessagePath(binaryPath) + ": " + file.ErrorText();
            return SceneUnreadable;
        }
    }
    // An empty file holds nothing to read, as a missing one.
    if (!file.IsRead() || file.Bytes().empty()) return SceneUnreadable;
    const std::span<const std::uint8_t> bytes = file.Bytes();
    if (bytes.size() < PartBlockHeaderBytes || bytes.size() > UINT32_MAX) return SceneInvalid;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Bytes in a block of the file's own (a head that showed no part block) are copied.
    PrivateBlockPtr<std::uint8_t> block = std::move(read.block);
    if (block == nullptr) {
        block = PrivateAllocBlock<std::uint8_t>(length);
        std::memcpy(block.get(), bytes.data(), bytes.size());
    }
    file.Clear();

    // The loader brings the block into our byte order and units in place.
    {
        SceneGeometry scratch;
        if (LoadPartBlock(scratch, block.get(), length, true, nullptr,
                          PartIdHandling::OffsetByIdBase) == PartBlockRejected) {
            return SceneInvalid;
        }
    }
    if (LoadU32LE(block.get() + PartBlockRecordBytesOffset) == 0) {
        StoreU32LE(block.get() + PartBlockRecordBytesOffset, length - PartBlockHeaderBytes);
    }
    if (!PartBlockIsWellFormed(block.get(), length)) return SceneInvalid;
    // The document loads its block again over its records alone, whenever it changes and
    // from a saved file, so the records must load without the bytes the file has after them.
    // The block is in our order by now and loads again unchanged.
    const std::uint32_t recordsEnd =
        PartBlockHeaderBytes + LoadU32LE(block.get() + PartBlockRecordBytesOffset);
    if (recordsEnd < length) {
        SceneGeometry scratch;
        if (LoadPartBlock(scratch, block.get(), recordsEnd, true, nullptr,
                          PartIdHandling::OffsetByIdBase) == PartBlockRejected) {
            return SceneInvalid;
        }
    }
    aside.block = std::move(block);
    aside.length = length;
    aside.recordsEnd = recordsEnd;
    return SceneLoaded;
}

// The checked block becomes the document's part block.
std::int16_t ApplyBinaryAside(QDocumentBase& document, BinaryAside& aside) {
    QMorvanObjects& objects = *document.Objects();
    objects.ClearList();
    PrivateFree(*document.PartBlockSlot());
    *document.PartBlockSlot() = aside.block.release();
    *document.PartBlockBytesSlot() = aside.length;
    if (!objects.RebuildObjectList()) {
        objects.ClearAll();
        return SceneInvalid;
    }
    // The objects are what inserting the records would make, as a scene file's are: marked
    // inserted, pulled inside the position limit where a save at the scene scale keeps them,
    // and in the default group. Otherwise the first save of the block would write what its
    // next read changes.
    QGroup* defaultGroup = document.Groups() != nullptr ? document.Groups()->GetGroup(0) : nullptr;
    for (QMorvanObject* object : objects.Objects()) {
        if (std::uint8_t* record = object->GetPartRecord()) {
            record[PartRecordFlagsOffset] |= PartFlagInserted;
            PullRecordInsideLimit(record, SceneScale);
        }
        if (defaultGroup != nullptr) object->SetGroup(defaultGroup);
    }
    if (LoadPartBlock(*document.Geometry(), objects.Block(), aside.recordsEnd, true, nullptr,
                      PartIdHandling::OffsetByIdBase) == PartBlockRejected) {
        objects.ClearAll();
        return SceneInvalid;
    }
    for (QMorvanObject* object : objects.Objects()) {
        if (std::uint8_t* record = object->GetPartRecord()) {
            StoreF32LE(record + PartRecordFractionOffset,
                       static_cast<float>(CrtRand() / static_cast<double>(CrtRandMax)));
        }
    }
    DocumentView* view = document.RenderView();
    if (view != nullptr && view->viewSettings.lights.Count() == 0) {
        view->viewSettings.SetDefaults(*view);
    }
    return SceneLoaded;
}

void EndLoadProgress(QDocumentBase& document) {
    if (IsCurrentDocument(document)) {
        document.AnnounceProgress(LoadProgressStage, 100);
        document.EndProgress();
    }
}

}  // namespace scene_file_reading

std::string MissingImageNotice(std::string_view scenePath, std::string_view textureName,
                               std::string_view imagePath) {
    std::string where = MessagePath(imagePath);
    if (imagePath.empty()) {
        where = MessagePath(scenePath) + ", texture \"" + MessageQuote(textureName) + "\"";
    }
    return std::string(MissingImageMessage) + " (" + where + ")";
}

std::string UnreadImageNotice(std::string_view scenePath, std::string_view textureName,
                              std::string_view imagePath, std::string_view reason) {
    std::string what = imagePath.empty() ? "of texture \"" + MessageQuote(textureName) + "\""
                                         : "\"" + MessagePath(imagePath) + "\"";
    return MessagePath(scenePath) + ": the texture image " + what +
           " could not be read: " + std::string(reason);
}

const char* SceneLoadMessage(std::int16_t result) {
    switch (result) {
        case SceneLoaded:
            return "";
        case SceneNewerVersion:
            return "This file was created with a newer version of Morvane and cannot be loaded.";
        case SceneOutOfMemory:
            return "Not enough memory to load file.";
        default:
            return "Cannot load file. File is invalid, currently open or corrupt.";
    }
}

std::string SceneLoadFailureText(std::int16_t result, std::string_view path,
                                 std::string_view failureText, bool isUnopened) {
    if (isUnopened && !failureText.empty()) return std::string(failureText);
    return std::string(SceneLoadMessage(result)) + " (" +
           (failureText.empty() ? MessagePath(path) : std::string(failureText)) + ")";
}

std::string FileStartRefusal(std::span<const std::uint8_t> head, std::string_view root,
                             std::string_view kind) {
    return scene_file_reading::ReadSceneStart(head, root, kind).refusal;
}

std::int32_t SceneVersionFromText(std::string_view text) {
    const double v = SceneTextToDouble(text) * 100.0;
    if (std::isnan(v)) return 0;
    return TruncToInt32(v > 0.0 ? v + 0.5 : v - 0.5);
}

// What ReadSceneFileAside keeps: the parsed text and what it says, or a checked binary block.
struct SceneFileAside::Contents {
    bool isBinary = false;
    XmlDocument xml;
    scene_file_reading::SceneContents scene;
    scene_file_reading::BinaryAside binary;
};

SceneFileAside::SceneFileAside() = default;
SceneFileAside::SceneFileAside(SceneFileAside&&) noexcept = default;
SceneFileAside& SceneFileAside::operator=(SceneFileAside&&) noexcept = default;
SceneFileAside::~SceneFileAside() = default;

std::int16_t ReadSceneFileAside(QDocumentBase& document, std::string_view path,
                                std::string_view binaryPath, SceneFileAside& aside,
                                std::string* failureText) {
    using namespace scene_file_reading;
    Announce(document, 0);
    aside = SceneFileAside();
    auto contents = std::make_unique<SceneFileAside::Contents>();
    std::int16_t result = SceneLoaded;
    std::string reason;
    // The file is read once, for the XML reading and the binary fallback alike, and not at all
    // past its first bytes when they begin neither.
    SceneFileBytes read;
    FileBytes& file = read.file;
    const bool mayBeBlock = !path.empty() && !binaryPath.empty() &&
                            ResolveWritePath(binaryPath) == ResolveWritePath(path);
    bool isHeadRefused = false;
    bool isBlockHead = false;
    FileOpenError opened = FileOpenError::None;
    if (path.empty()) {
        reason = "no file named";
    } else if ((opened = file.Read(
                    path, MaxSceneFileBytes, FileStartBytes,
                    [&](std::span<const std::uint8_t> head) {
                        std::string refusal = SceneHeadRefusal(head, mayBeBlock);
                        isHeadRefused = !refusal.empty();
                        isBlockHead = mayBeBlock && PartBlockHeadFits(head);
                        return refusal;
                    },
                    [&](std::size_t byteCount) {
                        return isBlockHead ? PlaceInPrivateBlock(read.block, byteCount) : nullptr;
                    })) != FileOpenError::None) {
        reason = MessagePath(path) + ": " + file.ErrorText();
        // A start that is no scene's, or a file over the limit, was looked at and refused; any
        // other failure kept the file from being read at all.
        aside.isUnopened = !isHeadRefused && opened != FileOpenError::TooLarge;
    }
    XmlDocument& xml = contents->xml;
    const std::string bytesRefusal = file.IsRead() ? SceneBytesRefusal(file.Bytes()) : "";
    const std::size_t byteCount = file.Bytes().size();
    bool parsed = false;
    if (file.IsRead() && bytesRefusal.empty()) {
        read.isTaken = true;
        parsed = xml.LoadBytes(file.TakeText());
    }
    if (!parsed) {
        if (reason.empty()) {
            reason = MessagePath(path) + ": " +
                     (bytesRefusal.empty() ? NotSceneText(xml, byteCount) : bytesRefusal);
        }
        contents->isBinary = true;
        // A start that is no part block either is the fallback's refused block.
        result = isHeadRefused && mayBeBlock
                     ? SceneInvalid
                     : ReadBinaryAside(path, binaryPath, read, reason, contents->binary);
        if (result == SceneLoaded) reason.clear();
    } else {
        const std::int32_t root = xml.Element(0)->firstChild;
        try {
            if (!xml.FindElement(xml.GetElementName(root))) {
                throw SceneReadFailure{SceneUnreadable, "holds no scene"};
            }
            const std::string versionText = xml.GetAttributeAt(root, "version");
            const double version = SceneTextToDouble(versionText) * 100.0;
            aside.fileVersion = SceneVersionFromText(versionText);
            contents->scene.settings.fileVersion = *aside.fileVersion;
            // Compared before the conversion, so a version too large for an integer is newer.
            if (std::round(version) > SceneFileVersion) {
                throw SceneReadFailure{SceneNewerVersion,
                                       "its version is " + MessageQuote(versionText)};
            }
            // A version that is no number, or one too far below zero for a whole number of
            // hundredths, would load silently as a version it is not (0, or the least integer).
            if (!(std::round(version) >= INT32_MIN)) {
                const bool isFinite = std::isfinite(SceneTextToDouble(versionText));
                throw SceneReadFailure{
                    SceneUnreadable,
                    "its version \"" + MessageQuote(versionText) +
                        (isFinite ? "\" is out of range" : "\" is not a finite number")};
            }
            ReadScene(xml, document, root, contents->scene);
            for (const std::string& bound : contents->scene.boundValues) {
                aside.notices.push_back(MessagePath(path) + ": " + bound);
                aside.imageNotices.push_back(aside.notices.back());
            }
            for (const UnreadImage& unread : contents->scene.unreadImages) {
                aside.notices.push_back(
                    MissingImageNotice(path, unread.textureName, unread.imagePath));
                aside.imageNotices.push_back(
                    UnreadImageNotice(path, unread.textureName, unread.imagePath, unread.reason));
            }
        } catch (const SceneReadFailure& failure) {
            result = failure.code;
            reason = MessagePath(path) + ": " + failure.reason;
        }
    }
    // A newer version's message says all there is to say; the caller names the path.
    if (failureText != nullptr) {
        *failureText = result == SceneLoaded || result == SceneNewerVersion ? std::string()
                                                                            : std::move(reason);
    }
    if (result == SceneLoaded) {
        aside.contents = std::move(contents);
    } else {
        EndLoadProgress(document);
    }
    return result;
}

std::int16_t ApplySceneFileAside(QDocumentBase& document, SceneFileAside& aside,
                                 SceneSettings* settings) {
    using namespace scene_file_reading;
    std::unique_ptr<SceneFileAside::Contents> contents = std::move(aside.contents);
    if (contents == nullptr) return SceneUnreadable;
    std::int16_t result = SceneLoaded;
    if (contents->isBinary) {
        result = ApplyBinaryAside(document, contents->binary);
    } else {
        SceneContents& c = contents->scene;
        document.fileVersion = c.settings.fileVersion;
        result = ApplyObjects(document, c);
        if (result == SceneLoaded) {
            Announce(document, 50);
            ApplyObjectFields(document, contents->xml, c);
            ApplyGroups(document, c);
            if (DocumentView* view = document.RenderView()) ApplyView(*view, c);
            ApplyTextures(document, c);
            Announce(document, 80);
            ApplyBots(document, contents->xml, c);
        }
    }
    if (settings != nullptr && result == SceneLoaded)
        *settings = std::move(contents->scene.settings);
    EndLoadProgress(document);
    return result;
}

std::int16_t LoadSceneFile(QDocumentBase& document, std::string_view path, SceneSettings* settings,
                           std::string* failureText, std::vector<std::string>* notices,
                           bool* isUnopened) {
    SceneFileAside aside;
    const std::int16_t result =
        ReadSceneFileAside(document, path, document.filePath, aside, failureText);
    if (isUnopened != nullptr) *isUnopened = aside.isUnopened;
    if (aside.fileVersion) document.fileVersion = *aside.fileVersion;
    if (notices != nullptr) notices->clear();
    if (result != SceneLoaded) return result;
    const std::int16_t applied = ApplySceneFileAside(document, aside, settings);
    if (notices != nullptr && applied == SceneLoaded) *notices = std::move(aside.imageNotices);
    return applied;
}
