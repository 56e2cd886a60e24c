/*
 * Turns a bot into a "Toad" XML element and back, both for bot files and for bots inside scene
 * files. WriteXml emits a fixed sequence of children: pictures, names, morph settings, eight rows,
 * shape values, sliders, custom-object records, view state, seed points, texture and tint. ReadXml
 * looks for the same children in that order, and most fields keep their value when their child is
 * missing. Binary arrays travel as base64 of little-endian 16-bit words or 32-bit floats, and
 * lengths are multiplied by SceneScale on writing and divided back on reading. Reading ends by
 * taking a snapshot and a fresh companion copy of the bot.
 */
#include "scenefile/bot_xml.h"

#include "core/base64.h"
#include "core/byte_order.h"
#include "core/file_names.h"
#include "core/float_convert.h"
#include "core/number_text.h"
#include "core/private_block.h"
#include "core/xml_document.h"
#include "core/xml_values.h"
#include "geometry/primitive_record.h"
#include "imaging/image_file.h"
#include "model/document_view.h"
#include "model/gradient_picture.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "platform/file_bytes.h"
#include "platform/file_system.h"
#include "scenefile/object_records.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_file_writer.h"
#include "scenefile/scene_names.h"
#include "scenefile/scene_values.h"
#include "scenefile/view_elements.h"
#include "texture/q_texture.h"
#include "texture/texture_xml.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The shape keys in the order written, with the index of the value each one holds; index 6
// has no key and reads as 1.0.
struct ShapeKey {
    std::string_view name;
    std::size_t index;
};
// The 26 keys cover indices 0 to 26 except 6; index is the slot in kvfValues, while position in
// this array is what BranchKeyIndex counts.
constexpr std::array<ShapeKey, 26> ShapeKeys{{
    {"kvfScale", 0},  {"kvfObj", 1},    {"kvfCurlA", 2}, {"kvfCurlB", 3}, {"kvfTaper", 4},
    {"kvfBranch", 5}, {"kvfOrient", 7}, {"kvfUGrad", 8}, {"kvfGrad", 9},  {"kvfTx", 10},
    {"kvfTy", 11},    {"kvfTz", 12},    {"kvfRx", 13},   {"kvfRy", 14},   {"kvfRz", 15},
    {"kvfP0", 16},    {"kvfP1", 17},    {"kvfP2", 18},   {"kvfP3", 19},   {"kvfP4", 20},
    {"kvfP5", 21},    {"kvfP6", 22},    {"kvfP7", 23},   {"kvfOb", 24},   {"kvfNp", 25},
    {"kvfEx", 26},
}};
// On reading, the unkeyed index 6 is filled right after the key at this position, kvfBranch, is
// handled.
constexpr std::size_t BranchKeyIndex = 5;
// kvfGrad's slot: values read are raised to at least 2.0 and then select a preset gradient.
constexpr std::size_t GradientValueIndex = 9;
constexpr std::size_t UnkeyedValueIndex = 6;

// Written and read in this order; once row 0 is read, the mode word is decoded from the bot.
constexpr std::array<std::string_view, BotRowCount> RowNames{
    "bt", "vt", "yt", "ft", "deltaVa", "deltaVb", "freqVa", "freqVb"};

// The slider arrays in the order written: three of 16-bit words, then eight of floats.
struct SliderWordArray {
    std::string_view name;
    // A member pointer, so one loop serves every array of the slider block for both writing and
    // reading.
    std::array<std::uint16_t, BotSliderCount> BotSliderBlock::*array;
};
struct SliderFloatArray {
    std::string_view name;
    std::array<float, BotSliderCount> BotSliderBlock::*array;
};
constexpr std::array<SliderWordArray, 3> SliderWords{{
    {"type", &BotSliderBlock::type},
    {"line", &BotSliderBlock::line},
    {"item", &BotSliderBlock::item},
}};
constexpr std::array<SliderFloatArray, 8> SliderFloats{{
    {"min", &BotSliderBlock::min},
    {"max", &BotSliderBlock::max},
    {"val1", &BotSliderBlock::val1},
    {"val2", &BotSliderBlock::val2},
    {"off1", &BotSliderBlock::off1},
    {"fact", &BotSliderBlock::fact},
    {"off2", &BotSliderBlock::off2},
    {"inc", &BotSliderBlock::inc},
}};

// The morph values of "Parms": the child, its attributes and the values they hold.
struct MorphValueKey {
    std::string_view element;
    std::string_view attribute;
    std::size_t index;
};
// Consecutive keys with the same element share one child: A gets seven attributes, S two, OS
// three; index is the slot in morphValues.
constexpr std::array<MorphValueKey, 12> MorphValueKeys{{
    {"A", "p0", 0},
    {"A", "p1", 1},
    {"A", "p2", 2},
    {"A", "p3", 3},
    {"A", "p4", 4},
    {"A", "d", 5},
    {"A", "a", 6},
    {"S", "v", 7},
    {"S", "d", 8},
    {"OS", "t", 9},
    {"OS", "o", 10},
    {"OS", "s", 11},
}};

// Morph steps are 3 or 4; "f" counts frames of a 30 per second animation.
constexpr std::int32_t MinMorphSteps = 3;
constexpr std::int32_t MaxMorphSteps = 4;
constexpr double MorphFramesPerSecond = 30.0;

// Three little-endian 32-bit floats per seed point.
constexpr std::size_t BotPointBytes = 12;

// Pictures larger than this are no bot picture; the ".tif" beside a bot file is read only up
// to it.
constexpr std::size_t MaxBotPictureBytes = std::size_t{64} << 20;

// ---- writing -------------------------------------------------------------------------------

void AddBlob(XmlDocument& xml, std::string_view name, const std::uint8_t* bytes,
             std::uint32_t size) {
    xml.AddElement(name, Base64Encode(std::span<const std::uint8_t>(bytes, size)));
}

template <typename T, std::size_t N>
std::string ArrayToBase64(const std::array<T, N>& values) {
    // Zero-filled buffer of exactly N values; 16-bit types go out as little-endian words and any
    // other type as a 32-bit little-endian float, so an array of three words becomes six bytes.
    std::array<std::uint8_t, sizeof(T) * N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        if constexpr (sizeof(T) == 2) {
            StoreU16LE(bytes.data() + 2 * i, values[i]);
        } else {
            StoreF32LE(bytes.data() + 4 * i, values[i]);
        }
    }
    return BytesToBase64(bytes.data(), bytes.size());
}

void WriteMorph(XmlDocument& xml, const QToadObj& bot) {
    xml.AddElement(BotMorphElement);
    SceneSetInt(xml, "m", bot.morphMode);
    SceneSetInt(xml, "i", bot.morphSteps);
    xml.EnterElement();
    xml.AddElement(BotMorphTimeElement);
    // Only seconds are written; a frame count is understood only on reading.
    SceneSetFloat(xml, "s", bot.morphDuration);
    xml.AddElement(BotMorphParmsElement);
    xml.EnterElement();
    std::string_view open;
    for (const MorphValueKey& key : MorphValueKeys) {
        // Opens a new child only when the element name changes, which relies on MorphValueKeys
        // listing each element's keys together.
        if (key.element != open) {
            xml.AddElement(key.element);
            open = key.element;
        }
        SceneSetFloat(xml, key.attribute, bot.morphValues[key.index]);
    }
    xml.LeaveElement();
    xml.LeaveElement();
}

void WriteSliders(XmlDocument& xml, const BotSliderBlock& sliders) {
    xml.AddElement(BotSliderElement);
    xml.EnterElement();
    for (const SliderWordArray& a : SliderWords)
        xml.AddElement(a.name, ArrayToBase64(sliders.*a.array));
    for (const SliderFloatArray& a : SliderFloats) {
        xml.AddElement(a.name, ArrayToBase64(sliders.*a.array));
    }
    xml.AddElement(BotSliderNamesElement);
    xml.EnterElement();
    for (const auto& slot : sliders.names) {
        // A slot holds at most 255 characters before its terminator.
        const std::size_t length = strnlen(slot.data(), slot.size() - 1);
        xml.AddElement(BotSliderNameElement, std::string_view(slot.data(), length));
    }
    xml.LeaveElement();
    xml.LeaveElement();
}

// "KVR" with the given records, written through a scratch document that holds them as its
// objects.
void WriteRecords(XmlDocument& xml, const std::vector<const std::uint8_t*>& records) {
    // The records go through a throwaway document so WriteQSect, which writes a document's
    // objects, can emit them; the scratch document lives only for this call.
    QDocumentBase scratch;
    for (const std::uint8_t* record : records) {
        scratch.Objects()->InsertPartRecord(record, PartInsertOptions{}, nullptr);
    }
    WriteQSect(scratch, xml, {}, {}, SceneSaveMode::WithoutBots, SceneScale);
}

void WriteCustomObjects(XmlDocument& xml, const QToadObj& bot) {
    xml.AddElement(BotCustomObjectsElement);
    xml.EnterElement();
    // Up to two primitives go into the first section; the texture containers' records go into the
    // list section, which carries the st and sr attributes.
    std::vector<const std::uint8_t*> records;
    if (bot.customPrim0) records.push_back(bot.customPrim0.get());
    if (bot.customPrim1) records.push_back(bot.customPrim1.get());
    WriteRecords(xml, records);
    xml.LeaveElement();

    xml.AddElement(BotCustomObjectListElement);
    SceneSetInt(xml, "st", bot.settingC);
    SceneSetFlag(xml, "sr", bot.settingD != 0);
    xml.EnterElement();
    records.clear();
    if (bot.texContainers) {
        for (std::uint32_t i = 0; i < bot.texContainers->Count(); ++i) {
            records.push_back(bot.texContainers->GetAt(i)->Record());
        }
    }
    WriteRecords(xml, records);
    xml.LeaveElement();
}

void WriteViewState(XmlDocument& xml, const QToadObj& bot) {
    WriteCamera(xml, bot.camera, SceneScale);
    xml.AddElement(BotMatrixElement, Matrix4ToBase64(bot.matrix));
    xml.AddElement(BotMirrorElement);
    SceneSetVector(xml, "p", bot.origin);
    SceneSetFlag(xml, "l", bot.settingF != 0);
    SceneSetInt(xml, "t", bot.settingE);
    xml.AddElement(BotDuctElement);
    SceneSetInt(xml, "t", bot.settingB);
    SceneSetInt(xml, "p", bot.settingA);

    xml.AddElement(FogElement);
    // Fog distances are multiplied by SceneScale here and divided back in ReadViewState.
    SceneSetFloat(xml, "n", double{bot.fogValueA} * SceneScale);
    SceneSetFloat(xml, "f", double{bot.fogValueB} * SceneScale);
    SceneSetColour(xml, "c", bot.viewColours[BotColourSecond]);
    xml.EnterElement();
    WriteFogLayers(xml, bot.fogLayers.layers, SceneScale);
    xml.LeaveElement();

    xml.AddElement(SkyElement);
    xml.EnterElement();
    xml.AddElement(GradientElement);
    SceneSetFloat(xml, "a", bot.skyValue);
    SceneSetColour(xml, "hc", bot.viewColours[BotColourHorizon]);
    SceneSetColour(xml, "pc", bot.viewColours[BotColourZenith]);
    xml.LeaveElement();

    xml.AddElement(ShadowsElement);
    SceneSetFloat(xml, "oc", double{bot.viewScale} * SceneScale);
    SceneSetVector(xml, "cs", ScaledVector(bot.viewPoint, SceneScale));
    xml.AddElement(DisplayElement);
    SceneSetColour(xml, "col", bot.viewColours[BotColourBackground]);

    // Lights are written only for a bot in a morph chain, although reading takes them whenever the
    // element is present.
    if (bot.IsInMorphChain()) {
        xml.AddElement(LightsElement);
        SceneSetColour(xml, "amb", bot.viewColours[BotColourAmbient]);
        xml.EnterElement();
        for (const QLight* light : bot.lights.Lights()) WriteLight(xml, *light, SceneScale);
        xml.LeaveElement();
    }
}

// The picture a bot file carries: the ".tif" beside the file when there is one (the bot
// keeps its bytes), else the bot's own picture.
void TakePictureBesideFile(QToadObj& bot, std::string_view path) {
    // For a bot file x/Robot.kvtd the picture looked for is x/Robot.tif; a directory of that name,
    // a missing file, or a failed or oversized read leaves bufferB as it was.
    const std::string picturePath = StripExtension(path) + ".tif";
    const std::optional<FileStatus> status = StatPath(picturePath);
    if (!status || status->isDirectory) return;
    FileBytes file;
    if (file.Read(picturePath, MaxBotPictureBytes) != FileOpenError::None) return;
    const auto bytes = file.Bytes();
    // The bytes are copied into a private-heap block that replaces the bot's previous bufferB.
    auto block = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    bot.bufferB = std::move(block);
    bot.bufferBSize = static_cast<std::uint32_t>(bytes.size());
}

std::int32_t WriteTexture(XmlDocument& xml, const QToadObj& bot, bool forScene) {
    // Nothing is written and 0 returned when the bot has no texture or no document, or its texture
    // is not in the document's list. A scene records only the list position; a bot file gets the
    // whole texture, and the texture writer's result is returned.
    if (bot.texture == nullptr || bot.ownerDoc == nullptr) return 0;
    const std::vector<QReferenceObject*>& textures = bot.ownerDoc->TextureList()->Textures();
    const auto at = std::find(textures.begin(), textures.end(), bot.texture);
    if (at == textures.end()) return 0;
    if (forScene) {
        xml.AddElement(BotTextureIndexElement,
                       IntToString(static_cast<std::int32_t>(at - textures.begin())));
        return 0;
    }
    auto* texture = dynamic_cast<QTexture*>(bot.texture);
    if (texture == nullptr) return 0;
    return WriteTextureXml(*texture, xml, true);
}

// ---- reading -------------------------------------------------------------------------------

std::int32_t At(const XmlDocument& xml) { return xml.CurrentPosition(); }

// The element's base64 text decoded into a new private-heap block.
void ReadBlob(XmlDocument& xml, PrivateBlockPtr<std::uint8_t>& buffer, std::uint32_t& size) {
    // An empty decode still allocates a block of size 0 and sets size to 0.
    const std::vector<std::uint8_t> bytes = Base64Decode(xml.GetData());
    buffer = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    size = static_cast<std::uint32_t>(bytes.size());
}

template <typename T, std::size_t N>
void ReadArray(const std::string& text, std::array<T, N>& values) {
    std::array<std::uint8_t, sizeof(T) * N> bytes{};
    // Only whole elements among the copied bytes are stored: 5 bytes copied for 16-bit words store
    // two values, and the remaining values keep what they held.
    const std::size_t copied = Base64ToBytes(text, bytes.data(), bytes.size(), sizeof(T));
    for (std::size_t i = 0; i < copied / sizeof(T); ++i) {
        if constexpr (sizeof(T) == 2) {
            values[i] = LoadU16LE(bytes.data() + 2 * i);
        } else {
            values[i] = LoadF32LE(bytes.data() + 4 * i);
        }
    }
}

void ReadMorph(XmlDocument& xml, QToadObj& bot) {
    if (!xml.FindElement(BotMorphElement)) return;
    bot.morphMode = SceneIntAt(xml, At(xml), "m");
    // The step count is held to 3 or 4 whatever the file says: 7 reads as 4, 0 as 3.
    bot.morphSteps = std::clamp(SceneIntAt(xml, At(xml), "i"), MinMorphSteps, MaxMorphSteps);
    xml.EnterElement();
    if (xml.FindElement(BotMorphTimeElement)) {
        // Frames take precedence over seconds: f = 45 gives 1.5 seconds; with neither attribute
        // the duration is unchanged.
        if (SceneHasValue(xml, At(xml), "f")) {
            bot.morphDuration =
                static_cast<float>(SceneIntAt(xml, At(xml), "f") / MorphFramesPerSecond);
        } else if (SceneHasValue(xml, At(xml), "s")) {
            bot.morphDuration = SceneFloatAt(xml, At(xml), "s");
        }
    }
    if (xml.FindElement(BotMorphParmsElement)) {
        xml.EnterElement();
        std::string_view open;
        bool present = false;
        for (const MorphValueKey& key : MorphValueKeys) {
            if (key.element != open) {
                open = key.element;
                // present follows the last child looked for, so a missing A, S or OS leaves only
                // its own values untouched.
                present = xml.FindElement(key.element);
            }
            if (present) bot.morphValues[key.index] = SceneFloatAt(xml, At(xml), key.attribute);
        }
        xml.LeaveElement();
    }
    xml.LeaveElement();
}

// The document's preset gradient g - 2 as a TIFF stream with channel order "abgr"; nothing
// when the document has no such preset.
void TakePresetGradient(QToadObj& bot) {
    if (bot.ownerDoc == nullptr) return;
    const std::vector<GradientPicture>& presets = bot.ownerDoc->PresetGradients();
    // Compared as a number first: a huge value has no integer to truncate to, and NaN fails.
    const double value = bot.kvfValues[GradientValueIndex];
    // Example: value 3.7 with three presets passes because 3.7 < 5, truncates to 3 and takes
    // presets[1]; with no presets the range is empty and nothing happens.
    if (!(value >= 2.0 && value < static_cast<double>(presets.size()) + 2.0)) return;
    const auto g = static_cast<std::int64_t>(std::trunc(value));
    const GradientPicture& preset = presets[static_cast<std::size_t>(g - 2)];
    // A preset is used only when its pixel count is exactly width times height, which is what the
    // encoder reads.
    if (preset.width <= 0 || preset.height <= 0 ||
        preset.pixels.size() !=
            static_cast<std::size_t>(preset.width) * static_cast<std::size_t>(preset.height)) {
        return;
    }
    std::uint32_t size = 0;
    std::uint8_t* stream =
        EncodeTiffToMemory("abgr", reinterpret_cast<const std::uint8_t*>(preset.pixels.data()),
                           preset.width, preset.height, preset.width * 4, true, 1, size);
    if (stream == nullptr) return;
    bot.bufferC.reset(stream);
    bot.bufferCSize = size;
}

void ReadSliders(XmlDocument& xml, BotSliderBlock& sliders) {
    if (!xml.FindElement(BotSliderElement)) return;
    xml.EnterElement();
    for (const SliderWordArray& a : SliderWords) {
        if (xml.FindElement(a.name)) ReadArray(xml.GetData(), sliders.*a.array);
    }
    for (const SliderFloatArray& a : SliderFloats) {
        if (xml.FindElement(a.name)) ReadArray(xml.GetData(), sliders.*a.array);
    }
    if (xml.FindElement(BotSliderNamesElement)) {
        xml.EnterElement();
        for (auto& slot : sliders.names) {
            // Names fill the slots from the first; when the name elements run out, the remaining
            // slots keep their old text.
            if (!xml.FindElement(BotSliderNameElement)) break;
            const std::string name = xml.GetData();
            slot.fill('\0');
            // The slot is cleared first and at most size - 1 bytes copied, so it always ends in a
            // terminator and longer names are cut.
            std::memcpy(slot.data(), name.data(), std::min(name.size(), slot.size() - 1));
        }
        xml.LeaveElement();
    }
    xml.LeaveElement();
}

// The object records of the current element's "KVR"; nothing when it has none. Throws
// BotObjectRecordsRejected for refused records.
std::optional<PartRecordList> ReadRecords(XmlDocument& xml) {
    PartRecordList records;
    xml.EnterElement();
    const std::int32_t code = ReadQSect(records, xml);
    xml.LeaveElement();
    // A section without records gives nullopt, so callers keep what they had; any other code that
    // is not a load is thrown with that code.
    if (code == QSectNoRecords) return std::nullopt;
    if (code != QSectLoaded) throw BotObjectRecordsRejected{code};
    return records;
}

void ReadCustomObjects(XmlDocument& xml, QToadObj& bot) {
    if (xml.FindElement(BotCustomObjectsElement)) {
        const std::optional<PartRecordList> records = ReadRecords(xml);
        if (records && !records->empty()) {
            // Only the first two records are kept, as primitives 0 and 1; further records are
            // ignored.
            bot.customPrim0 = ClonePrimitive((*records)[0].get(), false, 1.0);
            if (records->size() >= 2) {
                bot.customPrim1 = ClonePrimitive((*records)[1].get(), false, 1.0);
            }
        }
    }
    if (xml.FindElement(BotCustomObjectListElement)) {
        bot.settingC = SceneIntAt(xml, At(xml), "st");
        bot.settingD = SceneIntAt(xml, At(xml), "sr") != 0 ? 1 : 0;
        // The container list is created if needed and replaced only when ReadRecords returns a
        // list; otherwise the existing containers stay.
        if (const std::optional<PartRecordList> records = ReadRecords(xml)) {
            if (!bot.texContainers) bot.texContainers = std::make_unique<KVObjTexContainerList>();
            bot.texContainers->Clear();
            for (const auto& record : *records)
                bot.texContainers->AddContainer(record.get(), nullptr);
        }
    }
}

void ReadViewState(XmlDocument& xml, QToadObj& bot) {
    if (xml.FindElement(BotObjectSourceElement)) bot.objSource = SceneTextToInt(xml.GetData());
    if (xml.FindElement(CameraElement)) ReadCamera(xml, At(xml), SceneScale, bot.camera);
    if (xml.FindElement(BotMatrixElement)) bot.matrix = Base64ToMatrix4(xml.GetData());
    if (xml.FindElement(BotMirrorElement)) {
        bot.origin = SceneVectorAt(xml, At(xml), "p");
        bot.settingF = SceneIntAt(xml, At(xml), "l") != 0 ? 1 : 0;
        bot.settingE = SceneIntAt(xml, At(xml), "t");
    }
    if (xml.FindElement(BotDuctElement)) {
        bot.settingB = SceneIntAt(xml, At(xml), "t");
        bot.settingA = SceneIntAt(xml, At(xml), "p");
    }
    if (xml.FindElement(FogElement)) {
        const std::int32_t fog = At(xml);
        bot.fogValueA = static_cast<float>(SceneFloatAt(xml, fog, "n") / SceneScale);
        bot.fogValueB = static_cast<float>(SceneFloatAt(xml, fog, "f") / SceneScale);
        // The fog colour, like the ambient colour below, is kept when its attribute is absent,
        // whereas the sky and display colours are always overwritten.
        if (SceneHasValue(xml, fog, "c"))
            bot.viewColours[BotColourSecond] = SceneColourAt(xml, fog, "c");
        bot.fogLayers.layers = ReadFogLayers(xml, fog, SceneScale);
    }
    if (xml.FindElement(SkyElement)) {
        // Only the first gradient child of the sky element is read.
        if (const std::int32_t grad = SceneFindChild(xml, At(xml), 0, GradientElement)) {
            bot.skyValue = SceneFloatAt(xml, grad, "a");
            bot.viewColours[BotColourHorizon] = SceneColourAt(xml, grad, "hc");
            bot.viewColours[BotColourZenith] = SceneColourAt(xml, grad, "pc");
        }
    }
    if (xml.FindElement(ShadowsElement)) {
        bot.viewScale = static_cast<float>(SceneFloatAt(xml, At(xml), "oc") / SceneScale);
        bot.viewPoint = ScaledVector(SceneVectorAt(xml, At(xml), "cs"), 1.0 / SceneScale);
    }
    if (xml.FindElement(DisplayElement))
        bot.viewColours[BotColourBackground] = SceneColourAt(xml, At(xml), "col");
    if (xml.FindElement(LightsElement)) {
        const std::int32_t lights = At(xml);
        // Existing lights are dropped only when a lights element is present; each light is made
        // for the document's render view, or for none without a document, and read with zero
        // shadow defaults.
        bot.lights.RemoveAll();
        if (SceneHasValue(xml, lights, "amb"))
            bot.viewColours[BotColourAmbient] = SceneColourAt(xml, lights, "amb");
        DocumentView* view = bot.ownerDoc != nullptr ? bot.ownerDoc->RenderView() : nullptr;
        LightValues defaults;
        defaults.shadowTriple = {0.0, 0.0, 0.0};
        for (std::int32_t l = SceneFindChild(xml, lights, 0, LightElement); l != 0;
             l = SceneNextNamed(xml, l, LightElement)) {
            auto light = std::make_unique<QLight>(view);
            SetLightValues(*light, ReadLight(xml, l, SceneScale, defaults));
            bot.lights.AddLight(std::move(light));
        }
    }
}

void ReadSeedPoints(XmlDocument& xml, QToadObj& bot) {
    if (!xml.FindElement(BotSeedPointsElement)) return;
    for (std::int32_t p = SceneFindChild(xml, At(xml), 0, BotSeedPointElement); p != 0;
         p = SceneNextNamed(xml, p, BotSeedPointElement)) {
        std::array<std::uint8_t, BotPointBytes> bytes{};
        // A short or missing point text leaves the zeroed bytes, so those coordinates read as 0.0.
        Base64ToBytes(xml.GetDataAt(p), bytes.data(), bytes.size(), 4);
        bot.points.push_back(Vec3{LoadF32LE(bytes.data()), LoadF32LE(bytes.data() + 4),
                                  LoadF32LE(bytes.data() + 8)});
    }
}

void SetTexture(QToadObj& bot, QReferenceObject* texture) {
    // The old texture's reference is released before the new one is taken; with the same texture
    // both happen in turn.
    if (bot.texture != nullptr) QReferenceObject::RemoveReference(bot.texture, &bot, 1);
    bot.texture = texture;
    if (texture != nullptr) QReferenceObject::AddReference(texture, &bot, 1);
}

void ReadTexture(XmlDocument& xml, QToadObj& bot) {
    // The bot's texture is always cleared first, so a file without a texture child, an
    // out-of-range index or a failed texture read leaves the bot with none.
    SetTexture(bot, nullptr);
    QDocumentBase* document = bot.ownerDoc;
    if (xml.FindElement(BotTextureIndexElement)) {
        if (document == nullptr) return;
        const std::int32_t index = SceneTextToInt(xml.GetData());
        const std::vector<QReferenceObject*>& textures = document->TextureList()->Textures();
        if (index >= 0 && static_cast<std::size_t>(index) < textures.size()) {
            SetTexture(bot, textures[static_cast<std::size_t>(index)]);
        }
    } else if (xml.FindElement(TextureElement)) {
        if (document == nullptr) return;
        auto texture = std::make_unique<QTexture>(document);
        // On a failed read the new texture is destroyed with its unique_ptr and never reaches the
        // document's list.
        if (ReadTextureXml(document, xml, *texture, false, true) != 0) return;
        QReferenceObject* added = texture.get();
        document->TextureList()->AddTexture(std::move(texture));
        SetTexture(bot, added);
    }
}

void ZeroDeltaWhenModeBitsClear(QToadObj& bot) {
    // Only the second value of the deltaVb row is zeroed; ReadXml applies this on both its failure
    // and its success path.
    if (bot.IsModeBits01Clear()) bot.deltaVb[1] = 0.0f;
}

}  // namespace

std::int32_t WriteXml(QToadObj& bot, XmlDocument& xml, std::string_view path, bool forScene) {
    xml.AddElement(BotElement);
    xml.SetAttribute(xml.CurrentPosition(), "version", "1.0");
    xml.EnterElement();

    // Before any blob is written, a bot file picks up the .tif beside it into bufferB.
    if (!forScene) TakePictureBesideFile(bot, path);
    // An empty path names no file: the bot keeps the file name it has.
    if (GetFileExtension(path) == BotFileExtension) {
        bot.fileName = GetFileName(path);
        bot.name = StripExtension(bot.fileName);
    } else if (!path.empty()) {
        bot.fileName = std::string(path);
    }

    if (bot.bufferB) {
        // A bot file carries the bot's scene picture when it has one, else its own picture.
        if (!forScene && bot.bufferA) {
            AddBlob(xml, ThumbnailElement, bot.bufferA.get(), bot.bufferASize);
        } else {
            AddBlob(xml, ThumbnailElement, bot.bufferB.get(), bot.bufferBSize);
        }
    }
    // The scene picture and gradient are also written under their own elements, so reading can
    // restore each separately from the thumbnail.
    if (bot.bufferA) AddBlob(xml, BotScenePictureElement, bot.bufferA.get(), bot.bufferASize);
    if (bot.bufferC) AddBlob(xml, BotGradientElement, bot.bufferC.get(), bot.bufferCSize);
    xml.AddElement(BotNameElement, bot.name);
    xml.AddElement(BotFileNameElement, bot.fileName);
    // Written as 1 or 0; reading counts only 1 as set for the morph head.
    xml.AddElement(BotMorphHeadElement, bot.morphHead != 0 ? "1" : "0");
    WriteMorph(xml, bot);
    for (std::size_t r = 0; r < BotRowCount; ++r)
        xml.AddElement(RowNames[r], ArrayToBase64(bot.Row(r)));
    for (const ShapeKey& key : ShapeKeys) {
        xml.AddElement(key.name, FloatToBase64(bot.kvfValues[key.index]));
    }
    WriteSliders(xml, bot.sliderBlock);
    WriteCustomObjects(xml, bot);
    xml.AddElement(BotObjectSourceElement, IntToString(bot.objSource));
    WriteViewState(xml, bot);

    xml.AddElement(BotSeedPointsElement);
    xml.EnterElement();
    for (const Vec3& point : bot.points) {
        std::array<std::uint8_t, BotPointBytes> bytes{};
        StoreF32LE(bytes.data(), static_cast<float>(point.x));
        StoreF32LE(bytes.data() + 4, static_cast<float>(point.y));
        StoreF32LE(bytes.data() + 8, static_cast<float>(point.z));
        xml.AddElement(BotSeedPointElement, BytesToBase64(bytes.data(), bytes.size()));
    }
    xml.LeaveElement();

    // The texture writer's result becomes the function's result, yet the tint and the closing of
    // the element are still written when it fails.
    const std::int32_t result = WriteTexture(xml, bot, forScene);
    xml.AddElement(BotTintElement, bot.tint != 0 ? "1" : "0");
    xml.LeaveElement();
    return result;
}

std::string BotElementRefusal(const XmlDocument& xml, std::int32_t toad) {
    // Only the scale key is checked: when it is absent or finite the text is empty, while text
    // that reads as infinity or NaN is refused.
    const std::int32_t scale = SceneFindChild(xml, toad, 0, ShapeKeys[0].name);
    if (scale == 0) return {};
    const float value = SceneTextToFloat(xml.GetDataAt(scale));
    if (std::isfinite(value)) return {};
    return "its scale is not a finite number";
}

std::int32_t ReadXml(XmlDocument& xml, QToadObj& bot, bool positioned) {
    // positioned means the cursor is already on the bot element; otherwise it must be found, and
    // without it 1 is returned after the mode-bit step.
    if (!positioned && !xml.FindElement(BotElement)) {
        ZeroDeltaWhenModeBitsClear(bot);
        return 1;
    }
    xml.EnterElement();

    if (xml.FindElement(ThumbnailElement)) ReadBlob(xml, bot.bufferB, bot.bufferBSize);
    if (xml.FindElement(BotScenePictureElement)) {
        // Without its own scene picture the bot gets a copy of its thumbnail bytes, so both
        // buffers are filled whenever a thumbnail exists.
        ReadBlob(xml, bot.bufferA, bot.bufferASize);
    } else if (bot.bufferB) {
        bot.bufferA = PrivateAllocBlock<std::uint8_t>(bot.bufferBSize);
        if (bot.bufferBSize != 0)
            std::memcpy(bot.bufferA.get(), bot.bufferB.get(), bot.bufferBSize);
        bot.bufferASize = bot.bufferBSize;
    }
    if (xml.FindElement(BotGradientElement)) ReadBlob(xml, bot.bufferC, bot.bufferCSize);

    if (xml.FindElement(BotNameElement)) bot.name = xml.GetData();
    if (xml.FindElement(BotFileNameElement)) bot.fileName = xml.GetData();
    if (xml.FindElement(BotMorphHeadElement))
        bot.morphHead = SceneTextToInt(xml.GetData()) == 1 ? 1 : 0;
    ReadMorph(xml, bot);

    for (std::size_t r = 0; r < BotRowCount; ++r) {
        if (xml.FindElement(RowNames[r])) ReadArray(xml.GetData(), bot.Row(r));
        // kind and kindFlag are decoded as soon as row 0 is read: a mode word of 6 gives kind 2
        // and flag 1.
        if (r == 0) {
            const std::int32_t mode = bot.ModeWord();
            bot.kind = mode & 3;
            bot.kindFlag = (mode >> 2) & 1;
        }
    }
    for (std::size_t k = 0; k < ShapeKeys.size(); ++k) {
        const ShapeKey& key = ShapeKeys[k];
        if (xml.FindElement(key.name)) bot.kvfValues[key.index] = SceneTextToFloat(xml.GetData());
        if (k == BranchKeyIndex) bot.kvfValues[UnkeyedValueIndex] = 1.0f;
        // Gradient values not above 2.0, NaN included, become 2.0, so 1.5 reads as 2.0 and selects
        // the first preset below.
        if (key.index == GradientValueIndex && !(bot.kvfValues[key.index] > 2.0f)) {
            bot.kvfValues[key.index] = 2.0f;
        }
    }
    // A preset gradient is taken only when the bot holds no gradient blob, whether read from the
    // file or already present.
    if (!bot.bufferC) TakePresetGradient(bot);

    ReadSliders(xml, bot.sliderBlock);
    ReadCustomObjects(xml, bot);
    ReadViewState(xml, bot);
    ReadSeedPoints(xml, bot);
    ReadTexture(xml, bot);
    if (xml.FindElement(BotTintElement)) bot.tint = SceneTextToInt(xml.GetData()) != 0 ? 1 : 0;
    xml.LeaveElement();

    // The snapshot and companion must come after all sections so that they reflect everything read
    // above.
    bot.PushSnapshot(BotChangeMask);
    auto companion = std::make_unique<QToadObj>();
    QToadObj::CopyMasked(*companion, bot, BotCopyAll);
    bot.companion = std::move(companion);
    ZeroDeltaWhenModeBitsClear(bot);
    return 0;
}
