#pragma once

// The preset gradient pictures of a document: the colour strips a bot without a gradient of
// its own takes by its gradient value. They lie beside the preset shapes, as the files
// "Gradient-*.tif" of that folder, taken in name order (value 2 the first).

#include "model/gradient_picture.h"

#include <string_view>
#include <vector>

inline constexpr std::string_view PresetGradientPrefix = "Gradient-";
inline constexpr std::string_view PresetGradientExtension = ".tif";

// The pictures of folder's preset gradient files in name order, each decoded with channel
// order "abgr"; a file that cannot be read or decoded, is under two pixels wide or claims
// more than a gradient may have (GradientPictureRefusal) is left out. No folder gives none.
std::vector<GradientPicture> LoadPresetGradients(std::string_view folder);
