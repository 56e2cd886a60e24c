/*
 * Builds the engine record and provides its small table accessors. The constructor allocates every
 * buffer before it sets any start values, so ClearPartRow and the curve and morph defaults write
 * into blocks that already exist. ResetSettings then fills the settings block, and shapeMode,
 * headerCode, seedMode and symmetryMask are copied from it. Register and Param are the checked
 * ways into the registers and the parameter tables, and StoreStateRecord copies a part record into
 * one of the two 1,000-byte slots.
 */
#include "bots/sproutling_engine.h"

#include "core/byte_order.h"
#include "core/check.h"
#include "core/float_convert.h"
#include "geometry/part_record.h"
#include "geometry/shape_library.h"

#include <algorithm>
#include <cstring>

namespace {

// 13 x 22 = 286 floats per table, one row after another: Param finds row r, column c at r * 22 +
// c.
constexpr std::uint32_t TableFloatCount = EngineParamRowCount * EngineParamColumnCount;

}  // namespace

SproutlingEngine::SproutlingEngine(std::uint8_t** blockRef, double scale, std::vector<void*>* list)
    : docList(list), sceneScale(static_cast<float>(scale)), partBlockRef(blockRef) {
    // Every block is zero-filled, so whatever a step reads before it writes is the same on
    // every run. A refusal throws after the members made so far, which free themselves. The
    // part tables, the slider blocks and the work buffers are large and a document that grows
    // no bot touches none of them: their pages are zero-filled as they are touched.
    for (auto& curve : curves) curve = PrivateAllocBlock<float>(EngineCurveLength);
    // morphCapacity starts at 20, so each per-morph table holds 20 entries and morphRecords 240
    // floats.
    const auto capacity = static_cast<std::uint32_t>(morphCapacity);
    morphRows = PrivateAllocBlock<std::int32_t>(capacity);
    morphFlags = PrivateAllocBlock<std::int32_t>(capacity);
    morphAux = PrivateAllocBlock<std::int32_t>(capacity);
    morphKinds = PrivateAllocBlock<std::int32_t>(capacity);
    morphLengths = PrivateAllocBlock<std::int32_t>(capacity);
    morphRecords = PrivateAllocBlock<float>(capacity * EngineMorphValueCount);

    bufA200 = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);
    lastRecord = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);
    stateRecordA = PrivateAllocBlock<std::uint8_t>(EngineStateRecordBytes);
    stateRecordB = PrivateAllocBlock<std::uint8_t>(EngineStateRecordBytes);
    bufD1000 = PrivateAllocBlock<std::uint8_t>(EngineStateRecordBytes);
    bufC1000 = PrivateAllocBlock<std::uint8_t>(EngineStateRecordBytes);

    for (auto& table : workTables) table = PrivateAllocBlock<float>(TableFloatCount);
    for (auto& table : paramTables) table = PrivateAllocBlock<float>(TableFloatCount);
    // Must come after paramTables is allocated, since ClearPartRow writes through Param. It marks
    // all 13 rows of table 0 as unused.
    for (std::uint32_t row = 0; row < EngineParamRowCount; ++row) ClearPartRow(row);

    bufH3000 = PrivateAllocBlock<std::uint8_t>(3000);
    spareBuffer = PrivateAllocBlock<std::uint8_t>(EngineSpareBufferBytes);
    legacyRecord = PrivateAllocBlock<std::uint8_t>(EngineLegacyRecordBytes);
    sliderBlocks = PrivateAllocBlockOnTouch<std::uint8_t>(EngineSliderBufferBytes);
    growBuffer = PrivateAllocBlock<std::uint8_t>(40000);
    partOrientations = PrivateAllocBlockOnTouch<Matrix3>(EnginePartTableCount);
    partDirections = PrivateAllocBlockOnTouch<Vec3>(EnginePartTableCount);
    workBufferA = PrivateAllocBlockOnTouch<std::uint8_t>(120000);
    workBufferB = PrivateAllocBlockOnTouch<std::uint8_t>(120000);
    bufE200 = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);
    blendRecord = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);
    partWorkRecord = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);
    refPartRecord = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);

    // With the 94-pixel preview this is 32 / 94 x 1000, about 340.4. It is computed once here, so
    // a later change of previewWidth does not update it.
    gradientStep = 32.0 / previewWidth * 1000.0;

    // Must run before the four copies below, which take the defaults 3, 0, 1 and 0.
    ResetSettings();
    registers[33] = 360000.0;  // a full turn: the steering turns at once
    registers[34] = 360000.0;
    registers[35] = 100000.0;
    shapeMode = static_cast<std::uint16_t>(settings.settingShapeMode);
    headerCode = static_cast<std::int16_t>(settings.settingHeaderCode);
    seedMode = static_cast<std::uint16_t>(settings.settingSeedMode);
    symmetryMask = static_cast<std::uint32_t>(settings.settingSymmetryMask);

    constexpr std::array<float, EngineCurveCount> curveStarts{1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                                              1.0f, 0.0f, 1.0f, 0.0f, 2.0f};
    // Element 0 of each curve, the value in force.
    for (std::uint32_t i = 0; i < EngineCurveCount; ++i) curves[i].get()[0] = curveStarts[i];
    // Only the first 12 morph entries get flag 4, kind 2 and length 30; entries 12 to 19 stay
    // zero.
    for (std::int32_t i = 0; i < 12; ++i) {
        morphFlags.get()[i] = 4;
        morphKinds.get()[i] = 2;
        morphLengths.get()[i] = 30;
    }
}

SproutlingEngine::~SproutlingEngine() = default;

void SproutlingEngine::ResetSettings() {
    settings = EngineSettings{};
    generationCountdown = 0;
    morphStage = 0;
    parentMask = 0;
}

double& SproutlingEngine::Register(std::uint32_t n) {
    ORBELLE_CHECK(n >= 1 && n < EngineRegisterCount);
    // Three numbers are served by named fields, so Register(2) and variantLevel share storage, and
    // registers[2], [8] and [21] are never reached through here.
    switch (n) {
        case 2:
            return variantLevel;
        case 8:
            return clockValue;
        case 21:
            return shapeLevel;
        default:
            return registers[n];
    }
}

std::int32_t SproutlingEngine::StoreStateRecord(std::uint8_t* record, std::int32_t which) {
    // The id is cleared even when the copy below is skipped or refused.
    StoreI32LE(record + PartRecordPartIdOffset, 0);
    stateStored = 1;
    // Skips the copy but still returns 0. A row marked unused holds -1.0, which truncates to -1
    // and has bit 7 set, so nothing is stored then.
    if ((TruncToInt32(Param(0, 0, 0)) & 0x80) != 0) return 0;
    // The slots have a fixed size; a larger record is refused rather than written past them.
    const std::int32_t paramCount = LoadI32LE(record + PartRecordParamCountOffset);
    // Summed in 64 bits so a large extension size cannot wrap below the limit. Example: 5
    // parameters and 16 extension bytes give 80 + 20 + 16 = 116 bytes.
    const std::uint64_t bytes = PartRecordFixedBytes +
                                4 * static_cast<std::uint64_t>(std::max(paramCount, 0)) +
                                LoadU32LE(record + PartRecordExtensionBytesOffset);
    if (paramCount < 0 || bytes > EngineStateRecordBytes) return -1;
    // 0 or below selects slot A; any positive value selects slot B.
    std::uint8_t* slot = which <= 0 ? stateRecordA.get() : stateRecordB.get();
    std::memcpy(slot, record, static_cast<std::size_t>(bytes));
    return 0;
}

std::int32_t SproutlingEngine::ClearPartRow(std::uint32_t row) {
    // Rows outside the table are ignored, and the result is 1 either way.
    if (row < EngineParamRowCount) Param(0, row, 0) = -1.0f;
    return 1;
}

float& SproutlingEngine::Param(std::uint32_t table, std::uint32_t row, std::uint32_t column) {
    // All three indices are checked before the row-major index is formed.
    ORBELLE_CHECK(table < EngineParamTableCount && row < EngineParamRowCount &&
                  column < EngineParamColumnCount);
    return paramTables[table].get()[row * EngineParamColumnCount + column];
}
