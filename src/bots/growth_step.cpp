// SproutlingEngine::GrowBot: one growth step of the current bot, as a run of phases over the
// engine and one GrowthCall record. The phases in order: entry checks, progress report,
// breeding set-up and seed position, the finished check, morph capture, the seed-point cap,
// morph blend, routing, end of bot, end of run, bot start, symmetry copies, the main loop over
// the row's rule elements, and the tail.

#include "bots/growth_step.h"

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/float_convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Evaluations of rule elements one call may make: operations that jump back can otherwise
// keep a call from ending.
constexpr std::int32_t ElementPassLimit = 65536;

// The highest row base the loop evaluates (row 10).
constexpr std::int32_t RowBaseMax = 220;

void CheckEntry(SproutlingEngine& e, GrowthCall& call) {
    call.words = {};
    e.specialElement = 0;
    if (e.recordPickMode / 16 >= 1 && (TruncToInt32(e.Param(TableBt, 0, 0)) & 0x80) != 0) {
        e.specialElement = 1;
    }
    for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
        if (e.Param(TableVt, 0, c) == 8.0f && e.Param(TableYt, 0, c) == 17.0f &&
            e.Param(TableFreqVb, 0, c) >= 65535000.0f) {
            e.specialElement = -1;
        }
    }
    e.strokeX = call.x;
    e.strokeY = call.y;
}

void ReportProgress(SproutlingEngine& e) {
    const std::int32_t n = e.growthStep;
    // A zero limit has no fraction to report.
    if (e.growthStepLimit == 0) return;
    if ((n % 50 == 0 || n == e.growthStepLimit) && e.generationCountdown > 0 && n != 0) {
        e.settings.progressCode =
            RoundToInt(65536.0 + static_cast<double>(n) / e.growthStepLimit * 256.0);
    }
}

void SetUpRun(SproutlingEngine& e) {
    if (e.stepState != 0) return;
    if (e.growthCounter == 0) {
        e.SetUpBreeding();
        if (e.modeBits == 0 || e.placementMode == 2) {
            e.savedSeedPos = Vec3f{static_cast<float>(e.seedPos.x), static_cast<float>(e.seedPos.y),
                                   static_cast<float>(e.seedPos.z)};
        }
    } else {
        e.seedPos = Vec3{e.savedSeedPos.x, e.savedSeedPos.y, e.savedSeedPos.z};
    }
}

void CaptureMorph(SproutlingEngine& e) {
    if (e.morphRequest != 1 || e.generationCountdown <= 0 || e.runFlag == 0 ||
        e.growthCounter >= 65536) {
        return;
    }
    std::int32_t& status = e.settings.breedStatus;
    if (status == -99) {
        status = 0;
        e.morphRequest = 0;
        return;
    }
    // Rows 1..9 of the parameter tables become rows 0..8 of the work tables.
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
        std::memcpy(e.workTables[k].get(), &e.Param(k, 1, 0),
                    9 * EngineParamColumnCount * sizeof(float));
    }
    e.breedDigits = {status % 100, status / 100 % 100, status / 10000 % 100, status / 1000000};
    e.StepEnvelopes(1.0f);
    status = 0;
    e.morphRequest = 2;
}

void EndBot(SproutlingEngine& e, GrowthCall& call) {
    if (e.growthStepLimit <= 0 || e.growthStep <= e.growthStepLimit) return;
    if (call.mode != 9) {
        e.stepFlags = 0;
        e.stepState = 0;
        call.mode = 0;
        e.growthStep = 0;
    }
    if (!e.ScoreFinishedBot()) return;
    e.PrepareNextBot();
    e.bredFlag = 1;
    e.stepState = 0;
    e.strokePhase = 2;
    call.mode = 0;
    e.settings.progressCode = e.growthCounter;
}

void EndRun(SproutlingEngine& e) {
    if (e.generationCountdown <= 0 || e.growthCounter <= e.generationCountdown) return;
    e.generationCountdown = 0;
    if (e.legacyCopy && e.legacyCopyLength > 0) {
        ParseLegacyBot(e, e.legacyCopy.get(), static_cast<std::int32_t>(e.legacyCopyLength), 1);
    }
    e.settings.finishedFlag = 1;
    e.runFlag = 0;
    e.settings.progressCode = -9;
}

// True when this call is a symmetry copy: it then goes straight to the tail.
bool TakeSymmetryCopy(SproutlingEngine& e, GrowthCall& call) {
    if (e.copyMaskLeft != 0 && e.mirrorOn != 0 &&
        (e.growthStep > 0 || (call.flag != 0 && e.growthStep == 0 && e.startWord != 0))) {
        const int k = std::countr_zero(static_cast<unsigned>(e.copyMaskLeft));
        e.copyMaskLeft = static_cast<std::uint8_t>(e.copyMaskLeft & ~(1u << k));
        e.copyIndex = static_cast<std::uint16_t>(k + 1);
        call.words = {};
        call.symmetryCopy = true;
        return true;
    }
    e.copyIndex = 0;
    e.copyMaskLeft = static_cast<std::uint8_t>(e.symmetryMask & 0xFFu);
    e.copyStartPos = e.seedPos;
    e.copyHeadings = {e.Register(4), e.Register(7)};
    e.botFlags = {};
    e.elementState = {};
    if (e.groupValues.size() < 31) e.groupValues.resize(31, 0.0f);
    std::fill(e.groupValues.begin() + 1, e.groupValues.begin() + 31, 0.0f);
    if (e.replayMode == 0) e.symmetryBase = e.pointCountAtStart;
    e.levelGroup = 0;
    e.groupOffset = 0;
    e.groupOffsetSet = 0;
    e.stepSpeedFactor = 1.0;
    return false;
}

void RunRow(SproutlingEngine& e, GrowthCall& call) {
    e.rowBase = static_cast<std::int16_t>(std::clamp<std::int32_t>(e.rowBase, 0, RowBaseMax));
    const std::int32_t base = e.rowBase;
    call.sourceOffsets = {};
    call.lookBack = 0;
    call.nextRowBase = -1;
    std::int32_t passes = 0;
    for (std::int32_t j = base + 2; j < base + 22 && passes < ElementPassLimit; ++passes) {
        const SeedPoint& point = ReadElementTarget(e, call, j);
        if (!FetchElementSource(e, call, j, point)) {
            ++j;
            continue;
        }
        if (call.element.elementClass == ElementClassRegister) {
            TestElementCondition(e, call, j);
        } else if (call.element.elementClass == ElementClassMover) {
            MoveSeed(e, j);
        }
        const ElementOutcome outcome = ApplyElementOperation(e, call, j, point);
        if (outcome.kind == ElementOutcome::EndLoop) break;
        if (outcome.kind == ElementOutcome::JumpTo) {
            j = std::clamp(outcome.target, base + 2, base + 20) + 1;
        } else {
            ++j;
        }
    }
    if (call.nextRowBase >= 0) {
        const std::int32_t row = std::min(call.nextRowBase, RowBaseMax) / 22 * 22;
        e.rowBase = static_cast<std::int16_t>(e.runFlag != 0 ? 22 : row);
    }
}

}  // namespace

void SproutlingEngine::GrowBot(std::int32_t mode, std::uint8_t flag, std::int32_t x, std::int32_t y,
                               std::uint32_t keys, std::int32_t extra) {
    GrowthCall call;
    call.mode = static_cast<std::int16_t>(mode);
    call.flag = flag;
    call.x = x;
    call.y = y;
    call.keys = keys;
    call.extra = extra;
    call.modeArgument = static_cast<std::int16_t>(mode);
    const bool bookkeepingOnly = call.mode <= -1;

    CheckEntry(*this, call);
    ReportProgress(*this);
    SetUpRun(*this);
    if ((growthCounter > 65535 && generationCountdown > 0) || breedAccum[0] != 0.0) {
        growthStep = growthStepLimit == INT32_MAX ? INT32_MAX : growthStepLimit + 1;
    }
    CaptureMorph(*this);
    if (seedPoints.Count() > 65533) {
        growthStepLimit = 65533;
        growthStep = 65534;
    }
    if (MorphBlendDue()) BlendMorphRow();

    const bool finishes = growthStep > growthStepLimit || call.mode == 0;
    if (finishes && call.mode != 9) copyMaskLeft = 0;
    if (finishes || call.mode == 9) {
        EndBot(*this, call);
        EndRun(*this);
        if (!(call.mode == 9 && stepState != 0)) ReadBotHeader(*this);
        DecideGrowth(*this, call);
    }
    StartStroke(*this, call);
    if (bookkeepingOnly || call.mode <= -1 || !call.grows) {
        ExitGrowthStep(*this, call);
        return;
    }

    // What the loop reports to the tail: a re-anchored seed, a new part.
    anchored = 0;
    newPart = 0;
    if (TakeSymmetryCopy(*this, call)) {
        FinishGrowthStep(*this, call);
        return;
    }
    RunRow(*this, call);
    FinishGrowthStep(*this, call);
}
