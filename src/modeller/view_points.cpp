/*
 * Turns a pixel at a view depth into a world point through the camera's focal length and the
 * view's inverse transform, and picks a tool depth.
 */
#include "modeller/view_points.h"

#include "model/q_document_base.h"
#include "view/q_render_view.h"

double DefaultToolDepth() { return 1000.0 / SceneScale; }

Vec3 WorldPointAtPixel(const QRenderView& view, std::int32_t x, std::int32_t y, double depth) {
    const QCamera& camera = view.viewSettings.camera;
    const double focal = camera.fov * camera.m * 1000.0;
    // The 0.5 aims at the pixel's centre, and x and y scale with depth over focal length.
    Vec3 point{(x - view.frameSettings.centreX + 0.5) * depth / focal,
               (y - view.frameSettings.centreY + 0.5) * depth / focal, depth};
    view.TransformByInverseView(point);
    return point;
}

double MeasuredDepth(const QRenderView& view) {
    double nearest = 0.0;
    double farthest = 0.0;
    const double depth = view.MeasureDepthRange(nearest, farthest);
    return depth > 0.0 ? depth : DefaultToolDepth();
}
