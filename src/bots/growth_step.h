#pragma once

// The growth step of a bot, as phases over one record of per-call state (GrowthCall).
// SproutlingEngine::GrowBot runs them in order: entry checks, progress report, breeding set-up,
// morph capture, morph blend, routing, end of bot, end of run, bot start, symmetry copies, the
// main loop over the working row's twenty rule elements and the tail.
//
// A rule element is read in three stages here: its target (the engine value the element
// drives), its source and its condition. What the element then does (sampling, operation,
// store, loop control) and the tail that emits the grown parts are the element steps, reached
// through ApplyElementOperation and FinishGrowthStep (element_steps.cpp).

#include "bots/seed_point.h"

#include <array>
#include <cstdint>

class SproutlingEngine;

// "No value": an element whose target or source reads this is skipped.
inline constexpr double GrowthNoValue = 99999999.0;

// Element classes of the target read.
inline constexpr std::int32_t ElementClassSkip = -1;
inline constexpr std::int32_t ElementClassRegister = 1;
inline constexpr std::int32_t ElementClassRowEnd = 32766;
inline constexpr std::int32_t ElementClassMover = 32767;

// The working state of the element the main loop is on.
struct GrowthElement {
    double current = 0.0;  // the target's present value
    std::int32_t targetCode = 0;
    std::int32_t elementClass = 0;
    double freq = 0.0;  // freqVa and freqVb of the element, unless the source replaces them
    double fb = 0.0;
    double source = 0.0;
    bool enabled = false;
    std::array<std::int32_t, 3> work{};  // cleared working words
    double workDouble = 0.0;
};

// What one call of the growth step keeps besides the engine.
struct GrowthCall {
    std::int32_t mode = 0;
    std::uint8_t flag = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t keys = 0;
    std::int32_t extra = 0;
    bool grows = false;                    // the bot start decided that this call grows
    bool symmetryCopy = false;             // the call makes a mirror copy of the step's part
    std::array<std::uint32_t, 4> words{};  // per-call state; source 38 reads bit 0x200000 of [1]
    std::int32_t clockSample = 0;          // the element's clock sample, thousandths
    std::int32_t lookBack = 0;             // added to the clock sample; moved by operations
    // Offsets the operations add to sources 2, 3-4, 5, 6-7, 16, 17, 18 and 28.
    std::array<double, 8> sourceOffsets{};
    GrowthElement element;
    std::int32_t nextRowBase = -1;  // a row an operation asked for (its base)

    // ---- kept by the sampling and the operations ----
    double sample = 0.0;  // the carried sample: 0.0 at the start of each call
    // Set per element by its operation (0 unless the operation sets them; the loop control
    // clears them after each element): the step offset the store adds to its target's running
    // offset (operation 7) and the pending count of a clock element (operation 22).
    double stepOffset = 0.0;
    std::int32_t pendingCount = 0;
    bool offsetTaken = false;  // operation 11 took an attach offset for this element
    // The part size the measuring operation and operation 9 leave for the step completion.
    double partSizeFactor = 1.0;
    double partSizeRangeFactor = 0.0;
    std::array<double, 2> partSizeRange{};  // set with sizeMode 2
    std::int32_t sizeMode = 0;
    bool singleSize = false;

    // ---- kept by the target store, the loop control and the step completion ----
    std::int16_t modeArgument = 0;  // the first argument as the caller gave it
    // Running offsets by register number: the step offsets the stored targets collected in
    // this call. The loop control and the tail fold them into the registers.
    std::array<double, 36> runningOffsets{};
    std::int32_t jumpTarget = 0;      // the element's jump target (bt code 28); 0: none
    std::int32_t jumpCount = 0;       // bt code 28 elements stored in this call
    double register9Reference = 0.0;  // register 9 as the last bt code 9 element read it
    bool register9Flag = true;        // cleared when a bt code 9 element changed register 9
    bool growthFlag = false;          // a clock step or a replay moved the growth clock
    bool rowChanged = false;          // shapeLevel was stored by an enabled element
    bool levelChanged = false;        // variantLevel was stored
    bool turnChanged = false;         // register 10 was stored by an enabled element
    bool sizeChanged = false;         // sizeStep was offered a value
    bool register26Changed = false;
    bool spinChanged = false;
};

// What an element's operation tells the main loop.
struct ElementOutcome {
    enum Kind { Next, JumpTo, EndLoop } kind = Next;
    std::int32_t target = 0;  // for JumpTo: the element index the loop goes on after
};

// ---- the bot start ----

// The mode fields of a mode word: modeBits (bits 0-1), modeMid (bits 2-11 in place),
// modeHigh (bits 12 and up).
struct ModeFields {
    std::int32_t bits = 0;
    std::uint32_t mid = 0;
    std::uint32_t high = 0;
};
ModeFields SplitModeWord(std::int32_t modeWord);

// Reads the working row's header into the engine's working values and resets the bot's
// growth state.
void ReadBotHeader(SproutlingEngine& engine);
// The step limit from freqVa element 1 (0 or less: 2147483646) and whether this call grows;
// lowers call.mode to 0 or 1 and fills the live seed point. Sets call.grows.
void DecideGrowth(SproutlingEngine& engine, GrowthCall& call);
// The stroke start, on every call that reaches the bot start: a mode 1 call grows, and the
// first of a stroke re-reads the header's registers; with stepState 0 the row is scanned for
// paired tests and kind-21 elements.
void StartStroke(SproutlingEngine& engine, GrowthCall& call);

// ---- one rule element ----

// Picks the seed point element j works on and reads its target into call.element. Returns
// the point (the live seed point or one of seedPoints).
const SeedPoint& ReadElementTarget(SproutlingEngine& engine, GrowthCall& call, std::int32_t j);
// Fetches the source of element j into call.element.source; false when the element is
// skipped (no target, no source).
bool FetchElementSource(SproutlingEngine& engine, GrowthCall& call, std::int32_t j,
                        const SeedPoint& point);
// Tests the condition of element j (class 1) and sets call.element.enabled. Condition 5
// makes one draw; no other condition draws.
bool TestElementCondition(SproutlingEngine& engine, GrowthCall& call, std::int32_t j);
// Condition 3: the periodic (interval or movement) test of element j.
bool PeriodicTest(SproutlingEngine& engine, GrowthCall& call, std::int32_t j);

// ---- the row-end mover ----

// Moves the seed one step for the row-end element j (class 32767): walls, wrapping, bounce,
// headings. See seed_mover.cpp.
void MoveSeed(SproutlingEngine& engine, std::int32_t j);

// ---- the element steps ----

// Samples and applies element j's operation, stores the result and tells the loop where to
// go on (element_steps.cpp): SampleElement, OperateElement, StoreElementTarget, FinishElement
// in that order.
ElementOutcome ApplyElementOperation(SproutlingEngine& engine, GrowthCall& call, std::int32_t j,
                                     const SeedPoint& point);

// Sampling by time from the growth history into the sampled values and call.sample, and the
// stroke heading of operation 15 (element_sampling.cpp).
void SampleElement(SproutlingEngine& engine, GrowthCall& call, std::int32_t j);
// The history point the growth time picks, as the sampling and the re-anchoring take it: the
// growth time t (thousandths), the index into seedPoints, and whether the live seed point
// stands in instead (always so for an empty history). Replaying or redrawing a stroke at step 0
// sets clockValue and symmetryBase.
struct HistoryTimePick {
    std::int64_t t = 0;
    std::int64_t i = 0;
    bool live = false;
};
HistoryTimePick PickHistoryTime(SproutlingEngine& engine, const GrowthCall& call);
// The same pick as an index into seedPoints, or -1 for the live seed point.
std::int32_t PickHistoryPoint(SproutlingEngine& engine, const GrowthCall& call);
// The attached part's record: the engine's own part when attachedPart is its own offset, else
// the record at byte offset attachedPart of the part block. Null when there is none or the
// offset does not hold a whole record inside the block.
const std::uint8_t* SelectAttachedPart(const SproutlingEngine& engine);
// The record at byte offset `offset` of the document's part block; null unless a whole record
// lies there inside the block's record bytes.
const std::uint8_t* PartBlockRecordAtOffset(const SproutlingEngine& engine, std::int32_t offset);
// Element j's operation on call.element; returns the result the store writes
// (element_operations.cpp).
double OperateElement(SproutlingEngine& engine, GrowthCall& call, std::int32_t j);
// Writes the result into element j's target, with its holds and special rules
// (element_store.cpp).
void StoreElementTarget(SproutlingEngine& engine, GrowthCall& call, std::int32_t j, double result);
// History write-back, re-anchoring, turn rates, steering and loop control after element j
// (element_finish.cpp).
ElementOutcome FinishElement(SproutlingEngine& engine, GrowthCall& call, std::int32_t j,
                             const SeedPoint& point);

// The tail after the main loop (and the whole of a symmetry copy's call): folds the running
// offsets, measures the part, takes the turtle step, counts and projects (step_completion.cpp).
void FinishGrowthStep(SproutlingEngine& engine, GrowthCall& call);
// The exit of every call of the growth step, also one that grew nothing: the gate flags and
// the pending value of register 25 (step_completion.cpp).
void ExitGrowthStep(SproutlingEngine& engine, GrowthCall& call);
