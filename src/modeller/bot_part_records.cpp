/*
 * Shared helpers for code that grows bot parts. They find the render view an action draws into and
 * copy that view's frame size and camera into the engine's view description. They also give a
 * freshly grown part record its derived and glow colours, measure a grown record inside the
 * engine's buffer, and append that record to the scene's objects, tied to its bot. AppendBotPart
 * calls BotPartRecordBytes first, so a buffer without a whole record is rejected before anything
 * is changed.
 */
#include "modeller/bot_part_records.h"

#include "core/byte_order.h"
#include "core/colour.h"
#include "geometry/part_record.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

QRenderView* BotViewOf(const QKVAction& action) {
    if (action.view != nullptr) return action.view;
    if (action.document == nullptr) return nullptr;
    // The dynamic_cast yields null when the document's render view is not a QRenderView.
    return dynamic_cast<QRenderView*>(action.document->RenderView());
}

EngineView EngineViewOfRenderView(const QRenderView& view) {
    EngineView out;
    out.width = view.FrameWidth();
    out.height = view.FrameHeight();
    // The focal length comes from level 0 of the view only.
    out.focalLength = view.Level(0).focal;
    out.viewFromWorld = view.GetViewMatrix();
    out.cameraPosition = view.viewSettings.camera.position;
    out.cameraOrientation = view.viewSettings.camera.orientation;
    out.fieldOfView = view.viewSettings.camera.fov;
    return out;
}

void SetFreshBotPartLooks(std::uint8_t* record) {
    // The derived colour is computed from the record's own stored colour, so that colour must
    // already be set.
    const Colour colour = ColourFromRgb24(LoadU32LE(record + PartRecordColourOffset));
    StoreU32LE(record + PartRecordDerivedColourOffset, PackRgbHalfContrast(colour));
    StoreU32LE(record + PartRecordGlowColourOffset, 0xFFFFFF);
    StoreF32LE(record + PartRecordGlowIntensityOffset, 1.0f);
}

std::uint32_t BotPartRecordBytes(EngineRecord record) {
    const std::int32_t count = LoadI32LE(record.data() + PartRecordParamCountOffset);
    const std::int32_t extension = LoadI32LE(record.data() + PartRecordExtensionBytesOffset);
    if (count < 0 || extension < 0) return 0;
    // The sum is computed in 64 bits so a huge count or extension cannot wrap. For example, count
    // 3 and extension 8 give PartRecordFixedBytes + 8 + 12.
    const std::uint64_t bytes = PartRecordFixedBytes + static_cast<std::uint64_t>(extension) +
                                4 * static_cast<std::uint64_t>(count);
    // A length that runs past the buffer also counts as no record.
    return bytes <= record.size() ? static_cast<std::uint32_t>(bytes) : 0;
}

QMorvanObject* AppendBotPart(QMorvanObjects& objects, EngineRecord record, QToadObj& bot,
                             const SproutlingEngine& engine, std::uint32_t seedsBefore) {
    if (BotPartRecordBytes(record) == 0) return nullptr;
    const std::uint32_t seeds = engine.seedPoints.Count();
    // A seed grew during this growth exactly when the engine's count passed seedsBefore. Being
    // unsigned, seeds is then at least 1, which makes seeds - 1 below a valid index.
    const bool seeded = seeds > seedsBefore;
    // The tint is written into the buffer before insertion so that the inserted copy carries it.
    record[PartRecordTintOffset] = bot.tint;
    QMorvanObject* object = objects.InsertPartRecord(
        record.data(), PartInsertOptions{.rebuildGeometry = true, .fillSeedPoint = !seeded},
        nullptr);
    if (seeded) object->seedPoint = engine.seedPoints[seeds - 1];
    object->SetOwnerBot(&bot);
    object->inMorphChain = bot.IsInMorphChain() ? 1 : 0;
    object->botOffset = Vec3Sub(bot.origin, object->GetCentre());
    if (bot.texture != nullptr) object->SetTexture(bot.texture, true);
    return object;
}
