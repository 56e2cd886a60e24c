/*
 * Builds and redraws a per-texture preview: a private document and render view that draw one
 * white, textured sphere under two lights into the texture's preview pixel block. The first call
 * to RenderTexturePreviewScene builds the scene, stores it in the texture's previewScene and
 * renders it. Later calls go to RefreshTexturePreview, which rebuilds the sphere and renders
 * again. SceneOf casts previewScene back, which holds only because BuildPreviewScene is the one
 * place here that sets it.
 */
#include "view/texture_preview_scene.h"

#include "core/colour.h"
#include "core/matrix4.h"
#include "core/private_block.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/view_settings.h"
#include "texture/q_texture.h"
#include "texture/texture_preview.h"
#include "view/q_render_view.h"

#include <memory>

namespace {

// The scene is kept in stored lengths and read in working lengths.
constexpr double PreviewSceneScale = 100.0;
// A stored radius of 60 becomes 0.6 in working lengths.
constexpr double PreviewSphereRadius = 60.0 / PreviewSceneScale;
constexpr double PreviewLightBrightness = 0.6;

// The document outlives its view: the view goes first.
class PreviewScene final : public TexturePreviewScene {
public:
    std::unique_ptr<QDocumentBase> document;
    std::unique_ptr<QRenderView> view;
};

PreviewScene* SceneOf(QTexture& texture) {
    return static_cast<PreviewScene*>(texture.previewScene.get());
}

void AddPreviewLight(QRenderView& view, const Vec3& storedPosition) {
    auto light = std::make_unique<QLight>(&view);
    light->colour = ColourFromBytes(255, 255, 255);
    light->brightness = PreviewLightBrightness;
    light->isOn = true;
    // Stored (100, 500, 300) becomes working (1, 5, 3).
    light->position =
        Vec3{storedPosition.x / PreviewSceneScale, storedPosition.y / PreviewSceneScale,
             storedPosition.z / PreviewSceneScale};
    view.viewSettings.lights.AddLight(std::move(light));
}

// The sphere is the only object the scene adds, so it is taken as the first; null if there is no
// collection or it is empty.
QMorvanObject* PreviewSphere(PreviewScene& scene) {
    QMorvanObjects* objects = scene.document->Objects();
    if (objects == nullptr || objects->Count() == 0) return nullptr;
    return objects->At(0);
}

void BuildPreviewScene(QTexture& texture) {
    // Stride is counted in bytes, so stride/4 gives 32-bit words per row; a 256-byte stride at 64
    // rows gives 4096 words.
    const auto words = static_cast<std::uint32_t>(texture.previewStride / 4) *
                       static_cast<std::uint32_t>(texture.previewHeight);
    texture.previewPixels = PrivateAllocBlock<std::uint32_t>(words);
    auto owned = std::make_unique<PreviewScene>();
    PreviewScene& scene = *owned;
    scene.document = std::make_unique<QDocumentBase>();
    scene.view = std::make_unique<QRenderView>(scene.document.get());
    // The reference scene stays valid after the move, because only the owning pointer moves.
    texture.previewScene = std::move(owned);

    QRenderView& view = *scene.view;
    view.InitViewBuffers(texture.previewStride, texture.previewPixels.get(), texture.previewWidth,
                         texture.previewHeight, true);
    view.viewSettings.colours[ViewColourBackground] = ColourFromBytes(0, 0, 0);
    view.viewSettings.colours[ViewColourAmbient] = ColourFromBytes(90, 90, 90);
    // Seen from the other side of the x axis: the half turn puts the lights above and in
    // front of the sphere.
    Matrix4& camera = view.viewSettings.camera.transform;
    camera = MakeIdentity();
    // Cosine -1 and sine 0 give a half turn about x.
    SetRotationCosSin(camera, Vec3{1.0, 0.0, 0.0}, -1.0, 0.0);

    // Clearing first leaves only the two preview lights, and PrepareLights runs once both are in.
    view.viewSettings.lights.RemoveAll();
    AddPreviewLight(view, Vec3{100.0, 500.0, 300.0});
    AddPreviewLight(view, Vec3{-100.0, -500.0, 0.0});
    view.PrepareLights();

    QMorvanObject* sphere = scene.document->Objects()->AddShapeType1(
        PreviewSphereRadius, ColourFromBytes(255, 255, 255), Vec3{});
    sphere->SetTexture(&texture, true);
    sphere->SetTint(0, true);
    view.RenderDocument();
}

}  // namespace

void RenderTexturePreviewScene(QTexture& texture, std::int32_t mode) {
    // The build renders by itself, so mode goes unused on this path.
    if (!texture.previewScene) {
        BuildPreviewScene(texture);
        return;
    }
    RefreshTexturePreview(texture, mode);
}

void RefreshTexturePreview(QTexture& texture, std::int32_t) {
    PreviewScene* scene = SceneOf(texture);
    // Draws nothing if the scene, its pixel block or its view is missing.
    if (scene == nullptr || !texture.previewPixels || !scene->view) return;
    if (QMorvanObject* sphere = PreviewSphere(*scene)) sphere->MarkChangedAndRebuild();
    scene->view->RenderDocument();
}

void ViewInitProcess() { SetTexturePreviewRenderer(RenderTexturePreviewScene); }
