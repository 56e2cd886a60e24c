#include "modeller/drag_redraw_cache.h"

#include "core/colour.h"
#include "core/lcg_random.h"
#include "core/private_heap.h"
#include "core/vec3.h"
#include "geometry/scene_geometry.h"
#include "heap_bytes.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/modeller_script.h"
#include "modeller/q_kv_action.h"
#include "render/drag_picture.h"
#include "render/frame_request.h"
#include "render/span_region.h"
#include "support/test_paths.h"
#include "view/document_view_kept.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Every allocation of the modeller tests through the global operator new is counted, so that a
// test can show that a code path allocates nothing (the private heap counts its own requests),
// and so are the bytes the blocks hold (HeapBytesInUse, heap_bytes.h).
namespace {
std::atomic<std::uint64_t> newCount{0};
std::atomic<std::int64_t> bytesInUse{0};
std::atomic<std::int64_t> peakBytes{0};

void* CountedBlock(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    newCount.fetch_add(1, std::memory_order_relaxed);
    if (block != nullptr) {
        const std::int64_t held =
            bytesInUse.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)),
                                 std::memory_order_relaxed) +
            static_cast<std::int64_t>(malloc_usable_size(block));
        std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
        while (held > peak &&
               !peakBytes.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
        }
    }
    return block;
}

void FreeCounted(void* block) {
    if (block == nullptr) return;
    bytesInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)),
                         std::memory_order_relaxed);
    std::free(block);
}
}  // namespace

std::int64_t HeapBytesInUse() { return bytesInUse.load(std::memory_order_relaxed); }
std::int64_t HeapBytesPeak() { return peakBytes.load(std::memory_order_relaxed); }
void ResetHeapBytesPeak() { peakBytes.store(HeapBytesInUse(), std::memory_order_relaxed); }

void* operator new(std::size_t size) {
    if (void* block = CountedBlock(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The standard library's temporary buffers (stable_sort's) come from the nothrow form and go
// back through plain delete, so it takes the same heap.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedBlock(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
// GCC takes the C heap's free, inlined where a test object is deleted, for a mismatch with
// operator new; the replacement pair above is what makes them match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { FreeCounted(block); }
void operator delete[](void* block) noexcept { FreeCounted(block); }
void operator delete(void* block, std::size_t) noexcept { FreeCounted(block); }
void operator delete[](void* block, std::size_t) noexcept { FreeCounted(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeCounted(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeCounted(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr std::int32_t DragWidth = 64;
constexpr std::int32_t DragHeight = 48;

// A row of balls of several colours before a camera 10 units away, with the view's two
// default direction lights (they cast shadows) and a local light at an object; the view is
// drawn and the modeller's cache serves it.
struct DragScene {
    DragScene() : view(&document), pixels(DragWidth * DragHeight, 0u) {
        view.viewSettings.camera.Assign(QCamera());
        view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
        view.viewSettings.nearDepth = 9.5;
        view.viewSettings.farDepth = 11.0;
        auto local = std::make_unique<QLight>(&view);
        local->isOn = true;
        local->isAtObject = true;
        local->position = Vec3{0.0, 0.3, -0.5};
        localLight = local.get();
        view.viewSettings.lights.AddLight(std::move(local));
        EXPECT_TRUE(
            view.InitViewBuffers(DragWidth * 4, pixels.data(), DragWidth, DragHeight, true));
        QMorvanObjects& objects = *document.Objects();
        for (std::int32_t i = 0; i < 6; ++i) {
            const double x = -0.25 + 0.1 * i;
            const double y = (i % 2 == 0) ? -0.05 : 0.06;
            objects.AddShapeType1(0.06 + 0.01 * (i % 3),
                                  ColourFromBytes(60 + 30 * i, 200 - 25 * i, 90 + 20 * (i % 3)),
                                  Vec3{x, y, 0.1 * (i % 3)});
        }
        cache().view = &view;
        view.RedrawAll(false);
    }

    DragRedrawCache& cache() { return *MouseActionOf(document)->RedrawCache(); }
    QMorvanObjects& objects() { return *document.Objects(); }

    QDocumentBase document;
    QRenderView view;
    std::vector<std::uint32_t> pixels;
    QLight* localLight = nullptr;
};

// What a full render of the scene as it stands gives: the ids of the cast and the pixels.
struct DragFrame {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> pixels;
};

DragFrame IdsAndPixels(const QRenderView& view, const std::vector<std::uint32_t>& pixels) {
    DragFrame frame;
    frame.pixels = pixels;
    for (std::int32_t y = 0; y < DragHeight; ++y) {
        for (std::int32_t x = 0; x < DragWidth; ++x) {
            frame.ids.push_back(view.QueryPixel(x, y, nullptr, nullptr, 0, nullptr) & PixelIdMask);
        }
    }
    return frame;
}

// A fresh view of the same document and settings, rendered whole.
DragFrame FreshRender(DragScene& scene) {
    DocumentViewKept kept(scene.document);
    QRenderView fresh(&scene.document);
    fresh.CopyViewOptions(scene.view);
    fresh.drawState = scene.view.drawState;
    std::vector<std::uint32_t> pixels(DragWidth * DragHeight, 0u);
    EXPECT_TRUE(fresh.InitViewBuffers(DragWidth * 4, pixels.data(), DragWidth, DragHeight, true));
    fresh.Refresh();
    return IdsAndPixels(fresh, pixels);
}

// Ids and alpha exact, colours within the dither's last step; with outlines within two
// steps, as the renderer's own incremental frames of an outlined picture are. Incremental
// frames (isIncremental) resolve the pixels whose shadows moved from the light layers, one
// rounding a layer: with this scene's two shadow lights and its local light, the renderer's
// own incremental frame of two moving balls over its background, without any cache, lands
// within 3 of a whole render.
testing::AssertionResult SameAsFreshRender(DragScene& scene, bool isIncremental = false) {
    const DragFrame shown = IdsAndPixels(scene.view, scene.pixels);
    const DragFrame fresh = FreshRender(scene);
    const std::int32_t tolerance = isIncremental ? 3 : scene.view.drawState.lineStyle != 0 ? 2 : 1;
    for (std::size_t i = 0; i < shown.pixels.size(); ++i) {
        const std::string at =
            " at (" + std::to_string(i % DragWidth) + ", " + std::to_string(i / DragWidth) + ")";
        if (shown.ids[i] != fresh.ids[i]) {
            return testing::AssertionFailure() << std::hex << "id " << shown.ids[i] << " against "
                                               << fresh.ids[i] << std::dec << at;
        }
        const std::uint32_t a = shown.pixels[i];
        const std::uint32_t b = fresh.pixels[i];
        if ((a >> 24) != (b >> 24)) {
            return testing::AssertionFailure()
                   << std::hex << "alpha " << a << " against " << b << std::dec << at;
        }
        for (std::int32_t shift = 0; shift < 24; shift += 8) {
            const std::int32_t ca = static_cast<std::int32_t>((a >> shift) & 0xFF);
            const std::int32_t cb = static_cast<std::int32_t>((b >> shift) & 0xFF);
            if (std::abs(ca - cb) > tolerance) {
                return testing::AssertionFailure()
                       << std::hex << "colour " << a << " against " << b << std::dec << at;
            }
        }
    }
    return testing::AssertionSuccess();
}

// SameAsFreshRender, and every pixel beside another surface or the sky (a neighbour shows
// another id: a smooth boundary pixel) the fresh render's to the bit. The others may differ by
// the dither's last step: span shading carries its error along a row, and a step shades only
// the runs the layer changes.
testing::AssertionResult BoundariesExactlyAsFreshRender(DragScene& scene) {
    const testing::AssertionResult same = SameAsFreshRender(scene);
    if (!same) return same;
    const DragFrame shown = IdsAndPixels(scene.view, scene.pixels);
    const DragFrame fresh = FreshRender(scene);
    std::int32_t compared = 0;
    for (std::int32_t y = 1; y + 1 < DragHeight; ++y) {
        for (std::int32_t x = 1; x + 1 < DragWidth; ++x) {
            const auto at = static_cast<std::size_t>(y * DragWidth + x);
            const std::uint32_t id = fresh.ids[at];
            if (fresh.ids[at - 1] == id && fresh.ids[at + 1] == id &&
                fresh.ids[at - DragWidth] == id && fresh.ids[at + DragWidth] == id) {
                continue;
            }
            ++compared;
            if (shown.pixels[at] != fresh.pixels[at]) {
                return testing::AssertionFailure()
                       << std::hex << "boundary pixel " << shown.pixels[at] << " against "
                       << fresh.pixels[at] << std::dec << " at (" << x << ", " << y << ")";
            }
        }
    }
    if (compared < 50) return testing::AssertionFailure() << compared << " boundary pixels";
    return testing::AssertionSuccess();
}

// A seeded source of small choices.
class DragDice {
public:
    explicit DragDice(std::uint32_t seed) : state(seed) {}
    std::int32_t Below(std::int32_t n) {
        state = LcgNext(state);
        return static_cast<std::int32_t>((state >> 16) % static_cast<std::uint32_t>(n));
    }
    double Between(double low, double high) { return low + (high - low) * Below(1001) / 1000.0; }

private:
    std::uint32_t state;
};

// The steps a sequence draws from: the edit a mode serves, and changes that a kept picture
// must not survive.
enum class DragStep {
    Edit,
    Camera,
    Fov,
    Sketch,
    Wireframe,
    LineStyle,
    DisplayColour,
    LocalLight,
    EditedIds,
    CurrentIds,
    DropDistances,
    MovingSet,
};

struct DragModeCase {
    std::int32_t mode;
    const char* name;
    // The steps hand the cache a part list: a placement draws the objects whose marks
    // changed.
    bool isListed = false;
    // The scene's geometry carries a part list, so the incremental frames keep a second
    // background.
    bool hasSceneList = false;
};

class DragRedrawSequence : public testing::TestWithParam<DragModeCase> {};

// Applies one step to the scene as a tool or a command would, before the cache's update.
void ApplyStep(DragScene& scene, std::int32_t mode, DragStep step, DragDice& dice) {
    ViewSettings& settings = scene.view.viewSettings;
    DragRedrawCache& cache = scene.cache();
    switch (step) {
        case DragStep::Edit:
            if ((mode & DragModePlacementMask) != 0) {
                scene.objects().MoveSelected(
                    Vec3{dice.Between(-0.04, 0.04), dice.Between(-0.04, 0.04), 0.0});
            } else if (mode == DragModeFog) {
                settings.nearDepth = dice.Between(9.3, 10.0);
                settings.farDepth = settings.nearDepth + dice.Between(0.2, 1.5);
            } else if (mode == DragModeSky) {
                settings.colours[6] = ColourFromBytes(dice.Below(256), dice.Below(256), 200);
                settings.colours[7] = ColourFromBytes(30, dice.Below(256), dice.Below(256));
            } else if ((mode & DragModeSurfaceMask) != 0) {
                for (const std::int32_t id : cache.editedIds.Ids()) {
                    scene.objects().At(id)->SetColor(dice.Below(256), dice.Below(256),
                                                     dice.Below(256));
                }
            } else {
                scene.localLight->position = Vec3{dice.Between(-0.4, 0.4), dice.Between(-0.3, 0.3),
                                                  dice.Between(-0.8, -0.3)};
            }
            break;
        case DragStep::Camera:
            settings.camera.position.x += dice.Between(-0.05, 0.05);
            break;
        case DragStep::Fov:
            settings.camera.fov *= dice.Between(0.95, 1.05);
            break;
        case DragStep::Sketch:
            scene.view.drawState.isSketch = !scene.view.drawState.isSketch;
            break;
        case DragStep::Wireframe:
            scene.view.drawState.isWireframe = !scene.view.drawState.isWireframe;
            break;
        case DragStep::LineStyle:
            scene.view.drawState.lineStyle = scene.view.drawState.lineStyle == 0 ? -1 : 0;
            break;
        case DragStep::DisplayColour:
            settings.colours[0] =
                ColourFromBytes(dice.Below(256), dice.Below(256), dice.Below(256));
            break;
        case DragStep::LocalLight:
            scene.localLight->position.y += dice.Between(-0.2, 0.2);
            break;
        case DragStep::EditedIds:
            cache.editedIds = IdSet();
            cache.editedIds.Insert(dice.Below(6));
            break;
        case DragStep::CurrentIds:
            cache.currentIds = IdSet();
            cache.currentIds.Insert(dice.Below(6));
            break;
        case DragStep::DropDistances:
            scene.view.drag.eyeDistances.Drop();
            break;
        case DragStep::MovingSet: {
            // An object starts or stops moving.
            QMorvanObject& object = *scene.objects().At(dice.Below(6));
            object.marked = object.marked != 0 ? 0 : 1;
            break;
        }
    }
}

// The steps that a mode's sequence draws from: its edit most often, then the changes that
// invalidate its picture.
std::vector<DragStep> StepsOf(std::int32_t mode) {
    std::vector<DragStep> steps{DragStep::Edit,         DragStep::Edit,      DragStep::Edit,
                                DragStep::Edit,         DragStep::Camera,    DragStep::Fov,
                                DragStep::Sketch,       DragStep::Wireframe, DragStep::LineStyle,
                                DragStep::DisplayColour};
    if ((mode & DragModeSurfaceMask) != 0) {
        steps.push_back(DragStep::LocalLight);
        steps.push_back(DragStep::EditedIds);
    }
    if (mode == DragModeLights) steps.push_back(DragStep::CurrentIds);
    if ((mode & DragModePlacementMask) != 0) steps.push_back(DragStep::MovingSet);
    if ((mode & DragModeBackgroundMask) != 0) steps.push_back(DragStep::DropDistances);
    return steps;
}

// After every step of a seeded 20-step drag the view shows what a full render of the same
// state shows, and so it does after the drag ends.
TEST_P(DragRedrawSequence, EveryStepEqualsAFreshFullRender) {
    const std::int32_t mode = GetParam().mode;
    const std::array<std::int32_t, 2> partList{1, 0};
    const std::int32_t* const list = GetParam().isListed ? partList.data() : nullptr;
    const bool isPlacement = (mode & DragModePlacementMask) != 0;
    for (const std::uint32_t seed : {1u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        DragScene scene;
        DragRedrawCache& cache = scene.cache();
        if (GetParam().hasSceneList) {
            const std::array<std::int32_t, 3> listed{2, 0, 3};
            SceneGeometry& geometry = *scene.document.Geometry();
            geometry.renderList = PrivateAllocBlock<std::int32_t>(3);
            std::copy(listed.begin(), listed.end(), geometry.renderList.get());
        }
        if (mode == DragModeFog) scene.view.shade.fog.isFogOn = true;
        if (mode == DragModeSky) scene.view.viewSettings.tailFlags[ViewFlagSkyGradient] = 1;
        cache.editedIds.Insert(2);
        cache.currentIds.Insert(4);
        scene.objects().ToggleSelection(1, 0, false);
        // The tool's press: the cache primed for the mode, the moving objects marked.
        cache.Redraw(mode, false, nullptr, false);
        scene.objects().MarkSelected();
        cache.Redraw(DragModeKeep, true, list, false);
        ASSERT_TRUE(SameAsFreshRender(scene, isPlacement)) << "first step";
        const std::vector<DragStep> steps = StepsOf(mode);
        DragDice dice(seed);
        std::string trail;
        for (std::int32_t i = 0; i < 20; ++i) {
            const DragStep step = steps[static_cast<std::size_t>(
                dice.Below(static_cast<std::int32_t>(steps.size())))];
            ApplyStep(scene, mode, step, dice);
            trail += std::to_string(static_cast<int>(step)) + " ";
            cache.Redraw(DragModeKeep, true, list, false);
            ASSERT_EQ(cache.active, 1);
            ASSERT_TRUE(SameAsFreshRender(scene, isPlacement)) << "steps " << trail;
        }
        ApplyStep(scene, mode, DragStep::Edit, dice);
        cache.Redraw(DragModeKeep, true, list, true);
        EXPECT_EQ(cache.active, 0);
        EXPECT_TRUE(SameAsFreshRender(scene, isPlacement)) << "after the drag";
    }
}

// A change of a light's brightness alone keeps a surface edit's picture: the light commands
// throw it away themselves.
TEST(DragRedrawCache, ABrightnessChangeAloneKeepsASurfaceEditsPicture) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    cache.editedIds.Insert(2);
    cache.Redraw(DragModeSurfaceMask, true, nullptr, false);
    ASSERT_EQ(cache.active, 1);
    scene.localLight->brightness = 0.3;
    scene.view.viewSettings.lights.At(0)->brightness = 0.5;
    cache.Update(false);
    EXPECT_EQ(cache.active, 1);
    scene.localLight->position.x += 0.1;
    cache.Redraw(DragModeKeep, false, nullptr, false);
    EXPECT_EQ(cache.active, 1);  // built again for the moved light
    EXPECT_EQ(cache.viewSettings.lights.At(2)->position.x, scene.localLight->position.x);
}

// The eye distance kept for each pixel is the distance from the eye to where the pixel's ray
// meets the ball seen there, found here by intersecting the ray with the ball.
TEST(DragRedrawCache, EyeDistancesAreTheDistancesAlongThePixelsRays) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    cache.Redraw(DragModeFog, true, nullptr, false);
    const EyeDistances& distances = scene.view.drag.eyeDistances;
    ASSERT_TRUE(distances.IsHeld());
    ASSERT_EQ(distances.Width(), DragWidth);
    ASSERT_EQ(distances.Height(), DragHeight);
    const double focal = scene.view.Level().focal;
    std::int32_t checked = 0;
    for (std::int32_t y = 0; y < DragHeight; ++y) {
        for (std::int32_t x = 0; x < DragWidth; ++x) {
            const std::int32_t index =
                PixelPartIndex(scene.view.QueryPixel(x, y, nullptr, nullptr, 0, nullptr));
            if (index < 0) {
                EXPECT_EQ(distances.At(x, y), NoSurfaceDistance);
                continue;
            }
            const QMorvanObject& ball = *scene.objects().At(index);
            Vec3 centre = ball.GetCentre();
            scene.view.TransformByView(centre);
            const double radius = 0.06 + 0.01 * (index % 3);
            const Vec3 d{(x - DragWidth / 2.0 + 0.5) / focal, (y - DragHeight / 2.0 + 0.5) / focal,
                         1.0};
            // |t d - c|^2 = r^2, the nearer root.
            const double a = Vec3Dot(d, d);
            const double b = Vec3Dot(d, centre);
            const double disc = b * b - a * (Vec3Dot(centre, centre) - radius * radius);
            // Pixels by the rim are integrated from several surfaces: left out.
            if (disc < 0.25 * a * radius * radius) continue;
            const double t = (b - std::sqrt(disc)) / a;
            EXPECT_NEAR(distances.At(x, y), t * std::sqrt(a), 1e-3) << x << ", " << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

// A fog or sky step's smooth boundary pixels, beside the sky and inside the fog, are to the bit
// what a whole render at its settings makes them: plain and outlined views, the fog start
// moving across the balls' depths and the fog reaching the background, the sky's colours
// changing with and without fog.
TEST(DragRedrawCache, LayerStepsBoundaryPixelsAreTheWholeRendersToTheBit) {
    struct Case {
        std::int32_t mode;
        std::int32_t lineStyle;
        bool isFogOn;
        bool isFogOnBackground;
        const char* name;
    };
    for (const Case c : {Case{DragModeFog, 0, true, false, "fog start"},
                         Case{DragModeFog, 0, true, true, "fog start, fogged sky"},
                         Case{DragModeFog, -1, true, true, "fog start, outlined"},
                         Case{DragModeSky, 0, false, false, "sky colours"},
                         Case{DragModeSky, 0, true, true, "sky colours in fog"},
                         Case{DragModeSky, -1, false, false, "sky colours, outlined"}}) {
        SCOPED_TRACE(c.name);
        DragScene scene;
        DragRedrawCache& cache = scene.cache();
        scene.view.shade.fog.isFogOn = c.isFogOn;
        scene.view.shade.fog.isFogOnBackground = c.isFogOnBackground;
        scene.view.viewSettings.isFogOn = c.isFogOn;
        scene.view.viewSettings.tailFlags[ViewFlagSkyGradient] = 1;
        scene.view.drawState.lineStyle = c.lineStyle;
        scene.view.RedrawAll(false);
        cache.Redraw(c.mode, true, nullptr, false);
        ASSERT_TRUE(BoundariesExactlyAsFreshRender(scene)) << "first step";
        // The boundary pixels the steps sum again are there.
        ASSERT_GT(scene.view.drag.layerEdges.PixelCount(), 50u);
        DragDice dice(11);
        for (std::int32_t step = 0; step < 6; ++step) {
            ApplyStep(scene, c.mode, DragStep::Edit, dice);
            cache.Update(false);
            ASSERT_EQ(cache.active, 1);
            ASSERT_TRUE(BoundariesExactlyAsFreshRender(scene)) << "step " << step;
        }
        ApplyStep(scene, c.mode, DragStep::Edit, dice);
        cache.Update(true);
        EXPECT_TRUE(BoundariesExactlyAsFreshRender(scene)) << "after the drag";
    }
}

// A step that runs out of memory leaves the cache inactive and the view as it draws outside a
// drag (no edge recording, no kept pictures, the in-drag flag clear); once memory is there
// again the next step builds and shows the fresh picture.
TEST(DragRedrawCache, ABuildOutOfMemoryLeavesTheViewAsItWas) {
    for (const std::int32_t mode : {DragModeFog, DragModeSurfaceMask, DragModeLights}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        DragScene scene;
        DragRedrawCache& cache = scene.cache();
        scene.view.shade.fog.isFogOn = mode == DragModeFog;
        scene.view.drawState.lineStyle = -1;
        scene.view.RedrawAll(false);
        cache.editedIds.Insert(2);
        cache.currentIds.Insert(4);
        std::size_t room = 0;
        std::int32_t refusals = 0;
        for (std::int32_t attempt = 0; attempt < 400; ++attempt) {
            PrivateHeapSetCeiling(PrivateHeapBytesInUse() + room);
            try {
                cache.Redraw(mode, true, nullptr, false);
                break;
            } catch (const KVOutOfMemoryException&) {
                ++refusals;
                EXPECT_EQ(cache.active, 0);
                EXPECT_FALSE(scene.view.drag.keptPictures.isInDrag);
                EXPECT_FALSE(scene.view.drag.keptPictures.HoldsKeptFrame());
                EXPECT_FALSE(scene.view.drag.keptPictures.HoldsSelectionBackup());
                EXPECT_FALSE(scene.view.drag.edgeRecords.isRecording);
                EXPECT_TRUE(scene.view.drag.edgeRecords.records.empty());
                const std::size_t first = PrivateHeapFirstRefusedTotal();
                room =
                    first > PrivateHeapBytesInUse() ? first - PrivateHeapBytesInUse() : room + 64;
            }
        }
        PrivateHeapSetCeiling(0);
        EXPECT_GT(refusals, 0);
        if (mode == DragModeFog) {
            scene.view.viewSettings.nearDepth = 9.7;
        } else if (mode == DragModeSurfaceMask) {
            scene.objects().At(2)->SetColor(250, 20, 20);
        } else {
            scene.localLight->position.x += 0.2;
        }
        cache.Update(false);
        EXPECT_EQ(cache.active, 1);
        EXPECT_TRUE(SameAsFreshRender(scene));
    }
}

// A surface or light edit draws the whole picture once with its edge pixels recorded and
// keeps it: the frame as it was drawn, the records linked to the cells the steps shade again
// (cells that show the record's surface), a light edit's selection backup, the in-drag flag.
// The end of the drag gives all of it up, and the pictures drawn between stay fresh.
TEST(DragRedrawCache, SurfaceAndLightEditsKeepTheirPictureForTheDrag) {
    for (const std::int32_t mode : {DragModeSurfaceMask, DragModeLights}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        DragScene scene;
        DragRedrawCache& cache = scene.cache();
        scene.view.drawState.lineStyle = -1;
        cache.editedIds.Insert(2);
        cache.currentIds.Insert(4);
        cache.Redraw(mode, false, nullptr, false);
        const QRenderView& view = scene.view;
        EXPECT_TRUE(view.drag.keptPictures.isInDrag);
        ASSERT_TRUE(view.drag.keptPictures.HoldsKeptFrame());
        EXPECT_EQ(view.drag.keptPictures.HoldsSelectionBackup(), mode == DragModeLights);
        EXPECT_FALSE(view.drag.edgeRecords.isRecording);
        for (std::int32_t y = 0; y < DragHeight; ++y) {
            for (std::int32_t x = 0; x < DragWidth; ++x) {
                ASSERT_EQ(view.drag.keptPictures.KeptFrameAt(x, y),
                          scene.pixels[static_cast<std::size_t>(y * DragWidth + x)]);
                if (mode == DragModeLights) {
                    ASSERT_EQ(view.drag.keptPictures.SelectionBackupAt(x, y), 0xFFFFFFFFu);
                }
            }
        }
        const EdgeRecords& edges = view.drag.edgeRecords;
        ASSERT_GT(edges.records.size(), 20u);
        std::int32_t linked = 0;
        for (const EdgeRecord& record : edges.records) {
            for (std::int32_t k = 0; k < record.count; ++k) {
                const EdgeSubSample& sub = edges.subSamples[record.first + k];
                if (sub.cell == EdgeKeepsStoredColour) continue;
                ++linked;
                const std::int32_t x = static_cast<std::int32_t>(sub.cell) % DragWidth;
                const std::int32_t y = static_cast<std::int32_t>(sub.cell) / DragWidth;
                ASSERT_LE(std::abs(x - record.x) + std::abs(y - record.y), 1);
                // A neighbour stands for a sub-sample only when it shows its surface, lit
                // alike; the record's own cell also when none does.
                if (x == record.x && y == record.y) continue;
                std::uint32_t lightMask = 0;
                const std::uint32_t id = view.QueryPixel(x, y, &lightMask, nullptr, 0, nullptr);
                EXPECT_EQ(id & PixelIdMask, sub.id & PixelIdMask);
                EXPECT_EQ(lightMask >> 16, sub.lightMask >> 16);
            }
        }
        EXPECT_GT(linked, 0);
        EXPECT_LT(linked, static_cast<std::int32_t>(edges.subSamples.size()));
        if (mode == DragModeSurfaceMask) {
            scene.objects().At(2)->SetColor(30, 220, 40);
        } else {
            scene.localLight->position.x -= 0.2;
        }
        cache.Update(false);
        EXPECT_TRUE(SameAsFreshRender(scene));
        cache.Update(true);
        EXPECT_FALSE(view.drag.keptPictures.isInDrag);
        EXPECT_FALSE(view.drag.keptPictures.HoldsKeptFrame());
        EXPECT_FALSE(view.drag.keptPictures.HoldsSelectionBackup());
        EXPECT_TRUE(edges.records.empty());
        EXPECT_TRUE(SameAsFreshRender(scene));
    }
}

// A modeller command in the middle of a drag throws the cached picture away through the
// modeller's own entry: a scene loaded by a script event ends the surface drag, releases
// what it kept and shows what a full render of the loaded scene shows.
TEST(DragRedrawCache, AModellerCommandEndsTheDragItInterrupts) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    scene.view.drawState.lineStyle = -1;
    cache.editedIds.Insert(2);
    cache.Redraw(DragModeSurfaceMask, true, nullptr, false);
    scene.objects().At(2)->SetColor(240, 240, 20);
    cache.Update(false);
    ASSERT_TRUE(scene.view.drag.keptPictures.isInDrag);
    const std::string corpus = (std::filesystem::path(ORBELLE_TEST_DATA_DIR).parent_path() /
                                "scenefile" / "corpus" / "good_scene.kvr")
                                   .string();
    std::string error;
    const std::optional<ModellerScript> script =
        ParseModellerScript("KVLoadKVFile path=\"" + corpus + "\"\nexpect result=0\n",
                            scene.document, scene.view, error);
    ASSERT_TRUE(script.has_value()) << error;
    ASSERT_EQ(RunModellerScript(
                  *script, scene.view, [](const std::string&) {}, "", error),
              ScriptSucceeded)
        << error;
    EXPECT_EQ(cache.active, 0);
    EXPECT_FALSE(scene.view.drag.keptPictures.isInDrag);
    EXPECT_FALSE(scene.view.drag.keptPictures.HoldsKeptFrame());
    EXPECT_TRUE(scene.view.drag.edgeRecords.records.empty());
    EXPECT_GT(scene.objects().Count(), 0);
    EXPECT_TRUE(SameAsFreshRender(scene));
}

// With the view in fast-render mode nothing is kept while the drag lasts: the steps only hand
// the renderer what changed. The last step sets the view's fast-render flag back to the
// sustained switch and draws it whole, with the selection shown.
TEST(DragRedrawCache, AFastRenderDragDrawsWholeAtItsEnd) {
    struct Case {
        std::int32_t mode;
        bool isSustained;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{DragModeFog, false},
                         Case{DragModeSurfaceMask, false}, Case{1, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.isSustained ? ", sustained" : ""));
        DragScene scene;
        DragRedrawCache& cache = scene.cache();
        QRenderView& view = scene.view;
        view.shade.fog.isFogOn = c.mode == DragModeFog;
        view.isSustainedFastRender = c.isSustained;
        view.fastRender = 1;
        cache.editedIds.Insert(2);
        scene.objects().ToggleSelection(1, 0, false);
        cache.Redraw(c.mode, false, nullptr, false);
        scene.objects().MarkSelected();
        for (std::int32_t step = 0; step < 3; ++step) {
            if ((c.mode & DragModePlacementMask) != 0) {
                scene.objects().MoveSelected(Vec3{0.03, -0.02, 0.0});
            } else if (c.mode == DragModeFog) {
                view.viewSettings.nearDepth += 0.1;
            } else {
                scene.objects().At(2)->SetColor(20 + 60 * step, 200, 90);
            }
            cache.Update(false);
            EXPECT_EQ(cache.active, 1);
            EXPECT_FALSE(view.drag.eyeDistances.IsHeld());
            EXPECT_FALSE(view.drag.keptPictures.isInDrag);
            EXPECT_FALSE(view.drag.keptPictures.HoldsKeptFrame());
        }
        cache.Update(true);
        EXPECT_EQ(cache.active, 0);
        EXPECT_EQ(view.fastRender, c.isSustained ? 1 : 0);
        if (!c.isSustained) {
            EXPECT_TRUE(SameAsFreshRender(scene));
        }
    }
}

// The changed ids while a placement drag draws; the marked objects otherwise.
TEST(DragRedrawCache, EditedIdsAreTheDrawnObjectsOrTheMarkedOnes) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    IdSet three;
    three.Insert(3);
    scene.objects().MarkIds(three);
    EXPECT_EQ(cache.GetEditedIds(), three);
    scene.objects().ToggleSelection(1, 0, false);
    cache.Redraw(1, false, nullptr, false);
    scene.objects().MarkSelected();
    cache.Update(false);
    IdSet one;
    one.Insert(1);
    EXPECT_EQ(cache.GetEditedIds(), one);
    cache.Update(true);
    EXPECT_EQ(cache.GetEditedIds().Count(), 0);
}

// With the keep-marks flag the placement steps draw the objects collected before, even when
// the marks are gone.
TEST(DragRedrawCache, KeptMarksStillDrawTheObjectsCollectedBefore) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    scene.objects().ToggleSelection(1, 0, false);
    cache.Redraw(1, false, nullptr, false);
    scene.objects().MarkSelected();
    cache.Update(false);
    cache.keepMarks = 1;
    scene.objects().ResetOperationMarks();
    scene.objects().MoveSelected(Vec3{0.0, 0.05, 0.0});
    cache.Update(false);
    // A placement step is an incremental frame.
    EXPECT_TRUE(SameAsFreshRender(scene, true));
    cache.Invalidate(false);
    EXPECT_EQ(cache.keepMarks, 0);
}

// After a placement drag the renderer's background no longer lacks the dragged ball: a later
// incremental frame of another ball that the dragged one now overlaps shows both.
TEST(DragRedrawCache, APlacementDragLeavesNoHoleInTheBackground) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    scene.objects().ToggleSelection(1, 0, false);
    cache.Redraw(1, false, nullptr, false);
    scene.objects().MarkSelected();
    for (std::int32_t i = 0; i < 3; ++i) {
        scene.objects().MoveSelected(Vec3{0.03, 0.0, -0.2});
        cache.Update(false);
    }
    cache.Update(true);
    // The placement steps and the later frame are incremental frames.
    ASSERT_TRUE(SameAsFreshRender(scene, true));
    const std::vector<std::int32_t> other{1, 2};
    scene.view.RenderFrame(FrameRequest::Incremental(other.data()));
    EXPECT_TRUE(SameAsFreshRender(scene, true));
}

// A fog step reaches the pixels at least as far as the nearer of the last start and the new
// one: a start that comes nearer again after a step that stood still shades the balls between
// the two, whichever pixels the step before it found.
TEST(DragRedrawCache, AFogStartComingNearerAgainReachesTheBallsBetween) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    scene.view.shade.fog.isFogOn = true;
    scene.view.viewSettings.isFogOn = true;
    scene.view.RedrawAll(false);
    cache.Redraw(DragModeFog, true, nullptr, false);
    // The balls stand 9.93 to 10.2 from the eye: a start at 10.1 lies among them.
    for (const double start : {10.1, 10.1, 9.6, 9.6, 10.1, 10.1, 9.6}) {
        SCOPED_TRACE(start);
        scene.view.viewSettings.nearDepth = start;
        cache.Update(false);
        ASSERT_EQ(cache.active, 1);
        EXPECT_TRUE(SameAsFreshRender(scene));
    }
}

// The eye distances belong to the picture they were taken from: after a fog drag, a change
// of the scene and a redraw, the next fog drag measures them again.
TEST(DragRedrawCache, AFogDragAfterTheSceneChangedMeasuresItAgain) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    scene.view.shade.fog.isFogOn = true;
    cache.Redraw(DragModeFog, true, nullptr, false);
    cache.Update(true);
    scene.objects().At(0)->SetPosition(Vec3{0.0, 0.0, -0.5});
    scene.view.RedrawAll(false);
    cache.Redraw(DragModeFog, false, nullptr, false);
    scene.view.viewSettings.nearDepth = 9.0;
    scene.view.viewSettings.farDepth = 10.0;
    cache.Update(false);
    EXPECT_TRUE(SameAsFreshRender(scene));
}

// Invalidating an inactive cache changes nothing, the view's picture included.
TEST(DragRedrawCache, InvalidatingAnInactiveCacheChangesNothing) {
    DragScene scene;
    DragRedrawCache& cache = scene.cache();
    cache.mode = DragModeSky;
    cache.editedIds.Insert(1);
    scene.view.viewSettings.colours[0] = ColourFromBytes(10, 20, 30);
    const std::vector<std::uint32_t> before = scene.pixels;
    cache.Invalidate(true);
    EXPECT_EQ(cache.editedIds.Count(), 1);
    EXPECT_EQ(scene.pixels, before);
}

INSTANTIATE_TEST_SUITE_P(Modes, DragRedrawSequence,
                         testing::Values(DragModeCase{1, "Placement1"},
                                         DragModeCase{2, "Placement2"},
                                         DragModeCase{DragModeFog, "Fog"},
                                         DragModeCase{DragModeSky, "Sky"},
                                         DragModeCase{DragModeSurfaceMask, "Surface"},
                                         DragModeCase{DragModeLights, "Lights"},
                                         DragModeCase{1, "Placement1Listed", true},
                                         DragModeCase{1, "Placement1SceneList", false, true},
                                         DragModeCase{1, "Placement1ListedSceneList", true, true}),
                         [](const testing::TestParamInfo<DragModeCase>& modeCase) {
                             return std::string(modeCase.param.name);
                         });

// A drag step after the first allocates nothing, from the heap or the private heap: what a
// step needs was made when the drag's picture was built or at its first step. The placement
// steps draw the dragged objects over the renderer's background of incremental frames, the
// layer steps shade the changed background layer again.
TEST(DragRedrawCache, StepsAfterTheFirstAllocateNothing) {
    // Plain views, and outlined ones (whose steps integrate boundary pixels again).
    struct Case {
        std::int32_t mode;
        std::int32_t lineStyle;
        const char* name;
    };
    for (const Case c :
         {Case{1, 0, "placement"}, Case{2, 0, "placement by changed marks"},
          Case{DragModeFog, 0, "fog start"}, Case{DragModeSky, 0, "sky colours"},
          Case{1, -1, "placement, outlined"}, Case{DragModeFog, -1, "fog start, outlined"},
          Case{DragModeSky, -1, "sky colours, outlined"},
          Case{DragModeSurfaceMask, -1, "surface colour, outlined"}}) {
        SCOPED_TRACE(c.name);
        DragScene scene;
        DragRedrawCache& cache = scene.cache();
        scene.view.shade.fog.isFogOn = c.mode == DragModeFog;
        scene.view.viewSettings.tailFlags[ViewFlagSkyGradient] = c.mode == DragModeSky ? 1 : 0;
        scene.view.drawState.lineStyle = c.lineStyle;
        scene.view.RedrawAll(false);
        cache.editedIds.Insert(2);
        scene.objects().ToggleSelection(1, 0, false);
        cache.Redraw(c.mode, false, nullptr, false);
        scene.objects().MarkSelected();
        DragDice dice(3);
        ApplyStep(scene, c.mode, DragStep::Edit, dice);
        cache.Update(false);
        const std::uint64_t heapBefore = newCount.load();
        const std::uint64_t privateBefore = PrivateHeapRequestCount();
        for (std::int32_t step = 0; step < 4; ++step) {
            ApplyStep(scene, c.mode, DragStep::Edit, dice);
            cache.Update(false);
        }
        EXPECT_EQ(newCount.load() - heapBefore, 0u);
        EXPECT_EQ(PrivateHeapRequestCount() - privateBefore, 0u);
        EXPECT_EQ(cache.active, 1);
        EXPECT_TRUE(SameAsFreshRender(scene));
    }
}

}  // namespace
