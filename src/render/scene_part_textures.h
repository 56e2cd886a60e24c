#pragma once

// Which of the scene geometry's parts the renderer shades with a texture, and how. A part is
// textured when its material holds an image pyramid with an image. It takes the image flat
// (the planar mapping) when its record has no mapping source of its own, and through its
// material's tiles when it is a box, a flat-sided cylinder or a corner rod with a wrap map,
// has a surface mapping list or carries an angle-keeping revolution mapping; a custom
// revolution mapping reads its own tiles. A corner rod whose start meets the end of another
// textured corner rod continues that rod's length measure. A material that lays no tiles of
// its own but whose image tiles (a texture of type 0) covers the same parts with its image
// itself (PartTextureWrap::imageScale); parts whose material holds neither keep their own
// colour.

#include "core/matrix4.h"

class QRender;
class SceneGeometry;

// Fills render.content.partTextures with one entry per part of geometry (in part order), seen from
// viewFromWorld (an affine w-first transform), building the pyramid images of textured parts
// not yet built. Throws KVOutOfMemoryException.
void LoadPartTextures(QRender& render, const SceneGeometry& geometry,
                      const Matrix4W& viewFromWorld);
