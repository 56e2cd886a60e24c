#pragma once

// The modeller's texture commands: making textures, tuning the current texture's values and
// mapping, giving it an image or a bump map from a file, and putting textures on the selected
// objects and taking them off again (with an undo step).

#include "modeller/kv_event.h"
#include "object/q_reference_object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QDocumentBase;
class QKVAction;
class QRenderView;
class QTexture;
class QTextureImage;

// Event types of the texture commands.
inline constexpr std::int32_t EventTextureScale = 79;
inline constexpr std::int32_t EventCreateTexture = 80;
inline constexpr std::int32_t EventAssignTexImage = 81;
inline constexpr std::int32_t EventTextureScaleNew = 82;
inline constexpr std::int32_t EventTextureSpecularAmplitude = 83;
inline constexpr std::int32_t EventTextureSpecularWidth = 84;
inline constexpr std::int32_t EventTextureBumpValue = 85;
inline constexpr std::int32_t EventAssignTextureToSelected = 86;
inline constexpr std::int32_t EventReshadeSelectedTexture = 87;
inline constexpr std::int32_t EventTextureCircumTiles = 89;
inline constexpr std::int32_t EventTextureToggleCustom = 90;
inline constexpr std::int32_t EventTexturePeriodToCircle = 91;
inline constexpr std::int32_t EventRemoveTextureFromSelected = 92;
inline constexpr std::int32_t EventAssignTexBump = 106;
inline constexpr std::int32_t EventTextureTilePeriodParms = 108;
inline constexpr std::int32_t EventReplaceTextureTiling = 123;
inline constexpr std::int32_t EventCreateDefaultTiledTexture = 124;
inline constexpr std::int32_t EventDeleteUnusedTextures = 134;
inline constexpr std::int32_t EventRemoveAllTexturesFromSelected = 142;
inline constexpr std::int32_t EventTextureGlowColor = 146;
inline constexpr std::int32_t EventTextureGlowIntensity = 147;
inline constexpr std::int32_t EventTextureOnOff = 148;

// Reply codes of the texture commands: a message for the person, an image that needs the
// person's decision (premultiplied alpha), a mapping rebuild that failed (the old values are
// back), a texture file that could not be read.
inline constexpr std::int32_t ReplyTextureMessage = 1;
inline constexpr std::int32_t ReplyTextureDecision = 2;
inline constexpr std::int32_t ReplyTextureRestored = 4;
inline constexpr std::int32_t ReplyTextureFileNotRead = 7;

// The last payload of KVAssignTexImage: the image file (text) and three bytes: accept
// premultiplied alpha (a), check for premultiplied alpha first (b), the force-alpha flag of a
// new texture image (c).
class TextureImagePayload : public EventPayload {
public:
    TextureImagePayload() = default;
    explicit TextureImagePayload(std::string path) : EventPayload(std::move(path)) {}

    // A new payload with the same fields. Throws std::bad_alloc.
    std::unique_ptr<QReferenceObject> Clone() const override;

    std::uint8_t acceptPremultiplied = 0;
    std::uint8_t checkPremultiplied = 0;
    std::uint8_t forceAlpha = 0;

protected:
    TextureImagePayload(const TextureImagePayload& other) = default;
};

// The last payload of KVTextureTilePeriodParms: the tiles around the circumference, the
// period to circle, the two periods and the period flag (0: both periods are pi).
class TilePeriodPayload : public QReferenceObject {
public:
    TilePeriodPayload() = default;

    // A new payload with the same fields. Throws std::bad_alloc.
    std::unique_ptr<QReferenceObject> Clone() const override;

    double circumTiles = 2.0;
    double periodToCircle = 2.0;
    double firstPeriod = 0.0;
    double secondPeriod = 0.0;
    std::uint8_t periodFlag = 0;

protected:
    TilePeriodPayload(const TilePeriodPayload& other) = default;
};

// The texture commands, one handler for each, named after its command (the command table
// calls them; a handler that works on the document alone, or on it and its view, takes the
// action's document and current view). Each returns 0, or CommandFailed with a reply code and text;
// without a current texture the commands that need one do nothing. Throws KVOutOfMemoryException
// when memory runs out outside the image and mapping work, whose shortages are replied.
namespace texture_command_steps {
std::int32_t KVTextureScale(QKVAction& action, KVEvent& event);
std::int32_t KVCreateTexture(QDocumentBase& document, KVEvent& event);
std::int32_t KVAssignTexImage(QKVAction& action, KVEvent& event);
std::int32_t KVTextureScaleNew(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVTextureSpecularAmplitude(QKVAction& action, KVEvent& event);
std::int32_t KVTextureSpecularWidth(QKVAction& action, KVEvent& event);
std::int32_t KVTextureBumpValue(QKVAction& action, KVEvent& event);
std::int32_t KVAssignTextureToSelected(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVReshadeSelectedTexture(QKVAction& action, KVEvent& event);
std::int32_t KVTextureCircumTiles(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVTextureToggleCustom(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVTexturePeriodToCircle(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVRemoveTextureFromSelected(QDocumentBase& document, QRenderView* view);
std::int32_t KVAssignTexBump(QKVAction& action, KVEvent& event);
std::int32_t KVTextureTilePeriodParms(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVReplaceTextureTiling(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVCreateDefaultTiledTexture(QDocumentBase& document, KVEvent& event);
std::int32_t KVDeleteUnusedTextures(QDocumentBase& document, KVEvent& event);
std::int32_t KVRemoveAllTexturesFromSelected(QDocumentBase& document, QRenderView* view);
std::int32_t KVTextureGlowColor(QKVAction& action, KVEvent& event);
std::int32_t KVTextureGlowIntensity(QKVAction& action, KVEvent& event);
std::int32_t KVTextureOnOff(QDocumentBase& document, QRenderView* view, KVEvent& event);
}  // namespace texture_command_steps

// Gives texture to the selected objects of document (with useSelection) and to the object
// at extraId (when above -1), as one undo step "Assign Texture to Selected"; the current
// document is marked modified even when nothing is targeted. An object a bot generated
// under recorded edits hands the texture to its bot, which regenerates. On the current
// document's custom-object document the current bot takes the texture. A null texture does
// nothing. Throws KVOutOfMemoryException or std::bad_alloc.
void AssignTextureToSelection(QTexture* texture, QDocumentBase& document, QRenderView* view,
                              bool useSelection, std::int32_t extraId);

namespace texture_command_steps {
// A new texture of document read from the texture file at path, in no list yet; null, with
// the reason in reason, when the file cannot be read or names none.
std::unique_ptr<QTexture> ReadTextureFile(QDocumentBase& document, const std::string& path,
                                          std::string& reason);
}  // namespace texture_command_steps

// Takes texture (any texture when null) off the selected objects of document as the undo
// step "Remove Texture from Selected" (objects wearing another texture keep it); on the
// custom-object document the current bot loses its texture ("Remove Texture From Bot").
// Throws KVOutOfMemoryException or std::bad_alloc.
void RemoveTextureFromSelection(QDocumentBase& document, QRenderView* view, QTexture* texture);

// Results of ResizeGreyMap besides 0.
inline constexpr std::int32_t GreyMapNotGrey = 4;
inline constexpr std::int32_t GreyMapNoMemory = 6;
inline constexpr std::int32_t GreyMapSizeDiffers = 8;
inline constexpr std::int32_t GreyMapNoImage = 9;

// Fits the grey map of width x height bytes (rows packed), read from the image file at path,
// into image as its bump map. Returns 0; GreyMapSizeDiffers when the map is not the image's
// size; GreyMapNotGrey when the file holds colour (a pixel whose red, green and blue differ)
// or cannot be read again; GreyMapNoMemory when the pyramid cannot take the map;
// GreyMapNoImage when the image holds no colour pixels. Only 0 changes the image.
std::int32_t ResizeGreyMap(QTextureImage& image, const std::uint8_t* pixels, std::int32_t width,
                           std::int32_t height, std::string_view path);
