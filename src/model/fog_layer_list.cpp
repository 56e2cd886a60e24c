#include "model/fog_layer_list.h"

#include "render/fog_render_data.h"

#include <cmath>
#include <cstddef>
#include <utility>

FogLayerList::FogLayerList() : layers(2) { layers[0].flag = 1; }

void FogLayerList::ResetDefaults() {
    for (FogLayer& layer : layers) layer.values = FogLayer{}.values;
}

void FogLayerList::BuildRenderData(FogRenderData* block) const {
    if (block == nullptr) return;
    // Made aside only when the block must grow, so that a refused allocation leaves the block
    // as it was; a block as large already is rebuilt in place, which is what a view prepared
    // again for every step of a drag does.
    std::vector<Matrix4W> grownQuadrics;
    std::vector<FogRenderLayer> grownParameters;
    const bool grows =
        block->quadrics.capacity() < layers.size() || block->layers.capacity() < layers.size();
    if (grows) {
        grownQuadrics.resize(layers.size());
        grownParameters.resize(layers.size());
    } else {
        block->quadrics.assign(layers.size(), Matrix4W{});
        block->layers.assign(layers.size(), FogRenderLayer{});
    }
    std::vector<Matrix4W>& quadrics = grows ? grownQuadrics : block->quadrics;
    std::vector<FogRenderLayer>& parameters = grows ? grownParameters : block->layers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto& f = layers[i].values;
        const double c = std::pow(10.0, f[2]) * 0.0001;
        parameters[i].values = {f[0], std::pow(10.0, f[1]) * 0.0001, c,
                                std::pow(10.0, f[3]) * 0.0001, f[4]};
        parameters[i].flag = static_cast<std::uint8_t>(layers[i].flag & 0xFF);

        // c^2 (x^2 + z^2) + (y - f0)^2 in the w-first layout: the squares on the diagonal,
        // the cross term -2 f0 y split over elements 2 and 8, the constant in element 0.
        Matrix4W& q = quadrics[i];
        q.m[5] = c * c;
        q.m[10] = 1.0;
        q.m[15] = c * c;
        q.m[2] = -f[0];
        q.m[8] = -f[0];
        q.m[0] = block->isSwitchOn != 0 ? f[0] * f[0] - c * c * f[4] * f[4] : 0.0;
    }
    if (grows) {
        block->quadrics = std::move(grownQuadrics);
        block->layers = std::move(grownParameters);
    }
}
