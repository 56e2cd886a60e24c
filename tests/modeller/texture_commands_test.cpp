// The texture commands through the event entry: values and mapping of the current texture,
// images and bump maps from files the tests write with the project's own encoders, new
// textures, and textures given to and taken from the selected objects with their undo steps.

#include "modeller/texture_commands.h"

#include "core/base64.h"
#include "core/colour.h"
#include "core/crc32.h"
#include "core/private_block.h"
#include "core/private_heap.h"
#include "core/xml_document.h"
#include "geometry/part_record.h"
#include "heap_bytes.h"
#include "imaging/image_file.h"
#include "model/custom_object_set.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "support/claimed_tiff.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_import.h"
#include "texture/texture_preview.h"
#include "texture/texture_xml.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace texture_commands_test {

using modeller_test::ExpectUndoRoundTrip;
using modeller_test::ModellerScene;

constexpr std::int32_t ViewWidth = 120;
constexpr std::int32_t ViewHeight = 90;
// Fill word that MarkFrame writes over the whole frame. FrameWritten reports any pixel that no
// longer holds it, so a render that happened to write exactly this word at every pixel would go
// unseen.
constexpr std::uint32_t Untouched = 0x12345678u;

// Counts the preview drawings instead of drawing them.
struct PreviewLog {
    // Shared by every test through the static hook. The fixture's constructor clears it after its
    // own setup, so the previews that setup causes are not counted. Tests clear it again before
    // each send they check.
    static inline std::vector<std::int32_t> modes;
    // Installed in place of the preview renderer. It ignores the texture and appends only the
    // mode, in call order, so a test can compare the whole sequence at once.
    static void Record(QTexture&, std::int32_t mode) { modes.push_back(mode); }
};

// Hears the document's progress and asks for the running operation to be abandoned.
class AbortOnProgress : public QReferenceObject {
public:
    // Registers as a listener of the watched document during construction. From then on, the first
    // progress message of any long operation trips the abort flag.
    explicit AbortOnProgress(QDocumentBase& watched) : document(watched) {
        AddReference(&document, this, 0);
    }
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                       QReferenceObject*) override {
        // Only a progress change sets the flag. Other messages and other change kinds pass
        // untouched, so ordinary edits never abandon anything.
        if (message == MessageChanged && a == DocumentChangeProgress) {
            document.abortRequested = true;
        }
    }

private:
    // Held by reference, so the listener must not outlive the document it watches; each test keeps
    // it in a scope inside the fixture's lifetime.
    QDocumentBase& document;
};

// Lifts the heap's ceiling as soon as the texture announces a change: the ceiling holds
// while the command rebuilds the mapping, and the redrawing after it has memory.
class LiftCeilingOnChange : public QReferenceObject {
public:
    // Registers on the watched object during construction; the tests hand it the texture whose
    // change announcement ends the memory pressure.
    explicit LiftCeilingOnChange(QReferenceObject& watched) { AddReference(&watched, this, 0); }
    void HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                       QReferenceObject*) override {
        // Any change message lifts the ceiling, and a ceiling of 0 is how the fixture lifts it
        // everywhere. After the first announcement, later allocations are no longer limited.
        if (message == MessageChanged) PrivateHeapSetCeiling(0);
    }
};

// Width x height opaque words of a pattern from seed.
std::vector<std::uint32_t> Pattern(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    // The cast to size_t before multiplying keeps width x height from overflowing int for large
    // sides.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    std::uint32_t state = seed;
    for (std::uint32_t& word : words) {
        // Linear congruential step. Unsigned arithmetic wraps modulo 2^32, so a seed always yields
        // the same sequence and a test can rebuild its expected picture.
        state = state * 1664525u + 1013904223u;
        // The high 24 bits of the state fill the low three bytes, and the top byte is forced to
        // 0xFF so every word is opaque. For example, state 0xAABBCCDD gives 0xFFAABBCC.
        word = 0xFF000000u | (state >> 8);
    }
    return words;
}

// Writes words as an image file through the project's encoder.
std::string WriteImage(const TempFolder& folder, const std::string& name,
                       const std::vector<std::uint32_t>& words, std::int32_t width,
                       std::int32_t height) {
    // The file lands in the test's temporary folder, which lives as long as the fixture.
    const std::string path = (folder.Path() / name).string();
    // The encoder is handed a private copy's bytes, so the caller's words stay intact as the
    // picture the tests compare against.
    std::vector<std::uint32_t> copy = words;
    auto* bytes = reinterpret_cast<std::uint8_t*>(copy.data());
    std::string errorText;
    // A failed save is reported with the encoder's error text. The path is still returned, so the
    // command under test then fails in its own check.
    EXPECT_EQ(SaveImageFile(bytes, width, height, path, {.lzw = true, .alpha = true}, errorText),
              ImageFileOk)
        << errorText;
    return path;
}

// A grey picture's words: every channel the same byte.
std::vector<std::uint32_t> GreyPattern(std::int32_t width, std::int32_t height,
                                       std::uint32_t seed) {
    // Starts from the coloured pattern, so a seed gives the same underlying sequence in both
    // helpers.
    std::vector<std::uint32_t> words = Pattern(width, height, seed);
    for (std::uint32_t& word : words) {
        // The low byte is copied into the three low bytes. For example, 0xFF123456 becomes
        // 0xFF565656, which a grey reader can take without loss of channels.
        const std::uint32_t g = word & 0xFFu;
        word = 0xFF000000u | (g << 16) | (g << 8) | g;
    }
    return words;
}

// A scene with a rendered sphere that wears the current texture (with a picture and its
// default mapping), previews counted, and an empty undo history.
class TextureCommands : public testing::Test {
protected:
    // The scene is the first member, so it is built before the body uses its document and view.
    TextureCommands() : scene(ViewWidth, ViewHeight) {
        // The previous renderer is saved for the destructor, and from here on previews are only
        // logged.
        savedRenderer = SetTexturePreviewRenderer(&PreviewLog::Record);
        // A 16 x 16 picture from seed 1 with its mapping. Bump maps in the tests must match this
        // size.
        texture = AddTexture("first", 16, 1);
        scene.document.SetCurrentTexture(texture);
        sphere = scene.document.Objects()->AddShapeType1(0.6, ColourFromBytes(200, 180, 160),
                                                         Vec3{0.0, 0.0, 0.0});
        // The sphere wears the texture, so any reshade of the texture's wearers writes into the
        // frame that FrameWritten inspects.
        sphere->SetTexture(texture, true);
        // One full render first, so the frame and the redraw state exist before any test marks the
        // frame.
        scene.view.RedrawAll(false);
        // Undo history, the modified flag and the preview log are cleared last. Each test then
        // observes only the effects of its own sends.
        scene.document.ClearUndoHistory();
        scene.document.modified = 0;
        PreviewLog::modes.clear();
    }
    ~TextureCommands() override {
        // Lifting the ceiling here keeps a test that fails between setting and lifting a ceiling
        // from starving the next test.
        PrivateHeapSetCeiling(0);
        SetTexturePreviewRenderer(savedRenderer);
    }

    // A texture of the list with a side x side picture (and its mapping).
    QTexture* AddTexture(const std::string& name, std::int32_t side, std::uint32_t seed) {
        // The list takes ownership. The raw pointer stays valid as long as the list keeps the
        // texture, which is the whole test.
        auto owned = std::make_unique<QTexture>(&scene.document);
        QTexture* added = owned.get();
        added->name = name;
        scene.document.TextureList()->AddTexture(std::move(owned));
        // A side of 0 gives a texture without a picture. Tests use it where they give the image
        // themselves or need none.
        if (side > 0) {
            const std::vector<std::uint32_t> pixels = Pattern(side, side, seed);
            std::string errorText;
            // The import accepts premultiplied data and builds the mapping, so an added texture
            // has a mapping just as the fixture's texture does.
            EXPECT_EQ(ImportTextureImage(*added, pixels.data(), new QTextureImage(),
                                         {.acceptPremultiplied = true, .buildMapping = true},
                                         errorText, side, side),
                      TextureImportOk);
        }
        return added;
    }

    // Every command goes through the scene's entry. Its return is the command's result: 0 on
    // success or CommandFailed in these tests.
    std::int32_t Send(KVEvent& event) { return scene.Send(event); }

    std::int32_t SendType(std::int32_t type) {
        // A default event carrying only the type, for commands that read nothing else.
        KVEvent event;
        event.type = type;
        return Send(event);
    }

    // True when a reshade or render wrote into the frame since MarkFrame.
    void MarkFrame() { std::fill(scene.pixels.begin(), scene.pixels.end(), Untouched); }
    // Scans every pixel, so a reshade that touched only the sphere's area still counts.
    bool FrameWritten() const {
        return std::any_of(scene.pixels.begin(), scene.pixels.end(),
                           [](std::uint32_t word) { return word != Untouched; });
    }

    // The list's size narrowed to int, for comparison with counts taken before a command.
    std::int32_t TextureCount() const {
        return static_cast<std::int32_t>(scene.document.TextureList()->Textures().size());
    }

    ModellerScene scene;
    QTexture* texture = nullptr;
    QMorvanObject* sphere = nullptr;
    // Temporary folder for the files the tests write; it lasts as long as the fixture.
    TempFolder folder;

private:
    // Restored by the destructor.
    TexturePreviewRendererFn savedRenderer = nullptr;
};

// ---- values ----

TEST_F(TextureCommands, ValueCommandsStoreRebuildThePreviewAndReshadeOnlyOnThePlainFinalEvent) {
    struct Row {
        std::int32_t type;
        std::uint8_t switchValue;
        std::uint8_t finalFlag;
    };
    // A reference into the texture's parameters, read after each send to see what the command
    // stored.
    const TextureParams& params = *texture->params;
    // Step grows with every send, so each event carries a number, index and colour different from
    // the previous one. The equal-value rule tested next therefore never holds back a change here.
    std::int32_t step = 0;
    for (const std::int32_t type :
         {EventTextureSpecularAmplitude, EventTextureSpecularWidth, EventTextureBumpValue,
          EventTextureGlowColor, EventTextureGlowIntensity}) {
        // Four rows per type: switch on or off, each with final flag 0 and 1. Five types give
        // twenty sends, with step running from 1 to 20.
        for (const Row row : {Row{type, 1, 0}, Row{type, 1, 1}, Row{type, 0, 0}, Row{type, 0, 1}}) {
            SCOPED_TRACE("type " + std::to_string(type) + " switch " +
                         std::to_string(row.switchValue) + " final " +
                         std::to_string(row.finalFlag));
            ++step;
            KVEvent event;
            event.type = type;
            event.switchValue = row.switchValue;
            event.finalFlag = row.finalFlag;
            event.number = 0.1 * step;  // not a single-precision number
            event.index = step;
            event.colour = ColourFromRgb24(0x102030u + static_cast<std::uint32_t>(step));
            scene.document.modified = 0;
            PreviewLog::modes.clear();
            MarkFrame();
            EXPECT_EQ(Send(event), 0);
            // For example, step 1 gives 0.1 narrowed to float and widened back, which differs from
            // the double 0.1. The two specular values must equal this narrowed number.
            const double asFloat = static_cast<double>(static_cast<float>(0.1 * step));
            switch (type) {
                case EventTextureSpecularAmplitude:
                    EXPECT_EQ(params.spa, asFloat);
                    // The command also writes into the event: after the amplitude, switchValue
                    // reads 0 whatever the row sent.
                    EXPECT_EQ(event.switchValue, 0) << "the amplitude clears the switch";
                    break;
                case EventTextureSpecularWidth:
                    EXPECT_EQ(params.spf, asFloat);
                    break;
                case EventTextureBumpValue:
                    // The bump value comes from the event's index, not its number. At step 11, for
                    // example, Bump becomes 11.
                    EXPECT_EQ(params.Bump, step);
                    break;
                case EventTextureGlowColor:
                    // The colour is built from a 24-bit value and stored as that same value, e.g.
                    // 0x102031 at step 1.
                    EXPECT_EQ(params.glc, 0x102030u + static_cast<std::uint32_t>(step));
                    break;
                default:
                    EXPECT_EQ(params.glv, 0.1 * step) << "stored unrounded";
                    break;
            }
            // Exactly one preview rebuild, in mode 0, follows every send, whatever the switch and
            // final flag.
            EXPECT_EQ(PreviewLog::modes, std::vector<std::int32_t>{0});
            // Of the four rows per type, only the last (switch 0, final 1) reshades the wearers,
            // so only it writes into the frame.
            EXPECT_EQ(FrameWritten(), row.switchValue == 0 && row.finalFlag == 1);
            // The document is marked by every send, whether or not it reshaded.
            EXPECT_EQ(scene.document.modified, 1);
            // The action's dynamicAdjust stays 0 after each of these commands.
            EXPECT_EQ(scene.Action().dynamicAdjust, 0);
        }
    }
}

// An equal value is applied only as the final event of a plain change; the document is
// marked either way.
TEST_F(TextureCommands, AnEqualValueAppliesOnlyAsThePlainFinalEvent) {
    // Preset to exactly what the rows send, glow intensity 0.75 and bump 3, so every send carries
    // an equal value.
    texture->params->glv = 0.75;
    texture->params->Bump = 3;
    struct Row {
        std::int32_t type;
        std::uint8_t switchValue;
        std::uint8_t finalFlag;
        bool applied;
    };
    // Only the rows with switch 0 and final 1 apply the equal value, shown by a preview rebuild;
    // the other three rows skip it.
    for (const Row row :
         {Row{EventTextureGlowIntensity, 1, 1, false}, Row{EventTextureGlowIntensity, 0, 0, false},
          Row{EventTextureGlowIntensity, 0, 1, true}, Row{EventTextureBumpValue, 1, 0, false},
          Row{EventTextureBumpValue, 0, 1, true}}) {
        SCOPED_TRACE(std::to_string(row.type) + " " + std::to_string(row.switchValue) + " " +
                     std::to_string(row.finalFlag));
        KVEvent event;
        event.type = row.type;
        event.number = 0.75;
        event.index = 3;
        event.switchValue = row.switchValue;
        event.finalFlag = row.finalFlag;
        scene.document.modified = 0;
        PreviewLog::modes.clear();
        EXPECT_EQ(Send(event), 0);
        // One logged preview when applied, none when the equal value is skipped.
        EXPECT_EQ(PreviewLog::modes.size(), row.applied ? 1u : 0u);
        // Even a skipped equal value marks the document.
        EXPECT_EQ(scene.document.modified, 1);
    }
}

TEST_F(TextureCommands, WithoutACurrentTextureTheTextureCommandsDoNothing) {
    // Clears the current texture; the sphere still wears the fixture's texture.
    scene.document.SetCurrentTexture(nullptr);
    // A mix of value, mapping, scale, switch, image, bump and tiling commands, all sent with
    // number 3.0.
    for (const std::int32_t type :
         {EventTextureSpecularAmplitude, EventTextureGlowIntensity, EventTextureCircumTiles,
          EventTexturePeriodToCircle, EventTextureScaleNew, EventTextureOnOff, EventAssignTexBump,
          EventAssignTexImage, EventReplaceTextureTiling}) {
        SCOPED_TRACE(type);
        KVEvent event;
        event.type = type;
        event.number = 3.0;
        EXPECT_EQ(Send(event), 0);
        // Besides returning 0, each leaves the event without a reply code.
        EXPECT_EQ(event.replyCode, 0);
    }
    // No command in the list marked the document or rebuilt a preview.
    EXPECT_EQ(scene.document.modified, 0);
    EXPECT_TRUE(PreviewLog::modes.empty());
}

// ---- mapping ----

TEST_F(TextureCommands, TilePeriodsWithFlagZeroArePi) {
    // The same payload is sent with the period flag 0 and then 1.
    for (const std::uint8_t flag : {0, 1}) {
        KVEvent event;
        event.type = EventTextureTilePeriodParms;
        auto payload = std::make_unique<TilePeriodPayload>();
        payload->circumTiles = 3.0;
        payload->periodToCircle = 1.5;
        payload->firstPeriod = 0.25;
        payload->secondPeriod = 0.5;
        // The flag ends up in params.d unchanged.
        payload->periodFlag = flag;
        event.payloads.push_back(std::move(payload));
        scene.document.modified = 0;
        // On failure the reply text is printed with the assertion.
        ASSERT_EQ(Send(event), 0) << event.replyText;
        const TextureParams& params = *texture->params;
        EXPECT_EQ(params.cTiles, 3.0);
        EXPECT_EQ(params.pCircle, 1.5);
        EXPECT_EQ(params.d, flag);
        // With flag 0 both periods become pi, whatever the payload's 0.25 and 0.5. With flag 1 the
        // payload's periods are kept as sent.
        EXPECT_EQ(params.ta, flag == 0 ? std::numbers::pi : 0.25);
        EXPECT_EQ(params.taR, flag == 0 ? std::numbers::pi : 0.5);
        // A mapping exists after either flag, and the document is marked each time.
        EXPECT_NE(params.mapping, nullptr);
        EXPECT_EQ(scene.document.modified, 1);
    }
}

// A texture without the default-mapping flag stores the value, and the document is marked
// so the change is not lost without a save prompt.
TEST_F(TextureCommands, MappingValuesOfATextureWithoutTheMappingFlagMarkTheDocument) {
    // Type 0 makes the texture one without the default-mapping flag, per the test's comment.
    texture->type = 0;
    for (const std::int32_t type : {EventTexturePeriodToCircle, EventTextureCircumTiles}) {
        KVEvent event;
        event.type = type;
        // 0.3 has no exact float, so the stored value shows whether it was narrowed.
        event.number = 0.3;
        scene.document.modified = 0;
        EXPECT_EQ(Send(event), 0);
        const double stored =
            type == EventTexturePeriodToCircle ? texture->params->pCircle : texture->params->cTiles;
        // Both values are kept as floats, e.g. 0.3 becomes 0.300000011920929 once widened.
        EXPECT_EQ(stored, static_cast<double>(0.3f));
        EXPECT_EQ(scene.document.modified, 1);
    }
}

// A mapping build refused memory puts the old values and mapping back.
TEST_F(TextureCommands, AMappingRebuildUnderAHeapCeilingRestoresTheOldValues) {
    struct Row {
        std::int32_t type;
        const char* text;
    };
    // The two value commands share one message, and the tile-period command has its own with
    // different wording; each text is pinned exactly.
    for (const Row row :
         {Row{EventTextureCircumTiles,
              "Insufficient memory to support these changes for the selected texture. "
              "Previous texture settings will be restored."},
          Row{EventTexturePeriodToCircle,
              "Insufficient memory to support these changes for the selected texture. "
              "Previous texture settings will be restored."},
          Row{EventTextureTilePeriodParms,
              "Insufficient Memory to support changes to selected texture. Previous texture "
              "settings will be restored."}}) {
        SCOPED_TRACE(row.type);
        const TextureParams& params = *texture->params;
        // The old values and the mapping's address are remembered. Restoration must bring back the
        // very same mapping object, not a rebuilt one.
        const double cTiles = params.cTiles;
        const double pCircle = params.pCircle;
        const ObjectTex* mapping = params.mapping.get();
        ASSERT_NE(mapping, nullptr);
        KVEvent event;
        event.type = row.type;
        // Each row sends both a number and a payload: the value commands read the number, and the
        // tile-period command reads the payload.
        event.number = 5.0;
        auto payload = std::make_unique<TilePeriodPayload>();
        payload->circumTiles = 5.0;
        payload->periodToCircle = 0.5;
        event.payloads.push_back(std::move(payload));
        scene.document.modified = 0;
        // The listener exists before the ceiling is set, so a change broadcast during the failing
        // command lifts the ceiling at once. It goes out of scope at the end of each row.
        LiftCeilingOnChange lift(*texture);
        // Leaves only 256 bytes above current use, too little for a mapping rebuild.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + 256);
        const std::int32_t result = Send(event);
        // Lifted again here whether or not the listener fired.
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(result, CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyTextureRestored);
        EXPECT_EQ(event.replyText, row.text);
        EXPECT_EQ(params.cTiles, cTiles);
        EXPECT_EQ(params.pCircle, pCircle);
        EXPECT_EQ(params.mapping.get(), mapping);
        // A command that restored the old settings leaves the document unmarked.
        EXPECT_EQ(scene.document.modified, 0);
    }
}

TEST_F(TextureCommands, AnAbandonedTilingRebuildSaysSo) {
    // The first progress message of the rebuild sets the document's abort request.
    AbortOnProgress abort(scene.document);
    KVEvent event;
    event.type = EventTextureTilePeriodParms;
    auto payload = std::make_unique<TilePeriodPayload>();
    payload->circumTiles = 4.0;
    event.payloads.push_back(std::move(payload));
    // Remembered to check that the abandoned rebuild left the tiling value as it was.
    const double cTiles = texture->params->cTiles;
    EXPECT_EQ(Send(event), CommandFailed);
    EXPECT_EQ(event.replyCode, ReplyTextureRestored);
    EXPECT_EQ(event.replyText, "Operation aborted. Previous texture settings will be restored.");
    EXPECT_EQ(texture->params->cTiles, cTiles);
    // A mapping is still present after the abort.
    EXPECT_NE(texture->params->mapping, nullptr);
}

// ---- images ----

// A KVAssignTexImage event for the image file at path.
KVEvent ImageEvent(const std::string& path, std::uint8_t accept = 0, std::uint8_t check = 0) {
    // The path travels in a payload, not in the event's text. Accepting and checking premultiplied
    // data are both off by default.
    KVEvent event;
    event.type = EventAssignTexImage;
    auto payload = std::make_unique<TextureImagePayload>(path);
    payload->acceptPremultiplied = accept;
    payload->checkPremultiplied = check;
    event.payloads.push_back(std::move(payload));
    return event;
}

TEST_F(TextureCommands, AnImageFileBecomesTheTexturesPixelsAndIsReusedByChecksum) {
    // A 24 x 20 picture, a different size from the fixture's 16 x 16, so the test can see that the
    // new one was taken.
    const std::vector<std::uint32_t> words = Pattern(24, 20, 7);
    const std::string path = WriteImage(folder, "picture.tif", words, 24, 20);
    KVEvent event = ImageEvent(path);
    MarkFrame();
    ASSERT_EQ(Send(event), 0) << event.replyText;
    QTextureImage* image = texture->Image();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 24);
    ASSERT_EQ(image->height, 20);
    for (std::int32_t y = 0; y < 20; ++y) {
        // Stride is bytes per row, so each row start is computed on a byte pointer; row 3, for
        // example, starts 3 x stride bytes in.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            reinterpret_cast<const std::uint8_t*>(image->colourPixels.get()) + y * image->stride);
        for (std::int32_t x = 0; x < 24; ++x) {
            // ASSERT stops at the first differing pixel and names its coordinates.
            ASSERT_EQ(row[x], words[static_cast<std::size_t>(y) * 24 + x]) << x << "," << y;
        }
    }
    EXPECT_NE(texture->params->mapping, nullptr);
    // The sphere wears the texture, so the new image reshades it.
    EXPECT_TRUE(FrameWritten()) << "the wearers are shaded again";
    EXPECT_EQ(scene.document.modified, 1);

    // Another texture given the same file shares the image.
    QTexture* second = AddTexture("second", 0, 0);
    scene.document.SetCurrentTexture(second);
    KVEvent again = ImageEvent(path);
    ASSERT_EQ(Send(again), 0) << again.replyText;
    // The second texture gets the first one's image object rather than a new decode, and the list
    // reports that image as shared.
    EXPECT_EQ(second->Image(), image);
    EXPECT_TRUE(scene.document.TextureList()->IsImageShared(image));
}

TEST_F(TextureCommands, ThePremultipliedCheckAsksForADecision) {
    // A 4 x 4 picture whose pixels all hold the same word.
    std::vector<std::uint32_t> dark(4 * 4, 0x80404040u);
    std::uint32_t size = 0;
    // The picture is encoded to a TIFF in memory; size receives the byte count, which is then
    // written to a file.
    PrivateBlockPtr<std::uint8_t> tiff(EncodeTiffToMemory(
        "argb", reinterpret_cast<const std::uint8_t*>(dark.data()), 4, 4, 16, true, 1, size));
    ASSERT_NE(tiff, nullptr);
    const std::string path = folder.WriteFile(
        "dark.tif", std::string_view(reinterpret_cast<const char*>(tiff.get()), size));
    QTextureImage* before = texture->Image();

    // Checking without accepting: the command stops with a decision reply, and the texture's image
    // is untouched.
    KVEvent checked = ImageEvent(path, 0, 1);
    EXPECT_EQ(Send(checked), CommandFailed);
    EXPECT_EQ(checked.replyCode, ReplyTextureDecision);
    EXPECT_EQ(texture->Image(), before);

    // Without the check the import itself refuses it, with the same code.
    KVEvent unchecked = ImageEvent(path, 0, 0);
    EXPECT_EQ(Send(unchecked), CommandFailed);
    EXPECT_EQ(unchecked.replyCode, ReplyTextureDecision);
    EXPECT_EQ(texture->Image(), before);

    // Accepted, it is taken.
    KVEvent accepted = ImageEvent(path, 1, 0);
    EXPECT_EQ(Send(accepted), 0) << accepted.replyText;
    EXPECT_NE(texture->Image(), before);
}

// Every failing import names the file, says why, and leaves the texture as it was.
// The headers of a 32-bit bitmap of 60000 x 60000 pixels, and no pixels.
std::string HugeBitmapHeader() {
    // 54 bytes: a 14-byte file header followed by a 40-byte info header, matching the offsets
    // written below.
    std::string bytes(54, '\0');
    // Writes count bytes of value, least significant first.
    const auto put = [&bytes](std::size_t at, std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The claimed file size equals the headers alone, so no pixel bytes follow. 60000 x 60000
    // pixels at 32 bits would take 14 400 000 000 bytes.
    put(2, 54, 4);      // file size as written
    put(10, 54, 4);     // pixels start
    put(14, 40, 4);     // info header size
    put(18, 60000, 4);  // width
    put(22, 60000, 4);  // height
    put(26, 1, 2);      // planes
    put(28, 32, 2);     // bits a pixel
    return bytes;
}

TEST_F(TextureCommands, BadImageFilesAreRepliedWithThePathAndChangeNothing) {
    // A valid file, read back raw so half of its bytes can make the truncated case.
    const std::string good = WriteImage(folder, "good.tif", Pattern(8, 8, 3), 8, 8);
    std::string goodBytes;
    {
        std::ifstream in(good, std::ios::binary);
        goodBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Row {
        std::string name;
        std::string path;
    };
    // Five broken sources: a missing file, plain text, half a TIFF, a folder and a huge-header
    // bitmap.
    const std::vector<Row> rows{
        {"missing", (folder.Path() / "missing.tif").string()},
        {"not an image", folder.WriteFile("words.tif", "this is no picture at all\n")},
        {"truncated", folder.WriteFile("cut.tif", goodBytes.substr(0, goodBytes.size() / 2))},
        {"a folder", folder.MakeFolder("folder.tif")},
        {"huge", folder.WriteFile("huge.bmp", HugeBitmapHeader())},
    };
    const QTextureImage* before = texture->Image();
    // The colour id is remembered to show the existing image was not rewritten in place.
    const std::uint32_t colourId = before->colourId;
    for (const Row& row : rows) {
        // Each source is tried as the texture's image and as its bump map.
        for (const std::int32_t type : {EventAssignTexImage, EventAssignTexBump}) {
            SCOPED_TRACE(row.name + " " + std::to_string(type));
            // The image event carries the path in its payload, and the bump event in its text.
            // Setting text on both gives every event the path wherever it is read from.
            KVEvent event = type == EventAssignTexImage ? ImageEvent(row.path) : KVEvent{};
            event.type = type;
            event.text = row.path;
            EXPECT_EQ(Send(event), CommandFailed);
            EXPECT_EQ(event.replyCode, ReplyTextureMessage);
            EXPECT_NE(event.replyText.find(row.path), std::string::npos) << event.replyText;
            // The reply must run more than 8 characters past the path, so it gives a reason and
            // not just the name.
            EXPECT_GT(event.replyText.size(), row.path.size() + 8) << "a reason beside the path";
            EXPECT_EQ(texture->Image(), before);
            EXPECT_EQ(before->colourId, colourId);
            // No attempt attached a bump map to the existing image.
            EXPECT_EQ(before->bumpId, 0u);
        }
    }

    // No name at all: the import has no source.
    KVEvent unnamed = ImageEvent("");
    EXPECT_EQ(Send(unnamed), CommandFailed);
    EXPECT_EQ(unnamed.replyCode, ReplyTextureMessage);
    EXPECT_EQ(unnamed.replyText.rfind("Can't find image file in Maps path.", 0), 0u);
    EXPECT_EQ(texture->Image(), before);
}

TEST_F(TextureCommands, AnImageThePyramidCannotHoldIsAShortageOfMemory) {
    // A 64 x 64 picture, whose pixels alone take 16384 bytes.
    const std::string path = WriteImage(folder, "big.tif", Pattern(64, 64, 5), 64, 64);
    const QTextureImage* before = texture->Image();
    KVEvent event = ImageEvent(path);
    // The ceiling leaves 20000 bytes above use, which the test expects to be too few for this
    // picture's texture map.
    PrivateHeapSetCeiling(PrivateHeapBytesInUse() + 20000);
    const std::int32_t result = Send(event);
    PrivateHeapSetCeiling(0);
    EXPECT_EQ(result, CommandFailed);
    EXPECT_EQ(event.replyCode, ReplyTextureMessage);
    // The refusal is reported as the texture map's memory shortage, by its prefix.
    EXPECT_EQ(event.replyText.rfind("Insufficient memory for texture map.", 0), 0u);
    EXPECT_EQ(texture->Image(), before);
}

// A picture whose header claims more pixels than a texture takes (a fax-coded TIFF of 11.6 kB
// claiming 92000 x 92000) is refused from its header,
// with and without the premultiplied check, and the reply gives that reason, not a shortage
// of memory. The heap's ceiling keeps a decode that was not refused from costing the pixels.
TEST_F(TextureCommands, APictureClaimingMoreThanATextureTakesIsRefusedWithTheReason) {
    const std::string path =
        test_paths::InProject("tests/data/texture/tiff_g4_claims_92000x92000.tif");
    // Every reply starts with this lead: the path, then the reason.
    const std::string lead = "The picture cannot be the texture's image (" + path + ": ";
    struct Case {
        std::uint8_t check;
        std::string reason;  // the start of the reason
    };
    const Case cases[] = {
        {0, "its picture's size 92000 x 92000 is no texture's)"},
        {1, "its picture's size 92000 x 92000 takes 32288 MiB decoded, more than "},
    };
    const QTextureImage* before = texture->Image();
    // The current ceiling is saved and restored after each send, rather than lifted to 0.
    const std::size_t ceiling = PrivateHeapCeiling();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.check));
        KVEvent event = ImageEvent(path, 0, c.check);
        // 64 << 20 is 64 MiB above use. A decode not refused from the header would fail for memory
        // long before costing the claimed pixels.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (std::size_t{64} << 20));
        const std::int32_t result = Send(event);
        PrivateHeapSetCeiling(ceiling);
        EXPECT_EQ(result, CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyTextureMessage);
        EXPECT_EQ(event.replyText.rfind(lead + c.reason, 0), 0u) << event.replyText;
        EXPECT_EQ(texture->Image(), before);
    }
}

// An abandoned mapping build fails the command without a reply of its own.
TEST_F(TextureCommands, AnAbandonedImageMappingFailsWithoutAReply) {
    // A 12 x 12 picture whose import reaches the mapping build, where the abort request stops it.
    const std::string path = WriteImage(folder, "new.tif", Pattern(12, 12, 9), 12, 12);
    const QTextureImage* before = texture->Image();
    AbortOnProgress abort(scene.document);
    KVEvent event = ImageEvent(path);
    EXPECT_EQ(Send(event), CommandFailed);
    // The command fails with no reply code and no reply text of its own.
    EXPECT_EQ(event.replyCode, 0);
    EXPECT_TRUE(event.replyText.empty());
    EXPECT_EQ(texture->Image(), before);
    EXPECT_NE(texture->params->mapping, nullptr);
}

// ---- bump maps ----

KVEvent BumpEvent(const std::string& path) {
    // The bump command reads its path from the event's text only; no payload is attached.
    KVEvent event;
    event.type = EventAssignTexBump;
    event.text = path;
    return event;
}

TEST_F(TextureCommands, AGreyFileOfTheImagesSizeBecomesTheBumpMap) {
    // 16 x 16, the size of the fixture texture's picture, as a bump map requires.
    const std::vector<std::uint32_t> grey = GreyPattern(16, 16, 4);
    const std::string path = WriteImage(folder, "bump.tif", grey, 16, 16);
    KVEvent event = BumpEvent(path);
    ASSERT_EQ(Send(event), 0) << event.replyText;
    // The grey reader weighs the channels, which may round a grey byte by one.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // A copy of the stored bump bytes, with the width and height they were stored at.
    const PrivateBlockPtr<std::uint8_t> stored = texture->Image()->CopyBumpBuffer(width, height);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(width, 16);
    ASSERT_EQ(height, 16);
    // Each stored byte may differ by at most one from the grey byte written to the file.
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const int written = static_cast<int>(grey[i] & 0xFF);
        ASSERT_LE(std::abs(static_cast<int>(stored.get()[i]) - written), 1) << i;
    }
    // The bump id is the CRC-32 of the 256 stored bytes, so a change to any one byte would change
    // it.
    EXPECT_EQ(texture->Image()->bumpId, Crc32(stored.get(), grey.size()));
    EXPECT_EQ(scene.document.modified, 1);
}

TEST_F(TextureCommands, ABumpMapInColourOrOfAnotherSizeIsRefused) {
    const std::vector<std::uint8_t> fax = FaxClaim(20852480, 7);
    struct Row {
        std::string path;
        const char* text;
    };
    // A colour picture, an 8 x 16 grey picture against the 16 x 16 image, and a file whose header
    // alone must be refused.
    const std::vector<Row> rows{
        {WriteImage(folder, "colour.tif", Pattern(16, 16, 2), 16, 16),
         "Bump Map image is not a grayscale image file, or the file is an unsupported "
         "multichannel file format."},
        {WriteImage(folder, "small.tif", GreyPattern(8, 16, 2), 8, 16),
         "Bump Map image does not have the same width and height as the texture's image map."},
        // Refused from its header: decoded, its grey would be 146 MB and its colour 438 MB.
        {folder.WriteFile("claim.tif", std::string(fax.begin(), fax.end())),
         "Bump Map image does not have the same width and height as the texture's image map."},
    };
    const std::size_t ceiling = PrivateHeapCeiling();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        KVEvent event = BumpEvent(row.path);
        // Each send runs under a ceiling 64 MiB above current use, and the saved ceiling is
        // restored after it.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (std::size_t{64} << 20));
        EXPECT_EQ(Send(event), CommandFailed);
        PrivateHeapSetCeiling(ceiling);
        EXPECT_EQ(event.replyCode, ReplyTextureMessage);
        EXPECT_EQ(event.replyText.rfind(row.text, 0), 0u) << event.replyText;
        // Besides the reason prefix, each reply names the refused file's path.
        EXPECT_NE(event.replyText.find(row.path), std::string::npos);
        // No row attached a bump map to the texture's image.
        EXPECT_EQ(texture->Image()->bumpId, 0u);
    }
    // A file that does not exist is refused with a message naming it.
    KVEvent missing = BumpEvent((folder.Path() / "none.tif").string());
    EXPECT_EQ(Send(missing), CommandFailed);
    EXPECT_EQ(missing.replyCode, ReplyTextureMessage);
    EXPECT_NE(missing.replyText.find("none.tif"), std::string::npos);
}

// Two textures share an image with a bump map; a new bump map for one of them gives it an
// image of its own, and when that fails the other texture's bump map stays.
TEST_F(TextureCommands, ABumpMapForASharedImageNeverOverwritesTheOtherTexturesMap) {
    // Gives the fixture texture's image its first bump map.
    const std::string first = WriteImage(folder, "first.tif", GreyPattern(16, 16, 1), 16, 16);
    KVEvent firstBump = BumpEvent(first);
    ASSERT_EQ(Send(firstBump), 0) << firstBump.replyText;
    QTextureImage* shared = texture->Image();
    const std::uint32_t sharedBump = shared->bumpId;
    QTexture* other = AddTexture("other", 0, 0);
    // The other texture gets the same image and the same pyramid in its parameters, so the two
    // truly share one image.
    other->SetImage(shared);
    other->params->image = shared->pyramid.get();
    // Confirms the sharing before the second bump map is tried.
    ASSERT_TRUE(scene.document.TextureList()->IsImageShared(shared));

    const std::string second = WriteImage(folder, "second.tif", GreyPattern(16, 16, 2), 16, 16);
    {
        // The copy's mapping build is abandoned: the command stops.
        AbortOnProgress abort(scene.document);
        KVEvent failed = BumpEvent(second);
        EXPECT_EQ(Send(failed), CommandFailed);
        EXPECT_EQ(failed.replyCode, ReplyTextureMessage);
        EXPECT_FALSE(failed.replyText.empty());
    }
    // The failed attempt left the shared image's bump map and the other texture's image as they
    // were.
    EXPECT_EQ(shared->bumpId, sharedBump);
    EXPECT_EQ(other->Image(), shared);

    {
        // The copy is refused memory.
        KVEvent refused = BumpEvent(second);
        // Only 256 bytes above use, too little for the copy of the shared image.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + 256);
        const std::int32_t result = Send(refused);
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(result, CommandFailed);
        // Reported by its prefix as a shortage of memory for the operation.
        EXPECT_EQ(refused.replyText.rfind("Insufficient memory for this operation.", 0), 0u);
    }
    EXPECT_EQ(shared->bumpId, sharedBump);

    // A third try, with no ceiling and no abort, succeeds.
    KVEvent split = BumpEvent(second);
    ASSERT_EQ(Send(split), 0) << split.replyText;
    // The texture now has its own image with the new bump map, while the other texture keeps the
    // shared image and its first bump map.
    EXPECT_NE(texture->Image(), shared);
    EXPECT_EQ(other->Image(), shared);
    EXPECT_EQ(shared->bumpId, sharedBump);
    EXPECT_NE(texture->Image()->bumpId, sharedBump);
}

// ---- new textures ----

TEST_F(TextureCommands, CreateTextureMakesANamedCurrentTexture) {
    KVEvent event;
    event.type = EventCreateTexture;
    // The event's text becomes the new texture's name.
    event.text = "Marble";
    const std::int32_t count = TextureCount();
    ASSERT_EQ(Send(event), 0);
    auto* created = dynamic_cast<QTexture*>(scene.document.CurrentTexture());
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created, texture);
    EXPECT_EQ(created->name, "Marble");
    EXPECT_EQ(TextureCount(), count + 1);
    EXPECT_EQ(scene.document.modified, 1);
    // Creating the texture logs one preview, in the rebuild mode.
    EXPECT_EQ(PreviewLog::modes, std::vector<std::int32_t>{PreviewRebuildMode});
}

TEST_F(TextureCommands, AMissingDefaultTextureFileIsRepliedAndMakesNoTexture) {
    // A path inside a folder that was never made, so the file cannot be opened.
    const std::string path = (folder.Path() / "nowhere" / "tiles.kvt").string();
    KVEvent event;
    event.type = EventCreateDefaultTiledTexture;
    event.text = "Tiles";
    // The default tiled texture reads the file's path from a payload and the new name from the
    // event's text.
    event.payloads.push_back(std::make_unique<EventPayload>(path));
    const std::int32_t count = TextureCount();
    EXPECT_EQ(Send(event), CommandFailed);
    EXPECT_EQ(event.replyCode, ReplyTextureFileNotRead);
    EXPECT_EQ(event.replyText.rfind(
                  "Default texture file: " + path + " not found or could not be opened.", 0),
              0u)
        << event.replyText;
    EXPECT_EQ(TextureCount(), count);
    // The failed command adds no texture and leaves the current texture as it was.
    EXPECT_EQ(scene.document.CurrentTexture(), texture);

    // Replacing the tiling reads the path from the event's text.
    KVEvent tiling;
    tiling.type = EventReplaceTextureTiling;
    tiling.text = path;
    EXPECT_EQ(Send(tiling), CommandFailed);
    EXPECT_EQ(tiling.replyCode, ReplyTextureFileNotRead);
    EXPECT_EQ(tiling.replyText.rfind("Unable to open texture file.", 0), 0u);
    EXPECT_NE(tiling.replyText.find(path), std::string::npos);
    EXPECT_EQ(TextureCount(), count);
}

// ---- textures on objects ----

// The reshade of the current texture's wearers draws them again and changes nothing else; a
// texture nobody wears draws nothing.
TEST_F(TextureCommands, ReshadeSelectedTextureDrawsItsWearersAgain) {
    // The sphere wears the current texture, so reshading it writes into the frame.
    MarkFrame();
    EXPECT_EQ(SendType(EventReshadeSelectedTexture), 0);
    EXPECT_TRUE(FrameWritten());
    // A reshade neither marks the document nor records an undo step.
    EXPECT_EQ(scene.document.modified, 0);
    EXPECT_TRUE(scene.document.OperationNames().empty());

    // The bare texture has a picture but no object wears it, so its reshade draws nothing.
    scene.document.SetCurrentTexture(AddTexture("bare", 8, 2));
    MarkFrame();
    EXPECT_EQ(SendType(EventReshadeSelectedTexture), 0);
    EXPECT_FALSE(FrameWritten());
}

// Three more objects, the first two selected; the sphere wears the texture.
std::vector<QMorvanObject*> AddObjects(TextureCommands& fixture, ModellerScene& scene) {
    static_cast<void>(fixture);
    QMorvanObjects& objects = *scene.document.Objects();
    std::vector<QMorvanObject*> added{objects.AddDefaultShape(1), objects.AddDefaultShape(3),
                                      objects.AddDefaultShape(5)};
    // Only the first two new objects are selected; the sphere stays unselected.
    added[0]->SetSelected(true);
    added[1]->SetSelected(true);
    // History and the modified flag are cleared again, so only the command's own steps and marking
    // are seen.
    scene.document.ClearUndoHistory();
    scene.document.modified = 0;
    return added;
}

TEST_F(TextureCommands, AssigningToTheSelectionUndoesAndRedoesByteForByte) {
    const std::vector<QMorvanObject*> objects = AddObjects(*this, scene);
    KVEvent event;
    event.type = EventAssignTextureToSelected;
    // The round-trip helper from the shared test header carries the event. The checks after it
    // read the state it leaves, which holds the assignment.
    ExpectUndoRoundTrip(scene, event);
    EXPECT_EQ(objects[0]->Texture(), texture);
    EXPECT_EQ(objects[1]->Texture(), texture);
    // The unselected third object, like the unselected sphere, gets no texture.
    EXPECT_EQ(objects[2]->Texture(), nullptr);
    ASSERT_FALSE(scene.document.OperationNames().empty());
    EXPECT_EQ(scene.document.OperationNames().front(), "Assign Texture to Selected");
    EXPECT_EQ(scene.document.modified, 1);
}

TEST_F(TextureCommands, RemovingFromTheSelectionUndoesAndRedoesByteForByte) {
    const std::vector<QMorvanObject*> objects = AddObjects(*this, scene);
    QTexture* other = AddTexture("other", 8, 3);
    // One selected object wears the current texture and the other a second texture; the sphere,
    // now selected, wears the current texture.
    objects[0]->SetTexture(texture, true);
    objects[1]->SetTexture(other, true);
    sphere->SetSelected(true);
    // Cleared so the round trip starts from an empty history.
    scene.document.ClearUndoHistory();

    // The current texture only: the object wearing another one keeps it.
    KVEvent event;
    event.type = EventRemoveTextureFromSelected;
    ExpectUndoRoundTrip(scene, event);
    // Both wearers of the current texture lose it.
    EXPECT_EQ(objects[0]->Texture(), nullptr);
    EXPECT_EQ(sphere->Texture(), nullptr);
    EXPECT_EQ(objects[1]->Texture(), other);
    EXPECT_EQ(scene.document.OperationNames().front(), "Remove Texture from Selected");

    // Every texture.
    KVEvent all;
    // Removing every texture also takes the second texture from objects[1].
    all.type = EventRemoveAllTexturesFromSelected;
    ExpectUndoRoundTrip(scene, all);
    EXPECT_EQ(objects[1]->Texture(), nullptr);
}

TEST_F(TextureCommands, DeletingUnusedTexturesUndoesAndRedoesByteForByte) {
    // Two textures that no object wears, one with a picture and one without.
    AddTexture("unused", 8, 2);
    AddTexture("bare", 0, 0);
    const std::int32_t count = TextureCount();
    KVEvent event;
    event.type = EventDeleteUnusedTextures;
    ExpectUndoRoundTrip(scene, event);
    // Both are deleted; the fixture's texture stays because the sphere wears it.
    EXPECT_EQ(TextureCount(), count - 2);
    EXPECT_EQ(scene.document.OperationNames().front(), "Delete Unused Textures");

    // Nothing unused: no step.
    const std::size_t steps = scene.document.OperationNames().size();
    // A second delete finds nothing unused, returns 0 and adds no undo step.
    EXPECT_EQ(SendType(EventDeleteUnusedTextures), 0);
    EXPECT_EQ(scene.document.OperationNames().size(), steps);
}

TEST_F(TextureCommands, AnEmptyTargetChangesNoObjectAndRecordsNoStepButMarksTheDocument) {
    QTexture* other = AddTexture("other", 8, 3);
    scene.document.modified = 0;
    const std::size_t steps = scene.document.OperationNames().size();
    // Nothing is selected and -1 adds no extra object, so there is no target at all.
    AssignTextureToSelection(other, scene.document, &scene.view, true, -1);
    EXPECT_EQ(sphere->Texture(), texture);
    EXPECT_EQ(scene.document.OperationNames().size(), steps);
    // Even with no target, the document is marked.
    EXPECT_EQ(scene.document.modified, 1);

    // The extra id alone is a target.
    AssignTextureToSelection(other, scene.document, &scene.view, false, sphere->Index());
    EXPECT_EQ(sphere->Texture(), other);
    EXPECT_EQ(scene.document.OperationNames().size(), steps + 1);
}

TEST_F(TextureCommands, AnObjectOfABotHandsTheTextureToItsBot) {
    // The bot list takes ownership, and the raw pointer is kept for the checks.
    auto owned = std::make_unique<QToadObj>(&scene.document);
    QToadObj* bot = owned.get();
    scene.document.BotList()->AddBot(std::move(owned), true);
    // The test relies on the bot's mode bits 0 and 1 being clear.
    ASSERT_TRUE(bot->IsModeBits01Clear());
    QMorvanObjects& objects = *scene.document.Objects();
    QMorvanObject* grown = objects.AddDefaultShape(1);
    QMorvanObject* sibling = objects.AddDefaultShape(2);
    // Both objects belong to the bot, but only grown is selected.
    grown->SetOwnerBot(bot);
    sibling->SetOwnerBot(bot);
    grown->SetSelected(true);
    scene.document.ClearUndoHistory();
    QTexture* other = AddTexture("other", 8, 3);
    // The bot's history length before the command, compared after it.
    const std::size_t snapshots = bot->History().size();

    AssignTextureToSelection(other, scene.document, &scene.view, true, -1);
    // The bot itself takes the texture, its regeneration level is at least 1, and its history
    // index ends at 0.
    EXPECT_EQ(bot->texture, other);
    EXPECT_GE(bot->regenLevel, 1);
    EXPECT_GE(bot->History().size(), snapshots);
    EXPECT_EQ(bot->HistoryIndex(), 0);
    EXPECT_EQ(grown->Texture(), nullptr) << "the bot's objects come from the bot";
    ASSERT_FALSE(scene.document.ChangeList().empty());
    // The last change recorded is a bot state change, and the operation keeps the usual assignment
    // name.
    EXPECT_NE(dynamic_cast<QMorvanToadBotState*>(scene.document.ChangeList().back()), nullptr);
    EXPECT_EQ(scene.document.OperationNames().front(), "Assign Texture to Selected");
}

TEST_F(TextureCommands, AnotherDocumentsTextureIsRefused) {
    QDocumentBase elsewhere;
    // A texture built for another document, so it is not one of the scene's textures.
    QTexture foreign(&elsewhere);
    AddObjects(*this, scene);
    KVEvent event;
    event.type = EventAssignTextureToSelected;
    // The texture to assign travels in the event's object field.
    event.object = &foreign;
    EXPECT_EQ(Send(event), CommandFailed);
    EXPECT_EQ(event.replyCode, ReplyBadArgument);
    // The refusal records no undo step.
    EXPECT_EQ(scene.document.OperationNames().size(), 0u);
}

}  // namespace texture_commands_test

namespace texture_commands_test {

// The scale, the transform it makes and the switch, each shown on the wearers.
TEST_F(TextureCommands, ScaleAndSwitchAreStoredAndShown) {
    KVEvent scale;
    scale.type = EventTextureScaleNew;
    // The new scale is stored and turned into the texture's transform.
    scale.number = 2.5;
    MarkFrame();
    ASSERT_EQ(Send(scale), 0);
    const TextureParams& params = *texture->params;
    EXPECT_EQ(params.scale, 2.5);
    // The expected matrix has 1 as its first diagonal entry and the scale on the other three.
    const std::array<double, 16> diagonal{1, 0, 0, 0, 0, 2.5, 0, 0, 0, 0, 2.5, 0, 0, 0, 0, 2.5};
    EXPECT_EQ(params.transform.m, diagonal);
    EXPECT_TRUE(FrameWritten());
    EXPECT_EQ(scene.document.modified, 1);

    // The first selected object's material takes a scale of its own.
    KVEvent own;
    // This command sets the scale of the first selected object's material.
    own.type = EventTextureScale;
    own.number = 4.0;
    EXPECT_EQ(Send(own), 0);
    // With nothing selected, the texture's scale stays 2.5.
    EXPECT_EQ(params.scale, 2.5) << "nothing selected";
    sphere->SetSelected(true);
    EXPECT_EQ(Send(own), 0);
    // Once the sphere is selected, the scale lands in the texture's own parameters, since the
    // sphere wears it.
    EXPECT_EQ(params.scale, 4.0);

    // Switched on, then off. Each send stores the switch, reshades the wearers and marks the
    // document.
    for (const std::uint8_t on : {1, 0}) {
        KVEvent event;
        event.type = EventTextureOnOff;
        event.switchValue = on;
        scene.document.modified = 0;
        MarkFrame();
        ASSERT_EQ(Send(event), 0);
        EXPECT_EQ(params.on, on);
        EXPECT_TRUE(FrameWritten());
        EXPECT_EQ(scene.document.modified, 1);
    }
}

TEST_F(TextureCommands, ToggleCustomSetsAndClearsTheFirstSelectedObjectsMappingFlag) {
    // Selected so the sphere is the first selected object.
    sphere->SetSelected(true);
    for (const std::uint8_t on : {1, 0}) {
        KVEvent event;
        event.type = EventTextureToggleCustom;
        event.switchValue = on;
        ASSERT_EQ(Send(event), 0);
        // Only the custom-mapping bit of the part record's flags is read: set after on, clear
        // after off.
        EXPECT_EQ(sphere->GetPartRecord()[PartRecordFlagsOffset] & PartFlagCustomMapping,
                  on != 0 ? PartFlagCustomMapping : 0);
    }
}

// Texture files written by the texture writer: a new texture read from one, and the current
// texture's image resampled to another's size.
TEST_F(TextureCommands, TextureFilesMakeANewTextureAndReplaceTheTiling) {
    // An 8 x 8 picture, half the fixture texture's side, so the tiling replacement's resampling
    // shows in the size.
    QTexture* source = AddTexture("source", 8, 11);
    ASSERT_EQ(source->Image()->width, 8);
    XmlDocument xml;
    ASSERT_EQ(WriteTextureXml(*source, xml, false), 0);
    // The texture's XML is written out as a file that both commands read.
    const std::string path = folder.WriteFile("Tiles.txr", xml.Text());
    const std::int32_t count = TextureCount();

    KVEvent create;
    create.type = EventCreateDefaultTiledTexture;
    create.text = "Floor";
    // The new texture's name comes from the text and the file from the payload.
    create.payloads.push_back(std::make_unique<EventPayload>(path));
    ASSERT_EQ(Send(create), 0) << create.replyText;
    auto* created = dynamic_cast<QTexture*>(scene.document.CurrentTexture());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name, "Floor");
    EXPECT_EQ(TextureCount(), count + 1);
    ASSERT_NE(created->Image(), nullptr);
    // The created texture carries the file's 8 x 8 picture.
    EXPECT_EQ(created->Image()->width, 8);

    // The fixture's texture is made current again and its modified flag cleared before the tiling
    // replacement.
    scene.document.SetCurrentTexture(texture);
    scene.document.modified = 0;
    KVEvent tiling;
    tiling.type = EventReplaceTextureTiling;
    tiling.text = path;
    MarkFrame();
    ASSERT_EQ(Send(tiling), 0) << tiling.replyText;
    ASSERT_NE(texture->Image(), nullptr);
    // The current texture's 16 x 16 picture now measures 8 x 8, and its wearers are drawn again.
    EXPECT_EQ(texture->Image()->width, 8);
    EXPECT_EQ(texture->Image()->height, 8);
    EXPECT_TRUE(FrameWritten());
    // The count still includes only the texture created above; replacing the tiling adds none.
    EXPECT_EQ(TextureCount(), count + 1) << "the file's texture does not stay";
}

// On the custom-object document the current bot takes the texture and gives it up again,
// each as an undo step of the current document.
TEST_F(TextureCommands, OnTheCustomObjectDocumentTheCurrentBotWearsTheTexture) {
    // The scene's document gets a custom-object set with a document of its own, and that document
    // is the one the commands act on.
    scene.document.SetCustomObjects(
        std::make_unique<CustomObjectSet>(std::make_unique<QDocumentBase>()));
    QDocumentBase& objects = *scene.document.CustomObjects()->Document();
    auto owned = std::make_unique<QToadObj>(&scene.document);
    QToadObj* bot = owned.get();
    scene.document.BotList()->AddBot(std::move(owned), true);
    // The bot belongs to the scene's document and is made its current bot.
    scene.document.SetCurrentBot(bot);
    scene.document.ClearUndoHistory();

    // Assigning on the custom-object document, with no view, records its undo step in the scene's
    // document.
    AssignTextureToSelection(texture, objects, nullptr, true, -1);
    EXPECT_EQ(scene.document.OperationNames().front(), "Assign Texture to Selected");
    // The custom-object document reports the assigned texture as current.
    EXPECT_EQ(objects.CurrentTexture(), texture);

    // Without a current texture the bot still loses its own.
    scene.document.SetCurrentTexture(nullptr);
    KVEvent remove;
    remove.type = EventRemoveTextureFromSelected;
    // The remove command goes through the custom-object document's own mouse action.
    ASSERT_EQ(MouseActionOf(objects)->HandleEvent(&remove), 0);
    // The step is named for the bot, the custom-object document has no current texture, and the
    // scene's document is marked.
    EXPECT_EQ(scene.document.OperationNames().front(), "Remove Texture From Bot");
    EXPECT_EQ(objects.CurrentTexture(), nullptr);
    EXPECT_EQ(scene.document.modified, 1);
}

// A raw picture read from its texture element is decoded straight into the image's pixel
// block: beside the document's text and what the texture keeps on the private heap, reading
// it takes far less of the ordinary heap than the picture (a decoded copy of the whole
// picture was made first, a picture's size more at the peak of a large scene's read). A text
// of the wrong length is still refused with what it holds.
TEST_F(TextureCommands, ARawPictureIsDecodedWithoutACopyOfIt) {
    constexpr int Side = 256;
    // 256 x 256 pixels x 4 bytes is 262144, the count named in the refusal message below.
    constexpr std::size_t PictureBytes = Side * Side * 4;
    // One word more than the picture, for a text that holds too many.
    std::vector<std::uint32_t> words = Pattern(Side, Side, 5);
    // The extra word lets element give a text one word longer than the picture.
    words.push_back(0x12345678u);
    // Builds a texture element whose picture text is the Base64 of the first byteCount bytes of
    // words.
    const auto element = [&](std::size_t byteCount) {
        return "<KV_TEXTURE version=\"1.0\">\r\n<Type>0</Type>\r\n<Image>\r\n<ImgBuf "
               "Width=\"256\" Height=\"256\">" +
               BytesToBase64(words.data(), byteCount) +
               "</ImgBuf>\r\n</Image>\r\n</KV_TEXTURE>\r\n";
    };

    XmlDocument xml(element(PictureBytes));
    QTexture* read = AddTexture("read", 0, 0);
    // The peak is reset so that only this read's allocations are measured against the count taken
    // just after.
    ResetHeapBytesPeak();
    const std::int64_t before = HeapBytesInUse();
    ASSERT_EQ(ReadTextureXml(&scene.document, xml, *read, false, false), 0);
    // The read may raise the ordinary heap's peak by less than a quarter of the picture, 65536
    // bytes.
    EXPECT_LT(HeapBytesPeak() - before, static_cast<std::int64_t>(PictureBytes / 4));
    ASSERT_NE(read->Image(), nullptr);
    // The decoded pixels equal every word but the extra one.
    EXPECT_TRUE(std::equal(words.begin(), words.end() - 1, read->Image()->colourPixels.get()));

    // Four bytes short, four bytes over, and just 8 bytes: 262140, 262148 and 8 in turn.
    for (const std::size_t byteCount : {PictureBytes - 4, PictureBytes + 4, std::size_t{8}}) {
        SCOPED_TRACE(byteCount);
        XmlDocument wrong(element(byteCount));
        QTexture* refused = AddTexture("refused", 0, 0);
        std::string failure;
        EXPECT_EQ(ReadTextureXml(&scene.document, wrong, *refused, false, false, &failure),
                  TextureXmlImageFailed);
        // The failure text gives the byte count held and the 262144 bytes the size takes.
        EXPECT_EQ(failure, "it holds " + std::to_string(byteCount) +
                               " bytes where 256 x 256 pixels take 262144");
        // A refused picture leaves the texture without an image.
        EXPECT_EQ(refused->Image(), nullptr);
    }
}

}  // namespace texture_commands_test
