#pragma once

// SproutlingEngine is the state of the bot generator and animator. Each scene document
// creates exactly one and deletes it with itself; everything that grows, loads, draws or
// animates a bot works on that one record: the growth, update and draw steps, the part
// preparation, the legacy loader and the small routines declared here.
//
// The record holds the eight parameter tables of the current bot, its curves and per-part
// values, the per-morph tables, the seed points, the preview strip, the growth registers and
// large work buffers. Every buffer is allocated once, at a fixed size, zero-filled, when the
// engine is made, so growing a bot allocates nothing further in the common case; only the
// seed point arrays grow, and the update step's per-point tables are sized for a morph chain.
//
// Angles of the engine are thousandths of a degree in doubles, levels, rows and times
// thousandths of their whole value. The engine sees its view only as a value it is handed
// (EngineView), never the view object.

#include "bots/seed_point.h"
#include "core/matrix3.h"
#include "core/matrix4.h"
#include "core/private_block.h"
#include "core/vec3.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ShapeLibrary;

// Parameter tables: 13 rows of 22 floats; row 0 is the working row, a row whose float 0 is
// -1.0 is not in use.
inline constexpr std::uint32_t EngineParamTableCount = 8;
inline constexpr std::uint32_t EngineParamRowCount = 13;
inline constexpr std::uint32_t EngineParamColumnCount = 22;

// Per-morph tables: morphCapacity int32 entries each; twelve float values per morph.
inline constexpr std::int32_t EngineMorphCapacity = 20;
inline constexpr std::uint32_t EngineMorphValueCount = 12;

// Size of each of the two stored part records (user objects 0 and 1).
inline constexpr std::uint32_t EngineStateRecordBytes = 1000;

// The legacy record in "A" form: 3,204 bytes, and for a part read from text (at most 5,000
// bytes) a block of the text that followed the slider entries: tag, count, the bytes, a NUL.
inline constexpr std::uint32_t EngineLegacyRecordBytes = 3204 + 8 + 5000 + 1;

// The spare work buffer.
inline constexpr std::uint32_t EngineSpareBufferBytes = 5000;

// Per-part slider blocks: seven sliders as parallel arrays, then their 256-byte names; the
// buffer holds 43 of them. Mesh name records are 256 bytes.
inline constexpr std::uint32_t EngineSliderCount = 7;
inline constexpr std::uint32_t EngineSliderBlockBytes = 2060;
inline constexpr std::uint32_t EngineSliderBufferBytes = 90000;
inline constexpr std::uint32_t EngineNameBytes = 256;

// Parts the per-part direction and orientation tables hold.
inline constexpr std::uint32_t EnginePartTableCount = 10000;

// Numbered input registers of the growth rules, 1 to 35 (index 0 unused).
inline constexpr std::uint32_t EngineRegisterCount = 36;

// Shape codes with a variant count; capacity of the seed point arrays when made.
inline constexpr std::uint32_t EngineShapeCodeLimit = 19;
inline constexpr std::uint32_t EngineSeedPointCapacity = 5000;

// Record buffers of 200 bytes: an 80-byte part record and up to 30 parameters.
inline constexpr std::uint32_t EngineRecordBufferBytes = 200;
inline constexpr std::uint32_t EnginePartDimCapacity = 30;

// The curves: ten arrays of 13 floats, index = part (element 0 the value in force).
inline constexpr std::uint32_t EngineCurveCount = 10;
inline constexpr std::uint32_t EngineCurveLength = 13;

// Per-part value arrays (the "kvfTx" ... "kvfEx" keys), 13 floats each.
inline constexpr std::uint32_t EnginePartValueCount = 17;

// The decoded gradient picture of one bot of a morph chain: width x height RGBA pixels, row by
// row (auxList holds one per morph).
struct MorphGradient {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// What the engine reads of the view it works for: the picture's size, the focal length in
// pixels, the world-to-view matrix and the camera. The caller copies these in with SetView.
struct EngineView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double focalLength = 0.0;
    Matrix4 viewFromWorld;
    Vec3 cameraPosition;
    Matrix3 cameraOrientation{{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}};
    double fieldOfView = 0.0;
};

// The settings block, in its order: the defaults the growth steps copy from and the breeding
// words, all reset by ResetSettings.
struct EngineSettings {
    std::int32_t settingSeedLevel = 0;  // into seedLevelDefault by the growth reset
    std::int32_t settingWordB = 0;
    std::int32_t settingShapeMode = 3;  // into shapeMode
    std::int32_t settingWordA = 0;
    std::int32_t settingHeaderCode = 0;  // into headerCode
    std::int32_t settingSeedMode = 1;    // into seedMode
    std::int32_t settingWordC = 0;
    std::int32_t breedStatus = 0;
    std::int32_t settingWordD = 0;
    std::int32_t settingWordE = 0;
    std::int32_t settingSymmetryMask = 0;  // into symmetryMask
    std::int32_t gradientSteps = -1;       // the gradient's step count
    std::int32_t progressCode = 0;
    std::int32_t settingWordF = 0;
    std::int32_t finishedFlag = 0;
    std::array<std::int32_t, 7> packedBreedSettings{};
};

// A breeding rate envelope: 32 bytes, eight 32-bit words.
struct BreedRate {
    float value = 0.0f;
    float lo = 0.0f;
    float hi = 0.0f;
    float span = 0.0f;
    float lo2 = 0.0f;  // the low factor
    float hi2 = 0.0f;  // the high factor
    float span2 = 0.0f;
    std::uint32_t code = 0;  // 1 linear, 2 square root, 3 square
};
static_assert(sizeof(BreedRate) == 32);

class SproutlingEngine {
public:
    // partBlockRef: the address of the document's part-block pointer; sceneScale: the
    // document's scene scale (kept as a float); docList: the document's list of engine
    // buffers, private-heap blocks that the document frees. Allocates every buffer, zero-filled,
    // from the private heap; throws KVOutOfMemoryException when refused (nothing leaks).
    SproutlingEngine(std::uint8_t** partBlockRef, double sceneScale, std::vector<void*>* docList);
    ~SproutlingEngine();

    SproutlingEngine(const SproutlingEngine&) = delete;
    SproutlingEngine& operator=(const SproutlingEngine&) = delete;

    // ---- the record's own operations ----

    // Resets the settings block to its defaults, and generationCountdown, morphStage and
    // parentMask to 0.
    void ResetSettings();

    // Float 0 of row `row` of the first table (bt) becomes -1.0: the row is not in use.
    // Returns 1. Rows outside the table are left alone.
    std::int32_t ClearPartRow(std::uint32_t row);

    // Stores a copy of record (80 + 4n + e bytes) as user object 0 (which <= 0) or 1, after
    // setting the record's id to 0; with bit 7 of the mode word set nothing is copied.
    // Returns 0, or -1 (nothing stored) for a record larger than the 1,000-byte slot.
    std::int32_t StoreStateRecord(std::uint8_t* record, std::int32_t which);

    // Prepares the growth state for a bot whose parameters changed: the growth words and
    // registers to their start values, the copy count from symmetryMask, the morph rows from
    // the first two morphs, the gradient step count from curve 9, and the mode words from
    // the working row's mode word. Returns true.
    bool ResetGrowthState();

    // Element (row, column) of parameter table `table`; all three must be in range.
    float& Param(std::uint32_t table, std::uint32_t row, std::uint32_t column);

    // Input register n (1 to 35); registers 2, 8 and 21 are variantLevel, clockValue and
    // shapeLevel.
    double& Register(std::uint32_t n);

    // ---- seed points ----

    // The seed point of a scene object's part record: its position, variant 11 of shape code
    // 13 at level 11000, zeros elsewhere. Leaves the engine's registers 1, 3, 5, 6, headings,
    // variant code and level and seed position as the point says. Returns out.
    SeedPoint& MakeSeedPoint(SeedPoint& out, const std::uint8_t* part);

    // Prepares the seed point of the part about to be made (pendingSeed): its codes, the
    // earlier point it hangs on (marked as taken) and the span it closes. part (may be null)
    // is a scene object's record the point starts from; flagsIn bit 7 keeps the part's y and z
    // signs. stepOffset is added to growthStep; 1 means the last mirror copy.
    void PrepareSeedPoint(std::uint32_t ignored, std::uint8_t closeNow, const std::uint8_t* part,
                          std::uint32_t flagsIn, std::int32_t stepOffset);

    // Appends the point of the part just made, at growthPos, with the prepared links.
    void RecordSeedPoint();

    // The codes of the current registers: shape code (0 .. shapeCodeCount - 1), variant code
    // (0 .. the shape's variant count - 1) and register 10 / 1000.
    std::uint16_t CurrentShapeCode() const;
    std::uint16_t CurrentVariantCode() const;
    std::uint8_t CurrentRegisterTenCode() const;

    // ---- small routines ----

    // rangeOffset = -rangeLo; rangeScale = 32 / (rangeHi - rangeLo + 1), 1 for an empty range.
    void SetRangeScale();
    // With flags bit 0x20000 the zoom moves by value x 0.005 within [-2, 2]; otherwise the
    // offset moves by value within [-500, 500].
    void AdjustZoomOrOffset(std::int32_t value, std::uint32_t flags);
    // Takes a copy of what the engine reads of its view.
    void SetView(const EngineView& newView);
    // Paints every preview pixel light grey (bytes 192, 192, 192, 0) and rewinds the cursor;
    // returns the pixel count, 0 without a preview buffer.
    std::int32_t FillPreviewBackground(std::int32_t ignored);
    // The highest variant index of the shape code (clamped to 0..18).
    std::int32_t MaxVariant(std::int16_t shapeCode) const;
    // Heading and pitch, in thousandths of a degree, of the y axis turned by the tilts and
    // the rotation vector (rx, ry, rz) (or by the fixed aim); stores the direction in
    // orientDirection.
    void DirectionAngles(float out[2], float rx, float ry, float rz, float tiltA, float tiltB,
                         bool flip);
    // Writes the prepared part's record (80 bytes and its parameters, at most
    // EnginePartDimCapacity) into out, which must hold EngineRecordBufferBytes.
    void FillPartRecord(std::uint8_t* out) const;
    // Frames of morph's transition: its length, shortened for a points morph by the current
    // morph's value 4. 0 for a morph outside the tables.
    std::int32_t MorphLength(std::int32_t morph) const;
    // Turns part `part`'s orientation by the shortest turn from its last direction onto
    // (dx, dy, dz), keeps the new direction and writes the orientation's rotation vector into
    // the record's rotation. Parts beyond the tables and a zero direction change nothing.
    void TurnPartToward(double dx, double dy, double dz, std::uint8_t* record, std::uint32_t part);
    // The eased progress of a transition (0..1), with its speed and profile; see the source.
    double TransitionEase(std::int32_t total, std::int32_t done, std::int32_t elapsed,
                          std::int32_t count, double& speed, std::uint16_t mode, double bias,
                          double& profile) const;
    // The blend weight of kind at t; an exponent of 0 takes the current morph's value 6.
    double BlendCurve(double t, std::int16_t kind, double exponent) const;
    // The index-th record of the document's part block, or of altPartBlock with useAlternate;
    // null for an index outside the block's records or a block whose records do not fit it.
    std::uint8_t* PartRecordAt(std::int32_t index, std::uint16_t useAlternate) const;
    // One spring-damper step of animated value `index` from `from` towards `to`; returns its
    // new position. An index without a spring slot returns from unchanged.
    double SpringStep(double from, double to, double gainA, double gainB, double gainAll,
                      std::uint32_t index, double ignored);

    // ---- fields in the record's order ----

    std::vector<void*>* docList = nullptr;
    // The link-id counter: a part's link id above 32767 ties it to its fellows of one bot
    // branch, and fresh ones are this counter + 32768 after raising it by one. The scene
    // reader raises it past the loaded parts' ids; each paste that renews ids raises it; each
    // growth or stroke start raises it once per mirror copy (StartBranches).
    std::int32_t idCounter = 0;
    // The decoded gradient of each morph of the chain, by morph index; an entry that is missing
    // or not previewWidth x previewHeight leaves the next transition without gradient colours.
    std::vector<MorphGradient> auxList;
    // The part records of the scene's objects that the user's bots are built from.
    std::vector<PrivateBlockPtr<std::uint8_t>> userPartRecords;
    std::vector<std::vector<const std::uint8_t*>> recordLists;  // record lists of part preparation
    float rangeOffset = 0.0f;
    float rangeScale = 1.0f;
    float sceneScale = 0.0f;
    std::uint8_t** partBlockRef = nullptr;
    std::uint8_t* altPartBlock = nullptr;  // a second block PartRecordAt can walk (not owned)
    EngineView view;
    PrivateBlockPtr<Vec3> partDirections;  // last direction per part
    std::array<Vec3, 8> copyRotationA{};   // stored rotation of record A per copy
    std::array<Vec3, 8> copyRotationB{};   // and of record B
    Vec3 pointA;
    Vec3 mirrorCentre;  // centre of the mirror planes
    std::uint32_t growWordA = 0;
    std::uint32_t growWordB = 0;
    std::uint32_t growWordC = 0;
    Vec3 fixedRotation;                         // rotations about x, y, z in radians
    Vec3 seedPos;                               // position of the current seed
    PrivateBlockPtr<Matrix3> partOrientations;  // orientation per part
    Matrix4 matrixA;
    Matrix4 seedMatrix;  // the seed frame
    std::uint32_t anchorLock = 0;
    std::uint32_t anchorCount = 0;
    std::uint32_t hitWord = 0;
    std::uint32_t anchorBase = 0;
    std::uint32_t hitWordB = 0;
    std::uint32_t hitWordC = 0;
    std::int32_t recordPickMode = 0;  // the loaded bot's settingC
    // What loading a bot sets besides its values: the bot's settingD, the mode word's fields
    // (AND NOT 0xF, and (AND 0xC) OR 4), three counters of the loaded bot and its pending
    // flag.
    std::uint8_t loadedFlag = 0;
    std::uint32_t modeUpper = 0;
    std::uint32_t modeShape = 0;
    std::array<std::uint16_t, 3> loadCounters{};
    std::uint16_t loadPending = 0;
    std::int32_t previewWidth = 94;
    std::int32_t previewHeight = 16;
    PrivateBlockPtr<std::int32_t> hitCounts;  // the update step's hit counters
    std::int32_t morphCapacity = EngineMorphCapacity;
    std::array<std::int32_t, EngineMorphValueCount> morphColumn{};  // into morphRecords
    std::uint16_t legacyPart = 0;
    std::uint16_t variantCode = 0;
    std::int16_t copyCountdown = 0;  // mirror copies still to grow
    std::uint16_t shapeCodeCount = 14;
    std::uint16_t generationDigit = 0;
    std::uint16_t refreshStep = 0;
    std::int16_t stepState = 0;
    std::uint16_t deltaVbUnits = 0;
    std::uint16_t seedMode = 1;  // 1: seed points are prepared
    std::uint32_t legacyRecordLength = 0;
    std::uint32_t anchorState = 0;  // how the last anchor was chosen
    std::int32_t pointCountAtStart = 0;
    std::int32_t placementMode = 0;
    std::int32_t rangeLo = 0;
    std::int32_t rangeHi = 0;
    std::uint32_t legacyCopyLength = 0;
    std::uint32_t linkWord = 0;   // the link index of the last preparation
    std::int32_t closeCount = 0;  // point count when a span was closed
    std::int32_t replayFrame = 0;
    std::uint16_t stateStored = 0;
    std::int32_t strokeX = 0;
    std::int32_t strokeY = 0;
    std::uint8_t wrapRecordIndex = 0;
    std::uint8_t useUserParts = 0;
    std::uint8_t highModeFlag = 0;
    std::uint8_t prepFlagA = 0;
    std::uint8_t forceClose = 0;
    std::uint8_t prepFlagB = 0;
    PrivateBlockPtr<std::uint8_t> spareBuffer;
    PrivateBlockPtr<std::uint8_t> legacyRecord;   // the last legacy part in "A" form
    std::array<std::uint32_t, 21> forcedSlots{};  // forced mutations per rule element
    std::uint8_t copyMaskLeft = 0;
    std::array<std::uint16_t, EngineShapeCodeLimit> variantCounts{
        24, 24, 24, 24, 12, 24, 24, 24, 24, 12, 24, 24, 24, 24, 24, 36, 3, 24, 12};
    std::int16_t rowBase = 0;
    std::uint16_t replayMode = 0;
    std::uint16_t breedStep = 0;
    std::uint16_t morphRequest = 0;
    std::uint16_t copyCount = 0;
    std::uint16_t copyIndex = 0;
    std::uint16_t morphStage = 0;
    std::uint16_t sourceRow = 0;
    std::uint16_t morphTargetRow = 0;
    std::uint16_t specialMode = 0;
    std::int16_t btChoiceCount = 0;
    std::int16_t vtChoiceCount = 0;
    std::int16_t ytChoiceCount = 0;
    std::int16_t ftChoiceCount = 0;
    std::array<std::int16_t, 32> btChoices{};
    std::array<std::int16_t, 32> vtChoices{};
    std::array<std::int16_t, 32> ytChoices{};
    std::array<std::int16_t, 32> ftChoices{};
    std::int16_t pickMode = 0;
    std::int16_t matchLimit = 0;
    std::array<std::int16_t, 11> parentRows{};
    std::int16_t parentCount = 0;
    std::array<std::uint16_t, 3> strokeWords{};
    std::int16_t headerCode = 0;
    std::uint16_t seedLevelDefault = 0;
    std::uint16_t register10Default = 0;
    std::uint16_t placementFlagsDefault = 0;
    std::uint16_t shapeMode = 3;
    float recordPickFraction = 0.0f;
    PrivateBlockPtr<std::uint8_t> growBuffer;
    std::array<float, EnginePartDimCapacity> partDims{};  // the prepared part's parameters
    std::array<PrivateBlockPtr<float>, EngineParamTableCount> workTables;
    // bt, vt, yt, ft, deltaVa, deltaVb, freqVa, freqVb.
    std::array<PrivateBlockPtr<float>, EngineParamTableCount> paramTables;
    double growthFraction = 0.0;
    double recordBlend = 0.0;
    double rotationScale = 0.0;
    PrivateBlockPtr<double> springVel;  // velocities of the animated values
    PrivateBlockPtr<double> springPos;  // their positions
    double headingA = 0.0;
    double headingB = 0.0;
    std::array<double, EngineRegisterCount> registers{};  // see Register
    double breedLevel = 0.0;
    std::array<double, 2> breedAccum{};
    double variantLevel = 0.0;  // register 2
    double levelMin = 0.0;
    double levelMax = 23.0;
    double shapeLevel = 0.0;    // register 21
    double gradientStep = 0.0;  // register 10's thousandths per gradient column
    double clockValue = 0.0;    // register 8
    double altClock = 0.0;      // anchoring clock when useAltClock is set
    std::uint32_t symmetryMask = 0;
    std::int32_t currentPointIndex = 0;
    std::uint32_t legacyCopyCapacity = 0;
    std::uint32_t modeMid = 0;  // mode word AND 0xFFC
    std::int32_t symmetryBase = 0;
    std::int32_t savedFlags = 0;
    std::array<std::int32_t, 4> breedDigits{100, 100, 100, 100};
    std::int32_t scoreLimit = 10000000;
    std::array<std::array<float, 8>, 57> genePool{};
    std::array<std::array<float, 8>, 3> genePoolRows{};
    std::int32_t genePoolCount = 0;
    std::int32_t blockSize = 1792;
    std::int32_t breedPeriod = 0;
    std::int32_t generationCountdown = 0;
    std::int32_t slotStage = 0;
    std::int32_t growthCounter = 0;
    std::int32_t finishedCount = 0;
    std::int32_t morphIndex = 0;
    std::uint32_t keepMaskA = 0;
    std::uint32_t keepMaskB = 0;
    std::uint32_t varyMaskA = 0;
    std::uint32_t varyMaskB = 0;
    std::uint32_t keepMaskASaved = 0;
    std::uint32_t parentMask = 0;
    std::uint32_t modeHigh = 0;  // mode word AND 0xFFFFF000
    std::array<std::int32_t, 11> rowScores{};
    std::int32_t growthStep = 0;
    std::int32_t growthStepLimit = 0;
    std::int32_t runCounter = 0;
    std::int32_t modeBits = 0;
    std::int32_t strokePhase = 0;
    // kvfScale, kvfObj, kvfCurlA, kvfCurlB, kvfTaper, kvfBranch, (6), kvfOrient, kvfUGrad,
    // kvfGrad.
    std::array<PrivateBlockPtr<float>, EngineCurveCount> curves;
    float growthSteps = 0.0f;
    std::array<float, 5> growthStepsAux{};
    // kvfTx, kvfTy, kvfTz, kvfRx, kvfRy, kvfRz, kvfP0 .. kvfP7, kvfOb, kvfNp, kvfEx.
    std::array<std::array<float, EngineCurveLength>, EnginePartValueCount> partValues{};
    std::array<std::array<char, 256>, EngineParamRowCount> partMesh{};  // mesh name per part
    Vec3 growthPos;                                                     // current growth position
    PrivateBlockPtr<std::uint8_t> workBufferA;
    PrivateBlockPtr<std::uint8_t> workBufferB;
    Vec3f referencePoint;  // origin of the position inputs
    Vec3f farPointA{999999.0f, 999999.0f, 999999.0f};
    Vec3f farPointB{999999.0f, 999999.0f, 999999.0f};
    Vec3f workBoundsMin;
    Vec3f workBoundsMax;
    Vec3f boundsMin;
    Vec3f boundsMax;
    Vec3f savedSeedPos;
    std::uint8_t pendingStart = 0;
    std::uint8_t closeSpan = 0;
    std::uint8_t newGenerationFlag = 0;
    std::uint8_t bredFlag = 0;
    std::uint8_t runFlag = 0;
    std::uint8_t mirrorOn = 0;                     // mirror copies enabled
    std::array<std::uint8_t, 2> startFlags{1, 1};  // two flags of the growth steps set at start
    std::uint32_t useAltClock = 0;
    std::int32_t hitCountSize = 0;
    std::uint32_t anchorIndex = 0;  // index of the last anchor
    std::int32_t levelScanCount = 0;
    std::int32_t recordListIndex = 0;
    std::int32_t recordCounter = 0;
    std::int32_t clockFloor = 0;
    std::int32_t minGrowthCount = 0;
    std::uint32_t anchorMarkFlag = 0;  // prepared points get flag 0x40
    std::uint32_t orientFlags = 0;
    // Per-morph tables: parameter row of each morph (0 ends), flag, a third value, transition
    // kind (1 rigid, 2 points), transition length in frames.
    PrivateBlockPtr<std::int32_t> morphRows;
    PrivateBlockPtr<std::int32_t> morphFlags;
    PrivateBlockPtr<std::int32_t> morphAux;
    PrivateBlockPtr<std::int32_t> morphKinds;
    PrivateBlockPtr<std::int32_t> morphLengths;
    EngineSettings settings;
    std::int32_t settleCode = -11;
    PrivateBlockPtr<std::uint8_t> sliderBlocks;  // 2,060 bytes per part
    Vec3 fixedAim;
    Vec3f orientDirection;
    Vec3f orientRotation;
    float zoom = 1.0f;
    float orientTwist = 0.0f;
    std::int32_t offsetAux = 0;
    std::int32_t offset = -50;
    std::uint32_t partFlags = 0;
    std::unique_ptr<ShapeLibrary> shapeLibrary;  // made on first use
    PrivateBlockPtr<std::uint8_t> bufA200;
    PrivateBlockPtr<std::uint8_t> lastRecord;   // copy of the last record produced
    const std::uint8_t* partRecordB = nullptr;  // the records a part is made from (not owned)
    const std::uint8_t* partRecordA = nullptr;
    // The two stored part records (shape type 0 while none is stored).
    PrivateBlockPtr<std::uint8_t> stateRecordA;
    PrivateBlockPtr<std::uint8_t> stateRecordB;
    PrivateBlockPtr<std::uint8_t> bufC1000;
    PrivateBlockPtr<std::uint8_t> bufD1000;
    PrivateBlockPtr<std::uint8_t> bufE200;
    PrivateBlockPtr<std::uint8_t> blendRecord;
    PrivateBlockPtr<std::uint8_t> partWorkRecord;
    SeedPoint pendingSeed;    // the point being prepared (its position is not used)
    SeedPoint liveSeedPoint;  // the point of the bot's start
    std::array<BreedRate, 5> breedRates{};
    PrivateBlockPtr<std::uint32_t> previewPixels;  // previewWidth x previewHeight
    Vec3f partPosition;
    Vec3f partRotation;
    std::uint16_t partShapeType = 0;
    std::uint16_t partDimCount = 0;
    std::uint16_t partReady = 0;
    std::uint32_t* previewCursor = nullptr;  // within previewPixels
    PrivateBlockPtr<std::uint8_t> bufH3000;
    PrivateBlockPtr<std::uint8_t> legacyCopy;  // the last legacy description as it came
    SeedPointArray seedPointsAlt{EngineSeedPointCapacity};
    SeedPointArray seedPoints{EngineSeedPointCapacity};
    PrivateBlockPtr<float> morphRecords;  // twelve values per morph

    // ---- fields the growth, stroke, update and draw steps use beside those above ----

    std::uint32_t springCount = 0;  // animated values springVel and springPos hold
    double clockAux = 0.0;          // the clock's companion, cleared by the growth reset
    float zoomShift = 0.0f;         // subtracted from the zoom, in 23rds
    std::int32_t fitShapeType = 0;  // shape type fixedDims serve
    std::array<float, EnginePartDimCapacity> fixedDims{};
    std::int32_t refPartOffset = 0;  // reference part's offset in the part block
    std::int32_t refPartOffsetPrev = 0;
    PrivateBlockPtr<std::uint8_t> refPartRecord;  // cached reference part (200 bytes)
    std::uint8_t blendOn = 0;                     // record blending switch
    float strokePrevX = 0.0f;                     // previous stroke point
    float strokePrevY = 0.0f;
    std::int32_t strokeStartX = 0;  // start of the current stroke segment
    std::int32_t strokeStartY = 0;
    std::int32_t lastMouseX = 0;  // pointer of the previous call
    std::int32_t lastMouseY = 0;
    std::int32_t turnBaseX = 0;    // pointer x of the previous relative turn
    double heading = 0.0;          // current heading, 0 to 360000
    double pitch = 0.0;            // current pitch, 0 to 360000
    double headingChange = 0.0;    // larger change made by the last snap
    std::int32_t snapState = 0;    // 0 idle, 1 segment started, -1 done or not allowed
    std::int32_t snapReverse = 0;  // the snap was asked for with a negative code
    double strokeOffsetA = 0.0;    // stroke offsets
    double strokeOffsetB = 0.0;
    double growFactorA = 0.0;  // growth factors scaled by the stroke offsets
    double growFactorB = 0.0;
    std::int16_t pointerMoved = 0;  // the pointer stood still since the previous call
    std::int16_t pointerHold = 0;   // lets a moving pointer clear pointerMoved
    std::array<std::int32_t, 4> envelopePercent{100, 100, 100, 100};
    PrivateBlockPtr<std::uint8_t> gridBuffer;  // the seed-point grid, rows x columns bytes
    std::int32_t gridBufferRows = 0;
    std::int32_t gridBufferCols = 0;
    Vec3f gridBoxMin;  // the projected extent the grid covers
    Vec3f gridBoxMax;
    std::int32_t replayLength = 0;  // a replay runs while non-zero with replayCount > 0
    std::int32_t replayCount = 0;
    std::uint32_t attachFlags = 0;         // attached mode and its options
    std::uint32_t attachState = 0;         // attached-part tracking
    std::uint32_t attachChanges = 0;       // changes to report
    std::array<double, 6> sampledState{};  // sampled seed point values
    double sampledLevel = 0.0;
    double sampledTurns = 0.0;
    double sampledRow = 0.0;
    double sampledSpan = 0.0;
    std::array<double, 3> sampledPos{};
    std::int32_t attachedPart = 0;  // offset of the attached part record (0: none)
    std::int32_t attachedPartIndex = 0;
    std::int32_t previousAttachedPartIndex = 0;
    std::uint32_t attachedPartId = 0;  // the attached part's id word
    std::uint32_t previousAttachedPartId = 0;
    const std::uint8_t* ownPart = nullptr;       // the engine's own part record (not owned)
    std::int32_t ownPartIndex = 0;               // and its offset
    const std::uint8_t* selectedPart = nullptr;  // the part record in use (not owned)
    Vec3f attachExtents;                         // the attached part's half extents
    std::array<float, EnginePartDimCapacity> attachDims{};  // its dimension floats
    float attachTurn = 0.0f;
    float attachTurnScale = 0.0f;
    std::uint32_t attachTag = 0;
    std::int32_t attachMode = 0;  // 0, 3 or 5
    std::array<float, 2> attachOffset{};
    float attachScale = 0.0f;
    float attachJitter7 = 0.0f;
    float attachJitter12 = 0.0f;
    float attachRandomLevel = 0.0f;
    std::int16_t levelGroup = 0;
    std::vector<float> groupValues;               // sized by the element operations
    std::array<std::int32_t, 63> switchStates{};  // per bt code 0..62; bit 0 holds
    std::int32_t markerIndex = 0;                 // 0..31
    std::int32_t sizeStep = 0;
    std::uint8_t sizeLocked = 0;
    std::int32_t shapeIndex = 0;
    Vec3 pivotPosition;                     // fixed position of attach option bit 2
    std::array<Vec3f, 102> markerPoints{};  // 100 points and two special ones
    std::int32_t anchorDelta = 0;           // re-anchor index minus pointCountAtStart
    std::uint8_t anchored = 0;              // the seed position was re-anchored
    float stepMarker = 0.0f;                // the emitted step stamp
    std::uint8_t newPart = 0;               // a new part was started in this step
    std::int32_t partSizeOverride = 0;      // non-zero: wins over the size table
    double headingRad = 0.0;                // registers 4 and 7 in radians
    double pitchRad = 0.0;
    double stepDistance = 0.0;         // length of the step's growth vector
    std::vector<float> stateDelta;     // change of each tracked value; sized by its step
    std::vector<float> statePrevious;  // the tracked values of the previous step
    std::array<float, 2> screenPos{};  // seed position projected, in pixels
    std::int16_t updateMode = 0;       // the mode of the current update call
    std::int32_t prevGrowthStepLimit = 0;
    std::int32_t stepsPerCopy = 0;
    std::int32_t seedCount = 0;
    std::int32_t seedLimit = 0;
    std::int32_t drawCountdown = 0;
    std::int32_t morphFrame = 0;  // frame within the current transition
    std::int32_t morphCount = 0;
    std::int32_t morphTotal = 0;
    float morphRate = 0.0f;
    float morphValue1 = 0.0f;  // columns 1, 2, 3, 6, 11 of the current morph, blended
    float morphValue2 = 0.0f;
    float morphValue3 = 0.0f;
    float morphValue6 = 0.0f;
    float morphValue11 = 0.0f;
    std::uint8_t pointsReady = 0;
    std::int32_t pointCount = 0;        // points the three point arrays hold, less 2
    PrivateBlockPtr<Vec3> morphPoints;  // current positions
    PrivateBlockPtr<Vec3> velocities;
    PrivateBlockPtr<Vec3> anchors;
    Vec3 mirrorRef;
    Vec3 mirrorRef2;
    std::array<float, 3> mirrorSigns{1.0f, 1.0f, 1.0f};
    double turnA = 0.0;
    double turnB = 0.0;
    std::int16_t shapeCode = 0;
    std::int16_t variantIndex = 0;
    std::int16_t gradientColumn = 0;
    std::int32_t minGrowth = 999999;
    std::int32_t maxGrowth = -999999;
    float randomPhase = 0.0f;

    // ---- part preparation (part_preparation.cpp) ----

    // Works out the next part's shape type, dimensions, rotation and position into
    // partShapeType, partDimCount, partDims, partRotation and partPosition. requestedShape is the
    // shape the growth asks for (and the record index of pick rule 3); level runs 0..23;
    // code -1 is a probe (no orientation), -2 keeps the level range, 92 takes the stored
    // per-copy rotations. Returns false when the shape library refuses the working record,
    // or when a part record the preparation would copy does not fit its 200-byte buffers
    // (more than EnginePartDimCapacity parameters); true otherwise.
    bool PreparePart(std::int16_t requestedShape, float level, std::array<float, 3> ignored,
                     std::int32_t code);
    // Probes PreparePart at 101 levels over 0..23 and keeps the lowest and highest level at
    // which it succeeds in levelMin and levelMax (both 0 when none does).
    void ScanLevelRange(std::int32_t requestedShape, std::array<float, 3> passed);

    // The folder of preset shapes the engine's ShapeLibrary is made from on first use; empty
    // gives an empty library. Set by whoever makes the document (the modeller).
    std::string shapeFolder;

    // ---- breeding: random choices, parameter rows, envelopes, scoring, row morphing ----
    // Every draw comes from CrtRand, in a fixed order that discarded draws keep too
    // (choice_lists.cpp, parameter_rows.cpp, breeding.cpp, bot_scoring.cpp).

    // A mutation of value: random when value is 0 or forceRandom, varied by the fifth
    // envelope's factor when amount is not 0, sign-flipped at random when packed setting 5 is
    // negative, snapped to thousands (a multiple of 1000 stays snapped).
    std::int32_t MutateValue(std::int32_t value, float amount, bool forceRandom,
                             bool snapThousands);
    // base plus a random unlocked column 2..20 of the row at base in work tables 0 (equal to a,
    // or any when a is 1) and, with mode 2, 1 (equal to b, or any when b is 1); 0 (no draw)
    // when none matches.
    std::int32_t FindMatchingElement(std::int16_t a, std::int16_t b, std::int16_t base,
                                     std::int32_t mode);
    // Re-picks pair A (which <= 0), pair B (which 1) or both (which < 0) of working element
    // `row` from the gene pool (pickMode 0) or the choice lists.
    void RepickElement(std::int16_t which, std::int16_t row);
    // Fills the gene pool from the parent rows 1..3; returns its entry count (at least 1).
    std::int32_t CollectGenePool();
    // Fills the four choice lists from the style pickMode selects.
    void LoadChoiceLists();

    // Copies the parameter rows into the work tables: n rows, the first to row r after moving
    // work rows r..9 down by one.
    void SaveParameterRows(std::int16_t row, std::int16_t count);
    // Parameter rows 0..9 from work rows 0, 0, 1, .., 8 (columns 0..20).
    void RestoreParameterRows();
    // copyCount from the low byte of symmetryMask; any mask bit turns mirrorOn on.
    void CountMaskCopies();
    // Sets the envelopes up (amount not 0) or steps them (amount 0).
    void StepEnvelopes(float amount);
    // How the seed points [first, last) fill a coarse grid, by mode (2, 3, 5, 6; others 0).
    std::int32_t MeasureSeedPointGrid(std::int32_t first, std::int32_t last, bool keepGrid,
                                      std::int16_t mode);

    // The breeding set-up of the first step of a generation: unpacks the settings, resets the
    // scores and builds the parent table, gene pool and choice lists. Runs only when its
    // conditions hold; returns whether it did.
    bool SetUpBreeding();
    // Rebuilds working row 0 from sourceRow, crossed with parent rows and mutated.
    void BreedWorkingRow();
    // Whether the morph blend runs in this step.
    bool MorphBlendDue() const;
    // Blends the working row between sourceRow and morphTargetRow (or moves it there through
    // the spring smoothing), and the first values of the six curves.
    void BlendMorphRow();
    // Counts, scores and ranks a finished bot (generationCountdown above 0); returns whether
    // it was counted.
    bool ScoreFinishedBot();
    // After a counted bot, while the run lasts: refreshes the population every
    // generationCountdown / breedPeriod bots, restores the seed position and breeds the next
    // working row (when morphStage is 0 and breedLevel above 0).
    void PrepareNextBot();

    std::int32_t directionWord = 0;                 // made non-negative when a bot is scored
    std::array<std::int32_t, 4> morphBlendIndex{};  // where p, q, r, s lie in morphRecords
    double morphBlendSpeed = 0.0;                   // speed and profile of the blend's ease
    double morphBlendProfile = 0.0;
    double morphEase = 0.0;  // the blend's eased weight

    // ---- the growth step (growth_step.cpp, element_read.cpp, seed_mover.cpp) ----

    // One growth step of the current bot: mode 9 while a stroke is drawn, 0 on a bot's start
    // call and 1 on every other call, -1 or lower to run only the bookkeeping; flag is the
    // caller's continue flag, (x, y) the stroke point, keys the modifier bits, extra what the
    // tail passes on. See growth_step.h.
    void GrowBot(std::int32_t mode, std::uint8_t flag, std::int32_t x, std::int32_t y,
                 std::uint32_t keys, std::int32_t extra);

    std::int32_t startWord = 0;          // a stroke has started: a flagged first step copies
    std::uint8_t stepFlags = 0;          // the finished bot's step flags
    std::uint8_t firstStepFlag = 0;      // cleared by each header read
    std::array<double, 2> headerWork{};  // two working doubles the header read clears
    double savedHeaderYt = 0.0;          // the yt and deltaVb headers as last read
    double savedHeaderDeltaVb = 0.0;
    std::uint8_t register10FromHeader = 0;            // register 10 came from the header
    std::int16_t perPartLimit = 32;                   // parts per level; 32 after a bot start
    std::int16_t defaultRegister21 = 0;               // register 21's default, in thousands
    std::uint8_t holdFlag = 0;                        // register 16 bit 0x10000
    std::int32_t onceWord = 0;                        // register 16 bit 0x40000
    std::uint8_t kind26Flag = 0;                      // the working row has a bt 26 element
    std::uint8_t pairedTestFlag = 0;                  // an element tests source 9 or 10
    std::int32_t kind21Word = 0;                      // the working row has a bt 21 element
    std::array<double, 14> growthWork{};              // working doubles cleared at a bot start
    std::array<std::int32_t, 4> strokeOffsetWords{};  // cleared at a bot start
    std::array<std::int32_t, 2> startWords{};         // cleared when stepState is 0
    double startDouble = 0.0;                         // likewise
    std::array<float, 48> lowerThresholds{};          // condition thresholds by yt code
    std::array<float, 48> upperThresholds{};
    double sizeUnit = 1000.0;                     // the bot's size unit
    std::uint8_t botStarted = 0;                  // a bot start has read the header
    std::int32_t specialElement = 0;              // 1: record pick on; -1: a vt 8 / yt 17 element
    Vec3 copyStartPos;                            // the seed position the copies start from
    std::array<double, 2> copyHeadings{};         // registers 4 and 7 when the copies began
    std::array<std::uint8_t, 3> botFlags{};       // three per-bot flags
    std::array<std::int32_t, 48> elementState{};  // per-element state, cleared per bot
    std::int32_t groupOffset = 0;                 // a level group's offset
    std::uint8_t groupOffsetSet = 0;
    double stepSpeedFactor = 1.0;                    // the step's speed factor
    std::array<float, 13 * 22> rememberedSources{};  // condition 3's remembered sources
    std::uint8_t elementFired = 0;                   // the element passed a periodic test
    std::array<double, 2> auxValues{};               // sources 11 and 35
    std::int16_t countWord = 0;                      // source 37

    // ---- element sampling, element operations and stroke measures ----
    // (element_sampling.cpp, element_operations.cpp, stroke_measures.cpp)

    // A measure of the drawing stroke, in thousandths (degrees or pixels): the stroke's
    // length (measures 2 and 5), its heading (4, 7), the marker codes and direct snap (9), the
    // view-direction snap (19) or the direction class (9999); 0 for another measure. weight is
    // a blend weight in hundred-thousandths, code refines the measure. The snaps turn heading
    // and pitch; nothing fails.
    std::int32_t StrokeHeading(std::int32_t measure, float weight, std::int32_t code);

    std::uint8_t toggleSwitch = 0;       // operation 10 toggles between its two operands
    Vec3f attachPoint;                   // the attached part's position
    std::array<float, 6> attachFrame{};  // the pivot block as the attach offset took it
    std::array<float, 6> pivotBlock{};   // the pivot frame attach option bit 1 copies
    // The kind and element of the rule that last ended a part or limited the growth (4: the
    // size index, 9).
    std::int32_t lastRuleKind = 0;
    std::int32_t lastRuleIndex = 0;

    // ---- target store, loop control and step completion ----
    std::uint8_t timeRunning = 0;        // a clock step has started the growth clock
    std::int32_t timeEnd = 0;            // end mark of a looping replay of the history
    std::int16_t levelOffset = 0;        // marker points in use
    std::uint8_t levelWrap = 0;          // levels wrap within 0..24000 instead of limiting
    std::uint8_t gateFlag = 0;           // register 11 let the last start call through
    std::uint8_t gateSeen = 0;           // a start call saw a non-zero register 11
    std::int32_t pendingValue = 0;       // taken into register 25 by a step that changed
    std::int32_t spinPhase = 0;          // register 30 / 1000 once above 1000
    std::int32_t spinPreviousPhase = 0;  // the phase the last spin step reached
    std::int32_t spinState = 0;          // 1: a spin may start or step
    std::uint8_t spinStarted = 0;
    std::uint32_t spinFlags = 0;
    std::array<std::int32_t, 14> spinRecord{};  // [0]: points the spin covers
    std::array<std::int32_t, 14> spinRecordSaved{};
    std::int32_t stepStartCount = 0;          // seed points when the step's tail began
    std::int32_t stepWord = 0;                // the step state word of the tail (1, 2, 3)
    std::int32_t liveIndex = 0;               // step index of a live (modeBits >= 2) growth
    std::int32_t liveCount = 0;               // and its count
    std::vector<std::int32_t> sizeOverrides;  // the size override list
    double globalSizeFactor = 1.0;
    double sizeSwitch = 0.0;           // non-zero: the part size factor of record pick 3
    std::uint8_t stepHold = 0;         // the headings do not turn in the turtle step
    std::uint8_t tiltSwitch = 0;       // the forward move is tilted by the pitch
    std::uint8_t anchoringSwitch = 0;  // the turtle step saves the previous position
    Vec3 previousSeedPos;
    double previousHeading = 0.0;  // registers 4 and 7 of the previous step
    double previousPitch = 0.0;
    double branchBase = 1.0;           // divisor of the branch power term
    std::int32_t anchorWholeTime = 0;  // whole growth time of the last re-anchor
    std::uint8_t steerTurns = 0;       // the turns of the history point steered at

    // ---- update step (update_step.cpp) and morph point motion (morph_motion.cpp) ----

    // Produces the next part of the current bot: runs one growth step and fills record, which
    // must hold EngineRecordBufferBytes, with the part. mode 0 starts a bot, then 2, then 20
    // (or a tool's mode) for every further part; flagA and flagB go to the growth step, seedArg
    // -1 grows from every seed point, argF, argG and argH are passed on. Returns growthStep
    // (0 or more) after a part was made, -1 once the steps are done (nothing written), -3 when
    // the growth step aborts; a mode of -10 or less makes the part but fills no record.
    std::int32_t UpdateBot(std::uint8_t* record, std::int16_t mode, std::uint8_t flagA,
                           std::uint8_t flagB, std::int32_t seedArg, std::int32_t argF,
                           std::int32_t argG, std::int32_t argH);
    // The morph motion of point p for a part of morph kind `kind`: moves the point by the
    // current morph's law, writes the record's position and turns its rotation; then keeps both
    // for the point.
    void MoveMorphPoint(std::uint8_t* record, std::int32_t p, std::int32_t kind);
    // Starts the morph chain's next transition when it is due (the blend of the morph values
    // runs on every call): the point tables sized, the part block copied, the next morph's
    // curves and gradient (from auxList) taken, its points loaded and its rows in force.
    void StartMorphTransition();
    // The part serial of the part being made: the id counter's value for its branch. Every
    // part of one growth (or stroke) and one mirror copy shares it; the copies of a growth
    // take consecutive values from branchSerial on.
    std::int32_t PartSerial() const;
    // The per-part counter: the number of seed points the engine holds, which every part made
    // advances (the hit counters' index, the seed size and the seed limit count with it).
    std::int32_t SeedSerial() const;
    // A new growth or stroke begins: its branches take the next copyCount values of the id
    // counter (at least one), the first of them into branchSerial.
    void StartBranches();
    // Makes the per-point tables (morph points, velocities, anchors, the spring state, the
    // directions, orientations and the last rotation and position of each point) hold at least
    // `points` entries; what they hold is kept, the rest zero-filled.
    void SizePointTables(std::int32_t points);

    std::int16_t pendingShapeCount = 0;  // when positive, replaces shapeCodeCount
    std::array<std::int32_t, 2> drawStateWords{};
    std::int16_t drawStateFlag = 0;
    std::uint8_t drawPending = 0;   // the draw step's pending word
    std::int32_t startStep = 0;     // the seed serial the bot's hit counts start at
    std::int32_t branchSerial = 0;  // the part serial of the growth's unmirrored branch
    std::int32_t requestedStartStep = 0;
    std::int32_t morphStartIndex = 0;
    std::int32_t seedSizeWord = 0;  // 1000 x (seed points + 1)
    double seedSizeValue = 0.0;
    std::int32_t hitCountCapacity = 0;                    // entries hitCounts holds
    std::int32_t pointCapacity = 0;                       // entries the per-point tables hold
    std::uint32_t partTableCount = EnginePartTableCount;  // of partDirections, partOrientations
    std::int32_t lastHitValue = 0;
    double generationResult = 0.0;  // set by the growth steps; -3000.0 aborts the update
    std::uint8_t firstGrowth = 0;
    std::int32_t overflowState = 0;  // 2: a hit index fell outside the counters
    std::int32_t overflowValue = 0;
    std::uint8_t keepExtension = 0;  // records carry partRecordA's extension size
    std::uint8_t serialColours = 0;  // parts take the preview's first 36 pixels by serial
    float pullValue = 0.0f;          // blended colour byte 0 / 256, or the growth's value
    double reachValue = 0.0;         // the point laws' reach factor
    double growthOffset = 0.0;       // the point laws' offset value
    std::int16_t frameState = 0;     // the blend kind of a transition (4 once it starts)
    std::uint8_t pointShift = 0;     // the draw step's seed shift
    std::int32_t pointShiftBase = 0;
    std::int32_t lastRowValue = 0;
    std::int32_t rowStartCurrent = 0;  // 22 x the current and next morph's rows
    std::int32_t rowStartNext = 0;
    std::int32_t pointIndex = 0;  // the point of the part being made
    double transitionFraction = 0.0;
    double easeA = 0.0;  // the transition ease and 1 - it
    double easeRest = 1.0;
    double pointEase = 0.0;
    double paramBlend = 0.0;  // b3, the parameters' blend weight, and 1 - it
    double paramBlendRest = 1.0;
    double pointWeight = 0.0;  // w, the point weight, and 1 - it
    double pointWeightRest = 1.0;
    double easeSpeed = 0.0;  // the speed output of the first ease
    // The copy of the part block a transition walks (altPartBlock points at it), its size, and
    // the offset in it of the transition source record (0: none yet).
    PrivateBlockPtr<std::uint8_t> altPartBlockCopy;
    std::uint32_t altPartBlockBytes = 0;
    std::uint32_t transitionSource = 0;

    // ---- draw step (draw_step.cpp) ----

    // One step of a drawn stroke: grows the current bot by one step at the stroke point
    // (argF, argG; argH the modifier keys) and fills record, which must hold
    // EngineRecordBufferBytes, with the part. mode -1 begins a stroke (as mode 0 with a
    // restart), then 0, 1, 2 or the tool's mode; flagA and flagB are the tool's two state bytes;
    // seedArg is the seed the stroke grows from (-1: every seed point). Returns growthStep after
    // a part was made, -1 once the growth has passed its limit (or after a refused part when
    // the stroke has finished), -2 when drawing is not allowed here (nothing written).
    std::int32_t BotDrawStep(std::uint8_t* record, std::int16_t mode, std::uint8_t flagA,
                             std::uint8_t flagB, std::int32_t seedArg, std::int32_t argF,
                             std::int32_t argG, std::int32_t argH);

    // Counters of the hit table while drawing: the table always holds this many.
    static constexpr std::int32_t DrawHitCount = 10000;

    // What the drawing tool sets. Option bit 0 turns the stroke options on; with it, lock
    // masks that share a bit forbid drawing past a stroke's start, and so does a draw-allowed
    // byte of 0. Stroke-option bit 4 paints the parts (paintBytes: blue, green, red) and takes
    // the gradient column from strokeGradientLevel (0..1 across the gradient); bit 3 takes it
    // from the stroke's progress instead; bit 6 jitters the paint by up to paintJitter per
    // channel and the column by the random phase. A paint mix below 1 blends the part's own
    // colour in by mix / 8.
    std::uint32_t drawOptions = 0;
    std::array<std::uint32_t, 2> lockMasks{};
    std::uint8_t drawAllowed = 1;
    std::uint32_t strokeOptions = 0;
    float strokeGradientLevel = 0.0f;
    std::array<std::uint8_t, 3> paintBytes{};
    float paintJitter = 0.0f;
    float paintMix = 1.0f;
    // The draw step's own state: its flag word, the seed limit of the last step that was not
    // a mirror copy and the stroke's seed, the step the hit counts start at and the failures
    // counted since the stroke's start. strokeWords[0] is the stroke-finished word.
    std::int32_t drawFlagWord = 0;
    double lastSeedLimit = 0.0;
    double strokeSeedValue = 0.0;
    std::int32_t drawStartStep = 0;
    std::int32_t drawFailures = 0;

private:
    // The growth state of a point made from a scene object's part: registers 1, 3, 5 and 6
    // and both headings 0, variant 11 at level 11000, the seed at the part's position.
    void TakeObjectSeedState(const std::uint8_t* part);
    // Value k (0..11) of the current morph; 0 where morphColumn points outside the records.
    double MorphValue(std::uint32_t k) const;
    // Frames of the current morph's transition; 0 for a morph outside the tables.
    std::int32_t CurrentMorphLength() const;
};

// Half extents of a part by its shape type (flags bit 0: type 4 and 16 take p2 for z).
// Parameters the record does not have read as 0.
Vec3f& ShapeHalfExtents(Vec3f& out, const std::uint8_t* part, std::uint32_t flags);

// The part's radius (mode 0), doubled height (1), depth (2), all three (3) or its first three
// parameters (4); (0, 0, 0) for a null part or another mode. Parameters the record does not
// have read as 0.
Vec3f& ShapeExtent(Vec3f& out, const std::uint8_t* part, std::int32_t mode);

// Results of LoadLegacyBotPart besides the mode word.
inline constexpr std::int32_t LegacyPartNoCopyBuffer = -3;
inline constexpr std::int32_t LegacyPartNotParsed = -5;

// Loads one part of a legacy bot description (text, or a binary "A" or "@" record) into row
// `part` of the engine's tables, keeping a copy of the description in legacyCopy, and resets
// the growth state for it with the growth bounds at -500..500. Returns the mode word of the
// working row (0 when that row holds none), -3 when the private heap refuses the copy buffer,
// or -5 when the description does not parse or `part` is not a row of the tables. The
// caller's data is never written.
std::int32_t LoadLegacyBotPart(SproutlingEngine& engine, const std::uint8_t* data,
                               std::int32_t length, std::uint32_t part);

// Parses a legacy description into row `part` (below 13) of the eight parameter tables, the
// part's curves, values, mesh name record and slider block, and keeps the part in "A" form in
// legacyRecord. Returns 176, or -176 (text too short or long, too few lines or commas, a token
// over 255 bytes), -2880 or -3204 (binary record of the wrong length), -64 (unknown first
// byte); a refused description changes nothing.
std::int32_t ParseLegacyBot(SproutlingEngine& engine, const std::uint8_t* data, std::int32_t length,
                            std::uint32_t part);
