// The texture commands of the modeller's dispatcher, and the operations that put textures on
// the selected objects and take them off.

#include "modeller/texture_commands.h"

#include "core/crc32.h"
#include "core/float_convert.h"
#include "core/id_set.h"
#include "core/message_text.h"
#include "core/private_block.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "imaging/image_file.h"
#include "model/custom_object_set.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_objects_state.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/q_kv_action.h"
#include "render/scene_part_textures.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "texture/tex_maps.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_import.h"
#include "texture/texture_params.h"
#include "texture/texture_preview.h"
#include "view/q_render_view.h"
#include "view/texture_upkeep.h"

#include <algorithm>
#include <array>
#include <new>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

std::unique_ptr<QReferenceObject> TextureImagePayload::Clone() const {
    return std::unique_ptr<QReferenceObject>(new TextureImagePayload(*this));
}

std::unique_ptr<QReferenceObject> TilePeriodPayload::Clone() const {
    return std::unique_ptr<QReferenceObject>(new TilePeriodPayload(*this));
}

// The commands' steps, in a namespace of their own: the library compiles in batches.
namespace texture_command_steps {

// Arguments of message 7 from a texture: its mapping changed, its pixels or values changed,
// its scale changed.
constexpr std::int32_t TextureChangeMapping = 0;
constexpr std::int32_t TextureChangeValues = 2;
constexpr std::int32_t TextureChangeScale = 5;

// Argument of message 7 from an object: its texture changed.
constexpr std::int32_t ObjectChangeTexture = 1;

// The stage of a mapping build's progress.
constexpr std::int32_t ProgressStageMapping = 16;

constexpr std::string_view AssignStepName = "Assign Texture to Selected";
constexpr std::string_view RemoveStepName = "Remove Texture from Selected";
constexpr std::string_view RemoveFromBotStepName = "Remove Texture From Bot";

std::int32_t Fail(KVEvent& event, std::int32_t code, std::string text) {
    event.replyCode = code;
    event.replyText = std::move(text);
    return CommandFailed;
}

// A message with the file it is about, unless it names it already.
std::string AboutFile(std::string message, std::string_view path) {
    const std::string shown = MessagePath(path);
    if (message.find(shown) != std::string::npos) return message;
    if (!message.empty()) message += ' ';
    return message + "(" + shown + ")";
}

QTexture* CurrentTextureOf(const QDocumentBase& document) {
    return dynamic_cast<QTexture*>(document.CurrentTexture());
}

bool ListHolds(const QTextureList& list, const QReferenceObject* texture) {
    const std::vector<QReferenceObject*>& held = list.Textures();
    return std::find(held.begin(), held.end(), texture) != held.end();
}

// The list takes a texture it does not hold yet: one the caller owns.
void ListTakes(QDocumentBase& document, std::unique_ptr<QTexture> texture) {
    if (document.TextureList() != nullptr) document.TextureList()->AddTexture(std::move(texture));
}

// A value stored through single precision, as the texture file keeps it.
double ThroughFloat(double value) { return static_cast<double>(static_cast<float>(value)); }

// The custom-object document of the current document: its current bot wears what is given
// to it.
bool IsCustomObjectDocument(const QDocumentBase& document) {
    const QDocumentBase* current = CurrentDocument();
    return current != nullptr && current != &document && current->CustomObjects() != nullptr &&
           current->CustomObjects()->Document() == &document;
}

// Makes texture, which the document's list holds, the current texture: the old one hears
// that it stopped being current, the new one that it became so.
void MakeCurrentTexture(QDocumentBase& document, QTexture& texture) {
    QReferenceObject* old = document.CurrentTexture();
    document.SetCurrentTexture(&texture);
    if (old != nullptr && old != &texture) {
        QReferenceObject::Broadcast(old, MessageStoppedCurrent, 0);
    }
    document.modified = 1;
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    QReferenceObject::Broadcast(&texture, MessageBecameCurrent, 0);
}

void RedrawView(QRenderView* view, bool full) {
    if (view != nullptr) view->Redraw(full);
}

// The renderer takes the parts of ids again, their textures too, and shades the highlight of
// highlighted (the document's selection when null) again: a part whose texture went must
// not be shaded from the texture it wore at the last render.
void ResyncParts(QRenderView& view, const QDocumentBase& document, const IdSet& ids,
                 const IdSet* highlighted) {
    const SceneGeometry* geometry = document.Geometry();
    if (geometry == nullptr || !view.isFrameValid || !view.BuffersReady() ||
        view.content.sceneGeometry != geometry) {
        return;
    }
    LoadPartTextures(view, *geometry, view.content.partsViewFromWorld);
    view.SyncObjectAttributes(&ids);
    view.RedrawSelection(highlighted);
}

// ---- values of the current texture ----

// The value each value command edits.
enum class TextureValueField { SpecularAmplitude, SpecularWidth, Bump, GlowColour, GlowIntensity };

// Reads and writes the one value of field.
struct TextureValueAccess {
    TextureParams& params;
    const KVEvent& event;

    bool EqualsStored(TextureValueField field) const {
        switch (field) {
            case TextureValueField::Bump:
                return params.Bump == event.index;
            case TextureValueField::GlowColour:
                return params.glc == ColourToRgb24(event.colour);
            case TextureValueField::GlowIntensity:
                return params.glv == event.number;
            default:
                return false;
        }
    }

    void Store(TextureValueField field) const {
        switch (field) {
            case TextureValueField::SpecularAmplitude:
                params.spa = ThroughFloat(event.number);
                break;
            case TextureValueField::SpecularWidth:
                params.spf = ThroughFloat(event.number);
                break;
            case TextureValueField::Bump:
                params.Bump = event.index;
                break;
            case TextureValueField::GlowColour:
                params.glc = ColourToRgb24(event.colour);
                break;
            case TextureValueField::GlowIntensity:
                params.glv = event.number;
                break;
        }
    }
};

// The adjusting flag is down again however the command ends.
class AdjustingScope {
public:
    AdjustingScope(std::uint8_t& adjusting, std::uint8_t value) : flag(adjusting) { flag = value; }
    ~AdjustingScope() { flag = 0; }
    AdjustingScope(const AdjustingScope&) = delete;
    AdjustingScope& operator=(const AdjustingScope&) = delete;

private:
    std::uint8_t& flag;
};

// The value commands' shared body: field of the current texture takes the event's value,
// with the adjusting flag up meanwhile.
std::int32_t TextureValue(QKVAction& action, KVEvent& event, TextureValueField field) {
    QDocumentBase& document = *action.document;
    const bool isSpecular =
        field == TextureValueField::SpecularAmplitude || field == TextureValueField::SpecularWidth;
    {
        AdjustingScope adjusting(action.dynamicAdjust, event.switchValue);
        QTexture* texture = CurrentTextureOf(document);
        if (texture != nullptr && texture->params) {
            const bool isPlainFinal = event.switchValue == 0 && event.finalFlag != 0;
            const TextureValueAccess access{*texture->params, event};
            if (isSpecular || !access.EqualsStored(field) || isPlainFinal) {
                access.Store(field);
                RenderTexturePreview(*texture, 0);
                QReferenceObject::Broadcast(texture, MessageChanged, TextureChangeValues);
                if (isPlainFinal) {
                    ReshadeTextureObjects(*texture, document);
                    RedrawView(action.view, true);
                }
            }
            if (isSpecular) RedrawView(action.view, false);
            document.modified = 1;
        }
    }
    if (field == TextureValueField::SpecularAmplitude) event.switchValue = 0;
    return 0;
}

// ---- mapping of the current texture ----

// The values a mapping command changes, kept to be put back.
struct MappingValues {
    double cTiles = 0.0;
    double pCircle = 0.0;
    double ta = 0.0;
    double taR = 0.0;
    std::uint8_t d = 0;

    static MappingValues Of(const TextureParams& params) {
        return {params.cTiles, params.pCircle, params.ta, params.taR, params.d};
    }
    void Into(TextureParams& params) const {
        params.cTiles = cTiles;
        params.pCircle = pCircle;
        params.ta = ta;
        params.taR = taR;
        params.d = d;
    }
};

// Puts the texture map builders' progress hook back however the build ends.
class MappingProgressScope {
public:
    explicit MappingProgressScope(bool isReporting) : saved(TexMapProgressHook) {
        if (isReporting) TexMapProgressHook = ReportTextureProgress;
    }
    ~MappingProgressScope() { TexMapProgressHook = saved; }
    MappingProgressScope(const MappingProgressScope&) = delete;
    MappingProgressScope& operator=(const MappingProgressScope&) = delete;

private:
    TexMapProgressFn saved;
};

// Builds the default mapping anew; false when none came of it (memory ran out or the build
// was abandoned).
bool RebuildDefaultMapping(TextureParams& params, bool isReporting) {
    MappingProgressScope progress(isReporting);
    try {
        BuildDefaultVersaTex(params);
    } catch (const KVOutOfMemoryException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return params.mapping != nullptr;
}

// The event's last payload when it is a Payload; null otherwise.
template <typename Payload>
const Payload* LastPayload(const KVEvent& event) {
    if (event.payloads.empty()) return nullptr;
    return dynamic_cast<const Payload*>(event.payloads.back().get());
}

// What a mapping command sets: the circumference tiles, the period to circle, or the tile and
// period values of the event's payload.
enum class MappingChange { CircumTiles, PeriodToCircle, TilePeriod };

// The mapping commands' shared body: the current texture's mapping values change and its
// mapping is built anew, the old values coming back when that fails.
std::int32_t MappingCommand(QDocumentBase& document, QRenderView* view, KVEvent& event,
                            MappingChange change) {
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr || !texture->params) return 0;
    const bool isTiling = change == MappingChange::TilePeriod;
    const TilePeriodPayload* tiling = isTiling ? LastPayload<TilePeriodPayload>(event) : nullptr;
    if (isTiling && tiling == nullptr) {
        return Fail(event, ReplyBadArgument,
                    "KVTextureTilePeriodParms: the event carries no tile and period values.");
    }

    TextureParams& params = *texture->params;
    const MappingValues old = MappingValues::Of(params);
    if (change == MappingChange::CircumTiles) {
        params.cTiles = ThroughFloat(event.number);
    } else if (change == MappingChange::PeriodToCircle) {
        params.pCircle = ThroughFloat(event.number);
    } else {
        params.cTiles = tiling->circumTiles;
        params.pCircle = tiling->periodToCircle;
        params.d = tiling->periodFlag;
        params.ta = tiling->periodFlag != 0 ? tiling->firstPeriod : std::numbers::pi;
        params.taR = tiling->periodFlag != 0 ? tiling->secondPeriod : std::numbers::pi;
    }

    // Only a texture with a picture has a mapping to build; one without keeps none.
    const bool isRebuilt =
        texture->type != 0 && params.image != nullptr && TexPyramidHasImage(*params.image);
    std::int32_t result = 0;
    if (isRebuilt) {
        std::unique_ptr<ObjectTex> oldMapping = std::move(params.mapping);
        document.abortRequested = false;
        if (!RebuildDefaultMapping(params, isTiling)) {
            // The old values come back with the mapping that was built for them.
            old.Into(params);
            params.mapping = std::move(oldMapping);
            std::string text;
            if (!isTiling) {
                text =
                    "Insufficient memory to support these changes for the selected texture. "
                    "Previous texture settings will be restored.";
            } else if (document.abortRequested) {
                text = "Operation aborted. Previous texture settings will be restored.";
            } else {
                text =
                    "Insufficient Memory to support changes to selected texture. Previous "
                    "texture settings will be restored.";
            }
            result = Fail(event, ReplyTextureRestored, std::move(text));
        }
        if (isTiling) {
            document.EndProgress();
            document.AnnounceProgress(ProgressStageMapping, 100);
            document.EndProgress();
        }
    }
    // Whatever was stored marks the document, with or without a mapping to build.
    if (result == 0) document.modified = 1;

    RenderTexturePreview(*texture, PreviewRebuildMode);
    QReferenceObject::Broadcast(texture, MessageChanged, TextureChangeMapping);
    ReshadeTextureObjects(*texture, document);
    if (isTiling) QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    RedrawView(view, true);
    return result;
}

// ---- new textures ----

std::int32_t KVCreateTexture(QDocumentBase& document, KVEvent& event) {
    auto owned = std::make_unique<QTexture>(&document);
    QTexture& texture = *owned;
    RenderTexturePreview(texture, PreviewRebuildMode);
    texture.name = event.text;
    ListTakes(document, std::move(owned));
    MakeCurrentTexture(document, texture);
    return 0;
}

// Why LoadTextureFile refused a file.
std::string TextureFileReason(std::int32_t code) {
    switch (code) {
        case TextureFileUnreadable:
            return "the file cannot be read or is no texture file";
        case 4:
            return "the file holds no texture";
        case 5:
            return "the texture's image cannot be read";
        default:
            return "the texture reader refused it with code " + std::to_string(code);
    }
}

// A texture read from the file at path; null with the reason when it cannot be read.
std::unique_ptr<QTexture> ReadTextureFile(QDocumentBase& document, const std::string& path,
                                          std::string& reason) {
    auto texture = std::make_unique<QTexture>(&document);
    texture->filePath = path;
    if (path.empty()) {
        reason = "no file is named";
        return nullptr;
    }
    std::string readText;
    const std::int32_t code = LoadTextureFile(*texture, &document, &readText);
    if (code != 0) {
        reason = TextureFileReason(code);
        // The reader's own words say which: missing, unreachable (a loop of links), or no XML.
        if (!readText.empty()) reason += ": " + readText;
        return nullptr;
    }
    return texture;
}

std::int32_t KVCreateDefaultTiledTexture(QDocumentBase& document, KVEvent& event) {
    const auto* argument = LastPayload<EventPayload>(event);
    if (argument == nullptr) {
        return Fail(event, ReplyBadArgument,
                    "KVCreateDefaultTiledTexture: the event carries no file path.");
    }
    const std::string path = argument->text;
    std::string reason;
    std::unique_ptr<QTexture> owned = ReadTextureFile(document, path, reason);
    if (owned == nullptr) {
        return Fail(event, ReplyTextureFileNotRead,
                    "Default texture file: " + MessagePath(path) +
                        " not found or could not be opened. (" + reason + ")");
    }
    QTexture& texture = *owned;
    texture.name = event.text;
    ListTakes(document, std::move(owned));
    MakeCurrentTexture(document, texture);
    return 0;
}

std::int32_t KVReplaceTextureTiling(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr || texture->Image() == nullptr) return 0;
    std::string reason;
    std::unique_ptr<QTexture> read = ReadTextureFile(document, event.text, reason);
    if (read == nullptr) {
        QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
        return Fail(
            event, ReplyTextureFileNotRead,
            "Unable to open texture file. (" + MessagePath(event.text) + ": " + reason + ")");
    }
    // A template without a picture comes back, and goes.
    read = ResampleTextureImage(*texture, std::move(read));
    read.reset();
    RenderTexturePreview(*texture, PreviewRebuildMode);
    QReferenceObject::Broadcast(texture, MessageChanged, TextureChangeValues);
    ReshadeTextureObjects(*texture, document);
    RedrawView(view, true);
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    document.modified = 1;
    return 0;
}

// ---- images and bump maps from files ----

// What a person is told of a picture whose size no texture takes or the texture budget has no
// room for: that reason, not a shortage of memory, is why it is refused.
std::string RefusedPictureText(const std::string& path, const std::string& reason) {
    return "The picture cannot be the texture's image (" + MessagePath(path) + ": " + reason + ")";
}

// What ImportTextureImage's result tells the person: the reply code and text (empty: the
// event's text stays). A refused pyramid with a reason (the picture's size or the texture
// budget) is told by that reason; without one, memory ran out.
std::pair<std::int32_t, std::string> ImportReply(std::int16_t imported,
                                                 const std::string& errorText,
                                                 const std::string& path) {
    switch (imported) {
        case TextureImportOk:
            return {0, {}};
        case TextureImportNoSource:
            return {ReplyTextureMessage, AboutFile("Can't find image file in Maps path.", path)};
        case TextureImportUndecodable:
            return {ReplyTextureMessage, AboutFile(errorText, path)};
        case TextureImportPremultiplied:
            return {ReplyTextureDecision, {}};
        case TextureImportPyramidRefused:
            if (!errorText.empty()) {
                return {ReplyTextureMessage, RefusedPictureText(path, errorText)};
            }
            return {ReplyTextureMessage, AboutFile("Insufficient memory for texture map.", path)};
        default:
            return {-1, {}};
    }
}

// An image of the document, by the checksum of the file's pixels, whose pyramid is bordered
// as texture's would be; and whose bump map the texture's own would not overwrite.
QTextureImage* ReusableImage(const QDocumentBase& document, const QTexture& texture,
                             std::uint32_t checksum) {
    if (checksum == 0) return nullptr;
    QTextureImage* found = document.FindTextureImageById(checksum);
    if (found == nullptr || !found->pyramid || found->pyramid->bordered != texture.type) {
        return nullptr;
    }
    // The import carries the texture's bump map onto the image it takes: another texture's
    // bump map is not to be overwritten.
    const QTextureImage* own = texture.Image();
    const std::uint32_t ownBump = own != nullptr ? own->bumpId : 0;
    if (found != own && found->bumpId != ownBump) return nullptr;
    return found;
}

std::int32_t KVAssignTexImage(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr || !texture->params) return 0;
    // A plain path (a script's) imports with every byte clear.
    const auto* named = LastPayload<EventPayload>(event);
    if (named == nullptr) {
        return Fail(event, ReplyBadArgument, "KVAssignTexImage: the event carries no image file.");
    }
    const TextureImagePayload plain(named->text);
    const auto* given = dynamic_cast<const TextureImagePayload*>(named);
    const TextureImagePayload* payload = given != nullptr ? given : &plain;
    const std::string path = payload->text;

    // A picture no import could take is refused from its header, before any of its pixels is
    // decoded (a few kilobytes of fax code can claim gigabytes), with the reason kept. Its
    // decoded pixels alone must pass the texture budget (a new colouring of the image is
    // resampled to the image's size); a picture that becomes the image must also make a
    // pyramid.
    std::string claimRefusal;
    const ImageClaimCheck takesPixels = [&](std::int32_t width, std::int32_t height) {
        claimRefusal = TextureBudgetRefusal(width, height);
        return claimRefusal;
    };
    const ImageClaimCheck takesSize = [&](std::int32_t width, std::int32_t height) {
        return TextureSizeRefusal(width, height, texture->type != 0);
    };
    if (payload->checkPremultiplied != 0) {
        std::int32_t checkCode = 0;
        std::string checkText;
        const bool isPremultiplied =
            ImageAlphaIsPremultiplied(checkCode, path, checkText, takesPixels);
        if (checkCode != 0) {
            return Fail(event, ReplyTextureMessage,
                        claimRefusal.empty() ? AboutFile(checkText, path)
                                             : RefusedPictureText(path, claimRefusal));
        }
        if (isPremultiplied) {
            event.replyCode = ReplyTextureDecision;
            return CommandFailed;
        }
    }

    std::int16_t imported = TextureImportPyramidRefused;
    std::string errorText;
    try {
        bool acceptPremultiplied = payload->acceptPremultiplied != 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool bufferPremultiplied = false;
        PrivateBlockPtr<std::uint32_t> reused;
        QTextureImage* image =
            ReusableImage(document, *texture, ImageFileChecksum(path, takesSize));
        std::unique_ptr<QTextureImage> fresh;
        if (image != nullptr) {
            reused = image->CopyColorBuffer(width, height, bufferPremultiplied);
            acceptPremultiplied = true;
        }
        if (reused == nullptr) {
            fresh = std::make_unique<QTextureImage>(path);
            fresh->forceAlpha = payload->forceAlpha;
            image = fresh.get();
        }
        imported = ImportTextureImage(*texture, reused.get(), image,
                                      {.renderPreview = true,
                                       .acceptPremultiplied = acceptPremultiplied,
                                       .buildMapping = payload->checkPremultiplied == 0,
                                       .premultiplied = bufferPremultiplied},
                                      errorText, width, height);
        // The texture holds the new image now; a failed one goes.
        if (imported == TextureImportOk && fresh && texture->Image() == fresh.get()) {
            (void)fresh.release();
        }
    } catch (const KVOutOfMemoryException&) {
        imported = TextureImportPyramidRefused;
    } catch (const std::bad_alloc&) {
        imported = TextureImportPyramidRefused;
    }

    auto [code, text] = ImportReply(imported, errorText, path);
    if (code > 0) {
        event.replyCode = code;
        if (!text.empty()) event.replyText = std::move(text);
    }
    if (imported == TextureImportOk) {
        if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate();
        QReferenceObject::Broadcast(texture, MessageChanged, TextureChangeValues);
        ReshadeTextureObjects(*texture, document);
        RedrawView(action.view, true);
        QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    }
    document.modified = 1;
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    return imported == TextureImportOk ? 0 : CommandFailed;
}

// Gives texture an image of its own, a copy of the one it shares. Returns 0, or a reply
// code with its text.
std::int32_t SplitSharedImage(QTexture& texture, std::string& text) {
    QTextureImage& shared = *texture.Image();
    std::string errorText;
    std::int16_t imported = TextureImportPyramidRefused;
    try {
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool premultiplied = false;
        PrivateBlockPtr<std::uint32_t> copy = shared.CopyColorBuffer(width, height, premultiplied);
        auto own = std::make_unique<QTextureImage>(shared.imageName);
        own->forceAlpha = shared.forceAlpha;
        imported = ImportTextureImage(texture, copy.get(), own.get(),
                                      {.renderPreview = true,
                                       .acceptPremultiplied = true,
                                       .buildMapping = true,
                                       .premultiplied = premultiplied},
                                      errorText, width, height);
        if (imported == TextureImportOk && texture.Image() == own.get()) (void)own.release();
    } catch (const KVOutOfMemoryException&) {
        imported = TextureImportPyramidRefused;
    } catch (const std::bad_alloc&) {
        imported = TextureImportPyramidRefused;
    }
    if (imported == TextureImportOk) return 0;
    if (imported == TextureImportPyramidRefused || errorText.empty()) {
        text = imported == TextureImportPyramidRefused
                   ? "Insufficient memory for this operation."
                   : "Bump Map image not applied: the texture's shared image could not be "
                     "copied for it.";
    } else {
        text = errorText;
    }
    return ReplyTextureMessage;
}

std::string GreyMapFailureText(std::int32_t fitted) {
    switch (fitted) {
        case GreyMapSizeDiffers:
            return "Bump Map image does not have the same width and height as the texture's "
                   "image map.";
        case GreyMapNotGrey:
            return "Bump Map image is not a grayscale image file, or the file is an unsupported "
                   "multichannel file format.";
        case GreyMapNoMemory:
            return "Insufficient memory for this operation.";
        default:
            return "Unknown error importing bump map file.";
    }
}

std::int32_t KVAssignTexBump(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr) return 0;
    if (texture->Image() == nullptr) {
        QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
        return 0;
    }
    const std::string& path = event.text;
    std::int32_t code = 0;
    std::string text;
    std::uint8_t* raw = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string errorText;
    // A bump map must be the image's size: a file claiming another is refused from its
    // header, before a hostile claim of millions of pixels is decoded.
    const QTextureImage& mapped = *texture->Image();
    const bool hasColour =
        mapped.colourPixels && mapped.pyramid && TexPyramidHasImage(*mapped.pyramid);
    const auto takesSize = [&](std::int32_t claimedWidth, std::int32_t claimedHeight) {
        return hasColour && (claimedWidth != mapped.width || claimedHeight != mapped.height)
                   ? GreyMapFailureText(GreyMapSizeDiffers)
                   : std::string();
    };
    std::int32_t loaded = ImageFileNoMemory;
    try {
        loaded = LoadGrayscaleImage(height, errorText, raw, width, path, takesSize);
    } catch (const KVOutOfMemoryException&) {
        errorText = "Insufficient memory for this operation.";
    }
    PrivateBlockPtr<std::uint8_t> grey(raw);
    if (loaded != ImageFileOk || grey == nullptr) {
        code = ReplyTextureMessage;
        text = AboutFile(errorText, path);
    } else {
        const std::uint32_t checksum =
            Crc32(grey.get(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        const QTextureImage* image = texture->Image();
        const QTextureList* list = document.TextureList();
        if (list != nullptr && list->IsImageShared(image) && image->bumpId != 0 &&
            image->bumpId != checksum) {
            // The other textures keep their bump map: this one gets an image of its own, or
            // the command stops.
            code = SplitSharedImage(*texture, text);
        }
    }
    if (code == 0) {
        std::int32_t fitted = GreyMapNoMemory;
        try {
            fitted = ResizeGreyMap(*texture->Image(), grey.get(), width, height, path);
        } catch (const KVOutOfMemoryException&) {
            fitted = GreyMapNoMemory;
        }
        if (fitted != 0) {
            code = ReplyTextureMessage;
            text = AboutFile(GreyMapFailureText(fitted), path);
        } else {
            if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate();
            QReferenceObject::Broadcast(texture, MessageChanged, TextureChangeValues);
            ReshadeTextureObjects(*texture, document);
            RenderTexturePreview(*texture, 0);
            RedrawView(action.view, true);
            QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
        }
    }
    grey.reset();
    document.modified = 1;
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    if (code == 0) return 0;
    return Fail(event, code, std::move(text));
}

// ---- the rest of the texture's settings ----

std::int32_t KVTextureScale(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    document.modified = 1;
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return 0;
    action.gesture.ids = objects->SelectionIds();
    if (action.gesture.ids.Count() == 0) return 0;
    DragRedrawCache* cache = action.RedrawCache();
    if (cache != nullptr) cache->editedIds = action.gesture.ids;
    QMorvanObject* first = objects->At(action.gesture.ids[0]);
    SceneGeometry* geometry = document.Geometry();
    if (first == nullptr || geometry == nullptr) return 0;
    PartRenderRecord* part = geometry->Part(first->Index());
    if (part == nullptr || part->texParams == nullptr ||
        part->texParams == &geometry->defaultTexture) {
        return 0;
    }
    part->texParams->scale = event.number;
    first->Rebuild();
    if (cache != nullptr) cache->Redraw(DragModeSurfaceMask, true, nullptr, false);
    RedrawView(action.view, true);
    return 0;
}

// Shows a change of texture's settings: its preview drawn again (previewMode), the change
// announced, its wearers shaded again and the view presented; the document is marked.
void ShowTextureChange(QDocumentBase& document, QRenderView* view, QTexture& texture,
                       std::int32_t previewMode, std::int32_t change) {
    RenderTexturePreview(texture, previewMode);
    QReferenceObject::Broadcast(&texture, MessageChanged, change);
    ReshadeTextureObjects(texture, document);
    RedrawView(view, true);
    document.modified = 1;
}

std::int32_t KVTextureScaleNew(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr || !texture->params) return 0;
    const double scale = event.number;
    texture->params->scale = scale;
    Matrix4W& transform = texture->params->transform;
    transform.m = {1.0, 0.0, 0.0,   0.0, 0.0, scale, 0.0, 0.0,
                   0.0, 0.0, scale, 0.0, 0.0, 0.0,   0.0, scale};
    ShowTextureChange(document, view, *texture, PreviewRebuildMode, TextureChangeScale);
    return 0;
}

std::int32_t KVTextureOnOff(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr || !texture->params) return 0;
    texture->params->on = event.switchValue;
    ShowTextureChange(document, view, *texture, 0, TextureChangeValues);
    return 0;
}

std::int32_t KVReshadeSelectedTexture(QKVAction& action, KVEvent&) {
    QDocumentBase& document = *action.document;
    QTexture* texture = CurrentTextureOf(document);
    if (texture == nullptr) return 0;
    IdSet wearers;
    CollectTextureObjectIds(*texture, wearers, document);
    if (wearers.Count() == 0) return 0;
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate(false);
    if (action.view != nullptr) {
        ResyncParts(*action.view, document, wearers, &wearers);
        action.view->Redraw(false);
    }
    return 0;
}

std::int32_t KVTextureToggleCustom(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr || objects->SelectionIds().Count() == 0) return 0;
    QMorvanObject* first = objects->At(objects->SelectionIds()[0]);
    std::uint8_t* record = first != nullptr ? first->GetPartRecord() : nullptr;
    if (record != nullptr) {
        std::uint8_t& flags = record[PartRecordFlagsOffset];
        flags = event.switchValue == 1 ? static_cast<std::uint8_t>(flags | PartFlagCustomMapping)
                                       : static_cast<std::uint8_t>(flags & ~PartFlagCustomMapping);
        if (first->Texture() != nullptr) {
            first->Rebuild();
            if (event.finalFlag != 0 && view != nullptr) {
                IdSet ids;
                ids.Insert(first->Index());
                ResyncParts(*view, document, ids, &ids);
                view->Redraw(false);
            }
        }
    }
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
    return 0;
}

// ---- textures on the selected objects ----

std::int32_t KVAssignTextureToSelected(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    QReferenceObject* given = event.object;
    QTexture* texture =
        given != nullptr ? dynamic_cast<QTexture*>(given) : CurrentTextureOf(document);
    const QDocumentBase* current = CurrentDocument();
    const QTextureList* list = IsCustomObjectDocument(document) && current != nullptr
                                   ? current->TextureList()
                                   : document.TextureList();
    // An object of another document's texture (or no texture at all) could not be saved with
    // the scene.
    if ((given != nullptr && texture == nullptr) ||
        (texture != nullptr && (list == nullptr || !ListHolds(*list, texture)))) {
        return Fail(event, ReplyBadArgument,
                    "KVAssignTextureToSelected: the texture is not one of the document's "
                    "textures.");
    }
    AssignTextureToSelection(texture, document, view, true, -1);
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeObjects);
    return 0;
}

// Takes the current texture, or with isAll every texture, off the selected objects.
std::int32_t RemoveTextureFromSelected(QDocumentBase& document, QRenderView* view, bool isAll) {
    QDocumentBase* current = CurrentDocument();
    QTexture* texture = current != nullptr && !isAll ? CurrentTextureOf(*current) : nullptr;
    const bool isCurrent = current == &document;
    if (!IsCustomObjectDocument(document) && !(isCurrent && (isAll || texture != nullptr))) {
        return 0;
    }
    RemoveTextureFromSelection(document, view, texture);
    return 0;
}

std::int32_t KVDeleteUnusedTextures(QDocumentBase& document, KVEvent&) {
    QTextureList* list = document.TextureList();
    if (list == nullptr || !list->HasUnusedTextures()) return 0;
    document.BeginOperation("Delete Unused Textures");
    list->DeleteUnusedTextures();
    document.modified = 1;
    return 0;
}

// The bots that take a texture in place of the objects they generated, and those objects.
struct BotTargets {
    std::vector<QToadObj*> bots;
    IdSet ids;

    // True when object belongs to a bot whose edits are recorded; the bot is noted.
    bool Take(const QMorvanObject& object) {
        QToadObj* bot = object.OwnerBot();
        if (bot == nullptr || !bot->IsModeBits01Clear()) return false;
        if (std::find(bots.begin(), bots.end(), bot) == bots.end()) bots.push_back(bot);
        ids.Insert(object.Index());
        return true;
    }

    // Adds the objects of every noted bot to targets.
    void AddOwnedTo(const QMorvanObjects& objects, IdSet& targets) const {
        for (const QMorvanObject* object : objects.Objects()) {
            if (std::find(bots.begin(), bots.end(), object->OwnerBot()) != bots.end()) {
                targets.Insert(object->Index());
            }
        }
    }

    // Each bot wears texture (none when null) and is to be generated again.
    void Attach(QReferenceObject* texture) const {
        for (QToadObj* bot : bots) {
            bot->AttachTexture(texture);
            bot->regenLevel = std::max(bot->regenLevel, 1);
            bot->CommitSnapshot();
        }
    }
};

// Records the step name of document: a bot state with every bot, an objects state with the
// objects of direct (their snapshots taken first).
void RecordTextureStep(QDocumentBase& document, std::string_view name, const BotTargets& bots,
                       const IdSet& direct) {
    QMorvanObjects& objects = *document.Objects();
    // Undo steps belong to the current document's history.
    if (!IsCurrentDocument(document)) return;
    if (direct.Count() > 0) objects.RecordUndoForIds(direct);
    if (direct.Count() == 0 && bots.bots.empty()) return;
    document.BeginOperation(name);
    if (!bots.bots.empty()) {
        auto state = std::make_unique<QMorvanToadBotState>();
        for (QToadObj* bot : bots.bots) state->AddBot(bot);
        document.AppendToChangeList(state.release());
    }
    if (direct.Count() > 0) {
        auto state = std::make_unique<QMorvanObjectsState>();
        for (const std::int32_t id : direct.Ids()) state->AddObject(objects.At(id));
        document.AppendToChangeList(state.release());
    }
}

// The current bot of the current document takes texture (none when null) for the custom
// objects, as the named step.
void GiveCurrentBotTexture(QTexture* texture, std::string_view name) {
    QDocumentBase& current = *CurrentDocument();
    QToadObj* bot = current.CurrentBot();
    if (bot != nullptr) {
        bot->AttachTexture(texture);
        bot->CommitSnapshot();
    }
    current.BeginOperation(name);
    if (bot != nullptr && bot->TypeId() == TypeIdBot) {
        auto state = std::make_unique<QMorvanToadBotState>();
        state->AddBot(bot);
        current.AppendToChangeList(state.release());
    }
    current.modified = 1;
}

}  // namespace texture_command_steps

void AssignTextureToSelection(QTexture* texture, QDocumentBase& document, QRenderView* view,
                              bool useSelection, std::int32_t extraId) {
    using namespace texture_command_steps;
    if (texture == nullptr) return;
    if (IsCustomObjectDocument(document)) {
        GiveCurrentBotTexture(texture, AssignStepName);
        return;
    }
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return;
    IdSet targets;
    if (useSelection) targets = objects->SelectionIds();
    if (extraId > -1 && objects->At(extraId) != nullptr) targets.Insert(extraId);

    BotTargets bots;
    IdSet direct;
    if (targets.Count() > 0) {
        for (const std::int32_t id : targets.Ids()) {
            QMorvanObject* object = objects->At(id);
            if (bots.Take(*object)) continue;
            object->SetTexture(texture, true);
            QReferenceObject::Broadcast(object, MessageChanged, ObjectChangeTexture);
        }
        direct = targets.Difference(bots.ids);
        bots.AddOwnedTo(*objects, targets);
        if (view != nullptr) {
            const bool isExtra = extraId > -1;
            ResyncParts(*view, document, targets, isExtra ? &targets : nullptr);
            view->Redraw(isExtra);
        }
    }
    bots.Attach(texture);
    RecordTextureStep(document, AssignStepName, bots, direct);
    if (QDocumentBase* current = CurrentDocument()) current->modified = 1;
    document.modified = 1;
}

void RemoveTextureFromSelection(QDocumentBase& document, QRenderView* view, QTexture* texture) {
    using namespace texture_command_steps;
    if (IsCustomObjectDocument(document)) {
        GiveCurrentBotTexture(nullptr, RemoveFromBotStepName);
        QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeTexture);
        return;
    }
    document.modified = 1;
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return;
    IdSet targets = objects->SelectionIds();
    BotTargets bots;
    IdSet direct;
    if (targets.Count() > 0) {
        for (const std::int32_t id : objects->SelectionIds().Ids()) {
            QMorvanObject* object = objects->At(id);
            if (texture != nullptr && object->Texture() != texture) {
                IdSetRemove(targets, id);
            } else if (!bots.Take(*object)) {
                object->ClearTexture();
                QReferenceObject::Broadcast(object, MessageChanged, ObjectChangeTexture);
            }
        }
        direct = targets.Difference(bots.ids);
        bots.AddOwnedTo(*objects, targets);
        if (view != nullptr) {
            ResyncParts(*view, document, targets, &targets);
            view->Redraw(false);
        }
    }
    bots.Attach(nullptr);
    RecordTextureStep(document, RemoveStepName, bots, direct);
    if (direct.Count() > 0 || !bots.bots.empty()) {
        QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeObjects);
    }
}

std::int32_t ResizeGreyMap(QTextureImage& image, const std::uint8_t* pixels, std::int32_t width,
                           std::int32_t height, std::string_view path) {
    if (!image.colourPixels || !image.pyramid || !TexPyramidHasImage(*image.pyramid)) {
        return GreyMapNoImage;
    }
    if (width != image.width || height != image.height) return GreyMapSizeDiffers;
    // The grey reader turns colour into grey; a colour file is refused here.
    std::int32_t fileWidth = 0;
    std::int32_t fileHeight = 0;
    std::int32_t stride = 0;
    bool premultiplied = false;
    std::uint8_t* raw = nullptr;
    std::string errorText;
    if (LoadImageFile("argb", fileWidth, raw, path, nullptr, 0, premultiplied, fileHeight, stride,
                      errorText) != ImageFileOk) {
        return GreyMapNotGrey;
    }
    PrivateBlockPtr<std::uint8_t> colours(raw);
    for (std::int32_t y = 0; y < fileHeight; ++y) {
        const std::uint8_t* row = colours.get() + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < fileWidth; ++x) {
            const std::uint8_t* pixel = row + 4 * static_cast<std::size_t>(x);
            if (pixel[0] != pixel[1] || pixel[1] != pixel[2]) return GreyMapNotGrey;
        }
    }
    colours.reset();
    return image.SetBumpMap(pixels, width, height, {}) == 0 ? 0 : GreyMapNoMemory;
}

namespace texture_command_steps {

// The value commands share one body (TextureValue), as do the mapping commands
// (MappingCommand) and the two that take textures off the selection.
std::int32_t KVTextureSpecularAmplitude(QKVAction& action, KVEvent& event) {
    return TextureValue(action, event, TextureValueField::SpecularAmplitude);
}

std::int32_t KVTextureSpecularWidth(QKVAction& action, KVEvent& event) {
    return TextureValue(action, event, TextureValueField::SpecularWidth);
}

std::int32_t KVTextureBumpValue(QKVAction& action, KVEvent& event) {
    return TextureValue(action, event, TextureValueField::Bump);
}

std::int32_t KVTextureGlowColor(QKVAction& action, KVEvent& event) {
    return TextureValue(action, event, TextureValueField::GlowColour);
}

std::int32_t KVTextureGlowIntensity(QKVAction& action, KVEvent& event) {
    return TextureValue(action, event, TextureValueField::GlowIntensity);
}

std::int32_t KVTextureCircumTiles(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    return MappingCommand(document, view, event, MappingChange::CircumTiles);
}

std::int32_t KVTexturePeriodToCircle(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    return MappingCommand(document, view, event, MappingChange::PeriodToCircle);
}

std::int32_t KVTextureTilePeriodParms(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    return MappingCommand(document, view, event, MappingChange::TilePeriod);
}

std::int32_t KVRemoveTextureFromSelected(QDocumentBase& document, QRenderView* view) {
    return RemoveTextureFromSelected(document, view, false);
}

std::int32_t KVRemoveAllTexturesFromSelected(QDocumentBase& document, QRenderView* view) {
    return RemoveTextureFromSelected(document, view, true);
}

}  // namespace texture_command_steps
