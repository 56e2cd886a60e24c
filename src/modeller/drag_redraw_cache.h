#pragma once

// DragRedrawCache keeps, during a drag, the picture of everything the edit does not touch,
// so that each step re-renders only the edited objects or the changed background layer. The
// document's mouse action owns one; the commands and the tools call it, and every command
// that changes what the kept picture relies on throws it away first (Invalidate).
//
// What a mode keeps and how its steps update the view:
// - Object placement (a non-zero low byte, modes 1 and 2): the renderer's background of
//   incremental frames is made anew without the marked objects at the first step, and each
//   step draws the marked objects (or those whose marks changed) over it.
// - Background layers (fog 0x100, sky 0x200): the eye distance of every pixel is kept with
//   the picture, and the patches of every smooth boundary pixel as it was integrated
//   (LayerEdgeRecords); a step shades again, without casting, only the pixels the layer can
//   change (those at least as far as the nearer fog start, or where the sky shows), and sums
//   the boundary pixels again from their patches, shading again only the patches the layer
//   changes.
// - Surface edits (any bit of 0xFF0000): a step takes the edited objects' attributes and
//   shades their footprint again.
// - Light edits (0x1000000): a step hands the lights to the renderer and shades again the
//   pixels the local lights reached before or reach now (MarkAffectedPixels).
// A shaded-again pixel is shaded as a full render shades it, its integrated edge pixels
// included (QRender::Reshade integrates the boundary pixels its region reads again; a layer
// step's sums repeat the integration's, so its boundary pixels are a full render's to the bit).
//
// Every step first compares what the kept picture was made with against the view: the
// camera, the draw switches, the display colour and, by mode, the local lights, the edited or
// current ids and the eye distances; any difference throws the picture away and the step
// builds it again.

#include "core/id_set.h"
#include "core/private_block.h"
#include "model/view_settings.h"
#include "view/view_draw_mode.h"

#include <cstdint>
#include <memory>

class QDocumentBase;
class QRenderView;
class SpanRegion;

// Mode words: the low byte is an object placement edit, then the background layers, the
// surface edits and the light edits; -1 keeps the present mode.
inline constexpr std::int32_t DragModePlacementMask = 0xFF;
inline constexpr std::int32_t DragModeFog = 0x100;
inline constexpr std::int32_t DragModeSky = 0x200;
inline constexpr std::int32_t DragModeBackgroundMask = 0xFF00;
inline constexpr std::int32_t DragModeSurfaceMask = 0xFF0000;
inline constexpr std::int32_t DragModeLights = 0x1000000;
inline constexpr std::int32_t DragModeKeep = -1;

class DragRedrawCache {
public:
    // An inactive cache of mode 0 for document, with empty id sets.
    explicit DragRedrawCache(QDocumentBase* owner);
    ~DragRedrawCache();

    DragRedrawCache(const DragRedrawCache&) = delete;
    DragRedrawCache& operator=(const DragRedrawCache&) = delete;

    // Brings the view up to date for an edit of newMode (DragModeKeep: the present mode).
    // Unless isFinal, a different mode or a change of what the kept picture was made with
    // throws it away first; an inactive cache then builds it. With redrawNow the step's
    // picture is drawn; partList (count-prefixed object indices, may be null) asks a
    // placement edit to draw only the objects whose marks changed. isFinal ends the drag: the
    // picture is drawn and thrown away. Nothing without a view. Throws
    // KVOutOfMemoryException; a build that fails leaves the cache inactive and the view's
    // renderer as it was; UserAbortRender passes through.
    void Redraw(std::int32_t newMode, bool redrawNow, const std::int32_t* partList, bool isFinal);

    // Redraw with the present mode, drawn at once, without a list.
    void Update(bool isFinal) { Redraw(DragModeKeep, true, nullptr, isFinal); }

    // On an active cache: throws the kept picture away and restores the view. The background
    // and surface modes, the light mode and any mode whose low byte is 0 draw the view again
    // always, the placement modes only with redraw (without it, a placement cache that drew
    // steps leaves the renderer's incremental background not ready, as it no longer holds
    // the dragged objects). Then inactive and not ready, the edit's id sets (edited, current,
    // saved, saved edited, changed) emptied, the keep-marks flag cleared and the objects'
    // operation marks cleared. An inactive cache is left as it is.
    void Invalidate(bool redraw = false);

    // A copy of the changed ids while a mode is set, the cache is ready and they are not
    // empty; otherwise the objects marked in the document now.
    IdSet GetEditedIds() const;

    QRenderView* view = nullptr;
    QDocumentBase* document = nullptr;
    std::int32_t mode = 0;
    std::uint8_t active = 0;
    IdSet editedIds;
    IdSet currentIds;
    IdSet savedIds;
    IdSet savedEditedIds;
    PrivateBlockPtr<std::uint8_t> storedBuffer;
    IdSet changedIdsA;
    IdSet changedIdsB;
    IdSet changedIds;
    IdSet markedIds;
    IdSet fifthIds;
    std::uint8_t redrawn = 0;
    std::uint8_t ready = 0;
    // Set by the placement commands after they marked the objects themselves: the placement
    // steps then draw the objects collected last instead of collecting the marked ones again.
    std::uint8_t keepMarks = 0;
    ViewSettings viewSettings;
    // The draw switches ("sk", "wr" and the line style) the picture was made with.
    ViewDrawState drawState;

private:
    // Whether the view no longer shows what the kept picture was made with.
    bool IsStale() const;
    void Build();
    // Surface and light edits: draws the whole picture with its edge pixels recorded and
    // keeps it (the frame, the records linked to what the steps shade again, the light
    // edit's selection backup), the view's in-drag flag set.
    void KeepEditPicture();
    // Recording off, the edge records, the kept pictures and the in-drag flag released.
    static void ReleaseEditPicture(QRenderView& target);
    void UpdatePicture(const std::int32_t* partList, bool isFinal, double layerFrom);
    void UpdateInFastRender(const std::int32_t* partList, bool isFinal);
    // Draws the view whole and keeps it, without the changed ids' objects, as the background
    // the placement steps draw them over; the cache is then ready.
    void MakeBackground();
    void RenderMarkedObjects();
    void RenderChangedObjects();
    void RenderBackgroundLayer(double layerFrom);
    void ComposeLights();
    // The document's objects and geometry are there.
    bool HasScene() const;

    // The objects the renderer's incremental background was last made without.
    IdSet keptWithout;
    // Scratch of the steps, kept so that a step after the first allocates nothing: the
    // objects a placement drag moves, the objects drawn over the background, and the pixels
    // a background layer shades again.
    IdSet movingIds;
    IdSet drawnIds;
    std::unique_ptr<SpanRegion> layerRegion;
    // What layerRegion was made from, for the steps that sum the boundary pixels from their
    // records (the distances' serial, 0 for none, and the distance it starts at): a sky
    // drag's steps, and a fog drag's at one start, find the same pixels every step.
    std::uint64_t layerRegionSerial = 0;
    double layerRegionFrom = 0.0;
    // The pixels the light edit reached at the last step.
    std::unique_ptr<SpanRegion> lightRegion;
};
