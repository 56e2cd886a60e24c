#pragma once

// What the modeller's drag redraw cache asks of a picture while a drag lasts. The eye
// distance of every pixel's sample is kept with the picture, so that an update of the fog or
// the sky finds the pixels that layer can change without casting again; a moved light finds
// the pixels it can reach (MarkAffectedPixels). Both answer from the working sample cells of
// the current level, so they serve only the picture they were taken from: the renderer drops
// the distances whenever it is sized or renders a frame.

#include "core/private_block.h"
#include "render/edge_lines.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

class QRender;
class SpanRegion;
struct SampleCell;
struct ShadedValue;

// The distance of a pixel that no surface covers.
inline constexpr float NoSurfaceDistance = std::numeric_limits<float>::max();

class EyeDistances {
public:
    bool IsHeld() const { return values != nullptr; }
    std::int32_t Width() const { return width; }
    std::int32_t Height() const { return height; }
    // A number that changes whenever distances are stored or dropped (by any EyeDistances),
    // never 0: equal serials of one object mean the same distances.
    std::uint64_t Serial() const { return serial; }
    // The distance of pixel (x, y), inside Width() x Height() (not checked).
    float At(std::int32_t x, std::int32_t y) const {
        return values.get()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)];
    }

    // Stores, for every pixel of render's current level, the distance from the eye to the
    // surface point seen by the pixel's sample: sqrt(X^2 + Y^2 + Z^2) with Z from the cell's
    // depth word and X = (column - centre x + 0.5) / focal x Z, Y likewise from the row, or
    // NoSurfaceDistance where no surface covers the sample. Nothing is held after it when the
    // buffers are not sized. Throws KVOutOfMemoryException, holding nothing.
    void Store(const QRender& render);
    void Drop();

private:
    PrivateBlockPtr<float> values;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t serial = NextSerial();

    static std::uint64_t NextSerial();
};

// Region becomes the pixels of the distances' grid whose distance is at least from (every
// pixel that no surface covers among them). Throws KVOutOfMemoryException.
void PixelsFromDistance(const EyeDistances& distances, double from, SpanRegion& region);

// Region becomes the pixels of render's current level whose shade the listed light slots can
// change: the covered pixels whose surface point lies within a slot's range (with a margin of
// two pixels at the point's depth, for the integrated edge pixels), and every covered pixel
// for a slot without a range. Slots outside the light count add nothing. Throws
// KVOutOfMemoryException.
void MarkAffectedPixels(const QRender& render, std::span<const std::int32_t> lightSlots,
                        SpanRegion& region);

// What a surface or selection drag keeps of the picture it was built on: a copy of the
// frame words, and a word per sample of the selection marks it saves (every word
// 0xFFFFFFFF until one is saved), with the flag that the drag is running. Both buffers are
// sized to the current level; none is held outside a drag.
class DragKeptPictures {
public:
    bool HoldsKeptFrame() const { return keptFrame != nullptr; }
    bool HoldsSelectionBackup() const { return selectionBackup != nullptr; }
    std::int32_t Width() const { return width; }
    std::int32_t Height() const { return height; }
    // Word (x, y) of the kept frame or of the selection backup, inside Width() x Height()
    // (not checked; the buffer must be held).
    std::uint32_t KeptFrameAt(std::int32_t x, std::int32_t y) const {
        return keptFrame.get()[Index(x, y)];
    }
    std::uint32_t SelectionBackupAt(std::int32_t x, std::int32_t y) const {
        return selectionBackup.get()[Index(x, y)];
    }

    // Copies the frame words of render's current level into the kept frame. Nothing is held
    // when the buffers are not sized. Throws KVOutOfMemoryException, the kept frame then
    // freed.
    void KeepFrame(const QRender& render);
    // Makes the selection backup for render's current level, every word 0xFFFFFFFF. Throws
    // KVOutOfMemoryException, the backup then freed.
    void AllocSelectionBackup(const QRender& render);
    // Frees both buffers and clears the flag.
    void Release();

    bool isInDrag = false;

private:
    std::size_t Index(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
    void SizeTo(const QRender& render);

    PrivateBlockPtr<std::uint32_t> keptFrame;
    PrivateBlockPtr<std::uint32_t> selectionBackup;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The boundary pixels of a background layer's drag (the fog or the sky), recorded as the whole
// picture is drawn: each integrated pixel with the patches of its footprint in the order the
// integration summed them, each patch with the cell and point it was shaded at and its terms in
// the pixel's sums. A step shades again only the patches whose colour the layer changes and sums
// the pixel again in the same order: the pixel comes out as a whole render's integration makes
// it, to the bit, without finding its lines or probing its pieces again.
struct LayerEdgePatch {  // 72 bytes
    double x = 0.0;      // the normalised point it is shaded at
    double y = 0.0;
    double weight = 0.0;           // its share of the filter kernel
    std::array<double, 3> term{};  // weight x shade per channel (8.8 fixed point)
    double alphaTerm = 0.0;        // weight x alpha byte
    PixelWord pixel = 0;           // the cell it is shaded as: 0 the background
    std::uint32_t lightMask = 0;
    std::int32_t depth = 0;
    // The eye distance of its point as the shading works it out from the depth word;
    // NoSurfaceDistance on the background, LayerPatchFixed for an outline band, whose colour
    // no layer changes.
    float distance = 0.0f;
};
static_assert(sizeof(LayerEdgePatch) == 72);

inline constexpr float LayerPatchFixed = -1.0f;

struct LayerEdgePixel {  // 32 bytes
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t first = 0;  // index of its first patch
    std::uint32_t count = 0;
    double coverage = 0.0;             // the kernel's share that a part or an outline band covers
    float farthest = LayerPatchFixed;  // the largest distance of its patches
    bool showsBackground = false;      // a patch sees the background
};

class LayerEdgeRecords {
public:
    // Whether records are held of the last frame of render's current level, which was
    // drawn with the pixel pass on.
    bool Serves(const QRender& render) const;
    std::size_t PixelCount() const { return pixels.size(); }
    std::size_t PatchCount() const { return patches.size(); }

    // Empties the records (keeping their memory) and records the integrations that follow.
    void StartRecording();
    // Ends the recording: with isComplete and the pixel pass on, the records serve the steps
    // on render's current level, else none is held.
    void StopRecording(const QRender& render, bool isComplete);
    bool IsRecording() const { return isRecording; }
    // A frame render starts: while recording, the records start again with it (they describe
    // the last frame drawn); otherwise none is held any more (the memory is kept).
    void FrameStarts();
    // Empties the buffers and frees their memory; none is held after.
    void Release();

    // The integration's side of the recording: a pixel at (x, y) starts, each patch with a
    // weight above 0 that it sums is added (shaded as cell at the normalised point (x, y),
    // isBand for an outline band), and the pixel ends with its coverage. Throw
    // KVOutOfMemoryException.
    void BeginPixel(std::int32_t x, std::int32_t y);
    void AddPatch(const QRender& render, const SampleCell& cell, double x, double y, double weight,
                  const ShadedValue& value, bool isBand);
    void EndPixel(double coverage);

    // Sums the recorded pixels again into the current level's frame words: for the sky the
    // pixels where a patch sees the background, each such patch shaded again; for the fog the
    // pixels with a patch at least as far as from, each such patch (and every patch on the
    // background) shaded again; the others keep the terms they were last summed with. The
    // word is made as the integration makes it (over the background image by its coverage in
    // that mode). Nothing unless the records serve the level; allocates nothing once the
    // renderer holds its pixel pass shader.
    void BlendAgain(QRender& render, bool isSky, double from);

private:
    std::vector<LayerEdgePixel> pixels;
    std::vector<LayerEdgePatch> patches;
    bool isRecording = false;
    bool isHeld = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What the pixel pass hands the integration of a boundary pixel while a drag records
// (IntegrateEdgePixel): a pixel begins, each patch it sums is added in the order it sums them
// (the drag sums the records again in that order, to the bit), and the pixel ends with its
// sums. Each goes to the records that are on: the edge records of a surface or light drag,
// the patches of a background layer's drag. It holds the records, it owns neither.
class EdgePixelRecorder {
public:
    // edgeRecords or layerRecords null: that record is not kept.
    EdgePixelRecorder(EdgeRecords* edgeRecords, LayerEdgeRecords* layerRecords)
        : edges(edgeRecords), layerEdges(layerRecords) {}
    bool IsRecording() const { return edges != nullptr || layerEdges != nullptr; }

    // The integration's side, pixel (column, row) of render's current level: a patch of weight
    // shaded as shadedAs at the normalised point (x, y), seen as id (an outline band isBand),
    // and the pixel's sums (share x shade per channel, 8.8, share x alpha byte, and the share a
    // part or an outline band covers). Throw KVOutOfMemoryException.
    void BeginPixel(const QRender& render, std::int32_t column, std::int32_t row);
    void AddPatch(const QRender& render, const SampleCell& shadedAs, PixelWord id, double x,
                  double y, double weight, const ShadedValue& value, bool isBand);
    void EndPixel(const std::array<double, 3>& colourSum, double alphaSum, double coverage);

private:
    EdgeRecords* edges = nullptr;
    LayerEdgeRecords* layerEdges = nullptr;
    std::uint32_t ownCell = 0;  // the pixel's cell, row x level width + column
};

// The recorder of render's drag records that are recording now (EdgeRecords::isRecording,
// LayerEdgeRecords::IsRecording); it records nothing where none is.
EdgePixelRecorder DragEdgeRecorder(QRender& render);

// Links every sub-sample of render's edge records to the sample cell that now stands for it:
// of the record's own cell and its neighbours up, left, right and down (held to the grid),
// the first whose id bits and lit bits (the light mask's high half) equal the sub-sample's,
// else the record's own cell. A sub-sample whose cell lies outside shadedAgain (the pixels
// the drag shades again) keeps its stored colour, and so do the sub-samples of records
// outside the current level. Reads the working sample cells of the current level; nothing
// without sized buffers.
void RelinkEdgeRecords(QRender& render, const SpanRegion& shadedAgain);

// Blends the recorded edge pixels into the current level's frame again: each channel is the
// sum over the record's sub-samples of weight x the sub-sample's colour (its stored colour,
// or the present frame word at its cell) rounded and held to 0..255, the alpha likewise from
// their alpha. The sum starts from the record's own sums, each linked sub-sample trading its
// stored share for the present word's, so a record that links nothing gives its pixel back
// exactly as it was integrated. Only the records whose pixel lies in region when one is
// given; records marked skipped are left. Nothing without sized buffers.
void BlendEdgeRecords(QRender& render, const SpanRegion* region = nullptr);
