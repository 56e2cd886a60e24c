// The player's window against the picture drawn in it, for every gizmo the program ships.
//
// The window is the union of the parts' outlines projected from the eye, each part standing
// for its bounding quadric (which holds it) rather than for its own surfaces: a cylinder's is
// the spheroid through its rims (sqrt 2 times its radius), a box's the ellipsoid through its
// corners (sqrt 3 times its half sides), and the hidden second-state parts count too, the
// catcher discs over and under the stage among them. So the window is larger than the picture
// by design; what must hold is that it never cuts the picture: every pixel the renderer draws
// of a part lies inside that part's projected bound, and so inside the window.

#include "app/headless_display.h"
#include "app/player_app.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/projected_bounds.h"
#include "render/pixel_word.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const std::filesystem::path GizmoFolder = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos";

class NoDialogs final : public PlayerDialogs {
public:
    void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
    std::optional<std::string> ChooseGizmoFile(const std::string&) override { return {}; }
    void ShowStartSheet(PlayerApp&) override {}
    MenuCommand ShowContextMenu(ScreenPoint, const PlayerApp&) override { return MenuCommand{}; }
};

struct PixelBox {
    std::int32_t left = 1 << 30;
    std::int32_t top = 1 << 30;
    std::int32_t right = -(1 << 30);  // inclusive
    std::int32_t bottom = -(1 << 30);

    void Add(std::int32_t x, std::int32_t y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
};

// The image bounds of one part alone: every other part is left out for the projection.
SceneBounds BoundsOfPart(SceneGeometry& geometry, const Matrix4W& camera, std::int32_t index) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> kept;
    for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
        PartLook& look = geometry.Part(i)->look;
        kept.emplace_back(look.visible, look.options[1]);
        if (i != index) look.visible = look.options[1] = 0;
    }
    SceneBounds bounds{};
    ProjectSceneBounds(geometry, camera, bounds, nullptr);
    for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
        PartLook& look = geometry.Part(i)->look;
        look.visible = kept[static_cast<std::size_t>(i)].first;
        look.options[1] = kept[static_cast<std::size_t>(i)].second;
    }
    return bounds;
}

TEST(WindowFit, EveryPixelDrawnOfEachBundledGizmoLiesInsideItsPartsBoundAndTheWindow) {
    std::vector<std::filesystem::path> gizmos;
    for (const auto& entry : std::filesystem::directory_iterator(GizmoFolder)) {
        if (entry.path().extension() == ".kvp") gizmos.push_back(entry.path());
    }
    ASSERT_FALSE(gizmos.empty());
    for (const std::filesystem::path& path : gizmos) {
        SCOPED_TRACE(path.filename().string());
        HeadlessDisplay display("");
        NoDialogs dialogs;
        PlayerApp app(display, dialogs, true);
        PlayerOptions options;
        options.gizmoPath = path.string();
        options.isGizmoNamed = true;
        app.InitInstance(options);
        GizmoScene& scene = app.Scene();
        ASSERT_EQ(scene.active, 1);
        const QRenderView& view = *scene.view;
        const std::int32_t width = view.frameSettings.renderWidth;
        const std::int32_t height = view.frameSettings.renderHeight;
        ASSERT_EQ(scene.windowRect.right - scene.windowRect.left, width);
        ASSERT_EQ(scene.windowRect.bottom - scene.windowRect.top, height);

        // Each part's pixels as the renderer cast them, from its sample buffer (one sample a
        // pixel at full resolution, inside a border of one).
        const SampleCell* cells = view.SampleBuffer(0);
        ASSERT_NE(cells, nullptr);
        const RenderLevel& level = view.Level();
        ASSERT_EQ(level.width, width);
        std::map<std::int32_t, PixelBox> drawn;
        for (std::int32_t y = 0; y < level.height; ++y) {
            for (std::int32_t x = 0; x < level.width; ++x) {
                const std::int32_t part = PixelPartIndex(
                    cells[static_cast<std::size_t>(y + 1) * level.cellStride + x + 1].pixel);
                if (part >= 0) drawn[part].Add(x, y);
            }
        }
        ASSERT_FALSE(drawn.empty());
        const Matrix4W camera = view.GetCameraMatrix();
        for (const auto& [part, box] : drawn) {
            SCOPED_TRACE(part);
            const SceneBounds bounds = BoundsOfPart(*scene.geometry, camera, part);
            // Image coordinates to view pixels: the scale from the projection centre, and the
            // pixel's own width on the far side.
            const double left = view.frameSettings.centreX + scene.scale * bounds[0];
            const double top = view.frameSettings.centreY + scene.scale * bounds[1];
            const double right = view.frameSettings.centreX + scene.scale * bounds[2];
            const double bottom = view.frameSettings.centreY + scene.scale * bounds[3];
            EXPECT_GE(box.left, left - 1.0);
            EXPECT_GE(box.top, top - 1.0);
            EXPECT_LE(box.right + 1, right + 1.0);
            EXPECT_LE(box.bottom + 1, bottom + 1.0);
            // Inside the window, which holds every bound: nothing of the picture is cut off.
            EXPECT_GE(box.left, 0);
            EXPECT_GE(box.top, 0);
            EXPECT_LT(box.right, width);
            EXPECT_LT(box.bottom, height);
        }
    }
}

}  // namespace
